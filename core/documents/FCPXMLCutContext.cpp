/*
 * Builds a project snapshot by handing the FCPXML to CutXMLReader and keeping its name, uses and
 * unverified count. Also derives the text key that matches a search hit across result lists, with
 * times written so that equal doubles give equal text.
 */
#include "documents/FCPXMLCutContext.h"

#include "documents/impl/CutXMLReader.h"
#include "service/LumraSearchResult.h"

#include <charconv>
#include <cmath>

namespace lumra {

namespace {

// The shortest text that reads back as the same double, always with a
// fraction part or an exponent: 12 gives "12.0", 1e-05 stays "1e-05".
std::string keyTime(double seconds) {
    char buffer[64];
    const double magnitude = std::abs(seconds);
    // Zero and magnitudes from 1e-4 up to the bound use fixed notation, the rest scientific; e.g.
    // 0.5 gives "0.5" and 0.00001 gives "1e-05".
    const bool fixed = seconds == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, seconds,
                      fixed ? std::chars_format::fixed : std::chars_format::scientific);
    // A failed conversion leaves the text empty. Fixed notation writes 12 as "12", so ".0" is
    // appended; infinite and NaN values stay as written.
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (std::isfinite(seconds) && text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace

FCPXMLCutContext::FCPXMLCutContext(std::string_view data, Clock::time_point capturedAt) : m_capturedAt(capturedAt) {
    // All parsing and refusal happen inside the reader, so a throw leaves no partly filled
    // snapshot.
    CutXMLReader reader(data);
    m_name = reader.name();
    m_uses = reader.takeUses();
    m_unverifiedCount = reader.unverifiedCount();
}

const LumraError& FCPXMLCutContext::invalid() {
    static const LumraError error = LumraError::message("Drop one Final Cut project, or open its exported FCPXML.");
    return error;
}

std::string cutKey(const LumraSearchResult& result) {
    std::string key = result.resultId.value_or("");
    key += '\n';
    key += result.videoId;
    key += '\n';
    // A hit without match bounds uses its timestamp for both start and end; e.g. timestamp 4 gives
    // "4.0" twice.
    key += keyTime(result.matchStartTime.value_or(result.timestamp));
    key += '\n';
    key += keyTime(result.matchEndTime.value_or(result.timestamp));
    key += '\n';
    key += result.contentType.value_or("");
    return key;
}

} // namespace lumra
