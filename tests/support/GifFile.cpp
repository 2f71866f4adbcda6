#include "GifFile.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace lumra::testing {

namespace {

constexpr int kCodeBits = 2;
constexpr int kTableSize = 4096;

std::string littleEndian16(int value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// Codes, least significant bit first, as wide as the decoder reads them:
// it makes an entry for each code but the first after a clear, and widens
// the codes once its next entry needs another bit.
class CodeWriter {
public:
    CodeWriter() { write(GifFile::kClear); }

    void write(int code) {
        emit(code);
        if (code == GifFile::kClear) {
            m_width = kCodeBits + 1;
            m_next = GifFile::kEnd + 1;
            m_first = true;
            return;
        }
        if (code == GifFile::kEnd) {
            return;
        }
        if (m_first) {
            m_first = false;
            return;
        }
        if (m_next < kTableSize) {
            ++m_next;
            if (m_next >= (1 << m_width) && m_width < 12) {
                ++m_width;
            }
        }
    }
    // The entry that the decoder makes on the next code.
    int next() const { return m_next; }
    size_t size() const { return m_bytes.size(); }

    std::string finished() {
        write(GifFile::kEnd);
        if (m_count > 0) {
            m_bytes.push_back(static_cast<char>(m_bits & 0xFF));
        }
        return std::move(m_bytes);
    }

private:
    void emit(int code) {
        m_bits |= static_cast<uint64_t>(code) << m_count;
        m_count += m_width;
        while (m_count >= 8) {
            m_bytes.push_back(static_cast<char>(m_bits & 0xFF));
            m_bits >>= 8;
            m_count -= 8;
        }
    }

    std::string m_bytes;
    uint64_t m_bits = 0;
    int m_count = 0;
    int m_width = kCodeBits + 1;
    int m_next = GifFile::kEnd + 1;
    bool m_first = true;
};

// Pixels of colour 0, at most `pixels` of them in about `bytes` at most:
// each code names the entry that it makes itself (a string one longer than
// the last), until the table is full; then the longest string again and
// again, and what is left in a string made before. The string of length n
// is then code n + 4.
std::string flatCodes(int64_t pixels, size_t bytes) {
    CodeWriter writer;
    int64_t left = pixels;
    int64_t last = 0;
    int64_t longest = 1;
    while (left > 0 && writer.size() < bytes) {
        int64_t length = 1;
        if (last == 0) {
            writer.write(0);
        } else if (writer.next() < kTableSize && last + 1 <= left) {
            length = last + 1;
            longest = length;
            writer.write(writer.next());
        } else {
            length = std::min(longest, left);
            writer.write(length == 1 ? 0 : static_cast<int>(length) + 4);
        }
        left -= length;
        last = length;
    }
    return writer.finished();
}

std::string givenCodes(const std::vector<int>& codes) {
    CodeWriter writer;
    for (const int code : codes) {
        writer.write(code);
    }
    return writer.finished();
}

} // namespace

std::string GifFile::bytes() const {
    std::string gif = "GIF89a" + littleEndian16(screenWidth) + littleEndian16(screenHeight) + '\x81' + '\0' + '\0';
    gif += std::string("\x00\x00\xFF\xFF\x00\x00\x00\xFF\x00\x00\x00\x00", 12);
    gif += ',' + littleEndian16(0) + littleEndian16(0) + littleEndian16(frameWidth) + littleEndian16(frameHeight);
    gif += '\0';
    gif += static_cast<char>(kCodeBits);
    std::string data;
    switch (codes) {
    case Codes::Flat:
        data = flatCodes(pixels.value_or(static_cast<int64_t>(frameWidth) * frameHeight),
                         std::numeric_limits<size_t>::max());
        break;
    case Codes::Repeating:
        data = flatCodes(std::numeric_limits<int64_t>::max(), codeBytes);
        break;
    case Codes::Given:
        data = givenCodes(given);
        break;
    }
    for (size_t at = 0; at < data.size(); at += 255) {
        const std::string block = data.substr(at, 255);
        gif += static_cast<char>(block.size());
        gif += block;
    }
    return gif + '\0' + ';';
}

} // namespace lumra::testing
