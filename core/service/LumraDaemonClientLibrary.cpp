#include "service/LumraDaemonClient.h"

#include "service/ComparableFilePath.h"
#include "service/JsonObjectReader.h"
#include "service/LumraError.h"
#include "service/LumraPlaybackPlan.h"
#include "service/LumraVideoPage.h"
#include "tasks/CancellationError.h"
#include "tasks/WhenAll.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

namespace lumra {

namespace {

namespace fs = std::filesystem;

const char* const kLibraryChanged = "The Lumra library changed. Refresh the search scope.";
const char* const kReferenceUnusable = "Lumra could not prepare this reference image.";
const char* const kOriginalNotFound =
    "This original path was not found in the active Lumra library. Check the workspace or relink the rush in "
    "Lumra.";
const char* const kTranscriptOutOfReach = "Lumra could not reach this position in the transcript.";
const char* const kNoLocalPreview = "Lumra did not provide a local original-media preview.";
const char* const kVideoNotFound = "Video not found";

// A text search asks the service for at most 30 hits.
constexpr int64_t kTextSearchLimit = 30;
// More candidates are requested than the 30 matches kept, because candidates inside the excluded
// range or with a missing original are skipped.
constexpr int64_t kVisualCandidateLimit = 60;
constexpr size_t kVisualMatchLimit = 30;
// Requested height in pixels of a compatible (cache) preview.
constexpr int64_t kCompatiblePreviewHeight = 540;

struct Workspace {
    std::string id;

    // Only "id" is read from the workspace reply.
    static Workspace decode(const nlohmann::json& value, const std::string& path) {
        const JsonObjectReader reader(value, path);
        return Workspace{reader.requiredString("id")};
    }
};

struct Drilldown {
    std::vector<LumraScopeFolder> folderNodes;

    // Only folderNodes is kept from the drilldown reply, and each node is decoded with its own
    // JSON path for error messages.
    static Drilldown decode(const nlohmann::json& value, const std::string& path) {
        const JsonObjectReader reader(value, path);
        return Drilldown{reader.requiredArray("folderNodes", [](const nlohmann::json& node, const std::string& at) {
            return LumraScopeFolder::decode(node, at);
        })};
    }
};

nlohmann::json emptyParams() {
    return nlohmann::json::object();
}

std::string base64(const std::string& bytes) {
    // Base64 takes 4 characters per started 3 bytes, plus 1 for the NUL that EVP_EncodeBlock
    // writes. For example, 4 bytes give 4*2+1 = 9, and the resize then trims to the returned
    // length of 8.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    encoded.resize(static_cast<size_t>(length));
    return encoded;
}

// The name the service searches for: the last component, trailing separators
// ignored.
std::string lastPathComponent(const fs::path& file) {
    std::string text = file.string();
    // A trailing '/' is stripped first because filename() of "/clips/a.mov/" is empty. A lone "/"
    // is kept.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return fs::path(text).filename().string();
}

// Photo stacks are dropped, as are hits whose timestamp is NaN, infinite or negative.
bool isUsableHit(const LumraSearchResult& hit) {
    return hit.mediaType != "photo_stack" && std::isfinite(hit.timestamp) && hit.timestamp >= 0;
}

// The parts of an address that the preview check reads. RFC 3986 syntax:
// scheme ":" ["//" authority] path ["?" query] ["#" fragment], where the
// authority is [userinfo "@"] host [":" port].
struct UrlParts {
    std::string scheme;
    // Set when "//" follows the scheme.
    bool hasAuthority = false;
    bool hasUserInfo = false;
    // An IP literal keeps its brackets, for example "[::1]".
    std::string host;
    // Empty when the address gives no port or only a bare ":".
    std::optional<int64_t> port;
};

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved, reserved and "%" (escapes are checked separately).
bool isUrlCharacter(char c) {
    if (isAsciiAlpha(c) || isAsciiDigit(c)) {
        return true;
    }
    switch (c) {
    case '-': case '.': case '_': case '~':
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case '%':
        return true;
    default:
        return false;
    }
}

std::optional<UrlParts> parseUrl(const std::string& text) {
    // Every character must be allowed, and each '%' needs two hex digits after it. A "%2" at the
    // very end fails because i + 2 reaches the size.
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isUrlCharacter(text[i])) {
            return std::nullopt;
        }
        if (text[i] == '%' && (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))) {
            return std::nullopt;
        }
    }
    const size_t colon = text.find(':');
    // The scheme must be non-empty and start with a letter, so ":x" and "1a:x" are refused.
    if (colon == std::string::npos || colon == 0 || !isAsciiAlpha(text[0])) {
        return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = text.substr(0, colon);
    for (const char c : parts.scheme) {
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    const std::string rest = text.substr(colon + 1);
    // Without "//" there is no authority: "mailto:x" parses to a scheme alone, and
    // isLoopbackStream later refuses it.
    if (!rest.starts_with("//")) {
        return parts;
    }
    parts.hasAuthority = true;
    // The authority runs from after "//" to the first '/', '?' or '#', or to the end.
    const size_t authorityEnd = rest.find_first_of("/?#", 2);
    std::string authority = rest.substr(2, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - 2);
    // The last '@' separates the userinfo. Only the fact that userinfo was present is kept.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        parts.hasUserInfo = true;
        authority = authority.substr(at + 1);
    }
    std::string portText;
    // Only ":port" may follow a bracketed host, so "[::1]x" fails.
    if (authority.starts_with("[")) {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        parts.host = authority.substr(0, close + 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return std::nullopt;
            }
            portText = after.substr(1);
        }
    } else {
        const size_t portColon = authority.find(':');
        parts.host = authority.substr(0, portColon);
        if (portColon != std::string::npos) {
            portText = authority.substr(portColon + 1);
        }
    }
    // A bracket anywhere except at the start of the host is refused.
    if (parts.host.find_first_of("[]") != std::string::npos && !parts.host.starts_with("[")) {
        return std::nullopt;
    }
    if (!portText.empty()) {
        // At most 5 digits keeps stoll far from overflow. A value like 99999 passes here and is
        // refused by the range check in isLoopbackStream.
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), isAsciiDigit)) {
            return std::nullopt;
        }
        parts.port = std::stoll(portText);
    }
    return parts;
}

