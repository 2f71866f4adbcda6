#include "xml/impl/StrictXml.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace lumra::strict_xml {

namespace {

bool isXmlCharacter(int32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

constexpr size_t kBlock = 32;

// Whether the block holds only printable ASCII, tab, line feed and carriage
// return: the bulk of any document, passed over eight bytes at a time.
bool isPlainBlock(const char* bytes) {
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHigh = 0x8080808080808080;
    constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7F;
    constexpr size_t kWords = kBlock / 8;
    uint64_t words[kWords];
    std::memcpy(words, bytes, kBlock);
    uint64_t high = 0;
    uint64_t controls = 0;
    for (const uint64_t word : words) {
        high |= word;
        // With every high bit clear, adding 0x60 sets it exactly in the
        // bytes from 0x20 up, and carries into no other byte.
        controls |= ~(word + 0x60 * kOnes);
    }
    if ((high & kHigh) != 0) {
        return false;
    }
    if ((controls & kHigh) == 0) {
        return true;
    }
    // The high bit of each byte of `x` that is zero, exactly.
    const auto zeroBytes = [](uint64_t x) { return ~(((x & kLow) + kLow) | x | kLow); };
    for (const uint64_t word : words) {
        const uint64_t wordControls = ~(word + 0x60 * kOnes) & kHigh;
        const uint64_t allowed =
            zeroBytes(word ^ ('\t' * kOnes)) | zeroBytes(word ^ ('\n' * kOnes)) | zeroBytes(word ^ ('\r' * kOnes));
        if ((wordControls & ~allowed) != 0) {
            return false;
        }
    }
    return true;
}

std::optional<size_t> firstFaultyCharacter(std::string_view text) {
    size_t offset = 0;
    while (offset < text.size()) {
        if (text.size() - offset >= kBlock && isPlainBlock(text.data() + offset)) {
            offset += kBlock;
            continue;
        }
        // A block's worth one character at a time; the last character may
        // reach past it.
        const size_t stop = std::min(text.size(), offset + kBlock);
        while (offset < stop) {
            const auto byte = static_cast<unsigned char>(text[offset]);
            if (byte < 0x80) {
                if (!isXmlCharacter(byte)) {
                    return offset;
                }
                ++offset;
                continue;
            }
            utf8proc_int32_t codePoint = 0;
            const utf8proc_ssize_t length =
                utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                                 static_cast<utf8proc_ssize_t>(text.size() - offset), &codePoint);
            if (length <= 0 || !isXmlCharacter(codePoint)) {
                return offset;
            }
            offset += static_cast<size_t>(length);
        }
    }
    return std::nullopt;
}

bool isWhitespaceOnly(const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') {
            return false;
        }
    }
    return true;
}

bool repeatsAnAttribute(pugi::xml_node element) {
    // Elements carry a handful of attributes: comparing each pair of names
    // costs less than sorting a copy of them. An element with very many is
    // sorted, so that no document costs quadratic time. A parsed attribute
    // never has an empty name, and the attribute past the last has one.
    constexpr size_t kPairwiseLimit = 16;
    std::array<const char*, kPairwiseLimit> names{};
    size_t count = 0;
    for (pugi::xml_attribute attribute = element.first_attribute();; attribute = attribute.next_attribute()) {
        const char* const name = attribute.name();
        if (*name == '\0') {
            break;
        }
        if (count == kPairwiseLimit) {
            std::vector<std::string_view> all;
            for (pugi::xml_attribute each : element.attributes()) {
                all.emplace_back(each.name());
            }
            std::sort(all.begin(), all.end());
            return std::adjacent_find(all.begin(), all.end()) != all.end();
        }
        for (size_t i = 0; i < count; ++i) {
            // The first two bytes tell most names apart; both exist, as a
            // name is never empty and ends in a NUL.
            if (names[i][0] == name[0] && names[i][1] == name[1] && std::strcmp(names[i], name) == 0) {
                return true;
            }
        }
        names[count++] = name;
    }
    return false;
}

