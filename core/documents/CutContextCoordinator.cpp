/*
 * Keeps a parsed snapshot of an exported Final Cut project and marks each search result row as
 * Used, Clear or Unverified, depending on whether the snapshot's uses cover the row's match.
 * Loading parses on the pool in one spawned task, and the usage check queries the daemon client in
 * another. Each start takes a fresh token into m_loadOwner or m_checkOwner, and a finishing task
 * applies its result only while its token is still the owner and it was not cancelled, so newer
 * loads and checks, configure and remove supersede older work. Each spawned task holds a
 * shared_ptr to the coordinator, and state changes end in notify, which calls onChange.
 */
#include "documents/CutContextCoordinator.h"

#include "documents/CutText.h"
#include "documents/impl/ProjectFile.h"
#include "documents/impl/UsedRanges.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/FileURL.h"
#include "ranges/SourceFrameGrid.h"
#include "selects/LumraSelectsCalls.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>

namespace lumra {

namespace {

const char* const kUnchangedExport = "This export has not changed. Re-export from Final Cut to update the snapshot.";
const char* const kDropUpdated =
    "Drop the updated project here. The current snapshot stays active until it is replaced.";
const char* const kLibraryChanged = "The Lumra library changed. Add the project again in the current library.";
// A description that contains this code anywhere is shown as kLibraryChanged instead.
const char* const kWorkspaceChangedCode = "selects.workspace_changed";

// One counter for the whole process, shared by every instance and all three owner fields, so
// tokens taken in turn differ; the first call returns 1.
CutContextCoordinator::Token newToken() {
    static std::atomic<CutContextCoordinator::Token> last{0};
    return ++last;
}

std::string describe(const std::exception& error) {
    if (const auto* lumra = dynamic_cast<const LumraError*>(&error)) {
        return lumra->errorDescription();
    }
    return error.what();
}

// The ranges of the original that the uses of its ProRes editing copies
// show, as far as they could be mapped; `complete` is false when one could
// not be.
struct CopyRanges {
    std::vector<SecondsRange> ranges;
    // Starts true and turns false on the first use or probe that cannot be mapped; the caller then
    // treats uncovered rows as Unverified.
    bool complete = true;
};

// Within a thousandth of a frame of a frame boundary: with frames of 0.04 s, 1.0 s is 25 frames
// and passes, while 1.01 s is 25.25 and does not.
bool isWholeFrame(double seconds, double frameDuration) {
    const double frames = seconds / frameDuration;
    return std::abs(frames - std::round(frames)) <= 0.001;
}

// Maps the copies' ranges onto the original through the original's frame
// grid, learnt from a probe export of its first second.
Task<CopyRanges> mapCopies(std::shared_ptr<const LumraDaemonClient> client, LumraVideo video, FileURL original,
                           std::vector<FCPXMLCutContext::Use> copies) {
    CopyRanges mapped;
    // A missing, zero, negative or NaN duration leaves the video unmappable; the negated
    // comparison also catches NaN.
    if (!video.duration || !(*video.duration > 0)) {
        mapped.complete = false;
        co_return mapped;
    }
    std::optional<SourceFrameGrid> grid;
    try {
        // The probe covers the first second, or the whole video when shorter; any failure but
        // cancellation makes the mapping incomplete.
        const std::string probe = co_await client->selectedRangeXML(video, 0.0, std::min(1.0, *video.duration));
        grid.emplace(FCPXMLDragPayload(probe, video.id, video.filePath, nullptr));
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        mapped.complete = false;
        co_return mapped;
    }
    const double frameDuration = grid->frameDuration();
    // The time the grid gives for its frame count, plus a hundredth of a frame as tolerance for
    // rounding.
    const double sourceEnd = grid->seconds(grid->frameCount()) + frameDuration / 100;
    for (const FCPXMLCutContext::Use& copy : copies) {
        const FCPXMLReferenceClip::Origin& origin = *copy.origin;
        // Moves the use's range onto the original: with origin.start 10, grid origin 0 and a use
        // of [2, 4), the range on the original is [12, 14).
        const double shift = origin.start - grid->origin();
        const double start = shift + copy.range.lower;
        const double end = shift + copy.range.upperExclusive;
        // Any mismatch ends the mapping as incomplete: another file name, a different frame
        // duration, a start before the first frame beyond 1e-6, an end past the source, or an edge
        // off the frame grid. Ranges mapped from earlier copies are still returned.
        if (original.lastPathComponent() != origin.fileName ||
            !(std::abs(origin.frameDuration - frameDuration) < 1e-8) || !(start >= -1e-6) || !(end <= sourceEnd) ||
            !isWholeFrame(start, frameDuration) || !isWholeFrame(end, frameDuration)) {
            mapped.complete = false;
            co_return mapped;
        }
        // A use shorter than the tolerance just before the first frame maps
        // to nothing; it covers nothing rather than failing the video.
        if (end > std::max(0.0, start)) {
            mapped.ranges.push_back(SecondsRange{.lower = std::max(0.0, start), .upperExclusive = end});
        }
    }
    co_return mapped;
}

} // namespace

std::shared_ptr<CutContextCoordinator> CutContextCoordinator::create(TaskRuntime& runtime,
                                                                     ScopedFileAccess::Start startAccess) {
    // Made by make_shared because beginLoad and check call shared_from_this, which needs shared
    // ownership.
    return std::make_shared<CutContextCoordinator>(Private(), runtime, std::move(startAccess));
}

CutContextCoordinator::CutContextCoordinator(Private, TaskRuntime& runtime, ScopedFileAccess::Start startAccess)
    : m_runtime(runtime),
      m_startAccess(std::move(startAccess)),
      m_identity(newToken()),
      m_loadOwner(newToken()),
      m_checkOwner(newToken()) {}

void CutContextCoordinator::configure(std::shared_ptr<const LumraDaemonClient> client,
                                      std::optional<std::string> workspace) {
    // The same client object and workspace change nothing; anything else goes through remove,
    // dropping the snapshot, its usage and the message and cancelling both tasks.
    if (client.get() == m_client.get() && workspace == m_workspace) {
        return;
    }
    m_client = std::move(client);
    m_workspace = std::move(workspace);
    remove();
}

void CutContextCoordinator::attach(std::string data, std::optional<std::filesystem::path> file) {
    // The text is parsed into FCPXMLCutContext on the pool, not here, and no file access is
    // started for it.
    beginLoad(std::move(file), [data = std::move(data)] { return FCPXMLCutContext(data); });
}

void CutContextCoordinator::open(std::filesystem::path file) {
    // Runs on the pool. The access ends when the operation does, after
    // readProjectFile has closed the file, whether it returns or throws.
    beginLoad(file, [file, startAccess = m_startAccess] {
        const std::unique_ptr<ScopedFileAccess> access = startAccess ? startAccess(file) : nullptr;
        return readProjectFile(file);
    });
}

void CutContextCoordinator::remove() {
    // Fresh owner tokens come first, so a task that finishes later finds itself superseded even if
    // cancellation reaches it too late. setHideUsed notifies once, and the final notify a second
    // time.
    m_identity = newToken();
    m_loadOwner = newToken();
    m_checkOwner = newToken();
    m_loading.cancel();
    m_checking.cancel();
    m_isLoading = false;
    m_isChecking = false;
    m_snapshot.reset();
    m_sourceFile.reset();
    m_usage.clear();
    setMessage(std::nullopt);
    setHideUsed(false);
    notify();
}

void CutContextCoordinator::requestNewDrop() {
    // Only the message changes; the snapshot and its usage stay in use.
    setMessage(cutText(kDropUpdated));
    notify();
}

void CutContextCoordinator::report(const std::exception& error) {
    setMessage(cutText(describe(error)));
    notify();
}

void CutContextCoordinator::setResults(std::vector<LumraSearchResult> results) {
    // Each call starts a new check, superseding one still running, even for the same rows.
    m_rows = std::move(results);
    check();
}

std::vector<LumraSearchResult> CutContextCoordinator::visible(const std::vector<LumraSearchResult>& results) const {
    // Nothing is hidden without a snapshot. Rows without an entry, as while a check runs, and
    // Clear or Unverified rows are kept.
    if (!m_hideUsed || !m_snapshot) {
        return results;
    }
    std::vector<LumraSearchResult> shown;
    shown.reserve(results.size());
    for (const LumraSearchResult& result : results) {
        const auto found = m_usage.find(cutKey(result));
        if (found == m_usage.end() || found->second != Usage::Used) {
            shown.push_back(result);
        }
    }
    return shown;
}

void CutContextCoordinator::setHideUsed(bool hideUsed) {
    m_hideUsed = hideUsed;
    notify();
}

void CutContextCoordinator::setMessage(std::optional<std::string> message) {
    m_message = std::move(message);
    // Any message set here counts as not from the check, so a later successful check leaves it in
    // place.
    m_messageFromCheck = false;
}

void CutContextCoordinator::notify() {
    // A copy: the handler may replace itself.
    const std::function<void()> callback = onChange;
    if (callback) {
        callback();
    }
}

// Exceptions not derived from std::exception get a generic text; every description is passed
// through cutText.
std::string CutContextCoordinator::userMessage(std::exception_ptr error) {
    std::string description;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        description = describe(caught);
    } catch (...) {
        description = "An unknown error occurred.";
    }
    if (description.find(kWorkspaceChangedCode) != std::string::npos) {
        return cutText(kLibraryChanged);
    }
    return cutText(description);
}

