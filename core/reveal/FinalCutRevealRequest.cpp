/*
 * Builds, writes and reads the request file that carries one range from the panel to the viewer. A
 * new request takes a random id and the present time in seconds since 2001. json() writes the id's
 * canonical text, that time and the FCPXML bytes as Base64. decoded() reads the fields back in
 * that order and turns any missing or mistyped field into a RevealDecodingError that names it.
 * selection() hands the request and the present time to requestSelection, which does the checking.
 */
#include "reveal/FinalCutRevealRequest.h"

#include "ranges/FCPXMLDragPayload.h"
#include "reveal/RevealDecodingError.h"
#include "reveal/impl/Base64.h"
#include "reveal/impl/RequestSelection.h"
#include "reveal/impl/RevealJson.h"
#include "service/JsonObjectReader.h"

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
    // Seconds since 1970 as a fraction, so times below one second are kept.
    const double unixSeconds = duration<double>(system_clock::now().time_since_epoch()).count();
    // Moves the count to the 2001 origin: a Unix time of 978307260 gives 60.
    return unixSeconds - kReferenceDateUnixSeconds;
}

std::string FinalCutRevealRequest::json() const {
    // The XML is stored as Base64, so whatever bytes the document holds travel inside one JSON
    // text value.
    const nlohmann::json object = {{"id", m_id.text()}, {"createdAt", m_createdAt}, {"xml", base64Encoded(m_xml)}};
    return revealJsonText(object);
}

FinalCutRevealRequest FinalCutRevealRequest::decoded(std::string_view text) {
    const nlohmann::json object = revealJsonObject(text);
    const JsonObjectReader reader(object, "request");
    const std::string id = readJsonField<RevealDecodingError>("\"id\" is missing or not text",
                                                              [&] { return reader.requiredString("id"); });
    // Uuid::parse accepts either case, so an id written in lower case is read back as the same id.
    const std::optional<Uuid> uuid = Uuid::parse(id);
    if (!uuid) {
        throw RevealDecodingError("\"id\" is not a UUID");
    }
    const double createdAt = readJsonField<RevealDecodingError>("\"createdAt\" is missing or not a number",
                                                                [&] { return reader.requiredSeconds("createdAt"); });
    const std::string xml = readJsonField<RevealDecodingError>("\"xml\" is missing or not text",
                                                               [&] { return reader.requiredString("xml"); });
    // Yields nullopt when the length is not a multiple of four or a character is outside the
    // alphabet; the request is refused rather than built from partial bytes.
    std::optional<std::string> bytes = base64Decoded(xml);
    if (!bytes) {
        throw RevealDecodingError("\"xml\" is not Base64");
    }
    return FinalCutRevealRequest(*uuid, createdAt, std::move(*bytes));
}

FinalCutRevealRequest::Selection FinalCutRevealRequest::selection() const {
    // Reads the clock once, so the whole check uses a single present time.
    return selection(currentTime());
}

FinalCutRevealRequest::Selection FinalCutRevealRequest::selection(double now) const {
    return requestSelection(*this, now);
}

} // namespace lumra
