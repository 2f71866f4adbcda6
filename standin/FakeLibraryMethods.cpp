#include "FakeLibraryMethods.h"

#include "ExternalProgram.h"
#include "RangeExport.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace lumra::standin {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The title under which the panel asks for the range of one result.
const char* const kSelectionTitle = "Lumra selection";
// exportFCPXML refuses longer lists, and its error text states this same number, so both must
// change together.
constexpr size_t kMaximumAssemblyClips = 200;

// Every parameter check ends here, so a caller sees a FakeMethodFailure whose text begins "Invalid
// params: " followed by the path of the bad value.
[[noreturn]] void invalid(const std::string& what) {
    throw FakeMethodFailure{"Invalid params: " + what};
}

// Every required key present and no key but the required and optional ones.
void expectKeys(const json& object, const std::string& name, const std::set<std::string>& required,
                const std::set<std::string>& optional = {}) {
    // A non-object fails before any key is looked at, so the loops below can call contains and
    // items safely.
    if (!object.is_object()) {
        invalid(name + " must be an object");
    }
    // Missing keys are reported before extra ones: for required {"id"}, the object {"x":1} fails
    // with "params.id is missing", not with x.
    for (const std::string& key : required) {
        if (!object.contains(key)) {
            invalid(name + "." + key + " is missing");
        }
    }
    // An empty required and optional set accepts only {}, which is how the parameterless methods
    // refuse any argument.
    for (const auto& [key, value] : object.items()) {
        if (!required.contains(key) && !optional.contains(key)) {
            invalid(name + "." + key + " is not a parameter");
        }
    }
}

std::string stringAt(const json& object, const std::string& key) {
    // at throws if the key is absent, so callers check first, through expectKeys for required keys
    // and contains for optional ones.
    const json& value = object.at(key);
    if (!value.is_string()) {
        invalid(key + " must be a string");
    }
    return value.get<std::string>();
}

int64_t integerAt(const json& object, const std::string& key, int64_t lowest, int64_t highest) {
    const json& value = object.at(key);
    // nlohmann keeps 2.0 as a floating value, so it is refused here even though it is whole; both
    // bounds are inclusive.
    if (!value.is_number_integer()) {
        invalid(key + " must be an integer");
    }
    const int64_t number = value.get<int64_t>();
    if (number < lowest || number > highest) {
        invalid(key + " is out of range");
    }
    return number;
}

double numberAt(const json& object, const std::string& key) {
    const json& value = object.at(key);
    // Integers pass too and are read as double, so 3 becomes 3.0.
    if (!value.is_number()) {
        invalid(key + " must be a number");
    }
    return value.get<double>();
}

bool boolAt(const json& object, const std::string& key) {
    const json& value = object.at(key);
    if (!value.is_boolean()) {
        invalid(key + " must be a Boolean");
    }
    return value.get<bool>();
}

// Case-folded and canonically composed, as a search of names and words
// compares them.
std::string folded(const std::string& text) {
    // utf8proc_map allocates the output with malloc, which is why std::free releases it below.
    utf8proc_uint8_t* result = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &result, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    // Text that is not valid UTF-8 is returned as it is, so comparisons on it fall back to plain
    // bytes.
    if (length < 0) {
        return text;
    }
    std::string value(reinterpret_cast<const char*>(result), static_cast<size_t>(length));
    std::free(result);
    return value;
}

bool containsIgnoringCase(const std::string& text, const std::string& part) {
    // Both sides are folded the same way, so "Interview.MOV" contains "view.mov"; an empty part is
    // found at position 0 and so matches every text.
    return folded(text).find(folded(part)) != std::string::npos;
}

// Groups of four characters each give 24 bits, which are three bytes. A length that is not a
// multiple of four is refused, and empty text decodes to an empty string.
std::optional<std::string> base64Decoded(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t group = 0;
        int padding = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only at the very end, and at most two.
                if (i + 4 != text.size() || j < 2) {
                    return std::nullopt;
                }
                ++padding;
                // Shifting in zero bits for each '=' keeps the real bits in place, so the byte
                // extraction below is the same with or without padding.
                group <<= 6;
                continue;
            }
            const size_t value = alphabet.find(c);
            // A real character after '=' in the same group is refused, e.g. "AB=C".
            if (value == std::string::npos || padding > 0) {
                return std::nullopt;
            }
            group = (group << 6) | static_cast<uint32_t>(value);
        }
        bytes += static_cast<char>((group >> 16) & 0xff);
        // One '=' yields two bytes from the group and two yield one.
        if (padding < 2) {
            bytes += static_cast<char>((group >> 8) & 0xff);
        }
        if (padding < 1) {
            bytes += static_cast<char>(group & 0xff);
        }
    }
    return bytes;
}

// Only the five XML special characters are replaced, so the result can sit inside a quoted
// attribute; other bytes, including multibyte UTF-8, pass unchanged.
std::string xmlEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string fileURL(const std::string& path) {
    std::string url = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            // Room for '%', two hex digits and the terminating NUL.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            url += escape;
        }
    }
    return url;
}

// Every byte but the unreserved ones percent-escaped, for one segment of a
// URL path.
std::string escapedPathSegment(const std::string& text) {
    std::string escaped;
    for (const unsigned char c : text) {
        // Unlike fileURL this escapes '/', so an id "a/b" becomes "a%2Fb" and stays one URL
        // segment.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            escaped += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            escaped += escape;
        }
    }
    return escaped;
}

std::string fileNameOf(const FakeVideo& video) {
    // An empty fileName falls back to the last path component: "/media/day1/take.mov" gives
    // "take.mov".
    return video.fileName.empty() ? fs::path(video.filePath).filename().string() : video.fileName;
}

json videoJson(const FakeVideo& video) {
    // Without a thumbnailPath the id fills a fixed pattern, e.g. id "v1" gives
    // "/thumbnails/v1.jpg"; the optional fields below are left out rather than set to null.
    json value = {
        {"id", video.id},
        {"filePath", video.filePath},
        {"fileName", fileNameOf(video)},
        {"sourceId", video.sourceId},
        {"thumbnailPath", video.thumbnailPath.value_or("/thumbnails/" + video.id + ".jpg")},
    };
    if (video.duration) {
        value["duration"] = *video.duration;
    }
    if (video.mediaType) {
        value["mediaType"] = *video.mediaType;
    }
    if (video.availabilityStatus) {
        value["availabilityStatus"] = *video.availabilityStatus;
    }
    return value;
}

json segmentJson(const LumraTranscriptSegment& segment) {
    return {{"text", segment.text}, {"startTime", segment.startTime}, {"endTime", segment.endTime}};
}

