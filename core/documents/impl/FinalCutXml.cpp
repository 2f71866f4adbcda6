#include "documents/impl/FinalCutXml.h"

#include "documents/impl/MediaURL.h"
#include "xml/impl/StrictXml.h"

namespace lumra::final_cut_xml {

bool isStoryItem(std::string_view name) {
    // By length first: the walk asks this of every element it meets.
    switch (name.size()) {
    case 3:
        return name == "gap";
    case 4:
        return name == "clip";
    case 5:
        return name == "video" || name == "audio" || name == "title" || name == "spine";
    case 7:
        return name == "mc-clip" || name == "caption";
    case 8:
        return name == "ref-clip" || name == "audition";
    case 9:
        return name == "sync-clip";
    case 10:
        return name == "asset-clip" || name == "transition";
    default:
        return false;
    }
}

bool passesDoctypeRule(std::string_view text) {
    const size_t at = text.find("<!DOCTYPE");
    return at == std::string_view::npos || text.substr(at).starts_with("<!DOCTYPE fcpxml>");
}

std::optional<strict_xml::Shape> parse(pugi::xml_document& document, std::string_view text) {
    try {
        return strict_xml::load(document, text,
                                {.characters = strict_xml::Characters::ScreenedByCaller,
                                 .keepsComments = true,
                                 .keepsProcessingInstructions = true});
    } catch (const strict_xml::Error&) {
        return std::nullopt;
    }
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
