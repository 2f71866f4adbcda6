/*
 * Builds a demo library on a fake service and fills it on request. The constructor installs the
 * library and selects methods and merges their capabilities. populate() copies the fixture clips
 * into the data folder and probes each on its own thread. It then registers each clip with its
 * still, transcripts and collections, builds a handoff inbox and canned visual hits from them, and
 * seeds a selects list before handing the lists over to the kept file.
 */
#include "FixtureLibrary.h"

#include "ExternalProgram.h"
#include "FakeClip.h"

#include <nlohmann/json.hpp>

#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace lumra::standin {

namespace {

namespace fs = std::filesystem;

// One demo clip: its fixed id, its file name inside the media folder, the FakeClip recipe it is
// rendered from, the ids of its collections, and its clean and raw transcript segments as text
// with start and end seconds; an empty vector means the clip has no transcript of that kind.
struct FixtureVideo {
    const char* id;
    const char* fileName;
    FakeClip clip;
    std::vector<const char*> collections;
    std::vector<LumraTranscriptSegment> clean;
    std::vector<LumraTranscriptSegment> raw;
};

// populate() pairs its probe futures with this vector by index, so the two must come from one
// call. The four clips differ on purpose: only the harbour and cliff clips have both transcripts,
// the market clip has only a raw one, the workshop clip has none and no audio channels, and each
// clip sets or leaves out a timecode differently.
std::vector<FixtureVideo> fixtureVideos() {
    return {
        {FixtureLibrary::kHarbourVideo,
         "Harbour interview.mov",
         FakeClip{.frameRate = "25", .seconds = 4.0, .width = 320, .height = 180, .timecode = "01:00:00:00"},
         {"collection-1"},
         {{"Welcome back to the harbour.", 0.0, 1.4},
          {"We set out before sunrise every morning.", 1.4, 2.8},
          {"The nets come in at noon.", 2.8, 4.0}},
         {{"welcome back to the harbour", 0.0, 1.4},
          {"we set out before sunrise every morning", 1.4, 2.8},
          {"the nets come in at noon", 2.8, 4.0}}},
        {FixtureLibrary::kWorkshopVideo,
         "Workshop b-roll.mov",
         FakeClip{.frameRate = "30000/1001",
                  .seconds = 3.0,
                  .width = 320,
                  .height = 180,
                  .audioChannels = std::nullopt,
                  .timecode = "00:10:00:00"},
         {"collection-2"},
         {},
         {}},
        {FixtureLibrary::kMarketVideo,
         "Market walk.mov",
         FakeClip{.frameRate = "24", .seconds = 3.0, .width = 320, .height = 180, .timecode = std::nullopt},
         {"collection-1", "collection-2"},
         {},
         {{"Fresh fish, fresh bread, every morning at the harbour market.", 0.5, 2.5}}},
        // An original that Final Cut Pro cannot take as it is: the window
        // offers a ProRes editing copy of its ranges.
        {FixtureLibrary::kCliffVideo,
         "Cliff flyover.mp4",
         FakeClip{.frameRate = "25",
                  .seconds = 3.0,
                  .width = 320,
                  .height = 180,
                  .videoCodec = "libaom-av1",
                  .timecode = std::nullopt},
         {"collection-2"},
         {{"The cliffs drop away beneath the drone.", 0.4, 2.6}},
         {{"the cliffs drop away beneath the drone", 0.4, 2.6}}},
    };
}

// The still that the library names for a clip: its middle frame, as small as
// a result row shows it. Written beside and renamed, so that a half-written
// picture is never named.
fs::path stillOf(const fs::path& clip, const fs::path& folder, const std::string& id, double seconds) {
    // The still's path depends only on the id, so a still left by an earlier run is reused and
    // ffmpeg is not run again.
    const fs::path still = folder / (id + ".jpg");
    if (!fs::exists(still)) {
        fs::create_directories(folder);
        const fs::path partial = folder / (id + ".partial.jpg");
        // Seeks to half the clip: 4.0 seconds gives "-ss 2.000000". scale=192:-2 keeps the aspect
        // with an even height, so 320x180 becomes 192x108. If the run throws, the rename below is
        // skipped and no still is named; "-y" lets a later run overwrite the leftover partial.
        runExternalProgram({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(seconds / 2), "-i", clip.string(),
                            "-frames:v", "1", "-vf", "scale=192:-2", "-q:v", "4", partial.string()});
        fs::rename(partial, still);
    }
    return still;
}

} // namespace

