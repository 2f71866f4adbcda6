// The viewer's checks of a request's FCPXML and the import document it
// builds, for a request made just now; the import document must read the
// same to a second parser.
#include "SecondParser.h"
#include "reveal/FinalCutRevealRequest.h"
#include "reveal/RevealError.h"
#include "reveal/Uuid.h"
#include "service/LumraError.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

// The seeds' media: a request passes the media check only when its file
// exists, and only then is the import document built.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::filesystem::path folder = "/tmp/lumra-reveal-fuzz";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "clip.mov", std::ios::app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr double now = 800'000'000;
    const lumra::FinalCutRevealRequest request(lumra::Uuid({}), now,
                                               std::string(reinterpret_cast<const char*>(data), size));
    try {
        const lumra::FinalCutRevealRequest::Selection selection = request.selection(now);
        lumra::fuzz::expectSameReading(selection.xml, "the import document");
    } catch (const lumra::RevealError&) {
    } catch (const lumra::LumraError&) {
    }
    return 0;
}
