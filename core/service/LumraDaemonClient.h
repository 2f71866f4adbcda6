#pragma once

#include "service/JsonDecode.h"
#include "service/LumraConnection.h"
#include "service/LumraHandoffInbox.h"
#include "service/LumraScopeCatalog.h"
#include "service/LumraSearchResult.h"
#include "service/LumraSearchScope.h"
#include "service/LumraTranscriptSegment.h"
#include "service/LumraVideo.h"
#include "service/LumraVisualMatches.h"
#include "service/SecondsRange.h"
#include "service/TransferFaults.h"
#include "tasks/CancellationToken.h"
#include "tasks/Clock.h"
#include "tasks/Task.h"
#include "tasks/TaskAwaiters.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

// The one client of the library service. Immutable and thread-safe: several
// features may call one client at once, any number of calls at a time. Every
// call is a cancellable task whose exchange runs on the client's transfer
// thread and holds no worker; a cancelled call ends with CancellationError
// within milliseconds, never with a connection failure, whatever the worker
// pool is doing. Replies are read off that thread, so that no call waits
// behind another call's reply: a short one on the caller's executor, a long
// one on a worker, within a budget of bytes being decoded at once (the rest
// wait their turn), and within the call's cap on the whole transfer, which
// also counts the wait for the budget and for a worker. The token
// goes only over a connection whose far end belongs to this account; another
// account's listener on the port counts as the service being unavailable, and
// so does a process that has no descriptor left for the token file or a
// socket (said once on standard error).
class LumraDaemonClient {
public:
    static constexpr double kHealthTimeout = 2.0;
    // The health check's limit on the whole transfer, counted from the call,
    // so that a sender that trickles bytes cannot hold it open.
    static constexpr double kHealthTransferLimit = 10.0;
    static constexpr double kPortProbeTimeout = 1.0;
    // The probe's own limit on the whole transfer: something that trickles
    // bytes on the port answers, and a connect must not wait on it for long.
    static constexpr double kPortProbeTransferLimit = 2.0;
    static constexpr double kDefaultTimeout = 30.0;
    // The bytes of long replies that the client's calls decode at once: a
    // decoded reply takes many times its size.
    static constexpr size_t kDecodingBudgetBytes = 32 * 1024 * 1024;

    explicit LumraDaemonClient(LumraConnection connection);
    // A client whose transfers meet `faults`, for tests.
    LumraDaemonClient(LumraConnection connection, TransferFaults faults);
    // A client whose time-outs and caps are counted on `clock` rather than in
    // real time (when empty); a test's clock then decides when they pass.
    LumraDaemonClient(LumraConnection connection, std::shared_ptr<Clock> clock, TransferFaults faults = {});
    ~LumraDaemonClient();
    LumraDaemonClient(const LumraDaemonClient&) = delete;
    LumraDaemonClient& operator=(const LumraDaemonClient&) = delete;

    const LumraConnection& connection() const;

    // The health check: protocol "4" with the core capabilities, the same data
    // folder, and ready (LumraHealth::verifiedCapabilities). Returns the
    // capabilities in the service's order.
    Task<std::vector<std::string>> checkConnection() const;

    // Calls `method` with `params` (a JSON object) and decodes the reply's
    // "data" as T (a record with decode(), a list of them, or an optional one
    // that a null "data" leaves empty).
    template <class T>
    Task<T> invoke(std::string method, nlohmann::json params, double timeout = kDefaultTimeout) const;

    // Whether nothing answers on the port: true only for a refused
    // connection, never for another failure. Sends no token.
    Task<bool> portAppearsFree() const;

    // ---- Workspace, scope catalog, handoff list, search and video calls ----
    // (LumraDaemonClientLibrary.cpp)
    // None of these runs a health check unless it says so. Every failure of
    // the transport or of the service passes through unchanged. The calls
    // below that make several requests come back to the client between them:
    // keep the client until their tasks have ended.

    static constexpr double kVisualSearchTimeout = 90.0;
    static constexpr size_t kMaxReferenceJPEGBytes = 524'288;

    // Whether a text search keeps the scope's mode or looks only at speech.
    enum class SearchContent { AsScoped, DialogueOnly };

    // The identifier of the workspace that the Lumra application has active.
    Task<std::string> activeWorkspaceID() const;
    // After a health check: the sources, folders (only when the service offers
    // the folder tree) and collections of the active workspace, read
    // concurrently. "The Lumra library changed. Refresh the search scope."
    // when the active workspace differs after the reads from before them.
    Task<LumraScopeCatalog> searchScopeCatalog() const;
    // After a health check: the prepared handoffs, or nothing when the service
    // offers no handoff list or has none.
    Task<std::optional<LumraHandoffInbox>> handoffInbox() const;
    // Asks the service to open a sequence handoff; returns its answer: false
    // when the service did not hand the sequence to Final Cut Pro.
    Task<bool> openHandoffSequence(std::string entryID, std::string workspaceID) const;
    // After a health check: up to 30 hits in the service's order, without
    // photo stacks and hits at a negative or non-finite time. A scope bound
    // to a workspace fails with "The Lumra library changed. …" when the
    // active workspace is another one before or after the search.
    Task<std::vector<LumraSearchResult>> search(std::string query, SearchContent content = SearchContent::AsScoped,
                                                LumraSearchScope scope = {}) const;
    // The visual search from a reference frame: up to 30 hits whose original
    // file exists, outside `excludedRange` of the video `excludedVideoID` (the
    // reference shot itself), with the workspace checks of search(). A JPEG of
    // 0 or more than 512 KiB fails with "Lumra could not prepare this
    // reference image." before any call.
    Task<LumraVisualMatches> searchReference(std::string referenceJPEG, std::string excludedVideoID,
                                             SecondsRange excludedRange, LumraSearchScope scope = {}) const;
    // The library video `videoID` as the service has it, photo stacks and
    // missing originals included.
    Task<LumraVideo> video(std::string videoID) const;