// A port that a connection can reach: 0 and numbers past 65535 name none.
bool isLoopbackStream(const UrlParts& url) {
    return url.scheme == "http" && url.hasAuthority && url.host == "127.0.0.1" && url.port && *url.port >= 1 &&
           *url.port <= 65535 && !url.hasUserInfo;
}

Task<void> verifySearchWorkspace(const LumraDaemonClient& client, std::optional<std::string> workspaceID) {
    // Without a workspace id the search is not tied to a library, and nothing is checked.
    if (!workspaceID) {
        co_return;
    }
    const std::string active = co_await client.activeWorkspaceID();
    if (active != *workspaceID) {
        throw LumraError::message(kLibraryChanged);
    }
}

// The common core of both searches: health check, workspace before and after,
// and the unusable hits dropped.
Task<std::vector<LumraSearchResult>> searchResults(const LumraDaemonClient& client, nlohmann::json options,
                                                   double timeout, std::optional<std::string> workspaceID) {
    co_await client.checkConnection();
    co_await verifySearchWorkspace(client, workspaceID);
    nlohmann::json params = emptyParams();
    params["options"] = std::move(options);
    std::vector<LumraSearchResult> hits =
        co_await client.invoke<std::vector<LumraSearchResult>>("search.search_videos", std::move(params), timeout);
    // A second read after the reply rejects results if the library was switched while the search
    // ran.
    co_await verifySearchWorkspace(client, workspaceID);
    std::erase_if(hits, [](const LumraSearchResult& hit) { return !isUsableHit(hit); });
    co_return hits;
}

// Whether the original file of a video exists. A video that the service does
// not know counts as missing.
Task<bool> originalExists(const LumraDaemonClient& client, std::string videoID) {
    // A video reported missing counts as absent without asking about its file. Otherwise the
    // service is asked whether the file at its path exists. Only the "Video not found" error
    // becomes false; every other error is rethrown.
    try {
        const LumraVideo video = co_await client.video(videoID);
        if (video.availabilityStatus == "missing") {
            co_return false;
        }
        nlohmann::json params = emptyParams();
        params["path"] = video.filePath;
        co_return co_await client.invoke<bool>("check_video_file_exists", std::move(params));
    } catch (const LumraError& error) {
        if (!error.isMessage(kVideoNotFound)) {
            throw;
        }
    }
    co_return false;
}

Task<std::vector<LumraScopeSource>> scopeSources(const LumraDaemonClient& client) {
    co_return co_await client.invoke<std::vector<LumraScopeSource>>("db.get_sources", emptyParams());
}

Task<std::vector<LumraScopeCollection>> scopeCollections(const LumraDaemonClient& client) {
    co_return co_await client.invoke<std::vector<LumraScopeCollection>>("db.get_collections", emptyParams());
}

