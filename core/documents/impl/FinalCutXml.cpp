#include "documents/impl/FinalCutXml.h"

#include "documents/impl/MediaURL.h"
#include "service/CombiningMarks.h"
#include "xml/impl/StrictXml.h"

#include <algorithm>
#include <initializer_list>

namespace lumra::final_cut_xml {

namespace {

// A whole number of at most nine digits.
std::optional<int64_t> count(std::string_view text) {
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value > 0 ? std::optional(value) : std::nullopt;
}

// The rate of the media of a conformed clip, as Final Cut names it.
std::optional<Rate> rateOfSource(std::string_view text) {
    static constexpr struct {
        std::string_view text;
        int64_t frames;
        int64_t seconds;
    } kRates[] = {
        {"23.98", 24'000, 1001}, {"24", 24, 1},    {"25", 25, 1},   {"29.97", 30'000, 1001}, {"30", 30, 1},
        {"47.95", 48'000, 1001}, {"48", 48, 1},    {"50", 50, 1},   {"59.94", 60'000, 1001}, {"60", 60, 1},
        {"90", 90, 1},           {"100", 100, 1}, {"119.88", 120'000, 1001}, {"120", 120, 1},
    };
    for (const auto& rate : kRates) {
        if (rate.text == text) {
            return Rate{.frames = rate.frames, .seconds = rate.seconds};
        }
    }
    return std::nullopt;
}

} // namespace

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
    // The decoded path is looked at, not the text: escapes may hold marks.
    // A run as written, in UTF-8 the parser takes, stays one once decoded.
    const std::optional<FileURL> url = FileURL::parse(*source);
    if (!url || hasLongCombiningRun(url->path())) {
        return std::nullopt;
    }
    return media_url::standardized(*url);
}

std::optional<Rate> rateOfFrameDuration(std::string_view text) {
    if (!text.ends_with('s')) {
        return std::nullopt;
    }
    text.remove_suffix(1);
    const size_t slash = text.find('/');
    const std::optional<int64_t> numerator = count(text.substr(0, slash));
    const std::optional<int64_t> denominator =
        slash == std::string_view::npos ? std::optional<int64_t>(1) : count(text.substr(slash + 1));
    if (!numerator || !denominator) {
        return std::nullopt;
    }
    return Rate{.frames = *denominator, .seconds = *numerator};
}

Rate playbackRate(Rate media, Rate timeline) {
    constexpr Rate k23976{.frames = 24'000, .seconds = 1001};
    constexpr Rate k24{.frames = 24, .seconds = 1};
    constexpr Rate k25{.frames = 25, .seconds = 1};
    constexpr Rate k2997{.frames = 30'000, .seconds = 1001};
    constexpr Rate k30{.frames = 30, .seconds = 1};
    constexpr Rate k47952{.frames = 48'000, .seconds = 1001};
    constexpr Rate k48{.frames = 48, .seconds = 1};
    constexpr Rate k50{.frames = 50, .seconds = 1};
    constexpr Rate k5994{.frames = 60'000, .seconds = 1001};
    constexpr Rate k60{.frames = 60, .seconds = 1};
    // Final Cut's conform chart. An interlaced timeline plays as its frame
    // rate does (25i as 25p, 29.97i as 29.97p). Interlaced media is counted
    // in fields and plays at the field rate the chart names (25i at 47.952
    // or 48 fields in a 23.976 or 24 timeline, 29.97i at 60 fields in 30 or
    // 60): that is the speed of its frame rate's row, so a row by frame rate
    // serves both.
    static constexpr struct {
        std::initializer_list<Rate> media;
        std::initializer_list<Rate> timelines;
        Rate playsAt;
    } kChart[] = {
        {{k23976}, {k24}, k24},
        {{k23976, k24}, {k25, k50}, k25},
        {{k24, k25}, {k23976}, k23976},
        {{k25}, {k24}, k24},
        {{k2997}, {k30, k60}, k30},
        {{k30}, {k2997, k5994}, k2997},
        {{k50}, {k23976}, k47952},
        {{k50}, {k24}, k48},
        {{k5994}, {k30, k60}, k60},
        {{k60}, {k2997, k5994}, k5994},
    };
    const auto holds = [](std::initializer_list<Rate> rates, Rate rate) {
        return std::any_of(rates.begin(), rates.end(), [rate](Rate listed) { return listed.isSameAs(rate); });
    };
    for (const auto& row : kChart) {
        if (holds(row.media, media) && holds(row.timelines, timeline)) {
            return row.playsAt;
        }
    }
    return media;
}

std::optional<double> conformRatio(pugi::xml_node conform, const std::optional<Rate>& timelineRate) {
    if (!conform) {
        return 1.0;
    }
    const std::optional<std::string_view> scaling = value(conform, "scaleEnabled");
    if (scaling && *scaling == "0") {
        return 1.0;
    }
    const std::optional<std::string_view> source = value(conform, "srcFrameRate");
    const std::optional<Rate> media = source ? rateOfSource(*source) : std::nullopt;
    if (!media || !timelineRate) {
        return std::nullopt;
    }
    const Rate played = playbackRate(*media, *timelineRate);
    if (played.isSameAs(*media)) {
        return 1.0;
    }
    // One second of the timeline plays `played` frames of media recorded at
    // `media`: played ÷ media seconds of it, in one rounding. The chart's
    // rates are small: no overflow.
    return static_cast<double>(played.frames * media->seconds) / static_cast<double>(played.seconds * media->frames);
}

} // namespace lumra::final_cut_xml