// One clip object of an export, as the client builds it.
struct ExportClip {
    // E.g. "clips[2]" or "clip", put before each error message so the test can tell which clip was
    // refused.
    std::string label;  // where the clip stands in the parameters, for errors
    std::string name;
    std::string filePath;
    // start, end and duration are in seconds, as sent in startSeconds, endSeconds and
    // durationSeconds.
    double start = 0;
    double end = 0;
    double duration = 0;
};

// The clip's own checks; whether its duration fits its times needs the
// media (onMedia).
ExportClip exportClipFrom(const json& clip, const std::string& label) {
    expectKeys(clip, label,
               {"name", "filePath", "sourceFilePath", "sourceFileIsProxy", "durationSeconds", "startSeconds",
                "endSeconds"},
               {"frameRate"});
    ExportClip result{label,
                      stringAt(clip, "name"),
                      stringAt(clip, "filePath"),
                      numberAt(clip, "startSeconds"),
                      numberAt(clip, "endSeconds"),
                      numberAt(clip, "durationSeconds")};
    // The client must send the same path in both fields.
    if (stringAt(clip, "sourceFilePath") != result.filePath) {
        invalid(label + ".sourceFilePath differs from filePath");
    }
    boolAt(clip, "sourceFileIsProxy");
    // Negated comparisons also refuse NaN, since NaN >= 0 is false; an end equal to the start is
    // refused as an empty range.
    if (!(result.start >= 0) || !(result.end > result.start)) {
        invalid(label + " is not a range");
    }
    if (!fs::path(result.filePath).is_absolute()) {
        invalid(label + ".filePath must be absolute");
    }
    return result;
}

// The clip as a range of its media. Its duration is end − start, to within
// 1e-9 s; or, for a clip that ends on its media's last frame, the length up
// to the media's end while the end itself lies inside that last frame: an
// assembly describes such a clip so, and it then ends at the media's end.
// Whether the end lies inside the last frame is told in frames, with the
// same allowance at every rate, so that an end one whole frame back is
// refused at 24 fps as it is at 25. Anything else is no range.
ExportClip onMedia(ExportClip clip, const FakeMediaFacts& facts) {
    // tolerance applies to seconds and frameTolerance to frames.
    constexpr double tolerance = 1e-9;
    constexpr double frameTolerance = 1e-6;
    // The usual case: a duration that matches end − start leaves the clip as sent.
    if (std::abs(clip.duration - (clip.end - clip.start)) <= tolerance) {
        return clip;
    }
    const double perSecond = double(facts.frameRateNumerator) / double(facts.frameRateDenominator);
    const double mediaEnd = double(facts.frameCount) * facts.frameDuration();
    // Counted in frames so the allowance is the same at every rate. With 50 frames at 25/1, an end
    // of 1.99 gives 0.25 and passes, while 1.96 gives exactly 1.0 and is refused.
    const double framesBack = double(facts.frameCount) - clip.end * perSecond;
    // Strict bounds on both sides: an end on a frame boundary, or a whole frame or more back, is
    // no range. The duration must also reach the media's end from the start.
    if (!(framesBack > frameTolerance && framesBack < 1 - frameTolerance) ||
        std::abs(clip.duration - (mediaEnd - clip.start)) > tolerance) {
        invalid(clip.label + " is not a range");
    }
    // Moving the end to the media's end lets framesOf round it onto the final frame boundary.
    clip.end = mediaEnd;
    return clip;
}

// The whole frames of a range: both ends to the nearest frame boundary.
struct FrameSpan {
    int64_t start = 0;
    int64_t endExclusive = 0;
};

FrameSpan framesOf(const ExportClip& clip, const FakeMediaFacts& facts) {
    const double perSecond = double(facts.frameRateNumerator) / double(facts.frameRateDenominator);
    // Both ends round to the nearest boundary, halves away from zero: at 25/1, a start of 0.5 s is
    // frame 12.5, which becomes 13.
    FrameSpan span{std::llround(clip.start * perSecond), std::llround(clip.end * perSecond)};
    // Ends past the media are clamped to its frame count, but a start past it is refused below.
    span.endExclusive = std::min(span.endExclusive, facts.frameCount);
    // A range that rounds to nothing is refused as well: 1.0 to 1.01 s at 25/1 gives frames 25 and
    // 25.
    if (span.start >= facts.frameCount || span.endExclusive <= span.start) {
        throw FakeMethodFailure{"The range lies outside the media."};
    }
    return span;
}

std::string rangeXML(const ExportClip& clip, const FakeMediaFacts& facts) {
    const FrameSpan span = framesOf(clip, facts);
    RangeExport exported;
    exported.name = xmlEscaped(clip.name);
    exported.frameDuration = facts.frames(1);
    exported.formatName.reset();
    exported.width = std::to_string(facts.width);
    exported.height = std::to_string(facts.height);
    exported.assetFormat = "r1";
    // The asset starts at the media's timecode, so the clip start is counted from that same origin
    // below and not from zero.
    exported.assetStart = facts.frames(facts.timecodeFrames);
    exported.assetDuration = facts.frames(facts.frameCount);
    exported.hasAudio = facts.audioChannels ? "1" : "0";
    exported.audioChannels =
        facts.audioChannels ? std::optional<std::string>(std::to_string(*facts.audioChannels)) : std::nullopt;
    exported.mediaReps = R"(<media-rep kind="original-media" src=")" + xmlEscaped(fileURL(clip.filePath)) + R"("/>)";
    exported.clipStart = facts.frames(facts.timecodeFrames + span.start);
    exported.clipDuration = facts.frames(span.endExclusive - span.start);
    return exported.xml();
}

// One clip of an assembly on its media's frames.
struct AssemblyClip {
    ExportClip clip;
    FakeMediaFacts facts;
    FrameSpan span;
};

