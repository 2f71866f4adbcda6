#include "reveal/FinalCutRevealRequest.h"

#include "ranges/FCPXMLDragPayload.h"
#include "reveal/RevealDecodingError.h"
#include "reveal/impl/Base64.h"
#include "reveal/impl/RequestSelection.h"
#include "reveal/impl/RevealJson.h"

#include <chrono>
#include <utility>

namespace lumra {

namespace {

// 2001-01-01 00:00:00 UTC on the Unix time line.
constexpr double kReferenceDateUnixSeconds = 978'307'200.0;

} // namespace

FinalCutRevealRequest::FinalCutRevealRequest(const FCPXMLDragPayload& payload)
    : m_id(Uuid::random()), m_createdAt(currentTime()), m_xml(payload.data()) {}

FinalCutRevealRequest::FinalCutRevealRequest(Uuid id, double createdAt, std::string xml)
    : m_id(id), m_createdAt(createdAt), m_xml(std::move(xml)) {}

double FinalCutRevealRequest::currentTime() {
    using namespace std::chrono;
    const double unixSeconds = duration<double>(system_clock::now().time_since_epoch()).count();
    return unixSeconds - kReferenceDateUnixSeconds;
}

std::string FinalCutRevealRequest::json() const {
    const nlohmann::json object = {{"id", m_id.text()}, {"createdAt", m_createdAt}, {"xml", base64Encoded(m_xml)}};
    return revealJsonText(object);
}

FinalCutRevealRequest FinalCutRevealRequest::decoded(std::string_view text) {
    const nlohmann::json object = revealJsonObject(text);
    const auto id = object.find("id");
    if (id == object.end() || !id->is_string()) {
        throw RevealDecodingError("\"id\" is missing or not text");
    }
    const std::optional<Uuid> uuid = Uuid::parse(id->get_ref<const std::string&>());
    if (!uuid) {
        throw RevealDecodingError("\"id\" is not a UUID");
    }
    const auto createdAt = object.find("createdAt");
    if (createdAt == object.end() || !createdAt->is_number()) {
        throw RevealDecodingError("\"createdAt\" is missing or not a number");
    }
    const auto xml = object.find("xml");
    if (xml == object.end() || !xml->is_string()) {
        throw RevealDecodingError("\"xml\" is missing or not text");
    }
    std::optional<std::string> bytes = base64Decoded(xml->get_ref<const std::string&>());
    if (!bytes) {
        throw RevealDecodingError("\"xml\" is not Base64");
    }
    return FinalCutRevealRequest(*uuid, createdAt->get<double>(), std::move(*bytes));
}

FinalCutRevealRequest::Selection FinalCutRevealRequest::selection() const {
    return selection(currentTime());
}

FinalCutRevealRequest::Selection FinalCutRevealRequest::selection(double now) const {
    return requestSelection(*this, now);
}

} // namespace lumra
