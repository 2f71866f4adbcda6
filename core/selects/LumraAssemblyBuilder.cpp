/*
 * Builds one assembly document from a selects snapshot, one moment at a time and strictly in list
 * order, with each step awaited before the next. For each moment it re-reads the video, re-exports
 * its range and checks that the export lands on the saved frames. When the original cannot be
 * transferred, it swaps in a ProRes payload. It then rechecks the workspace and records both a
 * clip description for the service and the source for the document. The service then writes the
 * sequence XML, which LumraAssemblyDocument verifies against the sources, and the list's revision
 * is compared with the snapshot's before the document is returned.
 */
#include "selects/LumraAssemblyBuilder.h"

#include "ranges/LumraCompatibleHandoff.h"
#include "ranges/SourceFrameGrid.h"
#include "selects/LumraSelectsCalls.h"
#include "selects/SelectsText.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/TaskAwaiters.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace lumra {

namespace {

constexpr size_t kMaximumMoments = 200;
// A moment saved up to the very end asks for an end just inside the media.
constexpr double kEndInset = 1e-7;
// The service must not be asked for the boundary after the last frame.
constexpr double kLastFramePullBack = 0.499;

const char* const kMomentCountText = "Choose between 1 and 200 moments for an assembly.";
const char* const kUnavailableText =
    "A saved source is unavailable or needs attention. Review it in Lumra; no partial assembly was created.";
const char* const kChangedText = "This selection changed in Lumra. Refresh before creating the assembly.";
const char* const kCheckingText = "Checking moment %d of %d…";
const char* const kProResText = "Preparing ProRes %d of %d…";
const char* const kSequenceText = "Preparing the sequence…";

// Both paths, made absolute and with "." and ".." resolved, name one file.
// An empty path names nothing.
bool sameFile(const std::string& a, const std::string& b) {
    // An item or video without a path never matches, so it is reported as unavailable.
    if (a.empty() || b.empty()) {
        return false;
    }
    std::error_code error;
    // lexically_normal works on the text alone: "/a/./b" and "/a/b" match, but two paths through a
    // symlink do not.
    const std::filesystem::path first = std::filesystem::absolute(a, error).lexically_normal();
    if (error) {
        return false;
    }
    const std::filesystem::path second = std::filesystem::absolute(b, error).lexically_normal();
    return !error && first == second;
}

bool isUsable(const LumraVideo& video, const LumraSelectsItem& item) {
    const bool unavailable = video.availabilityStatus == "missing" || video.availabilityStatus == "changed_pending";
    // A missing duration or one of zero refuses the video, and so does an original path that has
    // moved or a moment saved from a proxy.
    return !unavailable && video.mediaType != "photo_stack" && video.duration && *video.duration > 0 &&
           sameFile(video.filePath, item.originalPath()) && !item.sourceFileIsProxy;
}

nlohmann::json clipDescription(const LumraSelectsItem& item, const FCPXMLDragPayload& payload) {
    const SourceFrameGrid grid(payload);
    const FrameRange range = grid.verifiedSelection(payload);
    const double frameDuration = FCPXMLDragPayload::seconds(payload.frameDuration());
    // Times come from verified frames, not the saved seconds: frames 12 to 36 at 1/24 s give start
    // 0.5, end 1.5 and duration 1.0.
    const double start = static_cast<double>(range.start) * frameDuration;
    const double end = static_cast<double>(range.endExclusive) * frameDuration;
    // At 25 fps, a range ending on frame 250 of 250 asks for an end of 10.0 − 0.499 × 0.04 =
    // 9.98004 s rather than the boundary after the last frame.
    const bool endsAtLastFrame = range.endExclusive == grid.frameCount();
    const std::string& path = payload.sourceURL().path();
    return {
        {"name", item.displayName},
        {"filePath", path},
        {"sourceFilePath", path},
        {"sourceFileIsProxy", false},
        {"durationSeconds", end - start},
        {"startSeconds", start},
        {"endSeconds", endsAtLastFrame ? end - kLastFramePullBack * frameDuration : end},
        {"frameRate", 1.0 / frameDuration},
    };
}

} // namespace

Task<LumraAssemblyDocument> LumraAssemblyBuilder::prepare(LumraSelectsDetail snapshot, Client client,
                                                          std::string workspace,
                                                          std::function<void(const std::string&)> progress,
                                                          Dependencies dependencies) {
    const auto report = [&](const std::string& text) {
        if (progress) {
            progress(text);
        }
    };
    const size_t count = snapshot.items.size();
    // This check comes before any service call, so a wrong count makes no request.
    if (count == 0 || count > kMaximumMoments) {
        throw LumraError::message(kMomentCountText);
    }
    co_await LumraSelectsCalls::verifyWorkspace(client, workspace);

    std::vector<LumraAssemblySource> sources;
    std::vector<nlohmann::json> clips;
    sources.reserve(count);
    clips.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const LumraSelectsItem& item = snapshot.items[i];
        // Positions are counted from 1, so progress reads "Checking moment 1 of 3…".
        const auto position = static_cast<int64_t>(i + 1);
        const auto total = static_cast<int64_t>(count);
        // Cancellation is checked once per moment, before any of its calls.
        co_await checkCancellation();
        report(selectsText(kCheckingText, position, total));

        const LumraVideo video = co_await client->video(item.videoId);
        if (!isUsable(video, item)) {
            throw LumraError::message(kUnavailableText);
        }
        // The end is clamped to the media, because a saved end may reach the video's full
        // duration.
        const double end = std::min(item.endSeconds, *video.duration - kEndInset);
        const std::string exported = co_await client->selectedRangeXML(video, item.startSeconds, end);
        FCPXMLDragPayload original(exported, video.id, video.filePath, nullptr);

        const SourceFrameGrid grid(original);
        // The saved frames must equal those the fresh export selects on its own frame grid; any
        // drift fails the whole build.
        if (item.frames(grid) != grid.verifiedSelection(original)) {
            throw SourceFrameGrid::changed();
        }

        std::optional<FCPXMLDragPayload> copy;
        // When the original can be transferred, the export payload is used unchanged.
        if (!co_await dependencies.canTransferOriginal(video.id, client)) {
            report(selectsText(kProResText, position, total));
            const std::filesystem::path home =
                dependencies.accountHome ? dependencies.accountHome() : LumraConnection::accountHome();
            copy.emplace(co_await LumraCompatibleHandoff::prepare(original, video, client,
                                                                  home / "Movies" / "Lumra Final Cut Media"));
        }
        const FCPXMLDragPayload& used = copy ? *copy : original;

        // The workspace is checked again after each moment, since rendering a copy can take long.
        co_await LumraSelectsCalls::verifyWorkspace(client, workspace);
        clips.push_back(clipDescription(item, used));
        sources.push_back(LumraAssemblySource{.item = item, .payload = used});
    }

    report(selectsText(kSequenceText));
    const std::string xml = co_await client->assemblyXML(snapshot.list.name, clips);
    // The constructor verifies the XML against the sources and throws on any mismatch.
    LumraAssemblyDocument document(xml, sources, snapshot.list.name);

    const LumraSelectsDetail fresh = co_await LumraSelectsCalls::detail(client, snapshot.list.id, workspace);
    // A revision change during the build discards the document already verified.
    if (fresh.revision() != snapshot.revision()) {
        throw LumraError::message(kChangedText);
    }
    // A cancellation that arrives during the last calls still yields no document.
    co_await checkCancellation();
    co_return document;
}

} // namespace lumra
