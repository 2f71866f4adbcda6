/*
 * Turns a dropped Final Cut clip into a library selection and looks for other places its dialogue
 * is spoken. resolve parses the clip, asks the daemon client for the matching library video,
 * learns that video's frame grid from a short probe export and snaps the clip's range to whole
 * frames of it. findDialogueOf builds the query, runs a dialogue-only search and filters it
 * through alternatives; when nothing survives, it retries once with the query's longest word.
 * alternatives compares texts in normalized form and drops hits that overlap the reference's own
 * moment.
 */
#include "documents/LumraReferenceSelection.h"

#include "documents/FCPXMLReferenceClip.h"
#include "documents/impl/UnicodeText.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/FileURL.h"
#include "ranges/SourceFrameGrid.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumra {

namespace {

const char* const kCopySourceChanged = "The ProRes source no longer matches this Lumra library.";
const char* const kOriginalUnavailable = "Original unavailable. Relink this source in Lumra.";

constexpr size_t kQueryLength = 180;
constexpr size_t kShortestRetryWord = 4;

// A video counts only when it is not marked missing, is not a photo stack and has a finite,
// positive duration; the probe length in resolve relies on that duration.
bool isUsable(const LumraVideo& video) {
    return video.availabilityStatus.value_or("") != "missing" && video.mediaType.value_or("") != "photo_stack" &&
           video.duration && std::isfinite(*video.duration) && *video.duration > 0;
}

std::string joined(const std::vector<std::string_view>& pieces) {
    std::string text;
    for (const std::string_view piece : pieces) {
        if (!text.empty()) {
            text += ' ';
        }
        text += piece;
    }
    return text;
}

// The form in which texts are compared: folded, words of letters and digits
// separated by single spaces, with a space at either end so that a contained
// text matches whole words only. "Café, OK?" gives " cafe ok ".
std::string normalized(std::string_view text) {
    const std::string folded = unicode::folded(text);
    const std::vector<std::string_view> words =
        unicode::split(folded, [](int32_t c) { return !unicode::isLetter(c) && !unicode::isNumber(c); });
    return ' ' + joined(words) + ' ';
}

// The longest word of at least four letters, the first of equal ones;
// digits, apostrophes and punctuation all end a word.
std::optional<std::string> longestWord(std::string_view query) {
    std::optional<std::string> best;
    // Starting at three means only a word of four or more letters can replace the empty result,
    // and the strict comparison keeps the first of equal lengths: "we're here" gives "we", "re",
    // "here", and "here" wins with 4.
    size_t bestLength = kShortestRetryWord - 1;
    std::string word;
    // Counts user-perceived characters, not bytes, so "café" is four long.
    size_t length = 0;
    const auto finish = [&] {
        if (length > bestLength) {
            best = word;
            bestLength = length;
        }
        word.clear();
        length = 0;
    };
    for (const std::string_view character : unicode::graphemes(query)) {
        if (unicode::isLetter(unicode::firstCodePoint(character))) {
            word += character;
            ++length;
        } else {
            finish();
        }
    }
    finish();
    return best;
}

} // namespace

Task<LumraReferenceSelection> LumraReferenceSelection::resolve(std::string data,
                                                               std::shared_ptr<const LumraDaemonClient> client) {
    // Parsed before any service call, so a refused document fails without contacting the daemon.
    const FCPXMLReferenceClip clip(data);
    co_await client->checkConnection();

    LumraVideo video;
    if (const std::optional<FCPXMLReferenceClip::Origin>& origin = clip.origin()) {
        // A copy's own file is not in the library; its original is.
        video = co_await client->video(origin->videoID);
        const std::optional<FileURL> original = FileURL::fromPath(video.filePath);
        // The library video's file must still carry the name the copy's note recorded; otherwise
        // the noted origin no longer describes that video.
        if (!original || original->lastPathComponent() != origin->fileName) {
            throw LumraError::message(kCopySourceChanged);
        }
    } else {
        video = co_await client->videoMatching(clip.mediaURL().path(), clip.videoID());
    }
    if (!isUsable(video)) {
        throw LumraError::message(kOriginalUnavailable);
    }

    // The probe only teaches the original's frame grid; the clip's own range
    // is never exported here.
    const std::string probe = co_await client->selectedRangeXML(video, 0.0, std::min(1.0, *video.duration));
    const FCPXMLDragPayload payload(probe, video.id, video.filePath, nullptr);
    const SourceFrameGrid grid(payload);
    const FrameRange frames = clip.sourceRange(grid);

    co_return LumraReferenceSelection{
        .video = std::move(video),
        .range = SecondsRange{.lower = grid.seconds(frames.start), .upperExclusive = grid.seconds(frames.endExclusive)},
        .frames = frames.endExclusive - frames.start,
        .isEditingCopy = clip.origin().has_value(),
        .dialogue = std::nullopt,
    };
}

