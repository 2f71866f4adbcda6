#include "documents/impl/FinalCutXml.h"

#include "documents/impl/MediaURL.h"
#include "documents/impl/UnicodeText.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace lumra::final_cut_xml {

namespace {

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
    // sorted, so that no document costs quadratic time.
    constexpr size_t kPairwiseLimit = 16;
    std::array<const char*, kPairwiseLimit> names{};
    size_t count = 0;
    pugi::xml_attribute attribute = element.first_attribute();
    for (; attribute && count < kPairwiseLimit; attribute = attribute.next_attribute()) {
        names[count++] = attribute.name();
    }
    if (!attribute) {
        for (size_t i = 0; i < count; ++i) {
            for (size_t j = i + 1; j < count; ++j) {
                if (names[i][0] == names[j][0] && std::strcmp(names[i], names[j]) == 0) {
                    return true;
                }
            }
        }
        return false;
    }
    std::vector<std::string_view> all;
    for (pugi::xml_attribute each : element.attributes()) {
        all.emplace_back(each.name());
    }
    std::sort(all.begin(), all.end());
    return std::adjacent_find(all.begin(), all.end()) != all.end();
}

} // namespace

bool isStoryItem(std::string_view name) {
    static constexpr std::array<std::string_view, 13> kStoryItems = {
        "asset-clip", "clip", "video", "audio", "ref-clip", "mc-clip", "sync-clip",
        "audition", "gap", "title", "transition", "caption", "spine",
    };
    return std::find(kStoryItems.begin(), kStoryItems.end(), name) != kStoryItems.end();
}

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
        const auto* found = static_cast<const char*>(std::memchr(from, needle[anchor], static_cast<size_t>(end - from)));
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

bool passesDoctypeRule(std::string_view text) {
    const size_t at = text.find("<!DOCTYPE");
    return at == std::string_view::npos || text.substr(at).starts_with("<!DOCTYPE fcpxml>");
}

bool parse(pugi::xml_document& document, std::string_view text) {
    // As a fragment the parser keeps whatever stands beside the root, which
    // is how the checks below find it.
    const unsigned int options = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment;
    if (!document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8)) {
        return false;
    }
    int rootElements = 0;
    for (pugi::xml_node node : document.children()) {
        if (node.type() == pugi::node_element) {
            ++rootElements;
        } else if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) &&
                   !isWhitespaceOnly(node.value())) {
            return false;
        }
    }
    if (rootElements != 1) {
        return false;
    }
    // Without recursion: nothing bounds the depth of a dropped clip.
    pugi::xml_node node = document.document_element();
    const pugi::xml_node root = node;
    while (node) {
        if (node.type() == pugi::node_element && repeatsAnAttribute(node)) {
            return false;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != root && !node.next_sibling()) {
            node = node.parent();
        }
        node = node == root ? pugi::xml_node() : node.next_sibling();
    }
    return true;
}

std::optional<std::string_view> value(pugi::xml_node element, const char* name) {
    const pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute) {
        return std::nullopt;
    }
    return std::string_view(attribute.value());
}

std::string stringValue(pugi::xml_node node) {
    std::string text;
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        return node.value();
    }
    pugi::xml_node current = node.first_child();
    while (current) {
        if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata) {
            text += current.value();
        }
        if (current.first_child()) {
            current = current.first_child();
            continue;
        }
        while (current != node && !current.next_sibling()) {
            current = current.parent();
        }
        current = current == node ? pugi::xml_node() : current.next_sibling();
    }
    return text;
}

std::string notes(pugi::xml_node element) {
    std::string text;
    bool first = true;
    for (pugi::xml_node note : element.children("note")) {
        if (!first) {
            text += '\n';
        }
        first = false;
        text += stringValue(note);
    }
    return text;
}

std::optional<FileURL> mediaSource(pugi::xml_node asset) {
    pugi::xml_node original;
    for (pugi::xml_node representation : asset.children("media-rep")) {
        const std::optional<std::string_view> kind = value(representation, "kind");
        if (kind && *kind == "original-media") {
            if (original) {
                return std::nullopt;
            }
            original = representation;
        }
    }
    std::optional<std::string_view> source = original ? value(original, "src") : std::nullopt;
    if (!source) {
        source = value(asset, "src");
    }
    if (!source) {
        return std::nullopt;
    }
    const std::optional<FileURL> url = FileURL::parse(*source);
    if (!url) {
        return std::nullopt;
    }
    return media_url::standardized(*url);
}

} // namespace lumra::final_cut_xml