Task<std::vector<LumraScopeFolder>> scopeFolders(const LumraDaemonClient& client) {
    nlohmann::json params = emptyParams();
    // The drilldown is requested with empty options.
    params["options"] = nlohmann::json::object();
    const Drilldown drilldown = co_await client.invoke<Drilldown>("db.get_library_drilldown", std::move(params));
    co_return drilldown.folderNodes;
}

Task<std::vector<LumraTranscriptSegment>> transcriptPage(const LumraDaemonClient& client, const std::string& videoID,
                                                         const std::string& layer, int64_t page) {
    nlohmann::json params = emptyParams();
    params["videoId"] = videoID;
    params["layer"] = layer;
    params["limit"] = LumraDaemonClient::kSegmentsPerPage;
    // Pages start at 0. With 50 segments per page, page 2 would ask for offset 100.
    params["offset"] = page * LumraDaemonClient::kSegmentsPerPage;
    co_return co_await client.invoke<std::vector<LumraTranscriptSegment>>("db.get_video_transcript",
                                                                          std::move(params));
}

// The latest start on a page, which need not be its last element.
double latestStart(const std::vector<LumraTranscriptSegment>& page) {
    // An empty page yields negative infinity, which counts as before the range. Its short size
    // then ends the search in dialogueInLayer.
    double latest = -INFINITY;
    for (const LumraTranscriptSegment& segment : page) {
        latest = std::max(latest, segment.startTime);
    }
    return latest;
}

// One transcript layer, page by page, until a page decides.
Task<std::optional<LumraTranscriptSegment>> dialogueInLayer(const LumraDaemonClient& client, std::string videoID,
                                                            SecondsRange range, std::string layer) {
    const size_t fullPage = static_cast<size_t>(LumraDaemonClient::kSegmentsPerPage);
    for (int64_t page = 0; page < LumraDaemonClient::kTranscriptPageLimit; ++page) {
        const std::vector<LumraTranscriptSegment> segments = co_await transcriptPage(client, videoID, layer, page);
        const std::optional<LumraTranscriptSegment> best = LumraTranscriptSegment::bestMatch(segments, range);
        // True when every segment on this page starts before the end of the range, so a later page
        // may still hold a segment inside it.
        const bool endsBeforeRange = latestStart(segments) < range.upperExclusive;
        if (best) {
            // A short page is the last one, and a page that reaches a start at or after the range
            // end needs no look ahead. In both cases this page's best match stands.
            if (segments.size() != fullPage || !endsBeforeRange) {
                co_return best;
            }
            // The range may go on into the next page, where a segment may
            // cover more of it; the earlier one wins a tie.
            std::vector<LumraTranscriptSegment> candidates{*best};
            const std::vector<LumraTranscriptSegment> next = co_await transcriptPage(client, videoID, layer, page + 1);
            candidates.insert(candidates.end(), next.begin(), next.end());
            // Exactly one extra page is read. The page-limit loop does not continue after a look
            // ahead.
            co_return LumraTranscriptSegment::bestMatch(candidates, range);
        }
        // With no match, the search stops if there are no more pages or this page already reached
        // past the range.
        if (segments.size() < fullPage || !endsBeforeRange) {
            co_return std::nullopt;
        }
    }
    // Reached only when kTranscriptPageLimit full pages all start before the range end.
    throw LumraError::message(kTranscriptOutOfReach);
}

} // namespace

Task<std::string> LumraDaemonClient::activeWorkspaceID() const {
    const Workspace workspace = co_await invoke<Workspace>("app.get_active_workspace", emptyParams());
    co_return workspace.id;
}

Task<LumraScopeCatalog> LumraDaemonClient::searchScopeCatalog() const {
    // The capabilities returned by the health check decide whether folders can be asked for.
    const std::vector<std::string> capabilities = co_await checkConnection();
    const std::string workspace = co_await activeWorkspaceID();
    const bool offersFolders =
        std::find(capabilities.begin(), capabilities.end(), "db.get_library_drilldown") != capabilities.end();

    // Failures count in the order folders, sources, collections; the calls
    // still running when one is certain are cancelled and awaited first.
    LumraScopeCatalog catalog{.workspaceID = workspace};
    if (offersFolders) {
        auto [folders, sources, collections] =
            co_await whenAll(scopeFolders(*this), scopeSources(*this), scopeCollections(*this));
        catalog.folders = std::move(folders);
        catalog.sources = std::move(sources);
        catalog.collections = std::move(collections);
    } else {
        auto [sources, collections] = co_await whenAll(scopeSources(*this), scopeCollections(*this));
        catalog.sources = std::move(sources);
        catalog.collections = std::move(collections);
    }

    // The workspace is read again after all the lists have arrived. A different id means the lists
    // may come from two libraries, so they are discarded.
    if (co_await activeWorkspaceID() != workspace) {
        throw LumraError::message(kLibraryChanged);
    }
    co_return catalog;
}