// The selects store answers no active workspace of its own here, but is still pointed at
// kWorkspace so that its lists belong to the library's workspace.
FixtureLibrary::FixtureLibrary(FakeLibraryService& service)
    : m_service(service), m_selects(service, FakeSelectsMethods::ActiveWorkspace::LeaveToOthers) {
    m_library.install(service);
    // The health capabilities name both method sets, the library's first.
    std::vector<std::string> capabilities = FakeLibraryMethods::methods();
    capabilities.insert(capabilities.end(), FakeSelectsMethods::capabilities().begin(),
                        FakeSelectsMethods::capabilities().end());
    service.setCapabilities(capabilities);
    m_library.addWorkspace(kWorkspace);
    m_selects.setActiveWorkspace(kWorkspace);
}

// The media folder and the selects file both sit in the service's data directory, so they outlive
// a single run.
fs::path FixtureLibrary::mediaFolder() const {
    return m_service.dataDirectory() / "library";
}

fs::path FixtureLibrary::selectsFile() const {
    return m_service.dataDirectory() / "selects.json";
}

// The media folder is also the path of the library's only source.
void FixtureLibrary::populate() {
    const fs::path folder = mediaFolder();
    fs::create_directories(folder);
    m_library.addSource(kWorkspace,
                        LumraScopeSource{.id = "source-1", .path = folder.string(), .label = "Fixture clips"});
    m_library.addFolder(kWorkspace, LumraScopeFolder{.id = "folder-1", .label = "library"});
    m_library.addCollection(kWorkspace, LumraScopeCollection{.id = "collection-1", .name = "Harbour"});
    m_library.addCollection(kWorkspace, LumraScopeCollection{.id = "collection-2", .name = "B-roll"});

    // Each clip on a thread of its own: a run of ffmpeg or ffprobe mostly
    // waits for its start.
    const std::vector<FixtureVideo> fixtures = fixtureVideos();
    const fs::path stillsFolder = m_service.dataDirectory() / "stills";
    struct Probed {
        FakeMediaFacts facts;
        fs::path still;
    };
    // The tasks hold references to folder, stillsFolder and each fixture; these stay valid because
    // a future from std::async waits for its task when destroyed, even if a get() below throws.
    std::vector<std::future<Probed>> probes;
    for (const FixtureVideo& fixture : fixtures) {
        probes.push_back(std::async(std::launch::async, [&folder, &stillsFolder, &fixture] {
            const fs::path file = folder / fixture.fileName;
            if (!fs::exists(file)) {
                // Beside it and renamed, so that a half-copied clip is never served.
                const fs::path partial = folder / (std::string(fixture.fileName) + ".partial");
                // Overwriting replaces a partial copy left by an interrupted run.
                fs::copy_file(fixture.clip.cachedFile(), partial, fs::copy_options::overwrite_existing);
                fs::rename(partial, file);
            }
            return Probed{FakeMediaFacts::probe(file),
                          stillOf(file, stillsFolder, fixture.id, fixture.clip.seconds)};
        }));
    }

    nlohmann::json handoffClips = nlohmann::json::array();
    std::map<std::string, std::string> stills;
    for (size_t i = 0; i < fixtures.size(); ++i) {
        const FixtureVideo& fixture = fixtures[i];
        const fs::path file = folder / fixture.fileName;
        // get() rethrows whatever the task threw, such as a failed ffmpeg or ffprobe run, so
        // populate() stops at the first clip in order that failed.
        const Probed probed = probes[i].get();
        const FakeMediaFacts& facts = probed.facts;
        stills[fixture.id] = probed.still.string();
        // The duration comes from the probed file, not from the fixture's nominal seconds.
        FakeVideo video{
            .id = fixture.id,
            .filePath = file.string(),
            .duration = double(facts.frameCount) * facts.frameDuration(),
            .mediaType = "video",
            .sourceId = "source-1",
            .cleanTranscript = fixture.clean,
            .rawTranscript = fixture.raw,
            .media = facts,
            .thumbnailPath = probed.still.string(),
        };
        video.collectionIds.assign(fixture.collections.begin(), fixture.collections.end());
        m_library.addVideo(kWorkspace, std::move(video));
        // Without this, the selects fake would report "/media/<id>.mov" rather than where the clip
        // actually lies.
        m_selects.setVideoPath(fixture.id, file.string());

        // The middle of each clip, on whole frames.
        handoffClips.push_back({
            {"videoId", fixture.id},
            {"fileName", fixture.fileName},
            {"filePath", file.string()},
            {"name", std::string(fixture.fileName) + " (middle)"},
            {"startFrame", facts.frameCount / 4},
            {"endFrame", facts.frameCount * 3 / 4},
            {"sourceFrames", facts.frameCount},
            {"fpsNum", facts.frameRateNumerator},
            {"fpsDen", facts.frameRateDenominator},
            {"sourceTimecodeFrames", facts.timecodeFrames},
        });
    }

    // A single inbox entry that holds all four clips' ranges.
    m_library.setHandoffInbox(kWorkspace, nlohmann::json{
                                              {"workspaceId", kWorkspace},
                                              {"entries",
                                               {{{"id", "handoff-1"},
                                                 {"title", "Harbour morning"},
                                                 {"createdAt", "2025-03-14T09:30:00Z"},
                                                 {"kind", "selections"},
                                                 {"clips", handoffClips}}}},
                                          });

    // The fixture has no image model: a search by any reference frame finds
    // these two shots of other clips.
    std::vector<nlohmann::json> similar;
    // Each hit's time is in seconds into its clip. Its thumbnail is read from the stills map, so
    // this must run after the loop that fills that map.
    for (const auto& [id, fileName, at] : {std::tuple{FixtureLibrary::kWorkshopVideo, "Workshop b-roll.mov", 1.2},
                                           std::tuple{FixtureLibrary::kCliffVideo, "Cliff flyover.mp4", 2.0}}) {
        similar.push_back({{"resultId", std::string(id) + ":visual"},
                           {"videoId", id},
                           {"sourceId", "source-1"},
                           {"fileName", fileName},
                           {"timestamp", at},
                           {"snippet", ""},
                           {"contentType", "visual"},
                           {"mediaType", "video"},
                           {"thumbnailPath", stills[id]}});
    }
    m_library.setVisualCandidates(std::move(similar));

    // What the user changes in the lists outlives the stand-in: a kept file's
    // lists take the place of the demo's own. The demo's list is made first,
    // in memory only, so that it is served even where nothing can be written.
    const std::string list = m_selects.createList(kWorkspace, "Final Cut selects");
    // The harbour item spans 1.4 to 2.8 seconds, the same span as that clip's second transcript
    // segment.
    for (const auto& [video, name, start, end, rate] : {std::tuple{kHarbourVideo, "Before sunrise", 1.4, 2.8, 25.0},
                                                        std::tuple{kMarketVideo, "Market", 0.5, 2.5, 24.0}}) {
        m_selects.addItem(kWorkspace, list,
                          {{"videoId", video},
                           {"displayName", name},
                           {"startSeconds", start},
                           {"endSeconds", end},
                           {"frameRate", rate}});
    }
    const fs::path kept = selectsFile();
    // If the file reads as lists, they replace the demo's list just made. Otherwise it is renamed
    // aside and the demo's list is written in its place. This throws
    // std::filesystem::filesystem_error when the file cannot be set aside.
    const FakeSelectsMethods::Kept found = m_selects.keepIn(kept);
    // setAside is filled only for a file that existed and could not be read; a missing file yields
    // neither read nor setAside.
    if (found.setAside) {
        std::cerr << "Lumra: the selects lists kept in " << kept.string() << " could not be read; the file is now "
                  << found.setAside->string() << " and the demo library's lists are used." << std::endl;
    }
}

} // namespace lumra::standin
