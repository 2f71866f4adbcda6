// The two records the panel and the viewer exchange through files: the first
// byte chooses the request (even) or the status (odd); the rest is the JSON.
#include "reveal/FinalCutRevealRequest.h"
#include "reveal/FinalCutRevealStatus.h"
#include "reveal/RevealDecodingError.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (data[0] % 2 == 0) {
            const lumra::FinalCutRevealRequest request = lumra::FinalCutRevealRequest::decoded(text);
            // What is written out reads back as the same request.
            if (!(lumra::FinalCutRevealRequest::decoded(request.json()) == request)) {
                __builtin_trap();
            }
        } else {
            const lumra::FinalCutRevealStatus status = lumra::FinalCutRevealStatus::decoded(text);
            lumra::FinalCutRevealStatus::decoded(status.json());
        }
    } catch (const lumra::RevealDecodingError&) {
    }
    return 0;
}
