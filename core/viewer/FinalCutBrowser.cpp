/*
 * Reveals a clip's range in the running editor by driving its accessibility tree: the constructor
 * finds the application and its root element, a bounded depth-first search finds elements by role
 * and attribute, and show() selects the event row, imports an XML document when the clip is
 * missing, selects and focuses the clip, moves its start and end handles and reads them back.
 * Every search obeys the Bounds (cancellation test, clock, deadline), and an incomplete search
 * that found nothing becomes a cancellation or an unsupported-browser error instead of an empty
 * result.
 */
#include "viewer/FinalCutBrowser.h"

#include "accessibility/AccessibilityAttribute.h"
#include "accessibility/AccessibilityProvider.h"
#include "apps/RunningApplication.h"
#include "apps/Workspace.h"
#include "reveal/AtomicFile.h"
#include "reveal/RevealError.h"
#include "tasks/CancellationError.h"
#include "tasks/Clock.h"
#include "tasks/TaskAwaiters.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace lumra {

namespace {

const char* const kFinalCutIdentifiers[] = {"com.apple.FinalCut", "com.apple.FinalCutApp"};

// An exact, case-sensitive match against either identifier; the identifier is read once, before
// the loop.
bool isFinalCut(const RunningApplication& application) {
    const std::string identifier = application.bundleIdentifier();
    for (const char* candidate : kFinalCutIdentifiers) {
        if (identifier == candidate) {
            return true;
        }
    }
    return false;
}

// Removes the import document when the import step ends, however it ends.
class DocumentRemoval {
public:
    explicit DocumentRemoval(std::filesystem::path path) : m_path(std::move(path)) {}
    DocumentRemoval(const DocumentRemoval&) = delete;
    DocumentRemoval& operator=(const DocumentRemoval&) = delete;
    // Failure to remove is ignored: a destructor must not throw, and this runs while an exception
    // may already be leaving the import step.
    ~DocumentRemoval() {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }

private:
    std::filesystem::path m_path;
};

// Shared by the workspace's completion callback and the blocking wait in openImport, held by
// shared_ptr so it lives until both sides are done with it; done is set under the mutex before
// notifying, so the waiter's predicate cannot miss it.
struct OpenOutcome {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr error;
};

} // namespace

// Keeps the first running application whose identifier matches, skipping null entries; when none
// matches the constructor throws noFinalCut and no object exists.
FinalCutBrowser::FinalCutBrowser(Workspace& workspace, AccessibilityProvider& accessibility)
    : m_workspace(workspace) {
    for (std::shared_ptr<RunningApplication>& application : workspace.runningApplications()) {
        if (application && isFinalCut(*application)) {
            m_app = std::move(application);
            break;
        }
    }
    if (!m_app) {
        throw RevealError::noFinalCut();
    }
    m_root = accessibility.applicationElement(m_app->processIdentifier());
    m_root->setMessagingTimeout(kMessagingTimeout);
}

// A null element or any status but Success yields nothing. Only CannotComplete (the application is
// not answering) marks the search incomplete and stopped; a missing attribute or a wrong status of
// another kind lets the walk go on.
std::optional<AccessibilityValue> FinalCutBrowser::attribute(const Element& element, std::string_view name,
                                                             Search* search) const {
    if (!element) {
        return std::nullopt;
    }
    AccessibilityReply reply = element->copyAttribute(name);
    if (reply.status == AccessibilityStatus::CannotComplete && search != nullptr) {
        // Each further call may wait out the messaging time-out again.
        search->complete = false;
        search->stopped = true;
    }
    if (reply.status != AccessibilityStatus::Success) {
        return std::nullopt;
    }
    return std::move(reply.value);
}

bool FinalCutBrowser::set(const Element& element, std::string_view name, const AccessibilityValue& value) const {
    return element && element->setAttribute(name, value) == AccessibilityStatus::Success;
}

// An absent or non-string value reads as the empty string, so a comparison with a role, title or
// name simply fails.
std::string FinalCutBrowser::string(const Element& element, std::string_view name, Search* search) const {
    const std::optional<AccessibilityValue> value = attribute(element, name, search);
    if (value && std::holds_alternative<std::string>(*value)) {
        return std::get<std::string>(*value);
    }
    return {};
}

