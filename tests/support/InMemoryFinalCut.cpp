/*
 * An in-memory editing application that tests drive through accessibility elements, the
 * running-application list and the opener. build() links a tree of Node elements once, on the
 * first applicationElement() call. The add methods put events, clips and menu items into that
 * tree, and the query methods read back what the code under test selected, focused or moved. Each
 * element call first elapses the call delay on the clock. A read of the root's children counts as
 * a poll, and after open() takes an import document, later polls can show its clip or end the
 * application, as the switches say.
 */
#include "InMemoryFinalCut.h"

#include "accessibility/AccessibilityAttribute.h"
#include "apps/ApplicationLaunchError.h"
#include "tasks/Clock.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <system_error>

namespace lumra::testing {

namespace {

using ElementList = std::vector<std::shared_ptr<AccessibilityElement>>;

// Replaces the five named XML entities and numeric references with their characters, and drops any
// other entity between '&' and ';'. For example, "a&amp;b&#x41;" gives "a&bA".
std::string unescaped(std::string_view text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            result += text[i];
            continue;
        }
        const size_t end = text.find(';', i);
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp") {
            result += '&';
        } else if (entity == "lt") {
            result += '<';
        } else if (entity == "gt") {
            result += '>';
        } else if (entity == "quot") {
            result += '"';
        } else if (entity == "apos") {
            result += '\'';
        } else if (entity.starts_with("#")) {
            const bool hex = entity.starts_with("#x");
            // "#x" reads hexadecimal digits after two characters and "#" reads decimal digits
            // after one, so "#38" and "#x26" both give 38; only the low byte is kept.
            const unsigned long code = std::stoul(std::string(entity.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10);
            result += static_cast<char>(code); // the imports here only escape ASCII
        }
        // Moves to the ';', so the loop's increment resumes right after the entity.
        i = end;
    }
    return result;
}

// The name of the clip in the event of an import document, as Final Cut Pro
// would call the clip it imports.
std::optional<std::string> importedClipName(const std::string& document) {
    // Only the first asset-clip tag after the event named Lumra Search counts; without that event,
    // or without a clip after it, there is no name.
    const size_t event = document.find("<event name=\"Lumra Search\"");
    const size_t clip = document.find("<asset-clip ", event == std::string::npos ? 0 : event);
    if (event == std::string::npos || clip == std::string::npos) {
        return std::nullopt;
    }
    const size_t tagEnd = document.find('>', clip);
    const size_t name = document.find(" name=\"", clip);
    // A name attribute found past the tag's '>' belongs to a later element, not to this clip.
    if (name == std::string::npos || name > tagEnd) {
        return std::nullopt;
    }
    // 7 is the length of ` name="`, so the value starts just after the opening quote.
    const size_t valueStart = name + 7;
    const size_t valueEnd = document.find('"', valueStart);
    return unescaped(std::string_view(document).substr(valueStart, valueEnd - valueStart));
}

} // namespace

// One element of the tree. It answers reads and writes from its own fields, and its Kind decides
// which of the selection, focus and handle attributes it supports.
class InMemoryFinalCut::Node : public AccessibilityElement, public std::enable_shared_from_this<Node> {
public:
    enum class Kind {
        Plain,
        Row,
        Library,
        Clip,
        StartHandle,
        EndHandle,
    };

    Node(InMemoryFinalCut& app, std::string role, Kind kind = Kind::Plain)
        : role(std::move(role)), kind(kind), m_app(app) {}

    // weak_from_this needs this node to be owned by a shared_ptr already, which holds for every
    // node here because each is made by make_shared.
    void append(const std::shared_ptr<Node>& child) {
        child->parent = weak_from_this();
        children.push_back(child);
    }

