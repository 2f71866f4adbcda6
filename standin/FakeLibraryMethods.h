#pragma once

#include "FakeLibraryService.h"
#include "FakeMediaFacts.h"
#include "service/LumraScopeCollection.h"
#include "service/LumraScopeFolder.h"
#include "service/LumraScopeSource.h"
#include "service/LumraTranscriptSegment.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumra::standin {

// One video of the fake library.
struct FakeVideo {
    std::string id;
    std::string filePath;
    std::string fileName;  // empty: the last component of filePath
    std::optional<double> duration;
    std::optional<std::string> mediaType;
    std::optional<std::string> availabilityStatus;
    std::string sourceId;
    std::vector<std::string> collectionIds;
    std::vector<LumraTranscriptSegment> cleanTranscript;
    std::vector<LumraTranscriptSegment> rawTranscript;
    // What an export of it writes; probed from filePath when absent.
    std::optional<FakeMediaFacts> media;
    // The still it names; "/thumbnails/<id>.jpg" when absent.
    std::optional<std::string> thumbnailPath;
};

// The library behind the fake service: workspaces with their sources,
// folders, collections, videos, transcripts and handoffs, and the service
// methods that read it, check their parameters as the real service does and
// render exports (FCPXML from the media facts, ProRes through ffmpeg). The
// FCPXML of "export.export_fcpxml" is the range of one clip under the title
// "Lumra selection", else an assembly of 1 to 200 clips back to back, each
// lasting its range taken upwards to whole frames of the sequence (whose
// rate is the first clip's), a clip of another rate inside a compound clip. It
// also streams the media that its playback plans name: "direct" the
// original file, "cache" a compatible rendition (H.264 and AAC in MP4, at
// most kRenditionHeight lines) that ffmpeg makes into the service's data
// folder when first asked for. Every member may be called from any thread
// while requests are served; the handlers keep the library's state alive, so
// the service may outlive this.
class FakeLibraryMethods {
public:
    struct WorkspaceSwitch {
        std::string afterMethod;  // once this method has been answered…
        std::string to;           // …this workspace becomes the active one (once)
    };

    // The ways an assembly can fail to hold the moments asked for.
    enum class AssemblyFault {
        None,
        RangeMissing,  // the last clip left out
        OutOfOrder,    // the first two clips swapped
        OffFrames,     // the first clip cut one frame later
        TooDeep,       // every clip inside 9 compound clips
    };

    // Faults that the edge cases need; each replaces one part of an answer.
    struct Faults {
        std::map<std::string, std::string> failures;  // method: answered ok:false with this message
        std::map<std::string, int> failingCalls;       // method: how many more calls the failure answers; all when absent
        std::map<std::string, std::chrono::milliseconds> delays;  // method: answered this much later
        std::optional<WorkspaceSwitch> switchWorkspace;
        std::optional<int64_t> totalPages;           // what "db.get_videos" reports
        std::optional<nlohmann::json> searchAnswer;  // what "search.search_videos" answers
        std::optional<std::string> planMode;         // fields of the playback plan
        std::optional<std::string> planSource;
        std::optional<std::string> planStreamUrl;
        std::optional<nlohmann::json> openSequenceAnswer;  // default true
        std::optional<std::string> exportedXML;            // what "export.export_fcpxml" answers
        AssemblyFault assemblyFault = AssemblyFault::None;
        int assemblyNesting = 0;  // compound clips around every clip of an assembly
        // "export.export_video_file"
        std::optional<std::string> renderedPathAnswer;  // answered instead of the output path
        int64_t renderExtraFrames = 0;                  // frames added to (or taken from) the copy
        std::optional<std::string> renderFrameRate;     // a copy at another rate ("24")
        bool renderWithoutAudio = false;
        std::optional<int64_t> renderAudioChannels;  // a copy with this many channels
        // Methods whose answers wait, however long, until they are taken out
        // of this set again.
        std::set<std::string> held;
    };

    struct Call {
        std::string method;
        nlohmann::json params;
    };

    static constexpr int kRenditionHeight = 540;

    FakeLibraryMethods();
    // Wakes delayed and held answers, which then fail.
    ~FakeLibraryMethods();
    FakeLibraryMethods(const FakeLibraryMethods&) = delete;
    FakeLibraryMethods& operator=(const FakeLibraryMethods&) = delete;

    // Sets a handler for every method below on `service` and offers them all
    // in its health answer, and serves the streams of the active workspace's
    // videos on it: those of playback plans, which name its port.
    void install(FakeLibraryService& service);
    // Every method name that install() sets.
    static const std::vector<std::string>& methods();

    // The first workspace added becomes the active one.
    void addWorkspace(const std::string& id);
    void setActiveWorkspace(const std::string& id);
    std::string activeWorkspace() const;

    // Each throws std::invalid_argument for an unknown workspace.
    void addSource(const std::string& workspace, LumraScopeSource source);
    void addFolder(const std::string& workspace, LumraScopeFolder folder);
    void addCollection(const std::string& workspace, LumraScopeCollection collection);
    // As another client removes it in Lumra; its videos no longer name it.
    void removeCollection(const std::string& workspace, const std::string& id);
    void addVideo(const std::string& workspace, FakeVideo video);
    // nothing: the service has no inbox (answers null).
    void setHandoffInbox(const std::string& workspace, std::optional<nlohmann::json> inbox);
    // What a visual search (one with "referenceImageSource") answers, before
    // the limit applies.
    void setVisualCandidates(std::vector<nlohmann::json> hits);

    Faults faults() const;
    void updateFaults(const std::function<void(Faults&)>& change);

    // Calls that reached a handler, in order of arrival.
    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string& method) const;
    std::vector<std::string> calledMethods() const;
    size_t callCount(const std::string& method) const;
    void clearCalls();
    // The bytes of the last reference image, decoded from its data URL.
    std::optional<std::string> lastReferenceImage() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace lumra::standin