// Visits every node below the root element inside the parser's library,
// which costs less than stepping from node to node through its interface,
// measuring the tree and stopping at the first element that repeats an
// attribute.
class TreeCheck : public pugi::xml_tree_walker {
public:
    bool for_each(pugi::xml_node& node) override {
        ++shape.nodes;
        shape.depth = std::max(shape.depth, depth() + 1);
        if (node.type() == pugi::node_element && repeatsAnAttribute(node)) {
            offender = node;
            return false;
        }
        return true;
    }

    Shape shape{.nodes = 1, .depth = 0};
    pugi::xml_node offender;
};

unsigned int parserOptions(const Options& options) {
    // As a fragment the parser keeps whatever stands beside the root, which
    // is how the checks below find it.
    unsigned int flags = pugi::parse_default | pugi::parse_fragment;
    switch (options.whitespace) {
    case Whitespace::Dropped:
        break;
    case Whitespace::KeptWhenAlone:
        flags |= pugi::parse_ws_pcdata_single;
        break;
    case Whitespace::Kept:
        flags |= pugi::parse_ws_pcdata;
        break;
    }
    if (options.keepsComments) {
        flags |= pugi::parse_comments;
    }
    if (options.keepsProcessingInstructions) {
        flags |= pugi::parse_pi;
    }
    if (options.keepsDeclarations) {
        flags |= pugi::parse_declaration | pugi::parse_doctype;
    }
    return flags;
}

} // namespace

bool contains(std::string_view text, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    // The needle's rarest byte in XML (a capital or "!" before a digit before
    // anything else) is looked for with memchr, which skips megabytes of
    // markup quickly, and the whole needle compared where it occurs.
    const auto rarity = [](char c) { return (c >= 'A' && c <= 'Z') || c == '!' ? 0 : (c >= '0' && c <= '9') ? 1 : 2; };
    size_t anchor = 0;
    for (size_t i = 1; i < needle.size(); ++i) {
        if (rarity(needle[i]) < rarity(needle[anchor])) {
            anchor = i;
        }
    }
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* from = begin + std::min(anchor, text.size());
    while (from < end) {
        const auto* found =
            static_cast<const char*>(std::memchr(from, needle[anchor], static_cast<size_t>(end - from)));
        if (found == nullptr) {
            return false;
        }
        const auto start = static_cast<size_t>(found - begin) - anchor;
        if (start + needle.size() <= text.size() && text.compare(start, needle.size(), needle) == 0) {
            return true;
        }
        from = found + 1;
    }
    return false;
}

Shape load(pugi::xml_document& document, std::string_view text, Options options) {
    if (options.characters == Characters::Checked) {
        if (const std::optional<size_t> offset = firstFaultyCharacter(text)) {
            throw Error(Error::Fault::Character, *offset,
                        "invalid UTF-8 or a character not allowed in XML at byte " + std::to_string(*offset));
        }
    }
    const pugi::xml_parse_result result =
        document.load_buffer(text.data(), text.size(), parserOptions(options), pugi::encoding_utf8);
    if (!result) {
        const auto offset = static_cast<size_t>(result.offset);
        throw Error(Error::Fault::Syntax, offset,
                    std::string(result.description()) + " at byte " + std::to_string(offset));
    }

    // The parser is lenient where XML is not: it keeps any number of root
    // elements and text beside them, and takes repeated attributes. A
    // repeated "src" could show a check one file and the reader of the
    // document another.
    int rootElements = 0;
    for (pugi::xml_node node : document.children()) {
        if (node.type() == pugi::node_element) {
            ++rootElements;
        } else if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) &&
                   !isWhitespaceOnly(node.value())) {
            throw Error(Error::Fault::TextOutsideRoot, 0, "text outside the root element");
        }
    }
    if (rootElements == 0) {
        throw Error(Error::Fault::NoRoot, 0, "no root element");
    }
    if (rootElements > 1) {
        throw Error(Error::Fault::SeveralRoots, 0, "more than one root element");
    }
    pugi::xml_node root = document.document_element();
    TreeCheck check;
    if (repeatsAnAttribute(root)) {
        check.offender = root;
    } else {
        // The walk keeps no stack of its own: nothing bounds how deeply a
        // document nests.
        root.traverse(check);
    }
    if (check.offender) {
        throw Error(Error::Fault::RepeatedAttribute, 0,
                    std::string("repeated attribute in element ") + check.offender.name());
    }
    return check.shape;
}

} // namespace lumra::strict_xml
