/*
 * Builds the export requests sent to the Lumra service: FCPXML for a single range or for an
 * assembly of clips, and a ProRes file for a range. exportClip produces the clip object that every
 * request shares. rangeXML wraps one clip, and assemblyXML forwards clips built by the caller.
 * Both go through exportFCPXML, which calls "export.export_fcpxml". selectedRangeXML reads the
 * video again before exporting it. exportProRes checks that the path the service wrote is the path
 * it asked for.
 */
#include "service/LumraDaemonClient.h"

#include "service/LumraError.h"

#include <cmath>
#include <system_error>
#include <utility>

namespace lumra {

namespace {

namespace fs = std::filesystem;

const char* const kOriginalUnavailable =
    "The original is unavailable or changed. Search again after relinking it in Lumra.";
const char* const kAssemblySize = "Choose between 1 and 200 moments for an assembly.";
const char* const kUnexpectedCopyPath = "Lumra returned an unexpected path for the compatible clip.";
const char* const kSelectionTitle = "Lumra selection";
// Sent as audioSampleRateHz in every ProRes delivery.
constexpr int64_t kProResSampleRate = 48000;

// Rejects NaN, infinities, a negative start and an empty or reversed range. For example, 2 to 2
// and 5 to 3 both fail, while 0 to 0.5 passes.
bool isExportableRange(double start, double end) {
    return std::isfinite(start) && std::isfinite(end) && start >= 0 && start < end;
}

// A file path as a standardised file URL names it: absolute (from the working
// folder), with "." and ".." removed.
std::string standardizedFilePath(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    // If the absolute form cannot be built, the given path is still normalised, so "a/./b/../c"
    // becomes "a/c".
    return (error ? path : absolute).lexically_normal().string();
}

// The title and clips are moved into the params, and the reply string is returned as the service
// gives it.
Task<std::string> exportFCPXML(const LumraDaemonClient& client, std::string title, nlohmann::json clips,
                               double timeout) {
    nlohmann::json params = nlohmann::json::object();
    params["title"] = std::move(title);
    params["clips"] = std::move(clips);
    co_return co_await client.invoke<std::string>("export.export_fcpxml", std::move(params), timeout);
}

} // namespace

// The same path fills both filePath and sourceFilePath, and the source is never marked as a proxy.
// Duration is end minus start, so 10.5 to 12 gives 1.5. No range check happens here.
nlohmann::json LumraDaemonClient::exportClip(const std::string& filePath, const std::string& name, double start,
                                             double end) {
    nlohmann::json clip = nlohmann::json::object();
    clip["name"] = name;
    clip["filePath"] = filePath;
    clip["sourceFilePath"] = filePath;
    clip["sourceFileIsProxy"] = false;
    clip["durationSeconds"] = end - start;
    clip["startSeconds"] = start;
    clip["endSeconds"] = end;
    return clip;
}

// The video is fetched again by id. The caller's copy only supplies the path to compare against
// and the clip name.
Task<std::string> LumraDaemonClient::selectedRangeXML(LumraVideo video, double start, double end) const {
    co_await checkConnection();
    const LumraVideo fresh = co_await this->video(video.id);
    // The export is refused if the path moved, the item is a photo stack or the original is
    // reported missing.
    const bool unchanged = fresh.filePath == video.filePath && fresh.mediaType != "photo_stack" &&
                           fresh.availabilityStatus != "missing";
    if (!unchanged || !isExportableRange(start, end)) {
        throw LumraError::message(kOriginalUnavailable);
    }
    // The freshly read path is exported, under the caller's file name.
    co_return co_await rangeXML(fresh.filePath, video.fileName, start, end);
}

Task<std::string> LumraDaemonClient::rangeXML(std::string filePath, std::string name, double start,
                                              double end) const {
    nlohmann::json clips = nlohmann::json::array();
    clips.push_back(exportClip(filePath, name, start, end));
    co_return co_await exportFCPXML(*this, kSelectionTitle, std::move(clips), kDefaultTimeout);
}

Task<std::string> LumraDaemonClient::assemblyXML(std::string title, std::vector<nlohmann::json> clips) const {
    // Both an empty list and one longer than kMaxAssemblyClips are refused before any request is
    // sent.
    if (clips.empty() || clips.size() > kMaxAssemblyClips) {
        throw LumraError::message(kAssemblySize);
    }
    nlohmann::json list = nlohmann::json::array();
    // The clips vector is a by-value copy, so its elements can be moved into the JSON array.
    for (nlohmann::json& clip : clips) {
        list.push_back(std::move(clip));
    }
    // An assembly gets the render time-out instead of the default one used for a single range.
    co_return co_await exportFCPXML(*this, std::move(title), std::move(list), kRenderTimeout);
}

Task<void> LumraDaemonClient::exportProRes(std::string filePath, std::string name, double start, double end,
                                           std::filesystem::path output,
                                           std::optional<int64_t> audioChannels) const {
    nlohmann::json delivery = nlohmann::json::object();
    delivery["videoCodec"] = "pro_res";
    delivery["audioCodec"] = "pcm";
    delivery["audioSampleRateHz"] = kProResSampleRate;
    delivery["subtitleMode"] = "none";
    delivery["metadataMode"] = "none";
    delivery["targetMode"] = "export_only";
    // Without a channel count, the audioChannels key is left out of the delivery.
    if (audioChannels) {
        delivery["audioChannels"] = *audioChannels;
    }
    nlohmann::json params = nlohmann::json::object();
    params["clip"] = exportClip(filePath, name, start, end);
    params["outputPath"] = output.string();
    params["format"] = "proRes";
    params["quality"] = "high";
    params["audioOnly"] = false;
    params["delivery"] = std::move(delivery);

    // The service replies with the path it actually wrote.
    const std::string written =
        co_await invoke<std::string>("export.export_video_file", std::move(params), kRenderTimeout);
    // Both sides are made absolute and normalised first, so "out/./a.mov" and its absolute form
    // compare equal. Any other path throws, even though the service has already answered.
    if (standardizedFilePath(written) != standardizedFilePath(output)) {
        throw LumraError::message(kUnexpectedCopyPath);
    }
}

} // namespace lumra