// A null start walks from the application root. The visit count is shared by the whole walk, so
// kMaximumVisits limits the total number of elements, not those of one level.
FinalCutBrowser::Search FinalCutBrowser::elements(const Element& start, const Predicate& predicate,
                                                  const Bounds& bounds) const {
    Search search;
    int visits = 0;
    visit(start ? start : m_root, 0, predicate, bounds, visits, search);
    return search;
}

void FinalCutBrowser::visit(const Element& element, int depth, const Predicate& predicate, const Bounds& bounds,
                            int& visits, Search& search) const {
    ++visits;
    // Too deep only cuts this branch: the search becomes incomplete but not stopped, so siblings
    // are still visited.
    if (depth > kMaximumDepth) {
        search.complete = false;
        return;
    }
    // The count rises before this test, so the walk stops on the kMaximumVisits-th element, before
    // reading it.
    if (visits >= kMaximumVisits) {
        search.complete = false;
        search.stopped = true;
        return;
    }
    // Each call may take up to the messaging time-out; a slow Final Cut Pro
    // must not hold the reveal (and the user's reveal lock) past its limit.
    if (bounds.deadline && bounds.clock != nullptr && bounds.clock->now() >= *bounds.deadline) {
        search.complete = false;
        search.stopped = true;
        return;
    }
    // The predicate reads through the same Search, so an unanswered read inside it stops the walk
    // before the element can be recorded.
    const bool matches = predicate(element, search);
    if (search.stopped) {
        return;
    }
    if (matches) {
        search.found.push_back(element);
    }
    const std::string role = string(element, AccessibilityAttribute::Role, &search);
    // The menu bar's subtree is never entered, though the menu bar itself may already have
    // matched.
    if (search.stopped || role == AccessibilityRole::MenuBar) {
        return;
    }
    const std::optional<AccessibilityValue> children = attribute(element, AccessibilityAttribute::Children, &search);
    if (!children || !std::holds_alternative<std::vector<Element>>(*children)) {
        return;
    }
    for (const Element& child : std::get<std::vector<Element>>(*children)) {
        if (search.stopped) {
            return;
        }
        visit(child, depth + 1, predicate, bounds, visits, search);
    }
}

// Looks up at most five parents for a Row, never testing the element itself; a missing or null
// parent ends the walk. No Search is passed, so an unanswered read here just yields nothing.
std::optional<FinalCutBrowser::Element> FinalCutBrowser::parentRow(const Element& element) const {
    Element current = element;
    for (int step = 0; step < 5; ++step) {
        const std::optional<AccessibilityValue> parent = attribute(current, AccessibilityAttribute::Parent);
        if (!parent || !std::holds_alternative<Element>(*parent) || !std::get<Element>(*parent)) {
            return std::nullopt;
        }
        current = std::get<Element>(*parent);
        if (string(current, AccessibilityAttribute::Role) == AccessibilityRole::Row) {
            return current;
        }
    }
    return std::nullopt;
}

void FinalCutBrowser::failIncomplete(const Bounds& bounds) {
    if (bounds.isCancelled && bounds.isCancelled()) {
        throw CancellationError();
    }
    throw RevealError::unsupportedBrowser();
}

// Anything found is returned even from a walk cut short; only an empty, incomplete search throws,
// while an empty complete one returns an empty list.
std::vector<FinalCutBrowser::Element> FinalCutBrowser::foundOrFail(Search search, const Bounds& bounds) {
    if (search.found.empty() && !search.complete) {
        failIncomplete(bounds);
    }
    return std::move(search.found);
}

std::vector<FinalCutBrowser::Element> FinalCutBrowser::matchingClips(const std::string& title,
                                                                     const Bounds& bounds) const {
    return foundOrFail(elements(
                           nullptr,
                           [&](const Element& element, Search& reads) {
                               return string(element, AccessibilityAttribute::Role, &reads) ==
                                          AccessibilityRole::Group &&
                                      string(element, AccessibilityAttribute::Description, &reads) == title;
                           },
                           bounds),
                       bounds);
}

// The handle is looked for only inside the first matching clip; several clips with the same title
// are not told apart here.
std::optional<FinalCutBrowser::Element> FinalCutBrowser::handle(const std::string& description,
                                                                const std::string& title,
                                                                const Bounds& bounds) const {
    const std::vector<Element> clips = matchingClips(title, bounds);
    if (clips.empty()) {
        return std::nullopt;
    }
    const std::vector<Element> handles = foundOrFail(
        elements(
            clips.front(),
            [&](const Element& element, Search& reads) {
                return string(element, AccessibilityAttribute::Role, &reads) == AccessibilityRole::Handle &&
                       string(element, AccessibilityAttribute::Description, &reads) == description;
            },
            bounds),
        bounds);
    if (handles.empty()) {
        return std::nullopt;
    }
    return handles.front();
}