Task<std::optional<LumraHandoffInbox>> LumraDaemonClient::handoffInbox() const {
    const std::vector<std::string> capabilities = co_await checkConnection();
    // If the service does not offer handoffs, this yields no inbox instead of an error.
    if (std::find(capabilities.begin(), capabilities.end(), "export.list_final_cut_handoffs") == capabilities.end()) {
        co_return std::nullopt;
    }
    co_return co_await invoke<std::optional<LumraHandoffInbox>>("export.list_final_cut_handoffs", emptyParams());
}

Task<bool> LumraDaemonClient::openHandoffSequence(std::string entryID, std::string workspaceID) const {
    nlohmann::json params = emptyParams();
    params["id"] = std::move(entryID);
    params["workspaceId"] = std::move(workspaceID);
    // The service's boolean reply is returned as is.
    co_return co_await invoke<bool>("export.open_final_cut_sequence", std::move(params));
}

Task<std::vector<LumraSearchResult>> LumraDaemonClient::search(std::string query, SearchContent content,
                                                               LumraSearchScope scope) const {
    // scope is a by-value copy, so forcing speech mode here does not affect the caller's scope.
    if (content == SearchContent::DialogueOnly) {
        scope.mode = LumraSearchMode::Speech;
    }
    co_return co_await searchResults(*this, scope.options(query, kTextSearchLimit), kDefaultTimeout,
                                     scope.workspaceID);
}

Task<LumraVisualMatches> LumraDaemonClient::searchReference(std::string referenceJPEG, std::string excludedVideoID,
                                                            SecondsRange excludedRange,
                                                            LumraSearchScope scope) const {
    // An empty or oversized JPEG is refused before any request or encoding.
    if (referenceJPEG.empty() || referenceJPEG.size() > kMaxReferenceJPEGBytes) {
        throw LumraError::message(kReferenceUnusable);
    }
    scope.mode = LumraSearchMode::Visual;
    nlohmann::json options = scope.options("", kVisualCandidateLimit);
    // The image is sent inline as a base64 data URL.
    options["referenceImageSource"] = "data:image/jpeg;base64," + base64(referenceJPEG);
    const std::vector<LumraSearchResult> candidates =
        co_await searchResults(*this, std::move(options), kVisualSearchTimeout, scope.workspaceID);

    // Each candidate video is looked up once per search.
    std::map<std::string, bool> originalExistsByVideo;
    LumraVisualMatches matches;
    for (const LumraSearchResult& candidate : candidates) {
        // Candidates that overlap the excluded range of the excluded video are skipped before any
        // lookup.
        if (candidate.overlaps(excludedVideoID, excludedRange)) {
            continue;
        }
        // Cancellation is checked for each kept candidate, because each one may wait on a lookup.
        co_await checkCancellation();
        auto known = originalExistsByVideo.find(candidate.videoId);
        if (known == originalExistsByVideo.end()) {
            const bool exists = co_await originalExists(*this, candidate.videoId);
            known = originalExistsByVideo.emplace(candidate.videoId, exists).first;
        }
        if (known->second) {
            matches.results.push_back(candidate);
            // Candidates after the 30th match are never looked up, so hasOfflineSources reflects
            // only the videos checked so far.
            if (matches.results.size() >= kVisualMatchLimit) {
                break;
            }
        }
    }
    matches.hasOfflineSources = std::any_of(originalExistsByVideo.begin(), originalExistsByVideo.end(),
                                            [](const auto& entry) { return !entry.second; });
    co_return matches;
}

Task<LumraVideo> LumraDaemonClient::video(std::string videoID) const {
    nlohmann::json params = emptyParams();
    params["videoId"] = std::move(videoID);
    co_return co_await invoke<LumraVideo>("db.get_video", std::move(params));
}