    // Every read first goes through beforeCall, so a hung node or a terminated app answers with
    // its failure before any attribute is looked at.
    AccessibilityReply copyAttribute(std::string_view name) override {
        if (const std::optional<AccessibilityStatus> failure = beforeCall()) {
            return {*failure, {}};
        }
        // Only a Children read on the root advances the polls. If that poll ends the application,
        // the same read already fails as invalid.
        if (name == AccessibilityAttribute::Children && this == m_app.m_root.get()) {
            m_app.poll();
            if (m_app.m_terminated) {
                return {AccessibilityStatus::InvalidElement, {}};
            }
        }
        if (name == AccessibilityAttribute::Role) {
            return success(role);
        }
        // Builds a new list from the children as they are now, so nodes appended later are not in
        // a list returned earlier.
        if (name == AccessibilityAttribute::Children) {
            return success(ElementList(children.begin(), children.end()));
        }
        if (name == AccessibilityAttribute::Parent) {
            if (const std::shared_ptr<Node> owner = parent.lock()) {
                return success(std::shared_ptr<AccessibilityElement>(owner));
            }
            return {AccessibilityStatus::NoValue, {}};
        }
        // Description and Value are supported only where the node has one. Otherwise they fall
        // through to AttributeUnsupported, like any unknown attribute or one that the node's kind
        // lacks.
        if (name == AccessibilityAttribute::Description && description) {
            return success(*description);
        }
        if (name == AccessibilityAttribute::Value && value) {
            return success(*value);
        }
        if (name == AccessibilityAttribute::Selected && kind == Kind::Row) {
            return success(selected);
        }
        if (name == AccessibilityAttribute::SelectedChildren && kind == Kind::Library) {
            return success(selection);
        }
        if (name == AccessibilityAttribute::Focused && kind == Kind::Library) {
            return success(focused);
        }
        return {AccessibilityStatus::AttributeUnsupported, {}};
    }

    AccessibilityStatus setAttribute(std::string_view name, const AccessibilityValue& newValue) override {
        if (const std::optional<AccessibilityStatus> failure = beforeCall()) {
            return *failure;
        }
        // A name in refusedWrites makes every write of it fail, on any node, before the kind or
        // the value's type is checked.
        if (m_app.switches.refusedWrites.contains(name)) {
            return AccessibilityStatus::Failure;
        }
        if (name == AccessibilityAttribute::Selected && kind == Kind::Row && std::holds_alternative<bool>(newValue)) {
            selected = std::get<bool>(newValue);
            return AccessibilityStatus::Success;
        }
        // The whole new selection is checked before any of it is taken. One element that is not a
        // direct child rejects it all and leaves the old selection. A wrapped clip is a grandchild
        // of its library, so selecting it here fails.
        if (name == AccessibilityAttribute::SelectedChildren && kind == Kind::Library &&
            std::holds_alternative<ElementList>(newValue)) {
            const ElementList& chosen = std::get<ElementList>(newValue);
            for (const auto& element : chosen) {
                const bool isChild = std::any_of(children.begin(), children.end(),
                                                 [&](const auto& child) { return child.get() == element.get(); });
                if (!isChild) {
                    return AccessibilityStatus::IllegalArgument;
                }
            }
            selection = chosen;
            return AccessibilityStatus::Success;
        }
        if (name == AccessibilityAttribute::Focused && kind == Kind::Library && std::holds_alternative<bool>(newValue)) {
            focused = std::get<bool>(newValue);
            return AccessibilityStatus::Success;
        }
        // The write is recorded as asked, under the handle's description, then shifted by
        // handleOffset and clamped; the recorded value and the stored one can therefore differ.
        if (name == AccessibilityAttribute::Value && (kind == Kind::StartHandle || kind == Kind::EndHandle) &&
            std::holds_alternative<double>(newValue)) {
            m_app.m_handleWrites.emplace_back(*description, std::get<double>(newValue));
            moveHandle(std::get<double>(newValue) + m_app.switches.handleOffset);
            return AccessibilityStatus::Success;
        }
        // Anything else, including a known name with the wrong value type or on the wrong kind of
        // node, is IllegalArgument.
        return AccessibilityStatus::IllegalArgument;
    }