    // ---- Video lookup by file, transcript and playback-plan calls ----
    // (LumraDaemonClientLibrary.cpp)

    static constexpr int64_t kVideoPageLimit = 8;
    static constexpr int64_t kVideosPerPage = 24;
    static constexpr int64_t kTranscriptPageLimit = 24;
    static constexpr int64_t kSegmentsPerPage = 160;

    // A plain preview streams the original as it is; a compatible one asks
    // the service for its cached rendition of the original.
    enum class PreviewKind { Direct, Compatible };

    // The library video whose original is `file` (symbolic links resolved,
    // "." and ".." removed, Unicode canonical equivalence, letter case kept).
    // `suggestedID` is tried first and quietly dropped when it cannot be read
    // or names another file; then up to 8 pages of 24 videos found by the
    // file's name. "This original path was not found in the active Lumra
    // library. …" when none matches.
    Task<LumraVideo> videoMatching(std::filesystem::path file, std::optional<std::string> suggestedID) const;
    // The segment that shares the most time with `range`, from the cleaned
    // transcript, else from the raw one; nothing when neither has one there.
    // "Lumra could not reach this position in the transcript." when a layer
    // holds more than 24 full pages before the range.
    Task<std::optional<LumraTranscriptSegment>> dialogue(std::string videoID, SecondsRange range) const;
    // The stream address of a preview of the original, as the service wrote
    // it: only plain http to 127.0.0.1 with a port and no user or password,
    // in the mode asked; "Lumra did not provide a local original-media
    // preview." otherwise.
    Task<std::string> previewURL(std::string videoID, PreviewKind kind = PreviewKind::Direct) const;

    // ---- Export calls ----
    // (LumraDaemonClientExport.cpp)

    static constexpr double kRenderTimeout = 300.0;
    static constexpr size_t kMaxAssemblyClips = 200;

    // The FCPXML of `start`..`end` seconds of `video`, after a health check and
    // a fresh read of the video. "The original is unavailable or changed.
    // Search again after relinking it in Lumra." when the video moved, is a
    // photo stack or missing, or the range is not finite, starts below 0 or
    // is empty or reversed. The text is returned as received.
    Task<std::string> selectedRangeXML(LumraVideo video, double start, double end) const;
    // The FCPXML of one range of a file, without any check of its own.
    Task<std::string> rangeXML(std::string filePath, std::string name, double start, double end) const;
    // The clip object that describes one range to the service; the times go
    // out unchanged.
    static nlohmann::json exportClip(const std::string& filePath, const std::string& name, double start,
                                     double end);
    // The FCPXML of a sequence of 1 to 200 clip objects, sent unchanged and in
    // order; "Choose between 1 and 200 moments for an assembly." otherwise,
    // before any call.
    Task<std::string> assemblyXML(std::string title, std::vector<nlohmann::json> clips) const;
    // Has the service write a ProRes file of one range to `output`. "Lumra
    // returned an unexpected path for the compatible clip." when the service
    // names another file; a file written there is left alone.
    Task<void> exportProRes(std::string filePath, std::string name, double start, double end,
                            std::filesystem::path output, std::optional<int64_t> audioChannels) const;

private:
    // Shared with running calls, so that a call keeps what it uses even when
    // its caller drops the client.
    struct State;
    // Sends the envelope; `done` gets, on the transfer thread, a function
    // that owns the reply and returns its "data" or throws, what calling it
    // costs and the reply's size. That function is for another thread to
    // call; it stops early, with CancellationError, once `token` is cancelled.
    static void sendEnvelope(const std::shared_ptr<const State>& state, const std::string& method,
                             const nlohmann::json& params, double timeout, const CancellationToken& token,
                             Completion<nlohmann::json> done);
    // How a method call begun now waits for its reply to be decoded.
    static MakingLimits callLimits(const std::shared_ptr<const State>& state);

    const std::shared_ptr<const State> m_state;
};

template <class T>
Task<T> LumraDaemonClient::invoke(std::string method, nlohmann::json params, double timeout) const {
    // The reply is read, decoded and freed before the task resumes, on a
    // worker (on the task's executor when it is short); the transfer thread
    // only hands its bytes over.
    co_return co_await awaitCompletion<T>(
        callLimits(m_state), [state = m_state, method = std::move(method), params = std::move(params),
                              timeout](const CancellationToken& token, Completion<T> complete) {
            sendEnvelope(state, method, params, timeout, token,
                         Completion<nlohmann::json>([complete = std::move(complete)](
                                                        std::function<nlohmann::json()> data, MakingCost cost,
                                                        size_t bytes) {
                             complete([data = std::move(data)] { return JsonDecode<T>::decode(data(), "data"); },
                                      cost, bytes);
                         }));
        });
}

} // namespace lumra