// Both a handle not found and a value the application refused end in rangeNotVerified.
void FinalCutBrowser::setHandle(const std::string& description, double value, const std::string& title,
                                const Bounds& bounds) const {
    const std::optional<Element> found = handle(description, title, bounds);
    if (!found || !set(*found, AccessibilityAttribute::Value, value)) {
        throw RevealError::rangeNotVerified();
    }
}

Task<void> FinalCutBrowser::pause() {
    co_await sleepFor(kPause);
}

// Checks both the task's own cancellation and the caller's test, so either one stops the reveal.
Task<void> FinalCutBrowser::checkCancelled(const Bounds& bounds) {
    co_await lumra::checkCancellation();
    if (bounds.isCancelled && bounds.isCancelled()) {
        throw CancellationError();
    }
}

// Opens the document in the existing, activated instance and waits on a blocking thread for the
// workspace's callback. Cancellation also ends the wait, with no error recorded, so the function
// then returns normally and the caller's next check throws.
Task<void> FinalCutBrowser::openImport(const std::filesystem::path& document) const {
    const std::optional<std::filesystem::path> location = m_app->bundleLocation();
    if (!location) {
        throw RevealError::noFinalCut();
    }
    auto outcome = std::make_shared<OpenOutcome>();
    const OpenConfiguration configuration{
        .documents = {document},
        .instance = OpenConfiguration::Instance::Existing,
        .activation = OpenConfiguration::Activation::Activate,
    };
    m_workspace.open(*location, configuration, [outcome](std::shared_ptr<RunningApplication>, std::exception_ptr error) {
        {
            std::lock_guard lock(outcome->mutex);
            outcome->error = std::move(error);
            outcome->done = true;
        }
        outcome->finished.notify_all();
    });
    co_await runBlocking([outcome](const CancellationToken& token) {
        // The notify takes the mutex, so it cannot slip between the waiter's predicate check and
        // its sleep.
        const CancellationToken::Registration wake = token.onCancel([outcome] {
            std::lock_guard lock(outcome->mutex);
            outcome->finished.notify_all();
        });
        std::unique_lock lock(outcome->mutex);
        outcome->finished.wait(lock, [&] { return outcome->done || token.isCancelled(); });
    });
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
}