Task<LumraVideo> LumraDaemonClient::videoMatching(std::filesystem::path file,
                                                  std::optional<std::string> suggestedID) const {
    // Paths are resolved on the worker pool: a stat may wait on a slow disk.
    // The work owns what it reads, so that a cancelled call ends at once
    // whatever the pool is doing. Shared, not copied, by each page's check:
    // a path may be megabytes.
    const auto asked = std::make_shared<const std::string>(file.string());
    const auto wanted = std::make_shared<const std::optional<std::string>>(
        co_await awaitCompletion<std::optional<std::string>>(
            [asked](const CancellationToken&, Completion<std::optional<std::string>> done) {
                done([asked] { return comparableFilePath(*asked); });
            }));
    // Returns the first video whose path names the same file as the asked path, comparing through
    // its comparable form. The check runs on the pool and shares the candidate list.
    const auto firstMatch = [asked, wanted](std::vector<LumraVideo> videos) {
        const auto candidates = std::make_shared<const std::vector<LumraVideo>>(std::move(videos));
        return awaitCompletion<std::optional<LumraVideo>>([asked, wanted, candidates](
                                                              const CancellationToken&,
                                                              Completion<std::optional<LumraVideo>> done) {
            done([asked, wanted, candidates]() -> std::optional<LumraVideo> {
                for (const LumraVideo& candidate : *candidates) {
                    if (namesSameFile(candidate.filePath, *asked, *wanted)) {
                        return candidate;
                    }
                }
                return std::nullopt;
            });
        });
    };

    // A suggested id is tried first. If it matches, no page is fetched.
    if (suggestedID) {
        std::optional<LumraVideo> suggested;
        try {
            suggested = co_await video(*suggestedID);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // A stale or unknown id only means that the pages must be searched.
        }
        if (suggested) {
            if (std::optional<LumraVideo> match = co_await firstMatch({*suggested})) {
                co_return std::move(*match);
            }
        }
    }

    // The service searches by file name, so "/clips/a.mov" searches for "a.mov".
    const std::string name = lastPathComponent(file);
    // Pages start at 1. The loop stops at the reported totalPages or at kVideoPageLimit, whichever
    // comes first.
    for (int64_t page = 1; page <= kVideoPageLimit; ++page) {
        co_await checkCancellation();
        nlohmann::json options = emptyParams();
        options["page"] = page;
        options["limit"] = kVideosPerPage;
        options["search"] = name;
        // Rejected videos are included so that their paths can still match.
        options["includeRejected"] = true;
        nlohmann::json params = emptyParams();
        params["options"] = std::move(options);
        LumraVideoPage answer = co_await invoke<LumraVideoPage>("db.get_videos", std::move(params));
        if (std::optional<LumraVideo> match = co_await firstMatch(std::move(answer.items))) {
            co_return std::move(*match);
        }
        if (page >= answer.totalPages) {
            break;
        }
    }
    // Reached when no suggested video and no searched page matched the path.
    throw LumraError::message(kOriginalNotFound);
}

Task<std::optional<LumraTranscriptSegment>> LumraDaemonClient::dialogue(std::string videoID,
                                                                        SecondsRange range) const {
    // The raw layer is read only when the clean layer has no segment for the range.
    if (std::optional<LumraTranscriptSegment> clean = co_await dialogueInLayer(*this, videoID, range, "clean")) {
        co_return clean;
    }
    co_return co_await dialogueInLayer(*this, videoID, range, "raw");
}

Task<std::string> LumraDaemonClient::previewURL(std::string videoID, PreviewKind kind) const {
    // A compatible preview asks for the cache mode at 540 pixels high. Any other kind asks for
    // direct playback.
    const std::string mode = kind == PreviewKind::Compatible ? "cache" : "direct";
    nlohmann::json request = emptyParams();
    request["videoId"] = std::move(videoID);
    request["sourcePolicy"] = "original_required";
    request["preferredMode"] = mode;
    if (kind == PreviewKind::Compatible) {
        request["height"] = kCompatiblePreviewHeight;
        request["playbackOptimizationContext"] = "final-cut-preview";
    }
    nlohmann::json params = emptyParams();
    params["request"] = std::move(request);
    const LumraPlaybackPlan plan = co_await invoke<LumraPlaybackPlan>("media.get_playback_plan", std::move(params));

    // The plan must grant the requested mode and come from the original. Anything else is refused.
    if (plan.mode != mode || plan.resolvedSource != "original") {
        throw LumraError::message(kNoLocalPreview);
    }
    const std::optional<UrlParts> url = parseUrl(plan.streamUrl);
    // The stream must parse and point at a loopback http port, or it is refused.
    if (!url || !isLoopbackStream(*url)) {
        throw LumraError::message(kNoLocalPreview);
    }
    co_return plan.streamUrl;
}

} // namespace lumra