// The sequence takes the first clip's rate. Each clip lasts its range taken
// upwards to whole sequence frames, as the service cuts it; a clip of
// another rate goes inside a compound clip of that length, since its own
// frames do not fall on the sequence's. The faults change one part of an
// otherwise valid sequence.
std::string assemblyXML(const std::string& title, std::vector<AssemblyClip> clips,
                        FakeLibraryMethods::AssemblyFault fault, int nesting) {
    using Fault = FakeLibraryMethods::AssemblyFault;
    // Copied before the faults reorder or drop clips, so the sequence keeps the rate of the first
    // clip as sent; exportFCPXML guarantees at least one clip.
    const FakeMediaFacts sequence = clips.front().facts;
    // Dropping the last clip only when there are several keeps a one-clip assembly intact under
    // this fault.
    if (fault == Fault::RangeMissing && clips.size() > 1) {
        clips.pop_back();
    }
    if (fault == Fault::OutOfOrder && clips.size() > 1) {
        std::swap(clips[0], clips[1]);
    }
    // f0 is the sequence's own format; each clip adds an f1, f2… format carrying its media's rate
    // and size.
    std::string resources = R"(        <format id="f0" frameDuration=")" + sequence.frames(1) + "\"/>\n";
    std::map<std::string, std::string> assets;
    std::string spine;
    int64_t offset = 0;  // sequence frames
    for (size_t i = 0; i < clips.size(); ++i) {
        const auto& [clip, facts, span] = clips[i];
        const std::string n = std::to_string(i + 1);
        const std::string format = "f" + n;
        resources += R"(        <format id=")" + format + R"(" frameDuration=")" + facts.frames(1) + R"(" width=")" +
                     std::to_string(facts.width) + R"(" height=")" + std::to_string(facts.height) + "\"/>\n";
        // Clips of one file share one asset element. Ids follow first appearance (a1, a2…), and an
        // asset takes the format of the first clip that used it.
        auto asset = assets.find(clip.filePath);
        if (asset == assets.end()) {
            asset = assets.emplace(clip.filePath, "a" + std::to_string(assets.size() + 1)).first;
            resources += R"(        <asset id=")" + asset->second + R"(" start=")" +
                         facts.frames(facts.timecodeFrames) + R"(" duration=")" + facts.frames(facts.frameCount) +
                         R"(" hasVideo="1" format=")" + format + R"(" hasAudio=")" +
                         (facts.audioChannels ? "1" : "0") + "\">\n" +
                         R"(            <media-rep kind="original-media" src=")" +
                         xmlEscaped(fileURL(clip.filePath)) + "\"/>\n        </asset>\n";
        }
        // Cross-multiplied so that equal rates compare exactly: 30000/1001 equals 60000/2002
        // without floating error.
        const bool sameRate = facts.frameRateNumerator * sequence.frameRateDenominator ==
                              sequence.frameRateNumerator * facts.frameRateDenominator;
        // A clip of another rate gets one extra compound level on top of the configured nesting.
        const int levels = (fault == Fault::TooDeep ? 9 : nesting) + (sameRate ? 0 : 1);
        const int64_t frames = span.endExclusive - span.start;
        // Upwards, with the allowance that keeps a length a hair over a
        // whole frame (10.0000005) on that frame.
        const int64_t itemFrames = static_cast<int64_t>(
            std::ceil(double(frames) * facts.frameDuration() / sequence.frameDuration() - 1e-6));
        // Moves only the first clip's start one media frame later, so its range no longer matches
        // what was asked.
        const int64_t shift = fault == Fault::OffFrames && i == 0 ? 1 : 0;
        // Only the outermost element carries the sequence offset; a clip that is not wrapped is
        // outermost itself, while wrapped inner elements start at 0s.
        std::string inner = R"(<asset-clip ref=")" + asset->second + R"(" offset=")" +
                            (levels == 0 ? sequence.frames(offset) : "0s") + R"(" name=")" + xmlEscaped(clip.name) +
                            R"(" start=")" + facts.frames(facts.timecodeFrames + span.start + shift) +
                            R"(" duration=")" + facts.frames(frames) + R"(" format=")" + format + "\"/>";
        // Builds outwards: the deepest media element wraps the asset-clip first, each id is
        // "m<clip>-<level>", and level 1 ends up on the spine.
        for (int level = levels; level >= 1; --level) {
            const std::string media = "m" + n + "-" + std::to_string(level);
            resources += R"(        <media id=")" + media + R"(" name=")" + xmlEscaped(clip.name) +
                         R"("><sequence format="f0" duration=")" + sequence.frames(itemFrames) + R"("><spine>)" +
                         inner + "</spine></sequence></media>\n";
            inner = R"(<ref-clip ref=")" + media + R"(" offset=")" + (level == 1 ? sequence.frames(offset) : "0s") +
                    R"(" name=")" + xmlEscaped(clip.name) + R"(" duration=")" + sequence.frames(itemFrames) + "\"/>";
        }
        spine += "                        " + inner + "\n";
        // Offsets add up the rounded-up lengths, so clips lie end to end and the final offset is
        // the sequence duration.
        offset += itemFrames;
    }
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.10">
    <resources>
)" + resources + R"(    </resources>
    <library>
        <event name="Lumra">
            <project name=")" + xmlEscaped(title) + R"(">
                <sequence format="f0" tcStart="0s" duration=")" + sequence.frames(offset) + R"(">
                    <spine>
)" + spine + R"(                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)";
}

void checkSearchRules(const json& tree) {
    // The tree must be exactly an "and" with a non-empty list; passesRules relies on these checks
    // having run.
    expectKeys(tree, "rules", {"operator", "rules"});
    if (tree["operator"] != "and" || !tree["rules"].is_array() || tree["rules"].empty()) {
        invalid("rules must be a non-empty \"and\" list");
    }
    for (const json& rule : tree["rules"]) {
        if (!rule.is_object() || !rule.contains("type")) {
            invalid("a rule has no type");
        }
        const std::string type = stringAt(rule, "type");
        if (type == "source" || type == "collection") {
            const std::string ids = type == "source" ? "source_ids" : "collection_ids";
            expectKeys(rule, "rule", {"type", ids, "operator"});
            // Source and collection rules need operator "include" and a non-empty list of strings.
            if (rule["operator"] != "include" || !rule[ids].is_array() || rule[ids].empty()) {
                invalid("rule " + type + " is malformed");
            }
            for (const json& id : rule[ids]) {
                if (!id.is_string()) {
                    invalid(ids + " must hold strings");
                }
            }
        } else if (type == "folderPath") {
            expectKeys(rule, "rule", {"type", "path"});
            stringAt(rule, "path");
        } else {
            invalid("unknown rule type " + type);
        }
    }
}

// Every rule must pass, and within one rule any listed id suffices. It assumes checkSearchRules
// has accepted the tree, since it reads keys without checking them.
bool passesRules(const FakeVideo& video, const json& tree) {
    for (const json& rule : tree["rules"]) {
        const std::string type = rule["type"];
        bool passed = false;
        if (type == "source") {
            for (const json& id : rule["source_ids"]) {
                passed = passed || id == video.sourceId;
            }
        } else if (type == "collection") {
            for (const json& id : rule["collection_ids"]) {
                passed = passed || std::find(video.collectionIds.begin(), video.collectionIds.end(),
                                             id.get<std::string>()) != video.collectionIds.end();
            }
        } else {
            std::string folder = rule["path"];
            // The added slash keeps "/media/a" from matching "/media/ab/x.mov", while files at any
            // depth below "/media/a/" match.
            if (!folder.ends_with("/")) {
                folder += "/";
            }
            passed = video.filePath.starts_with(folder);
        }
        if (!passed) {
            return false;
        }
    }
    return true;
}

} // namespace