Task<void> FinalCutBrowser::show(FinalCutRevealRequest::Selection selection, std::filesystem::path directory,
                                 CancellationTest isCancelled, Progress progress, std::optional<double> deadline) {
    const TaskContext context = co_await currentContext();
    // Outside a runtime the clock is null, and visit then ignores the deadline.
    const Bounds bounds{
        .isCancelled = std::move(isCancelled),
        .clock = context.runtime != nullptr ? &context.runtime->clock() : nullptr,
        .deadline = deadline,
    };
    const auto report = [&](FinalCutRevealStatus::State state) {
        if (progress) {
            progress(state);
        }
    };
    const std::string& title = selection.title;

    co_await checkCancelled(bounds);
    if (m_app->isTerminated()) {
        throw RevealError::noFinalCut();
    }
    m_app->activate();

    // Open the event, when it can be told apart; otherwise the browser shows
    // whatever it shows.
    const Search fields = elements(
        nullptr,
        [&](const Element& element, Search& reads) {
            return string(element, AccessibilityAttribute::Role, &reads) == AccessibilityRole::TextField &&
                   string(element, AccessibilityAttribute::Value, &reads) == FinalCutRevealRequest::kEventName;
        },
        bounds);
    // Only one text field, from a walk that was complete, is trusted as the event; whether
    // selecting its row worked is not checked.
    if (fields.complete && fields.found.size() == 1) {
        if (const std::optional<Element> row = parentRow(fields.found.front())) {
            set(*row, AccessibilityAttribute::Selected, true);
            co_await pause();
        }
    }

    // Importing happens only when no clip with the title exists yet; otherwise the existing clip
    // is revealed.
    if (matchingClips(title, bounds).empty()) {
        report(FinalCutRevealStatus::State::Importing);
        const std::filesystem::path document = directory / kImportDocumentName;
        AtomicFile::write(document, selection.xml);
        // Declared after the write, so the document is removed on every exit from this block,
        // including exceptions from openImport, the checks or the polling.
        const DocumentRemoval removal(document);
        co_await openImport(document);
        // Attempts that never see the clip just end the loop; the count check below then throws
        // unsupportedBrowser. A walk inside the loop that is cut short and finds nothing throws at
        // once.
        for (int attempt = 0; attempt < kImportAttempts; ++attempt) {
            co_await checkCancelled(bounds);
            if (m_app->isTerminated()) {
                throw RevealError::noFinalCut();
            }
            if (!matchingClips(title, bounds).empty()) {
                break;
            }
            co_await pause();
        }
    }

    report(FinalCutRevealStatus::State::Revealing);
    co_await checkCancelled(bounds);
    const std::vector<Element> clips = matchingClips(title, bounds);
    // Zero clips and several clips fail alike: the selection must name exactly one.
    if (clips.size() != 1) {
        throw RevealError::unsupportedBrowser();
    }
    const Element clip = clips.front();
    const std::optional<AccessibilityValue> parent = attribute(clip, AccessibilityAttribute::Parent);
    if (!parent || !std::holds_alternative<Element>(*parent) || !std::get<Element>(*parent)) {
        throw RevealError::unsupportedBrowser();
    }
    const Element container = std::get<Element>(*parent);
    if (string(container, AccessibilityAttribute::Role) != AccessibilityRole::Group) {
        throw RevealError::unsupportedBrowser();
    }
    // Selecting the clip and focusing its container must both be accepted before the handles are
    // moved.
    if (!set(container, AccessibilityAttribute::SelectedChildren, std::vector<Element>{clip}) ||
        !set(container, AccessibilityAttribute::Focused, true)) {
        throw RevealError::unsupportedBrowser();
    }
    co_await pause();

    co_await checkCancelled(bounds);
    // Focus is read back after the pause, since an accepted set does not prove the container kept
    // it.
    const std::optional<AccessibilityValue> focused = attribute(container, AccessibilityAttribute::Focused);
    if (!focused || !std::holds_alternative<bool>(*focused) || !std::get<bool>(*focused)) {
        throw RevealError::unsupportedBrowser();
    }
    // The start is parked at 0 first, so that neither handle is ever asked
    // to pass the other on its way.
    setHandle(kStartHandle, 0, title, bounds);
    // For example, from 5–6 to 1–3: the start goes to 0, the end from 6 to 3, then the start from
    // 0 to 1, so the end never drops below the start.
    setHandle(kEndHandle, selection.end, title, bounds);
    setHandle(kStartHandle, selection.start, title, bounds);
    co_await pause();

    const std::optional<AccessibilityValue> selected = attribute(container, AccessibilityAttribute::SelectedChildren);
    std::vector<Element> selectedClips;
    if (selected && std::holds_alternative<std::vector<Element>>(*selected)) {
        selectedClips = std::get<std::vector<Element>>(*selected);
    }
    // The reveal counts only when the container still selects exactly one clip and that clip has
    // the title.
    if (selectedClips.size() != 1 || string(selectedClips.front(), AccessibilityAttribute::Description) != title) {
        throw RevealError::rangeNotVerified();
    }
    // A thousandth of a frame, in the unit of frameDuration: with 0.04 per frame a handle must
    // read within 0.00004 of its target.
    const double tolerance = selection.frameDuration / 1000;
    const auto readBack = [&](const char* description) -> std::optional<double> {
        const std::optional<Element> found = handle(description, title, bounds);
        if (!found) {
            return std::nullopt;
        }
        const std::optional<AccessibilityValue> value = attribute(*found, AccessibilityAttribute::Value);
        if (!value || !std::holds_alternative<double>(*value)) {
            return std::nullopt;
        }
        return std::get<double>(*value);
    };
    const std::optional<double> start = readBack(kStartHandle);
    const std::optional<double> end = readBack(kEndHandle);
    // The negated comparisons also reject a NaN reading, which would pass a plain greater-or-equal
    // test.
    if (!start || !end || !(std::abs(*start - selection.start) < tolerance) ||
        !(std::abs(*end - selection.end) < tolerance)) {
        throw RevealError::rangeNotVerified();
    }
}

} // namespace lumra
