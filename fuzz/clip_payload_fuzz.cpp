// The clip payload: an exported range, checked against the video and media it
// must come from, and rebuilt. The rebuilt document must read the same to a
// second parser, and a range the panel would offer (whole frames of its own
// grid) must pass every check of the viewer.
#include "RangeExport.h"
#include "SecondParser.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/SourceFrameGrid.h"
#include "reveal/FinalCutRevealRequest.h"
#include "reveal/RevealError.h"
#include "service/LumraError.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool isOffered(const lumra::FCPXMLDragPayload& payload) {
    try {
        lumra::SourceFrameGrid(payload).verifiedSelection(payload);
        return true;
    } catch (const lumra::LumraError&) {
        return false;
    }
}

// The export's media does not exist here: the viewer says so only after
// every check of the document and its times has passed.
void expectRevealable(const lumra::FCPXMLDragPayload& payload) {
    try {
        lumra::FinalCutRevealRequest(payload).selection();
        return;
    } catch (const lumra::RevealError& error) {
        if (error.errorCase() == lumra::RevealError::Case::MissingMedia) {
            return;
        }
        std::fprintf(stderr, "\n== the viewer refuses an offered range: %s\n", error.errorDescription().c_str());
    } catch (const lumra::LumraError& error) {
        std::fprintf(stderr, "\n== the viewer refuses an offered range: %s\n", error.errorDescription().c_str());
    }
    std::fprintf(stderr, "%s\n", payload.data().c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const lumra::FCPXMLDragPayload payload(text, "video-7", lumra::standin::kExportedMediaPath, nullptr);
        lumra::fuzz::expectSameReading(payload.data(), "the clip document");
        // The rebuilt document is read again as the reveal and the assembly do.
        const lumra::FCPXMLDragPayload again(payload.data(), "video-7", lumra::standin::kExportedMediaPath, nullptr);
        if (isOffered(payload)) {
            expectRevealable(payload);
        }
    } catch (const lumra::LumraError&) {
    }
    return 0;
}