    // !(seconds >= 0) also rejects NaN. On the root, the timeout becomes the app-wide one; on any
    // other node it is that node's own and takes precedence in beforeCall.
    AccessibilityStatus setMessagingTimeout(double seconds) override {
        if (!(seconds >= 0)) {
            return AccessibilityStatus::IllegalArgument;
        }
        if (this == m_app.m_root.get()) {
            m_app.m_messagingTimeout = seconds;
        } else {
            m_timeout = seconds;
        }
        return AccessibilityStatus::Success;
    }

    // A handle without a value reads as 0.
    double handleValue() const { return value ? std::get<double>(*value) : 0.0; }

    // The first direct child of that kind, or null when there is none.
    std::shared_ptr<Node> child(Kind wanted) const {
        for (const auto& candidate : children) {
            if (candidate->kind == wanted) {
                return candidate;
            }
        }
        return nullptr;
    }

    std::string role;
    Kind kind;
    std::optional<std::string> description;
    std::optional<AccessibilityValue> value;
    std::vector<std::shared_ptr<Node>> children;
    std::weak_ptr<Node> parent;
    bool hung = false;
    bool selected = false;
    bool focused = false;
    ElementList selection;
    double mediaDuration = 0;

private:
    // Each call costs callDelay on the clock. A hung node then also waits out a messaging timeout,
    // first its own, then the app's, then kDefaultMessagingTimeout, and fails with CannotComplete.
    // The hang is checked before termination, so a hung node reports CannotComplete even after
    // quit().
    std::optional<AccessibilityStatus> beforeCall() {
        m_app.elapse(m_app.switches.callDelay);
        if (hung) {
            const double timeout = m_timeout > 0 ? m_timeout
                                   : m_app.m_messagingTimeout > 0 ? m_app.m_messagingTimeout
                                                                  : kDefaultMessagingTimeout;
            m_app.elapse(timeout);
            return AccessibilityStatus::CannotComplete;
        }
        if (m_app.m_terminated) {
            return AccessibilityStatus::InvalidElement;
        }
        return std::nullopt;
    }

    AccessibilityReply success(AccessibilityValue answer) { return {AccessibilityStatus::Success, std::move(answer)}; }

    // Clamps a start handle to the range from 0 to the end handle, and an end handle to the range
    // from the start handle to the media duration. With duration 10 and start 2, writing 12 to the
    // end handle stores 10, and writing -1 stores 2.
    void moveHandle(double position) {
        const std::shared_ptr<Node> clip = parent.lock();
        double lowest = 0;
        double highest = clip->mediaDuration;
        if (kind == Kind::StartHandle) {
            if (const std::shared_ptr<Node> end = clip->child(Kind::EndHandle)) {
                highest = std::min(highest, end->handleValue());
            }
        } else if (const std::shared_ptr<Node> start = clip->child(Kind::StartHandle)) {
            lowest = std::max(lowest, start->handleValue());
        }
        value = std::clamp(position, lowest, highest);
    }

    InMemoryFinalCut& m_app;
    // 0 means unset, so the app-wide timeout applies.
    double m_timeout = 0;
};

// Reads the app's switches and termination on each call, so a quit() or a switch change shows at
// once.
class InMemoryFinalCut::Application : public RunningApplication {
public:
    explicit Application(InMemoryFinalCut& app) : m_app(app) {}
    pid_t processIdentifier() const override { return kProcessIdentifier; }
    std::string bundleIdentifier() const override { return m_app.switches.bundleIdentifier; }
    std::optional<std::filesystem::path> bundleLocation() const override {
        if (!m_app.switches.hasBundleLocation) {
            return std::nullopt;
        }
        return std::filesystem::path(kBundleLocation);
    }
    bool isTerminated() const override { return m_app.m_terminated; }
    // Counts every activation, even after termination, but succeeds only while the app runs.
    bool activate() override {
        ++m_app.m_activations;
        return !m_app.m_terminated;
    }

private:
    InMemoryFinalCut& m_app;
};

