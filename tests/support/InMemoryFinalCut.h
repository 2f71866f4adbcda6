#pragma once

#include "accessibility/AccessibilityElement.h"
#include "accessibility/AccessibilityProvider.h"
#include "apps/OpenConfiguration.h"
#include "apps/RunningApplication.h"
#include "apps/Workspace.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumra {
class Clock;
}

namespace lumra::testing {

// Final Cut Pro as its accessibility elements show it, in memory, with the
// workspace that lists it and opens documents with it:
//
//   application (AXApplication)
//     menu bar (AXMenuBar) → its items
//     window (AXWindow) → [extraDepth groups] →
//       sidebar (AXOutline) → one row per event: AXRow → AXCell → AXTextField (value: the event's name)
//       [filler elements] [a hung element]
//       browser (AXGroup: takes AXSelectedChildren and AXFocused) → clips
//       second library (AXGroup, same) → clips
//       [filler elements after the libraries]
//   clip: AXGroup, AXDescription = its name → AXHandle "range selection start" and "range selection end"
//
// The Shape switches give the other layouts that an update of Final Cut Pro
// may bring: elements renamed, missing, reordered or wrapped in more groups.
//
// Handles hold seconds from the media's start and never pass each other: a
// start written past the end stops at the end, and the other way round.
// Opening a document adds the clip named in it to the browser after a few
// polls (reads of the application's children, which every search starts
// with). Switches inject the faults a real Final Cut Pro can show. Used on
// the test's main thread only.
class InMemoryFinalCut : public AccessibilityProvider, public Workspace {
public:
    enum class Library {
        First,
        Second,
    };

    // The layout of the browser; the default is the one drawn above.
    struct Shape {
        // Role of clips, and of the libraries that hold them.
        std::string clipRole = "AXGroup";
        std::string libraryRole = "AXGroup";
        std::string startHandle = "range selection start";
        std::string endHandle = "range selection end";
        bool hasEndHandle = true;
        bool hasSidebar = true;
        // The end handle listed before the start handle.
        bool endHandleFirst = false;
        // The libraries before the sidebar, and the second before the first.
        bool librariesFirst = false;
        bool secondLibraryFirst = false;
        // Each clip inside a group of its own (which takes no selection), or
        // both libraries inside one more group.
        bool clipsWrapped = false;
        bool librariesWrapped = false;
    };

    struct Switches {
        // Polls after an import until its clip shows in the browser.
        int importPolls = 3;
        bool importShowsClip = true;
        // Writes of these attributes report failure.
        std::set<std::string, std::less<>> refusedWrites;
        // Added to every handle position written: a handle that lands off.
        double handleOffset = 0;
        // Groups around the sidebar and the libraries; 23 puts clips at depth
        // 26, below the searches' limit.
        int extraDepth = 0;
        // Plain elements before the libraries in pre-order, and after them.
        int fillerElements = 0;
        int fillerElementsAfter = 0;
        // An element before the libraries whose every call waits out the
        // messaging time-out and reports CannotComplete.
        bool hungElement = false;
        // Final Cut Pro quits after this many polls once an import was asked.
        std::optional<int> quitAfterImportPolls;
        // The workspace reports a failure to open the import document.
        bool openFails = false;
        // Every accessibility call takes this long on the clock.
        double callDelay = 0;
        bool hasBundleLocation = true;
        std::string bundleIdentifier = "com.apple.FinalCut";
        // Set before the first clip is added.
        Shape shape;
    };

    struct OpenedDocument {
        std::filesystem::path path;
        std::string content;
        OpenConfiguration configuration;
    };

    static constexpr pid_t kProcessIdentifier = 4242;
    static constexpr const char* kBundleLocation = "/Applications/Final Cut Pro.app";
    static constexpr double kDefaultMessagingTimeout = 6.0;

    // Waits (a hung element, slow calls) pass on `clock` when one is given.
    explicit InMemoryFinalCut(Clock* clock = nullptr);
    ~InMemoryFinalCut() override;

    // Set before the first accessibility call.
    Switches switches;

    void addEvent(const std::string& name);
    // A clip whose handles start at `start` and `end` within media of
    // `duration` seconds.
    void addClip(const std::string& title, Library library = Library::First, double start = 0, double end = 10,
                 double duration = 3600);
    void addMenuBarItem(const std::string& description);
    void quit();

    // Observations.
    bool isTerminated() const { return m_terminated; }
    int activations() const { return m_activations; }
    int polls() const { return m_polls; }
    const std::vector<OpenedDocument>& openedDocuments() const { return m_opened; }
    // The names of the event rows selected through the accessibility layer.
    std::vector<std::string> selectedEventRows() const;
    // The start and end handles of the first clip with this title; a missing
    // handle reads 0.
    std::optional<std::pair<double, double>> handles(const std::string& title) const;
    // Every write to a handle, in order: (description, value asked).
    const std::vector<std::pair<std::string, double>>& handleWrites() const { return m_handleWrites; }
    std::vector<std::string> selectedClipTitles(Library library = Library::First) const;
    bool isFocused(Library library = Library::First) const;
    int clipCount(const std::string& title) const;
    double messagingTimeout() const { return m_messagingTimeout; }

    std::shared_ptr<AccessibilityElement> applicationElement(pid_t processIdentifier) override;
    std::vector<std::shared_ptr<RunningApplication>> runningApplications() override;
    void open(const std::filesystem::path& bundlePath, const OpenConfiguration& configuration,
              OpenCompletion completion) override;

    class Node;

private:
    class Application;
    friend class Node;
    friend class Application;

    void build();
    void poll();
    void elapse(double seconds);
    std::shared_ptr<Node> library(Library library) const;
    // Every clip of the title in the libraries, wrapped or not, in order.
    std::vector<std::shared_ptr<Node>> clips(const std::string& title) const;

    Clock* m_clock;
    std::shared_ptr<Node> m_root;
    std::shared_ptr<Node> m_menuBar;
    std::shared_ptr<Node> m_window;
    std::shared_ptr<Node> m_sidebar;
    std::shared_ptr<Node> m_browser;
    std::shared_ptr<Node> m_secondLibrary;
    std::shared_ptr<Application> m_application;
    bool m_built = false;
    bool m_terminated = false;
    int m_activations = 0;
    int m_polls = 0;
    std::optional<int> m_pollsSinceImport;
    std::optional<std::string> m_pendingClip;
    double m_messagingTimeout = 0;
    std::vector<OpenedDocument> m_opened;
    std::vector<std::pair<std::string, double>> m_handleWrites;
};

} // namespace lumra::testing