// Holds everything the handlers share. mutex guards all fields except renderMutex, and wake is
// signalled when faults change or the library stops.
struct FakeLibraryMethods::State {
    struct Workspace {
        std::vector<LumraScopeSource> sources;
        std::vector<LumraScopeFolder> folders;
        std::vector<LumraScopeCollection> collections;
        std::vector<FakeVideo> videos;
        // Null when the workspace has no handoff inbox; handoffs then answers JSON null.
        std::optional<json> inbox;
    };
    using Handler = json (State::*)(const json& params);

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<std::string, Workspace> workspaces;
    std::string active;
    std::vector<json> visualCandidates;
    Faults faults;
    std::vector<Call> calls;
    std::optional<std::string> lastReferenceImage;
    uint16_t port = 0;
    fs::path renditionFolder;
    std::mutex renderMutex;  // one rendition made at a time

    struct ProbedFacts {
        fs::file_time_type modified;
        uintmax_t size = 0;
        FakeMediaFacts facts;
    };
    // Keyed by file path; an entry counts only while the file's size and modification time still
    // match.
    std::map<std::string, ProbedFacts> probed;

    static const std::vector<std::pair<std::string, Handler>>& handlers();

    json serve(const std::string& method, Handler handler, const json& params);

    // Throws std::invalid_argument for an unknown id; callers must already hold mutex.
    Workspace& workspace(const std::string& id) {
        const auto found = workspaces.find(id);
        if (found == workspaces.end()) {
            throw std::invalid_argument("unknown workspace " + id);
        }
        return found->second;
    }
    Workspace& activeLocked() { return workspace(active); }
    // Locks by itself and returns a copy, so it must not be called with mutex held (std::mutex is
    // not recursive), and the copy stays usable after the lock is gone.
    std::optional<FakeVideo> activeVideo(const std::string& id) {
        std::lock_guard lock(mutex);
        for (const FakeVideo& video : activeLocked().videos) {
            if (video.id == id) {
                return video;
            }
        }
        return std::nullopt;
    }
    FakeMediaFacts factsOf(const std::string& filePath);
    std::optional<fs::path> mediaFile(const std::string& id, const std::string& mode);
    fs::path rendition(const FakeVideo& video);

    json activeWorkspace(const json& params);
    json sources(const json& params);
    json collections(const json& params);
    json drilldown(const json& params);
    json handoffs(const json& params);
    json openSequence(const json& params);
    json searchVideos(const json& params);
    json getVideo(const json& params);
    json getVideos(const json& params);
    json transcript(const json& params);
    json fileExists(const json& params);
    json playbackPlan(const json& params);
    json exportFCPXML(const json& params);
    json exportVideoFile(const json& params);
};

const std::vector<std::pair<std::string, FakeLibraryMethods::State::Handler>>& FakeLibraryMethods::State::handlers() {
    // The order here is also the order of the names methods() reports.
    static const std::vector<std::pair<std::string, Handler>> table = {
        {"app.get_active_workspace", &State::activeWorkspace},
        {"db.get_sources", &State::sources},
        {"db.get_collections", &State::collections},
        {"db.get_library_drilldown", &State::drilldown},
        {"export.list_final_cut_handoffs", &State::handoffs},
        {"export.open_final_cut_sequence", &State::openSequence},
        {"search.search_videos", &State::searchVideos},
        {"db.get_video", &State::getVideo},
        {"db.get_videos", &State::getVideos},
        {"db.get_video_transcript", &State::transcript},
        {"check_video_file_exists", &State::fileExists},
        {"media.get_playback_plan", &State::playbackPlan},
        {"export.export_fcpxml", &State::exportFCPXML},
        {"export.export_video_file", &State::exportVideoFile},
    };
    return table;
}

json FakeLibraryMethods::State::serve(const std::string& method, Handler handler, const json& params) {
    {
        std::unique_lock lock(mutex);
        // Recorded before any delay or hold, so a test can see a call that is still waiting.
        calls.push_back(Call{method, params});
        const auto delay = faults.delays.find(method);
        if (delay != faults.delays.end()) {
            // Each call to the method waits the whole delay, unless the library stops first.
            wake.wait_for(lock, delay->second, [this] { return stopping; });
        }
        // Waits until the test removes the method from held; updateFaults and the destructor
        // notify wake so this check runs again.
        wake.wait(lock, [&] { return stopping || !faults.held.contains(method); });
        if (stopping) {
            throw FakeMethodFailure{"The library is closing."};
        }
        const auto failure = faults.failures.find(method);
        if (failure != faults.failures.end()) {
            // Copied before erasing, since erasing would invalidate the iterator the answer comes
            // from.
            const FakeMethodFailure answer{failure->second};
            const auto remaining = faults.failingCalls.find(method);
            // With a count of 2, two calls fail and the failure is then cleared; without a count,
            // every call fails.
            if (remaining != faults.failingCalls.end() && --remaining->second <= 0) {
                faults.failures.erase(failure);
                faults.failingCalls.erase(remaining);
            }
            throw answer;
        }
    }
    // Runs without the lock, because handlers take mutex themselves, directly or through
    // activeVideo.
    json answer = (this->*handler)(params);
    std::lock_guard lock(mutex);
    // Applied after the handler, so this answer still comes from the old workspace and the next
    // call sees the new one; the switch happens only once.
    if (faults.switchWorkspace && faults.switchWorkspace->afterMethod == method) {
        active = faults.switchWorkspace->to;
        faults.switchWorkspace.reset();
    }
    return answer;
}

