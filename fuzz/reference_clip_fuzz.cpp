// The reference clip reader: one clip dropped from Final Cut Pro.
#include "documents/FCPXMLReferenceClip.h"
#include "service/LumraError.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const lumra::FCPXMLReferenceClip clip(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const lumra::LumraError&) {
    }
    return 0;
}
