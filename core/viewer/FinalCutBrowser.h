#pragma once

#include "accessibility/AccessibilityElement.h"
#include "reveal/FinalCutRevealRequest.h"
#include "reveal/FinalCutRevealStatus.h"
#include "tasks/Task.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra {

class AccessibilityProvider;
class Clock;
class RunningApplication;
class Workspace;

// Puts one validated range into Final Cut Pro's browser through the
// accessibility layer: opens the "Lumra Search" event when it can find it,
// imports the range when no clip of its title exists, selects the clip, sets
// its In and Out handles and reads everything back. Lives on the main thread.
class FinalCutBrowser {
public:
    static constexpr int kMaximumDepth = 25;
    static constexpr int kMaximumVisits = 8000;
    static constexpr int kImportAttempts = 240;
    static constexpr double kPause = 0.25;
    static constexpr double kMessagingTimeout = 2.0;
    static constexpr const char* kImportDocumentName = "source.fcpxml";
    static constexpr const char* kStartHandle = "range selection start";
    static constexpr const char* kEndHandle = "range selection end";

    // Whether the reveal must stop (its request is gone).
    using CancellationTest = std::function<bool()>;
    using Progress = std::function<void(FinalCutRevealStatus::State)>;

    // Takes the first running Final Cut Pro ("com.apple.FinalCut" or
    // "com.apple.FinalCutApp"); throws RevealError::noFinalCut when there is
    // none. Both arguments must outlive the browser.
    FinalCutBrowser(Workspace& workspace, AccessibilityProvider& accessibility);

    // Shows the range. `directory` is an existing folder for the import
    // document; `deadline` (on the task's clock) bounds the whole reveal even
    // when Final Cut Pro answers slowly. Reports "importing" only when it
    // imports and "revealing" when it reaches the selection, each once.
    // Throws RevealError::noFinalCut when Final Cut Pro quits,
    // unsupportedBrowser when the clip is not exactly once among what the
    // searches find, its container does not take the selection, or a search
    // of Final Cut Pro's interface found nothing and could not look at every
    // element (too deep, too large, an element that did not answer, the
    // deadline passed): such a search cannot tell that the clip is absent, so
    // it never leads to a second import. A clip that an incomplete search did
    // find is used like any other. rangeNotVerified
    // when the handles cannot be set or do not read back within a thousandth
    // of a frame, CancellationError when the task is cancelled or
    // `isCancelled` answers true, and, unchanged, a failure to write the
    // import document or to have Final Cut Pro open it.
    Task<void> show(FinalCutRevealRequest::Selection selection, std::filesystem::path directory,
                    CancellationTest isCancelled, Progress progress, std::optional<double> deadline);

private:
    using Element = std::shared_ptr<AccessibilityElement>;
    struct Search;
    // Reads through the search it is given, so that a time-out marks it.
    using Predicate = std::function<bool(const Element&, Search&)>;

    struct Search {
        std::vector<Element> found;
        // False when an element went unexamined: the search cannot tell that
        // something is absent.
        bool complete = true;
        // Nothing further can be examined (an element that did not answer,
        // the visit limit, the deadline): the search ends at once. A branch
        // too deep is cut alone, and its siblings are still searched.
        bool stopped = false;
    };

    // The limits of one reveal: its cancellation test, clock and deadline.
    struct Bounds {
        CancellationTest isCancelled;
        Clock* clock = nullptr;
        std::optional<double> deadline;
    };

    std::optional<AccessibilityValue> attribute(const Element& element, std::string_view name,
                                                Search* search = nullptr) const;
    bool set(const Element& element, std::string_view name, const AccessibilityValue& value) const;
    std::string string(const Element& element, std::string_view name, Search* search = nullptr) const;
    Search elements(const Element& start, const Predicate& predicate, const Bounds& bounds) const;
    void visit(const Element& element, int depth, const Predicate& predicate, const Bounds& bounds, int& visits,
               Search& search) const;
    std::optional<Element> parentRow(const Element& element) const;
    // What the search found; throws unsupportedBrowser (or CancellationError)
    // when it found nothing and was incomplete.
    static std::vector<Element> foundOrFail(Search search, const Bounds& bounds);
    // These throw as foundOrFail does.
    std::vector<Element> matchingClips(const std::string& title, const Bounds& bounds) const;
    std::optional<Element> handle(const std::string& description, const std::string& title,
                                  const Bounds& bounds) const;
    void setHandle(const std::string& description, double value, const std::string& title,
                   const Bounds& bounds) const;
    Task<void> openImport(const std::filesystem::path& document) const;
    static Task<void> pause();
    static Task<void> checkCancelled(const Bounds& bounds);
    [[noreturn]] static void failIncomplete(const Bounds& bounds);

    Workspace& m_workspace;
    std::shared_ptr<RunningApplication> m_app;
    Element m_root;
};

} // namespace lumra
