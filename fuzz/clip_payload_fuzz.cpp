// The clip payload: an exported range, checked against the video and media it
// must come from, and rebuilt.
#include "RangeExport.h"
#include "ranges/FCPXMLDragPayload.h"
#include "service/LumraError.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const lumra::FCPXMLDragPayload payload(text, "video-7", lumra::standin::kExportedMediaPath, nullptr);
        // The rebuilt document is read again as the reveal and the assembly do.
        const lumra::FCPXMLDragPayload again(payload.data(), "video-7", lumra::standin::kExportedMediaPath, nullptr);
    } catch (const lumra::LumraError&) {
    }
    return 0;
}