FakeMediaFacts FakeLibraryMethods::State::factsOf(const std::string& filePath) {
    {
        std::lock_guard lock(mutex);
        // Facts attached to any video with this path, in any workspace, take precedence and skip
        // probing.
        for (const auto& [id, space] : workspaces) {
            for (const FakeVideo& video : space.videos) {
                if (video.filePath == filePath && video.media) {
                    return *video.media;
                }
            }
        }
    }
    std::error_code error;
    const uintmax_t size = fs::file_size(filePath, error);
    const fs::file_time_type modified = fs::last_write_time(filePath, error);
    if (error) {
        throw FakeMethodFailure{"Source file not found: " + filePath};
    }
    {
        std::lock_guard lock(mutex);
        const auto known = probed.find(filePath);
        // Reused only while size and modification time are unchanged, so a rewritten file is
        // probed again.
        if (known != probed.end() && known->second.size == size && known->second.modified == modified) {
            return known->second.facts;
        }
    }
    FakeMediaFacts facts;
    try {
        // Probed without the lock because probing is slow; two threads may probe one file at once,
        // and the later store wins.
        facts = FakeMediaFacts::probe(filePath);
    } catch (const std::exception& failure) {
        throw FakeMethodFailure{std::string("Unreadable media: ") + failure.what()};
    }
    std::lock_guard lock(mutex);
    probed[filePath] = ProbedFacts{modified, size, facts};
    return facts;
}

std::optional<fs::path> FakeLibraryMethods::State::mediaFile(const std::string& id, const std::string& mode) {
    const std::optional<FakeVideo> video = activeVideo(id);
    std::error_code error;
    // Unknown ids, videos marked "missing", and paths that are not regular files all give no file.
    if (!video || video->availabilityStatus == "missing" || !fs::is_regular_file(video->filePath, error)) {
        return std::nullopt;
    }
    // Any mode other than "direct" gets the rendition.
    if (mode == "direct") {
        return fs::path(video->filePath);
    }
    return rendition(*video);
}

// The compatible rendition of a video: H.264 and AAC in an MP4 whose index
// comes first, at most kRenditionHeight lines tall (never scaled up), made
// by ffmpeg when first asked for and again once the original is newer.
fs::path FakeLibraryMethods::State::rendition(const FakeVideo& video) {
    fs::path folder;
    {
        std::lock_guard lock(mutex);
        // Copied under the lock; the folder stays empty until install sets it.
        folder = renditionFolder;
    }
    if (folder.empty()) {
        throw std::runtime_error("the library is not installed on a service");
    }
    // Named after the original too: two workspaces may hold one id.
    char key[32];
    // Sixteen hex digits of the path's hash, e.g. "-00000000000000ab", so the same id in two
    // workspaces with different files gets different names.
    std::snprintf(key, sizeof key, "-%016zx", std::hash<std::string>{}(video.filePath));
    const std::string name = escapedPathSegment(video.id) + key;
    const fs::path file = folder / (name + ".mp4");
    // Held through the freshness check and the render, so two requests never write the same
    // partial file; all renditions are made one after another.
    std::lock_guard render(renderMutex);
    std::error_code madeError;
    std::error_code originalError;
    const fs::file_time_type made = fs::last_write_time(file, madeError);
    const fs::file_time_type original = fs::last_write_time(video.filePath, originalError);
    // Reused while it is no older than the original; any error, such as no rendition yet, leads to
    // a new render.
    if (!madeError && !originalError && made >= original) {
        return file;
    }
    fs::create_directories(folder);
    const fs::path partial = folder / (name + ".partial.mp4");
    const std::string height = std::to_string(kRenditionHeight);
    // Height is the smaller of kRenditionHeight and the source height rounded down to even, so it
    // is never scaled up. Width -2 keeps the aspect ratio with an even width, and +faststart puts
    // the index first.
    runExternalProgram({"ffmpeg", "-v", "error", "-y", "-i", video.filePath, "-vf",
                        "scale=-2:'min(" + height + ",trunc(ih/2)*2)'", "-c:v", "libx264", "-preset", "ultrafast",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", "-write_tmcd", "0",
                        partial.string()});
    // The rename replaces any older rendition in one step, so a reader gets the old file or the
    // new one, never a partial one.
    fs::rename(partial, file);
    return file;
}

json FakeLibraryMethods::State::activeWorkspace(const json& params) {
    expectKeys(params, "params", {});
    std::lock_guard lock(mutex);
    // The name is derived from the id, e.g. id "w1" gives "Workspace w1".
    return {{"id", active}, {"name", "Workspace " + active}};
}

json FakeLibraryMethods::State::sources(const json& params) {
    expectKeys(params, "params", {});
    std::lock_guard lock(mutex);
    json list = json::array();
    for (const LumraScopeSource& source : activeLocked().sources) {
        list.push_back({{"id", source.id}, {"path", source.path}, {"label", source.label}, {"kind", "folder"}});
    }
    return list;
}

json FakeLibraryMethods::State::collections(const json& params) {
    expectKeys(params, "params", {});
    std::lock_guard lock(mutex);
    json list = json::array();
    for (const LumraScopeCollection& collection : activeLocked().collections) {
        list.push_back({{"id", collection.id}, {"name", collection.name}});
    }
    return list;
}

json FakeLibraryMethods::State::drilldown(const json& params) {
    expectKeys(params, "params", {"options"});
    // options must be an empty object; every folder is reported at depth 1.
    expectKeys(params["options"], "options", {});
    std::lock_guard lock(mutex);
    json nodes = json::array();
    for (const LumraScopeFolder& folder : activeLocked().folders) {
        nodes.push_back({{"id", folder.id}, {"label", folder.label}, {"depth", 1}});
    }
    return {{"folderNodes", nodes}};
}

json FakeLibraryMethods::State::handoffs(const json& params) {
    expectKeys(params, "params", {});
    std::lock_guard lock(mutex);
    const std::optional<json>& inbox = activeLocked().inbox;
    return inbox ? *inbox : json(nullptr);
}

json FakeLibraryMethods::State::openSequence(const json& params) {
    expectKeys(params, "params", {"id", "workspaceId"});
    const std::string id = stringAt(params, "id");
    const std::string workspaceId = stringAt(params, "workspaceId");
    std::lock_guard lock(mutex);
    // A handoff opens only from the active workspace, even when the id exists in the other one.
    if (workspaceId != active) {
        throw FakeMethodFailure{"This handoff belongs to another workspace."};
    }
    const std::optional<json>& inbox = activeLocked().inbox;
    bool found = false;
    if (inbox && inbox->contains("entries")) {
        for (const json& entry : (*inbox)["entries"]) {
            // Entries without id or kind count as non-matching rather than failing, and only kind
            // "sequence" can be opened.
            found = found || (entry.value("id", "") == id && entry.value("kind", "") == "sequence");
        }
    }
    if (!found) {
        throw FakeMethodFailure{"Handoff not found"};
    }
    return faults.openSequenceAnswer.value_or(json(true));
}

