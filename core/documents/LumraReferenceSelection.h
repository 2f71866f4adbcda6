#pragma once

#include "service/LumraSearchResult.h"
#include "service/LumraSearchScope.h"
#include "service/LumraTranscriptSegment.h"
#include "service/LumraVideo.h"
#include "service/SecondsRange.h"
#include "tasks/Task.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

class LumraDaemonClient;

// A clip dropped from Final Cut Pro, resolved against the library: the video
// whose original is the clip's source and the clip's range as whole frames
// of that original. The search window sets `dialogue` once it has looked the
// range's words up.
struct LumraReferenceSelection {
    LumraVideo video;
    // Seconds from the start of the original's media, on frame boundaries.
    SecondsRange range;
    // Whole source frames in the range, at least 1.
    int64_t frames = 0;
    // The dropped clip is a ProRes editing copy of this system.
    bool isEditingCopy = false;
    std::optional<LumraTranscriptSegment> dialogue;

    // What findDialogue found.
    struct DialogueResults {
        // The text the matches were found for: the reference's query, or the
        // one word of the retry.
        std::string query;
        std::vector<LumraSearchResult> matches;
        // The matches come from the retry with one word: related dialogue
        // rather than the same line.
        bool isRelated = false;

        bool operator==(const DialogueResults&) const = default;
    };

    // Reads the dropped FCPXML, finds its library video (by the copy's
    // origin, else by the media file with the note's id suggested), learns
    // the original's frame grid from a probe export of its first second and
    // maps the clip onto it. Throws the reader's refusals, the service's
    // errors, "The ProRes source no longer matches this Lumra library.",
    // "Original unavailable. Relink this source in Lumra." and "This
    // selection no longer matches the source in Lumra."; cancellation
    // propagates.
    static Task<LumraReferenceSelection> resolve(std::string data, std::shared_ptr<const LumraDaemonClient> client);

    // The dialogue as one line of search text: white space runs made single
    // spaces, at most 180 user-perceived characters. Nothing without
    // dialogue; the empty text for dialogue of white space only.
    std::optional<std::string> query() const;

    // Other occurrences of the dialogue (dialogue-only searches in `scope`),
    // leaving out the reference's own moment; when there are none, those of
    // the query's longest word of four or more letters. No search at all
    // without dialogue. A failed search is thrown, with no partial result.
    // Works on a copy of this selection, taken at the call.
    Task<DialogueResults> findDialogue(std::shared_ptr<const LumraDaemonClient> client,
                                       LumraSearchScope scope = {}) const;

    bool operator==(const LumraReferenceSelection&) const = default;

private:
    static Task<DialogueResults> findDialogueOf(LumraReferenceSelection self,
                                                std::shared_ptr<const LumraDaemonClient> client,
                                                LumraSearchScope scope);
    // The results whose snippet holds `text` as whole words and that are not
    // the reference's own moment.
    std::vector<LumraSearchResult> alternatives(const std::vector<LumraSearchResult>& results,
                                                const std::string& text) const;
};

} // namespace lumra