namespace {

// Another application that runs beside Final Cut Pro.
class OtherApplication : public RunningApplication {
public:
    // Fixed answers. runningApplications() lists it before the app, and it never ends.
    pid_t processIdentifier() const override { return 17; }
    std::string bundleIdentifier() const override { return "com.example.Notes"; }
    std::optional<std::filesystem::path> bundleLocation() const override { return "/Applications/Notes.app"; }
    bool isTerminated() const override { return false; }
    bool activate() override { return true; }
};

} // namespace

// Makes the fixed nodes but links none of them; build() puts them into the tree. The clock may be
// null, and then elapse() waits for nothing.
InMemoryFinalCut::InMemoryFinalCut(Clock* clock)
    : m_clock(clock),
      m_root(std::make_shared<Node>(*this, "AXApplication")),
      m_menuBar(std::make_shared<Node>(*this, "AXMenuBar")),
      m_window(std::make_shared<Node>(*this, "AXWindow")),
      m_sidebar(std::make_shared<Node>(*this, "AXOutline")),
      m_browser(std::make_shared<Node>(*this, "AXGroup", Node::Kind::Library)),
      m_secondLibrary(std::make_shared<Node>(*this, "AXGroup", Node::Kind::Library)),
      m_application(std::make_shared<Application>(*this)) {}

InMemoryFinalCut::~InMemoryFinalCut() = default;

// Runs only once. The shape, depth, filler and hung-element switches must be set before the first
// applicationElement() call, because later changes do not rebuild the tree.
void InMemoryFinalCut::build() {
    if (m_built) {
        return;
    }
    m_built = true;
    const Shape& shape = switches.shape;
    m_root->append(m_menuBar);
    m_root->append(m_window);
    std::shared_ptr<Node> holder = m_window;
    // extraDepth groups nest one inside the next, and everything below goes into the innermost
    // one.
    for (int level = 0; level < switches.extraDepth; ++level) {
        auto wrapper = std::make_shared<Node>(*this, "AXGroup");
        holder->append(wrapper);
        holder = wrapper;
    }
    // Puts both libraries under one holder, in the order secondLibraryFirst gives, inside a group
    // of their own when librariesWrapped is set. librariesFirst decides whether they come before
    // or after the sidebar, fillers and hung element.
    const auto appendLibraries = [&] {
        std::shared_ptr<Node> librariesHolder = holder;
        if (shape.librariesWrapped) {
            librariesHolder = std::make_shared<Node>(*this, "AXGroup");
            holder->append(librariesHolder);
        }
        m_browser->role = shape.libraryRole;
        m_secondLibrary->role = shape.libraryRole;
        if (shape.secondLibraryFirst) {
            librariesHolder->append(m_secondLibrary);
            librariesHolder->append(m_browser);
        } else {
            librariesHolder->append(m_browser);
            librariesHolder->append(m_secondLibrary);
        }
    };
    if (shape.librariesFirst) {
        appendLibraries();
    }
    if (shape.hasSidebar) {
        holder->append(m_sidebar);
    }
    for (int index = 0; index < switches.fillerElements; ++index) {
        holder->append(std::make_shared<Node>(*this, "AXStaticText"));
    }
    // Unless librariesFirst is set, the hung element sits before the libraries, so a walk in child
    // order reaches it first.
    if (switches.hungElement) {
        auto hung = std::make_shared<Node>(*this, "AXGroup");
        hung->hung = true;
        holder->append(hung);
    }
    if (!shape.librariesFirst) {
        appendLibraries();
    }
    for (int index = 0; index < switches.fillerElementsAfter; ++index) {
        holder->append(std::make_shared<Node>(*this, "AXStaticText"));
    }
}