json FakeLibraryMethods::State::searchVideos(const json& params) {
    expectKeys(params, "params", {"options"});
    const json& options = params["options"];
    expectKeys(options, "options", {"query", "limit"}, {"searchSources", "rules", "referenceImageSource"});
    const std::string query = stringAt(options, "query");
    // Limits from 1 to 500 are accepted; anything else is refused before any search runs.
    const int64_t limit = integerAt(options, "limit", 1, 500);
    bool vision = true;
    bool transcription = true;
    if (options.contains("searchSources")) {
        const json& sources = options["searchSources"];
        if (!sources.is_array() || sources.empty()) {
            invalid("searchSources must be a non-empty list");
        }
        // A given list replaces the default of both sources: ["vision"] alone turns off transcript
        // hits, and repeating a name is harmless.
        vision = transcription = false;
        for (const json& source : sources) {
            if (source == "vision") {
                vision = true;
            } else if (source == "transcription") {
                transcription = true;
            } else {
                invalid("unknown search source");
            }
        }
    }
    if (options.contains("rules")) {
        checkSearchRules(options["rules"]);
    }
    std::optional<std::string> reference;
    if (options.contains("referenceImageSource")) {
        const std::string source = stringAt(options, "referenceImageSource");
        const std::string prefix = "data:image/jpeg;base64,";
        if (!source.starts_with(prefix)) {
            invalid("referenceImageSource must be a JPEG data URL");
        }
        // Invalid Base64 and an image that decodes to no bytes are both refused.
        reference = base64Decoded(source.substr(prefix.size()));
        if (!reference || reference->empty()) {
            invalid("referenceImageSource holds no Base64 image");
        }
    }

    std::lock_guard lock(mutex);
    if (reference) {
        // Stored before the searchAnswer fault is checked, so a test can inspect the image even
        // when the answer is faked.
        lastReferenceImage = reference;
    }
    if (faults.searchAnswer) {
        return *faults.searchAnswer;
    }
    json hits = json::array();
    // A reference-image search ignores query and rules and answers the configured visual hits as
    // given.
    if (reference) {
        for (const json& hit : visualCandidates) {
            hits.push_back(hit);
        }
    } else {
        for (const FakeVideo& video : activeLocked().videos) {
            if (options.contains("rules") && !passesRules(video, options["rules"])) {
                continue;
            }
            json base = {{"videoId", video.id}, {"sourceId", video.sourceId}, {"fileName", fileNameOf(video)}};
            if (video.mediaType) {
                base["mediaType"] = *video.mediaType;
            }
            // A hit names its video's still, as the library's hits do.
            if (video.thumbnailPath) {
                base["thumbnailPath"] = *video.thumbnailPath;
            }
            // Vision matches the file name and gives one hit per video at timestamp 0, with
            // resultId "<id>:name".
            if (vision && containsIgnoringCase(fileNameOf(video), query)) {
                json hit = base;
                hit.update({{"resultId", video.id + ":name"}, {"timestamp", 0.0}, {"snippet", ""},
                            {"contentType", "visual"}});
                hits.push_back(hit);
            }
            // The clean layer is preferred, and raw is used only when clean is empty; each
            // matching segment gives a hit with resultId "<id>:<index>".
            const auto& transcript = video.cleanTranscript.empty() ? video.rawTranscript : video.cleanTranscript;
            for (size_t i = 0; transcription && i < transcript.size(); ++i) {
                if (containsIgnoringCase(transcript[i].text, query)) {
                    json hit = base;
                    hit.update({{"resultId", video.id + ":" + std::to_string(i)},
                                {"timestamp", transcript[i].startTime},
                                {"matchStartTime", transcript[i].startTime},
                                {"matchEndTime", transcript[i].endTime},
                                {"snippet", transcript[i].text},
                                {"contentType", "transcript"}});
                    hits.push_back(hit);
                }
            }
        }
    }
    // Cut after collecting, so the first hits in workspace order are kept, each video's name hit
    // before its transcript hits.
    if (static_cast<int64_t>(hits.size()) > limit) {
        hits.erase(hits.begin() + limit, hits.end());
    }
    return hits;
}

json FakeLibraryMethods::State::getVideo(const json& params) {
    expectKeys(params, "params", {"videoId"});
    const std::optional<FakeVideo> video = activeVideo(stringAt(params, "videoId"));
    if (!video) {
        throw FakeMethodFailure{"Video not found"};
    }
    return videoJson(*video);
}

json FakeLibraryMethods::State::getVideos(const json& params) {
    expectKeys(params, "params", {"options"});
    const json& options = params["options"];
    expectKeys(options, "options", {"page", "limit", "search", "includeRejected"});
    // Pages start at 1: page 2 with limit 50 covers indexes 50–99, and a page past the end has no
    // items.
    const int64_t page = integerAt(options, "page", 1, 100000);
    const int64_t limit = integerAt(options, "limit", 1, 100);
    const std::string search = stringAt(options, "search");
    boolAt(options, "includeRejected");

    std::lock_guard lock(mutex);
    std::vector<json> found;
    for (const FakeVideo& video : activeLocked().videos) {
        if (containsIgnoringCase(fileNameOf(video), search)) {
            found.push_back(videoJson(video));
        }
    }
    const int64_t count = static_cast<int64_t>(found.size());
    json items = json::array();
    for (int64_t i = (page - 1) * limit; i < std::min(count, page * limit); ++i) {
        items.push_back(found[static_cast<size_t>(i)]);
    }
    // Rounds up and is never below 1: 0 results give 1 page, and 101 results at limit 50 give 3;
    // the totalPages fault overrides this.
    const int64_t totalPages = faults.totalPages.value_or(std::max<int64_t>(1, (count + limit - 1) / limit));
    return {{"items", items}, {"totalPages", totalPages}, {"page", page}};
}

json FakeLibraryMethods::State::transcript(const json& params) {
    expectKeys(params, "params", {"videoId", "layer", "limit", "offset"});
    const std::string layer = stringAt(params, "layer");
    if (layer != "clean" && layer != "raw") {
        invalid("layer must be clean or raw");
    }
    const int64_t limit = integerAt(params, "limit", 1, 1000);
    // The upper bound keeps offset + limit below overflow in the loop; an offset past the end
    // gives an empty page.
    const int64_t offset = integerAt(params, "offset", 0, INT64_MAX / 2);
    const std::optional<FakeVideo> video = activeVideo(stringAt(params, "videoId"));
    if (!video) {
        throw FakeMethodFailure{"Video not found"};
    }
    const auto& segments = layer == "clean" ? video->cleanTranscript : video->rawTranscript;
    json page = json::array();
    const int64_t count = static_cast<int64_t>(segments.size());
    for (int64_t i = offset; i < std::min(count, offset + limit); ++i) {
        page.push_back(segmentJson(segments[static_cast<size_t>(i)]));
    }
    return page;
}

