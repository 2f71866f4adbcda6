#pragma once

#include "RangeExport.h"

#include <cstddef>
#include <string>

namespace lumra::testing {

// A valid export of the range of RangeExport, with its media at `mediaURL`,
// padded to `bytes` (or a few bytes less) with what a printer that escapes
// every quote of a value and every ">" of a text writes four to six times as
// long: markers whose values are double quotes, written between single
// quotes, and notes of ">".
inline std::string quotedExport(size_t bytes, const std::string& mediaURL = "file:///media/clips/interview.mov") {
    standin::RangeExport exported;
    exported.mediaReps = R"(<media-rep kind="original-media" src=")" + mediaURL + R"("/>)";
    const size_t base = exported.xml().size();
    const std::string marker = R"(<marker start="86424/24s" duration="1/24s" value=')" + std::string(100, '"') + "'/>";
    const std::string note = "<note>" + std::string(100, '>') + "</note>";
    std::string children;
    children.reserve(bytes);
    while (base + children.size() + marker.size() + note.size() <= bytes) {
        children += marker;
        children += note;
    }
    exported.clipChildren = children;
    return exported.xml();
}

} // namespace lumra::testing