// ---- Loading ----

void CutContextCoordinator::beginLoad(std::optional<std::filesystem::path> file,
                                      std::function<FCPXMLCutContext()> operation) {
    // The owner token is taken before the previous load is cancelled, so that load's task, should
    // it still finish, no longer matches and changes nothing.
    const Token token = newToken();
    m_loadOwner = token;
    m_loading.cancel();
    m_isLoading = true;
    setMessage(std::nullopt);
    // Stored before notifying, so that a handler that starts another load
    // supersedes this one rather than being overwritten by it.
    m_loading.set(m_runtime.spawn(load(shared_from_this(), token, std::move(file), std::move(operation))));
    notify();
}

Task<void> CutContextCoordinator::load(std::shared_ptr<CutContextCoordinator> self, Token token,
                                       std::optional<std::filesystem::path> file,
                                       std::function<FCPXMLCutContext()> operation) {
    std::optional<FCPXMLCutContext> loaded;
    std::exception_ptr error;
    bool cancelled = false;
    try {
        // Cancelling this task does not stop the read and parse on the pool;
        // their result is dropped.
        loaded.emplace(co_await runBlocking([operation = std::move(operation)](const CancellationToken&) {
            return operation();
        }));
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (...) {
        error = std::current_exception();
    }
    // Read after the pool work returns, so a cancellation that arrived meanwhile is seen even
    // though the blocking work was not stopped.
    const TaskContext context = co_await currentContext();
    if (self->m_loadOwner == token && !cancelled && !context.token.isCancelled()) {
        if (loaded) {
            // Same file and same capture time as the current snapshot: the note is shown, but the
            // snapshot is still replaced and its usage checked again.
            const bool unchanged = file && file == self->m_sourceFile && self->m_snapshot &&
                                   self->m_snapshot->capturedAt() == loaded->capturedAt();
            if (unchanged) {
                self->setMessage(cutText(kUnchangedExport));
            }
            self->m_snapshot = std::make_shared<const FCPXMLCutContext>(std::move(*loaded));
            self->m_sourceFile = std::move(file);
            self->m_usage.clear();
            self->check();
        } else {
            self->setMessage(userMessage(error));
        }
    }
    // Only the current owner clears the loading state; a superseded task leaves a newer load's
    // flag and task handle alone.
    if (self->m_loadOwner == token) {
        self->m_loading.clear();
        self->m_isLoading = false;
        self->notify();
    }
}

// ---- Usage check ----

void CutContextCoordinator::check() {
    const Token token = newToken();
    m_checkOwner = token;
    m_checking.cancel();
    m_usage.clear();
    m_isChecking = false;
    // A check needs a snapshot, a client, a workspace and at least one row; otherwise usage stays
    // empty and visible hides nothing.
    if (!m_snapshot || !m_client || !m_workspace || m_rows.empty()) {
        notify();
        return;
    }
    m_isChecking = true;
    m_checking.set(
        m_runtime.spawn(runCheck(shared_from_this(), token, m_client, *m_workspace, m_rows, m_snapshot)));
    notify();
}

Task<void> CutContextCoordinator::runCheck(std::shared_ptr<CutContextCoordinator> self, Token token,
                                           std::shared_ptr<const LumraDaemonClient> client, std::string workspace,
                                           std::vector<LumraSearchResult> rows,
                                           std::shared_ptr<const FCPXMLCutContext> snapshot) {
    std::map<std::string, Usage> results;
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        // The workspace is verified before the lookups and again after them; a failure of either
        // marks every row Unverified, with a message.
        co_await LumraSelectsCalls::verifyWorkspace(client, workspace);

        // The snapshot's uses by media file and by the video their copies
        // were rendered from, once, so that the work grows with uses plus
        // rows rather than their product. Uses of one asset share their URL,
        // which may be long: they are gathered by it before its text is read.
        std::unordered_map<const FileURL*, std::vector<SecondsRange>> rangesByURL;
        std::unordered_map<std::string, std::vector<FCPXMLCutContext::Use>> copiesByVideo;
        for (const FCPXMLCutContext::Use& use : snapshot->uses()) {
            if (use.origin) {
                copiesByVideo[use.origin->videoID].push_back(use);
            } else {
                rangesByURL[use.url.get()].push_back(use.range);
            }
        }
        // Keys are views into the URLs' text, owned by the snapshot, which the snapshot parameter
        // keeps alive for the whole check.
        std::unordered_map<std::string_view, std::vector<SecondsRange>> rangesByFile;
        for (auto& [url, ranges] : rangesByURL) {
            std::vector<SecondsRange>& file = rangesByFile[url->text()];
            file.insert(file.end(), ranges.begin(), ranges.end());
        }
        // Each distinct video is looked up once, however many rows point at it.
        std::map<std::string, std::vector<const LumraSearchResult*>> rowsByVideo;
        for (const LumraSearchResult& row : rows) {
            rowsByVideo[row.videoId].push_back(&row);
        }

        for (const auto& [id, matching] : rowsByVideo) {
            co_await checkCancellation();
            std::optional<LumraVideo> video;
            try {
                // A failed lookup other than cancellation is swallowed; that video's rows then
                // become Unverified, as do rows whose file path gives no URL.
                video = co_await client->video(id);
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
            }
            const std::optional<FileURL> url = video ? FileURL::fromPath(video->filePath) : std::nullopt;
            if (!url) {
                for (const LumraSearchResult* row : matching) {
                    results[cutKey(*row)] = Usage::Unverified;
                }
                continue;
            }
            std::vector<SecondsRange> ranges;
            if (const auto found = rangesByFile.find(url->text()); found != rangesByFile.end()) {
                ranges = found->second;
            }
            // Any unverified use in the snapshot, or copies that could not all be mapped, turns
            // uncovered rows Unverified instead of Clear; covered rows are Used regardless.
            bool unverifiable = snapshot->unverifiedCount() > 0;
            if (const auto copies = copiesByVideo.find(id); copies != copiesByVideo.end()) {
                CopyRanges mapped = co_await mapCopies(client, *video, *url, copies->second);
                ranges.insert(ranges.end(), mapped.ranges.begin(), mapped.ranges.end());
                unverifiable = unverifiable || !mapped.complete;
            }
            const UsedRanges used(std::move(ranges));
            for (const LumraSearchResult* row : matching) {
                // A row without a match start falls back to its timestamp; the end may be absent
                // and is passed to covers as it is.
                const double start = row->matchStartTime.value_or(row->timestamp);
                Usage usage = Usage::Clear;
                if (used.covers(start, row->matchEndTime)) {
                    usage = Usage::Used;
                } else if (unverifiable) {
                    usage = Usage::Unverified;
                }
                results[cutKey(*row)] = usage;
            }
        }

        co_await LumraSelectsCalls::verifyWorkspace(client, workspace);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }

    const TaskContext context = co_await currentContext();
    if (self->m_checkOwner == token && !cancelled && !context.token.isCancelled()) {
        if (failure) {
            // Every row, not only those checked before the failure, becomes Unverified. The
            // message is set directly and marked as the check's, so a later successful check
            // clears it.
            std::map<std::string, Usage> unverified;
            for (const LumraSearchResult& row : rows) {
                unverified.emplace(cutKey(row), Usage::Unverified);
            }
            self->m_usage = std::move(unverified);
            self->m_message = userMessage(failure);
            self->m_messageFromCheck = true;
        } else {
            self->m_usage = std::move(results);
            // What an earlier check reported no longer holds; a message of
            // anything else stays.
            if (self->m_messageFromCheck) {
                self->setMessage(std::nullopt);
            }
        }
    }
    // As in load, only the current owner clears the checking state and notifies.
    if (self->m_checkOwner == token) {
        self->m_checking.clear();
        self->m_isChecking = false;
        self->notify();
    }
}

} // namespace lumra