json FakeLibraryMethods::State::fileExists(const json& params) {
    expectKeys(params, "params", {"path"});
    std::error_code error;
    // A missing path sets error instead of throwing and answers false, as a directory does.
    return fs::is_regular_file(stringAt(params, "path"), error);
}

json FakeLibraryMethods::State::playbackPlan(const json& params) {
    expectKeys(params, "params", {"request"});
    const json& request = params["request"];
    expectKeys(request, "request", {"videoId", "sourcePolicy", "preferredMode"},
               {"height", "playbackOptimizationContext"});
    if (stringAt(request, "sourcePolicy") != "original_required") {
        invalid("unknown source policy");
    }
    const std::string mode = stringAt(request, "preferredMode");
    if (mode != "direct" && mode != "cache") {
        invalid("unknown mode " + mode);
    }
    std::optional<int64_t> height;
    if (request.contains("height")) {
        height = integerAt(request, "height", 1, 8640);
    }
    if (request.contains("playbackOptimizationContext")) {
        stringAt(request, "playbackOptimizationContext");
    }
    const std::optional<FakeVideo> video = activeVideo(stringAt(request, "videoId"));
    if (!video) {
        throw FakeMethodFailure{"Video not found"};
    }
    std::error_code error;
    // Both the marked status and the file itself must allow playback, as mediaFile also requires.
    if (video->availabilityStatus == "missing" || !fs::is_regular_file(video->filePath, error)) {
        throw FakeMethodFailure{"The original media is unavailable."};
    }
    std::lock_guard lock(mutex);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/media/" +
                            escapedPathSegment(video->id) + "/" + mode + ".mp4";
    // Each field can be overridden by its own fault, independently of the others.
    json plan = {
        {"mode", faults.planMode.value_or(mode)},
        {"streamUrl", faults.planStreamUrl.value_or(url)},
        {"resolvedSource", faults.planSource.value_or("original")},
    };
    plan["height"] = height ? json(*height) : json(nullptr);
    return plan;
}

json FakeLibraryMethods::State::exportFCPXML(const json& params) {
    expectKeys(params, "params", {"title", "clips"});
    const std::string title = stringAt(params, "title");
    const json& list = params["clips"];
    // An empty list is refused here, which assemblyXML relies on when it reads the first clip.
    if (!list.is_array() || list.empty() || list.size() > kMaximumAssemblyClips) {
        invalid("clips must hold 1 to 200 clips");
    }
    std::vector<AssemblyClip> clips;
    for (size_t i = 0; i < list.size(); ++i) {
        // Every clip is checked, probed and put on frames before any fault answer, so even a faked
        // XML needs valid clips and readable media.
        const ExportClip clip = exportClipFrom(list[i], "clips[" + std::to_string(i) + "]");
        const FakeMediaFacts facts = factsOf(clip.filePath);
        const ExportClip onFrames = onMedia(clip, facts);
        clips.push_back({onFrames, facts, framesOf(onFrames, facts)});
    }
    Faults now;
    {
        std::lock_guard lock(mutex);
        // A snapshot taken under the lock, so the XML is built without holding mutex and from one
        // consistent set of faults.
        now = faults;
    }
    if (now.exportedXML) {
        return *now.exportedXML;
    }
    // The title tells the range of one result from an assembly of one moment.
    if (title == kSelectionTitle && clips.size() == 1) {
        return rangeXML(clips[0].clip, clips[0].facts);
    }
    return assemblyXML(title, std::move(clips), now.assemblyFault, now.assemblyNesting);
}

json FakeLibraryMethods::State::exportVideoFile(const json& params) {
    expectKeys(params, "params", {"clip", "outputPath", "format", "quality", "audioOnly", "delivery"});
    const ExportClip asked = exportClipFrom(params["clip"], "clip");
    const std::string outputPath = stringAt(params, "outputPath");
    if (stringAt(params, "format") != "proRes" || stringAt(params, "quality") != "high" ||
        boolAt(params, "audioOnly")) {
        invalid("only a high-quality ProRes video is rendered");
    }
    const json& delivery = params["delivery"];
    expectKeys(delivery, "delivery",
               {"videoCodec", "audioCodec", "audioSampleRateHz", "subtitleMode", "metadataMode", "targetMode"},
               {"audioChannels"});
    // Exact values only; audioSampleRateHz must be the integer 48000, and 48000.0 is refused.
    if (delivery["videoCodec"] != "pro_res" || delivery["audioCodec"] != "pcm" ||
        !delivery["audioSampleRateHz"].is_number_integer() || delivery["audioSampleRateHz"] != 48000 ||
        delivery["subtitleMode"] != "none" || delivery["metadataMode"] != "none" ||
        delivery["targetMode"] != "export_only") {
        invalid("unsupported delivery");
    }
    std::optional<int64_t> channels;
    if (delivery.contains("audioChannels")) {
        channels = integerAt(delivery, "audioChannels", 1, 16);
    }
    const fs::path output(outputPath);
    std::error_code error;
    // The output must be absolute and its folder must exist; an existing file there is
    // overwritten, since ffmpeg runs with -y.
    if (!output.is_absolute() || !fs::is_directory(output.parent_path(), error)) {
        throw FakeMethodFailure{"Cannot write " + outputPath};
    }

    const FakeMediaFacts facts = factsOf(asked.filePath);
    const ExportClip clip = onMedia(asked, facts);
    const FrameSpan span = framesOf(clip, facts);
    const Faults now = [this] {
        std::lock_guard lock(mutex);
        return faults;
    }();
    // renderExtraFrames lets a test get a render longer or shorter than the range asked for.
    const int64_t frames = span.endExclusive - span.start + now.renderExtraFrames;
    // The renderAudioChannels fault replaces the requested channel count.
    const std::optional<int64_t> renderedChannels = now.renderAudioChannels ? now.renderAudioChannels : channels;
    char seconds[64];
    // Nine decimals: start frame 50 at 0.04 s per frame prints "2.000000000"; -ss before -i seeks
    // the input.
    std::snprintf(seconds, sizeof seconds, "%.9f", double(span.start) * facts.frameDuration());
    char length[64];
    std::snprintf(length, sizeof length, "%.9f", double(frames) * facts.frameDuration());

    std::vector<std::string> arguments = {"ffmpeg", "-v", "error", "-y", "-ss", seconds, "-i", clip.filePath,
                                          "-map", "0:v:0"};
    if (now.renderFrameRate) {
        arguments.insert(arguments.end(), {"-r", *now.renderFrameRate});
    }
    arguments.insert(arguments.end(), {"-frames:v", std::to_string(frames), "-c:v", "prores_ks", "-profile:v", "3"});
    // Audio is mapped only when the media has some and no fault drops it; otherwise -an writes
    // video only.
    if (facts.audioChannels && !now.renderWithoutAudio) {
        arguments.insert(arguments.end(), {"-map", "0:a:0", "-c:a", "pcm_s16le", "-ar", "48000"});
        if (renderedChannels) {
            arguments.insert(arguments.end(), {"-ac", std::to_string(*renderedChannels)});
        }
    } else {
        arguments.push_back("-an");
    }
    // -t bounds the output together with -frames:v.
    arguments.insert(arguments.end(), {"-t", length, "-write_tmcd", "0", outputPath});
    try {
        runExternalProgram(arguments);
    } catch (const std::exception& failure) {
        throw FakeMethodFailure{std::string("The render failed: ") + failure.what()};
    }
    // The client gets the requested path back unless a fault supplies another answer.
    return now.renderedPathAnswer.value_or(outputPath);
}