// A row holds a cell, which holds a text field whose Value is the name; selectedEventRows() reads
// the name back along that path. Rows go into the sidebar even when hasSidebar leaves it out of
// the tree.
void InMemoryFinalCut::addEvent(const std::string& name) {
    auto row = std::make_shared<Node>(*this, "AXRow", Node::Kind::Row);
    auto cell = std::make_shared<Node>(*this, "AXCell");
    auto field = std::make_shared<Node>(*this, "AXTextField");
    field->value = name;
    cell->append(field);
    row->append(cell);
    m_sidebar->append(row);
}

// start, end and duration are stored as given and not clamped; only later handle writes are
// clamped. Without hasEndHandle the clip has a start handle alone, and handles() reports its end
// as 0.
void InMemoryFinalCut::addClip(const std::string& title, Library where, double start, double end, double duration) {
    const Shape& shape = switches.shape;
    auto clip = std::make_shared<Node>(*this, shape.clipRole, Node::Kind::Clip);
    clip->description = title;
    clip->mediaDuration = duration;
    auto startHandle = std::make_shared<Node>(*this, "AXHandle", Node::Kind::StartHandle);
    startHandle->description = shape.startHandle;
    startHandle->value = start;
    std::shared_ptr<Node> endHandle;
    if (shape.hasEndHandle) {
        endHandle = std::make_shared<Node>(*this, "AXHandle", Node::Kind::EndHandle);
        endHandle->description = shape.endHandle;
        endHandle->value = end;
    }
    if (endHandle && shape.endHandleFirst) {
        clip->append(endHandle);
    }
    clip->append(startHandle);
    if (endHandle && !shape.endHandleFirst) {
        clip->append(endHandle);
    }
    // With clipsWrapped, the library's direct children are groups, and clips() looks one level
    // into them.
    if (shape.clipsWrapped) {
        auto wrapper = std::make_shared<Node>(*this, "AXGroup");
        wrapper->append(clip);
        library(where)->append(wrapper);
    } else {
        library(where)->append(clip);
    }
}

void InMemoryFinalCut::addMenuBarItem(const std::string& description) {
    auto item = std::make_shared<Node>(*this, "AXGroup");
    item->description = description;
    m_menuBar->append(item);
}

// Only marks the app as terminated. Element calls then fail as invalid, except on a hung node, and
// runningApplications() leaves the app out.
void InMemoryFinalCut::quit() {
    m_terminated = true;
}

std::shared_ptr<InMemoryFinalCut::Node> InMemoryFinalCut::library(Library which) const {
    return which == Library::First ? m_browser : m_secondLibrary;
}

// Every poll is counted, but only polls after a successful open() count toward the import. When
// quitAfterImportPolls is reached the app ends, and when importPolls is reached the pending clip
// is added. With importPolls 2, the clip appears during the second root Children read after
// open().
void InMemoryFinalCut::poll() {
    ++m_polls;
    if (!m_pollsSinceImport) {
        return;
    }
    ++*m_pollsSinceImport;
    if (switches.quitAfterImportPolls && *m_pollsSinceImport >= *switches.quitAfterImportPolls) {
        m_terminated = true;
    }
    // The clip is added only once, because it is cleared afterwards. It stays unset when the
    // document named no clip.
    if (m_pendingClip && switches.importShowsClip && *m_pollsSinceImport >= switches.importPolls) {
        // Adds the clip with addClip's default handles and duration.
        addClip(*m_pendingClip);
        m_pendingClip.reset();
    }
}

// Blocks the calling thread until the clock runs a callback scheduled that many seconds past its
// now(). It returns at once when there is no clock, or when the amount is zero, negative or NaN.
void InMemoryFinalCut::elapse(double seconds) {
    if (m_clock == nullptr || !(seconds > 0)) {
        return;
    }
    std::promise<void> passed;
    m_clock->schedule(m_clock->now() + seconds, CancellationToken(), [&passed] { passed.set_value(); });
    passed.get_future().wait();
}