std::optional<std::string> LumraReferenceSelection::query() const {
    if (!dialogue) {
        return std::nullopt;
    }
    // Splitting on white space and rejoining with single spaces collapses every run; the prefix is
    // then cut at character boundaries.
    const std::string line = joined(unicode::split(dialogue->text, unicode::isWhitespace));
    return std::string(unicode::graphemePrefix(line, kQueryLength));
}

Task<LumraReferenceSelection::DialogueResults> LumraReferenceSelection::findDialogue(
    std::shared_ptr<const LumraDaemonClient> client, LumraSearchScope scope) const {
    // The selection is passed by value, so the coroutine frame holds its own copy and does not
    // depend on this object surviving until it resumes.
    return findDialogueOf(*this, std::move(client), std::move(scope));
}

Task<LumraReferenceSelection::DialogueResults> LumraReferenceSelection::findDialogueOf(
    LumraReferenceSelection self, std::shared_ptr<const LumraDaemonClient> client, LumraSearchScope scope) {
    const std::optional<std::string> query = self.query();
    if (!query) {
        co_return DialogueResults{.query = "", .matches = {}, .isRelated = false};
    }
    const std::vector<LumraSearchResult> results =
        co_await client->search(*query, LumraDaemonClient::SearchContent::DialogueOnly, scope);
    std::vector<LumraSearchResult> kept = self.alternatives(results, *query);
    if (!kept.empty()) {
        co_return DialogueResults{.query = *query, .matches = std::move(kept), .isRelated = false};
    }

    const std::optional<std::string> word = longestWord(*query);
    // No retry when the query has no long enough word or the word is the whole query, since the
    // second search would only repeat the first.
    if (!word || unicode::graphemeCount(*word) == unicode::graphemeCount(*query)) {
        co_return DialogueResults{.query = *query, .matches = {}, .isRelated = false};
    }
    const std::vector<LumraSearchResult> related =
        co_await client->search(*word, LumraDaemonClient::SearchContent::DialogueOnly, scope);
    kept = self.alternatives(related, *word);
    if (kept.empty()) {
        // A retry that finds nothing reports the original query, not the word.
        co_return DialogueResults{.query = *query, .matches = {}, .isRelated = false};
    }
    co_return DialogueResults{.query = *word, .matches = std::move(kept), .isRelated = true};
}

std::vector<LumraSearchResult> LumraReferenceSelection::alternatives(const std::vector<LumraSearchResult>& results,
                                                                     const std::string& text) const {
    std::vector<LumraSearchResult> kept;
    if (!dialogue) {
        return kept;
    }
    const std::string needle = normalized(text);
    // A text with no letters or digits normalizes to two spaces alone; it names nothing to look
    // for, so no result is kept.
    if (needle == "  ") {
        return kept;
    }
    // The reference's own moment: its words and its frames together.
    const double lower = std::min(dialogue->startTime, range.lower);
    const double upper = std::max(dialogue->endTime, range.upperExclusive);
    for (const LumraSearchResult& result : results) {
        if (normalized(result.snippet).find(needle) == std::string::npos) {
            continue;
        }
        // A hit without match times falls back to its timestamp.
        const double start = result.matchStartTime.value_or(result.timestamp);
        bool outside = false;
        // A hit with a real extent is outside only when it does not overlap [lower, upper): with
        // lower 10 and upper 20, a hit from 8 to 11 overlaps and is dropped.
        if (result.matchEndTime && *result.matchEndTime > start) {
            outside = start >= upper || *result.matchEndTime <= lower;
        } else {
            outside = start >= upper || start < lower;
        }
        // Hits in other videos are kept whatever their times.
        if (result.videoId != video.id || outside) {
            kept.push_back(result);
        }
    }
    return kept;
}

} // namespace lumra