// The state is shared so that the lambdas install registers keep it alive even after this object
// is gone.
FakeLibraryMethods::FakeLibraryMethods() : m_state(std::make_shared<State>()) {}

// Calls that are delayed or held wake up and fail with "The library is closing." instead of
// waiting on.
FakeLibraryMethods::~FakeLibraryMethods() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
}

void FakeLibraryMethods::install(FakeLibraryService& service) {
    {
        std::lock_guard lock(m_state->mutex);
        // Set before the methods are registered; until install runs, the port is 0 and rendition
        // refuses to render.
        m_state->port = service.port();
        m_state->renditionFolder = service.dataDirectory() / "renditions";
    }
    service.setMediaFiles([state = m_state](const std::string& id, const std::string& mode) {
        return state->mediaFile(id, mode);
    });
    for (const auto& [name, handler] : State::handlers()) {
        // Each lambda captures its method name, so serve records and looks up faults under that
        // name.
        service.setMethod(name, [state = m_state, name = name, handler = handler](const json& params) {
            return state->serve(name, handler, params);
        });
    }
    service.setCapabilities(methods());
}

const std::vector<std::string>& FakeLibraryMethods::methods() {
    // Built once, in the order of handlers().
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& [name, handler] : State::handlers()) {
            list.push_back(name);
        }
        return list;
    }();
    return names;
}

void FakeLibraryMethods::addWorkspace(const std::string& id) {
    std::lock_guard lock(m_state->mutex);
    // emplace leaves an existing workspace untouched on a duplicate id, and the first workspace
    // added becomes active.
    m_state->workspaces.emplace(id, State::Workspace{});
    if (m_state->active.empty()) {
        m_state->active = id;
    }
}

void FakeLibraryMethods::setActiveWorkspace(const std::string& id) {
    std::lock_guard lock(m_state->mutex);
    // Throws std::invalid_argument for an unknown id before active changes.
    m_state->workspace(id);
    m_state->active = id;
}

std::string FakeLibraryMethods::activeWorkspace() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->active;
}

void FakeLibraryMethods::addSource(const std::string& workspace, LumraScopeSource source) {
    std::lock_guard lock(m_state->mutex);
    m_state->workspace(workspace).sources.push_back(std::move(source));
}

void FakeLibraryMethods::addFolder(const std::string& workspace, LumraScopeFolder folder) {
    std::lock_guard lock(m_state->mutex);
    m_state->workspace(workspace).folders.push_back(std::move(folder));
}

void FakeLibraryMethods::addCollection(const std::string& workspace, LumraScopeCollection collection) {
    std::lock_guard lock(m_state->mutex);
    m_state->workspace(workspace).collections.push_back(std::move(collection));
}

void FakeLibraryMethods::removeCollection(const std::string& workspace, const std::string& id) {
    std::lock_guard lock(m_state->mutex);
    State::Workspace& space = m_state->workspace(workspace);
    std::erase_if(space.collections, [&](const LumraScopeCollection& collection) { return collection.id == id; });
    for (FakeVideo& video : space.videos) {
        // Also removed from every video, so collection rules stop matching it.
        std::erase(video.collectionIds, id);
    }
}

void FakeLibraryMethods::addVideo(const std::string& workspace, FakeVideo video) {
    std::lock_guard lock(m_state->mutex);
    m_state->workspace(workspace).videos.push_back(std::move(video));
}

void FakeLibraryMethods::setHandoffInbox(const std::string& workspace, std::optional<nlohmann::json> inbox) {
    std::lock_guard lock(m_state->mutex);
    m_state->workspace(workspace).inbox = std::move(inbox);
}

void FakeLibraryMethods::setVisualCandidates(std::vector<nlohmann::json> hits) {
    std::lock_guard lock(m_state->mutex);
    m_state->visualCandidates = std::move(hits);
}

FakeLibraryMethods::Faults FakeLibraryMethods::faults() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->faults;
}

void FakeLibraryMethods::updateFaults(const std::function<void(Faults&)>& change) {
    {
        std::lock_guard lock(m_state->mutex);
        // change runs under the lock, so it must not call methods of this object that lock, or it
        // deadlocks.
        change(m_state->faults);
    }
    // Held answers look again.
    m_state->wake.notify_all();
}

std::vector<FakeLibraryMethods::Call> FakeLibraryMethods::calls() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->calls;
}

std::vector<FakeLibraryMethods::Call> FakeLibraryMethods::calls(const std::string& method) const {
    std::lock_guard lock(m_state->mutex);
    std::vector<Call> matching;
    for (const Call& call : m_state->calls) {
        if (call.method == method) {
            matching.push_back(call);
        }
    }
    return matching;
}

std::vector<std::string> FakeLibraryMethods::calledMethods() const {
    std::lock_guard lock(m_state->mutex);
    std::vector<std::string> names;
    for (const Call& call : m_state->calls) {
        names.push_back(call.method);
    }
    return names;
}

size_t FakeLibraryMethods::callCount(const std::string& method) const {
    return calls(method).size();
}

void FakeLibraryMethods::clearCalls() {
    std::lock_guard lock(m_state->mutex);
    m_state->calls.clear();
}

// The decoded bytes of the most recent reference image; they stay until another search sends a new
// one.
std::optional<std::string> FakeLibraryMethods::lastReferenceImage() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->lastReferenceImage;
}

} // namespace lumra::standin