// Follows row, cell and text field for each selected row, in sidebar order.
std::vector<std::string> InMemoryFinalCut::selectedEventRows() const {
    std::vector<std::string> names;
    for (const auto& row : m_sidebar->children) {
        if (row->selected) {
            names.push_back(std::get<std::string>(*row->children.front()->children.front()->value));
        }
    }
    return names;
}

// Searches the first library, then the second, one level into wrappers. Every clip with the title
// is returned, so clipCount() counts duplicates.
std::vector<std::shared_ptr<InMemoryFinalCut::Node>> InMemoryFinalCut::clips(const std::string& title) const {
    std::vector<std::shared_ptr<Node>> found;
    for (const auto& where : {m_browser, m_secondLibrary}) {
        for (const auto& child : where->children) {
            const std::shared_ptr<Node> clip = child->kind == Node::Kind::Clip ? child : child->child(Node::Kind::Clip);
            if (clip && clip->description == title) {
                found.push_back(clip);
            }
        }
    }
    return found;
}

// Reads only the first clip found with that title; a missing handle reads as 0.
std::optional<std::pair<double, double>> InMemoryFinalCut::handles(const std::string& title) const {
    const std::vector<std::shared_ptr<Node>> found = clips(title);
    if (found.empty()) {
        return std::nullopt;
    }
    const auto value = [&](Node::Kind kind) {
        const std::shared_ptr<Node> handle = found.front()->child(kind);
        return handle ? handle->handleValue() : 0.0;
    };
    return std::pair{value(Node::Kind::StartHandle), value(Node::Kind::EndHandle)};
}

// An accepted selection holds only this library's children, which are all Nodes. One without a
// description gives an empty title.
std::vector<std::string> InMemoryFinalCut::selectedClipTitles(Library which) const {
    std::vector<std::string> titles;
    for (const auto& element : library(which)->selection) {
        titles.push_back(static_cast<Node&>(*element).description.value_or(""));
    }
    return titles;
}

bool InMemoryFinalCut::isFocused(Library which) const {
    return library(which)->focused;
}

int InMemoryFinalCut::clipCount(const std::string& title) const {
    return static_cast<int>(clips(title).size());
}

// Builds the tree on first use and returns the root for whatever pid is asked.
std::shared_ptr<AccessibilityElement> InMemoryFinalCut::applicationElement(pid_t) {
    build();
    return m_root;
}

// The other application always comes first; this app is listed only until it is terminated.
std::vector<std::shared_ptr<RunningApplication>> InMemoryFinalCut::runningApplications() {
    std::vector<std::shared_ptr<RunningApplication>> applications{std::make_shared<OtherApplication>()};
    if (!m_terminated) {
        applications.push_back(m_application);
    }
    return applications;
}

// Records each call, with the first document's bytes, before deciding whether it succeeds, so
// failed opens are recorded too. It fails through the completion when openFails is set or the
// bundle path is not kBundleLocation.
void InMemoryFinalCut::open(const std::filesystem::path& bundlePath, const OpenConfiguration& configuration,
                            OpenCompletion completion) {
    OpenedDocument opened{.path = {}, .content = {}, .configuration = configuration};
    if (!configuration.documents.empty()) {
        opened.path = configuration.documents.front();
        // A path that cannot be read leaves the content empty, and then no clip name is found.
        std::ifstream file(opened.path, std::ios::binary);
        opened.content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    m_opened.push_back(opened);
    // The completion runs on the calling thread, before open() returns.
    if (switches.openFails || bundlePath != kBundleLocation) {
        completion(nullptr, std::make_exception_ptr(ApplicationLaunchError(
                                std::make_error_code(std::errc::io_error), "Final Cut Pro")));
        return;
    }
    // A second successful open restarts the poll count and replaces any clip not yet shown.
    m_pollsSinceImport = 0;
    m_pendingClip = importedClipName(opened.content);
    completion(m_application, nullptr);
}

} // namespace lumra::testing
