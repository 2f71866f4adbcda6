#include "service/CombiningMarks.h"

#include <utf8proc.h>

#include <array>

namespace lumra {

bool hasLongCombiningRun(std::string_view text) {
    size_t run = 0;
    for (size_t offset = 0; offset < text.size();) {
        if (static_cast<unsigned char>(text[offset]) < 0x80) {
            run = 0;
            ++offset;
            continue;
        }
        utf8proc_int32_t codePoint = 0;
        const utf8proc_ssize_t length =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                             static_cast<utf8proc_ssize_t>(text.size() - offset), &codePoint);
        if (length <= 0) {
            run = 0;
            ++offset;
            continue;
        }
        offset += static_cast<size_t>(length);
        // No canonical decomposition is longer than four code points.
        std::array<utf8proc_int32_t, 8> decomposed{};
        int boundClass = 0;
        const utf8proc_ssize_t count = utf8proc_decompose_char(
            codePoint, decomposed.data(), static_cast<utf8proc_ssize_t>(decomposed.size()), UTF8PROC_DECOMPOSE,
            &boundClass);
        if (count <= 0 || count > static_cast<utf8proc_ssize_t>(decomposed.size())) {
            run = 0;
            continue;
        }
        for (utf8proc_ssize_t i = 0; i < count; ++i) {
            if (utf8proc_get_property(decomposed[static_cast<size_t>(i)])->combining_class == 0) {
                run = 0;
            } else if (++run > kMaximumCombiningRun) {
                return true;
            }
        }
    }
    return false;
}

} // namespace lumra
