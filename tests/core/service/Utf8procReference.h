#pragma once

// What the service layer once computed with utf8proc alone, one library call
// at a time: the references that its faster forms are compared with.

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace lumra::testing {

inline std::string utf8(int32_t codePoint) {
    utf8proc_uint8_t bytes[4];
    const utf8proc_ssize_t length = utf8proc_encode_char(codePoint, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

// utf8proc's mapping of `text` with `options`; text that is not UTF-8 as it is.
inline std::string utf8procMapped(const std::string& text, int options) {
    utf8proc_uint8_t* output = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &output, static_cast<utf8proc_option_t>(options));
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(output, &std::free);
    if (length < 0) {
        return text;
    }
    return std::string(reinterpret_cast<const char*>(output), static_cast<size_t>(length));
}

inline std::string utf8procComposed(const std::string& text) {
    return utf8procMapped(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

inline std::string utf8procDecomposed(const std::string& text) {
    return utf8procMapped(text, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
}

} // namespace lumra::testing
