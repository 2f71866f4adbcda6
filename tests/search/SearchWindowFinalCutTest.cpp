#include "InMemoryFinalCut.h"
#include "RecordingLogger.h"
#include "ScriptedAccessibilityTrust.h"
#include "SearchWindowFixture.h"

#include "apps/SystemWorkspace.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/RangeDragView.h"
#include "reveal/FinalCutRevealBridge.h"
#include "reveal/RevealError.h"
#include "reveal/RevealFolder.h"
#include "viewer/FinalCutViewer.h"
#include "HangBound.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

// Failures show the texts, not their UTF-16 units.
static void PrintTo(const QString& text, std::ostream* stream) {
    *stream << '"' << text.toStdString() << '"';
}

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kContainerBundle = LUMRA_CONTAINER_BUNDLE;

const QString kOpening = QStringLiteral("Opening your range in Final Cut…");
const QString kPermission = QStringLiteral("Allow Lumra Final Cut Viewer in Accessibility settings to continue.");
const QString kImporting =
    QStringLiteral("Choose a library in Final Cut if asked. Your range will open in its browser.");
const QString kSelected = QStringLiteral("Range selected in Final Cut. Your timeline is unchanged.");

// The viewer of the container's bundle, run inside this process when the
// bridge opens it, so that it drives the in-memory Final Cut Pro browser: a
// real program cannot reach a browser that lives in the test's memory.
class InProcessViewerWorkspace : public Workspace {
public:
    InProcessViewerWorkspace(TaskRuntime& runtime, InMemoryFinalCut& finalCut, AccessibilityTrust& trust,
                             fs::path revealParent, fs::path caches)
        : m_runtime(runtime), m_finalCut(finalCut), m_trust(trust), m_revealParent(std::move(revealParent)),
          m_caches(std::move(caches)) {}

    std::vector<std::shared_ptr<RunningApplication>> runningApplications() override { return {}; }

    void open(const fs::path& bundlePath, const OpenConfiguration& configuration, OpenCompletion completion) override {
        opened.push_back(bundlePath);
        // Only the real viewer of the built container is run.
        EXPECT_EQ(bundlePath, kContainerBundle / FinalCutRevealBridge::kViewerPath);
        EXPECT_TRUE(fs::is_regular_file(bundlePath / "Contents/MacOS/LumraFinalCutViewer"));
        viewer.emplace(FinalCutViewer::Environment{
            .bundleIdentifier = "com.lumra.FinalCut.Viewer",
            .runtime = m_runtime,
            .workspace = m_finalCut,
            .accessibility = m_finalCut,
            .trust = m_trust,
            .log = log,
            .revealParent = m_revealParent,
            .cachesFolder = m_caches,
            .currentFolder = m_caches,
        });
        auto process = std::make_shared<Process>();
        viewer->onTerminate = [process] { process->terminated = true; };
        viewer->applicationDidFinishLaunching({});
        viewer->open(configuration.documents);
        completion(process, nullptr);
    }

    std::vector<fs::path> opened;
    std::optional<FinalCutViewer> viewer;
    RecordingLogger log;

private:
    class Process : public RunningApplication {
    public:
        pid_t processIdentifier() const override { return 4343; }
        std::string bundleIdentifier() const override { return "com.lumra.FinalCut.Viewer"; }
        std::optional<fs::path> bundleLocation() const override { return std::nullopt; }
        bool isTerminated() const override { return terminated; }
        bool activate() override { return !terminated; }
        bool terminated = false;
    };

    TaskRuntime& m_runtime;
    InMemoryFinalCut& m_finalCut;
    AccessibilityTrust& m_trust;
    fs::path m_revealParent;
    fs::path m_caches;
};

// "Show in Final Cut" from the window, through the reveal bridge, to the
// viewer that the container application carries.
class SearchWindowFinalCutTest : public SearchWindowFixture {
protected:
    void SetUp() override {
        addClipVideo("h264-1", "the tide comes in", 1.0, 2.0, 3.0);
        useFakePlayers();
        environment->accountHome = [this] { return scratch / "home"; };
        fs::create_directory(runtimeFolder);
        ::chmod(runtimeFolder.c_str(), 0700);
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    // The viewer program finds its reveal folder and lock through these.
    void setVariable(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    ClipPreviewView* preview() { return child<ClipPreviewView>("playerView"); }
    QString statusText() { return child<QLabel>("status")->text(); }

    // Searches for `words` and selects the first result.
    void selectFirstResult(const QString& words) {
        child<QLineEdit>("query")->setText(words);
        window->search();
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
        QTableView* table = child<QTableView>("table");
        table->selectionModel()->select(table->model()->index(0, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    void selectTheTide() {
        selectFirstResult(QStringLiteral("tide"));
        ASSERT_TRUE(pumpUntil([&] { return preview()->canShowInFinalCut(); }));
    }

    // The bridge opens the container's viewer through `viewers`.
    void revealThrough(InProcessViewerWorkspace& viewers) {
        environment->revealHost = [this, &viewers] {
            return FinalCutRevealBridge::Host{
                .bundle = kContainerBundle, .workspace = viewers, .revealParent = runtimeFolder};
        };
    }

    // Presses the preview's Final Cut button and collects every status text
    // the window shows until the reveal ends.
    std::vector<QString> showInFinalCut() {
        std::vector<QString> texts;
        const auto look = [&] {
            if (texts.empty() || texts.back() != statusText()) {
                texts.push_back(statusText());
            }
        };
        preview()->onShowInFinalCut();
        EXPECT_TRUE(preview()->isShowingInFinalCut());
        look();
        EXPECT_TRUE(pumpUntil([&] {
            look();
            return !window->isRunning(Slot::FinalCutWork);
        }));
        look();
        EXPECT_FALSE(preview()->isShowingInFinalCut());
        EXPECT_FALSE(window->holds(Slot::FinalCutWork));
        return texts;
    }

    const fs::path runtimeFolder = scratch / "run";

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(SearchWindowFinalCutTest, TheContainersViewerProgramSaysWhenFinalCutIsNotOpen) {
    // The real program, started from the container's Helpers folder: no
    // Final Cut Pro runs on this machine, and it says so.
    setVariable("XDG_RUNTIME_DIR", runtimeFolder.string());
    setVariable("XDG_CACHE_HOME", (scratch / "cache").string());
    setVariable("XDG_CONFIG_HOME", (scratch / "config").string());
    SystemWorkspace system;
    environment->revealHost = [&] {
        return FinalCutRevealBridge::Host{
            .bundle = kContainerBundle, .workspace = system, .revealParent = RevealFolder::defaultParent()};
    };
    showConnected();
    selectTheTide();

    const std::vector<QString> texts = showInFinalCut();
    EXPECT_EQ(texts, (std::vector<QString>{kOpening, QString::fromStdString(RevealError::noFinalCut().errorDescription())}));
    // The bridge removed its request and the viewer its work.
    EXPECT_TRUE(fs::is_empty(runtimeFolder / RevealFolder::kName));
}

TEST_F(SearchWindowFinalCutTest, TheViewerSelectsTheRangeAndEveryStepIsShown) {
    InMemoryFinalCut finalCut;
    finalCut.addEvent("Lumra Search");
    // Long enough between the import and its clip for the window to see it.
    finalCut.switches.importPolls = 12;
    // Granted while the viewer waits, as a user allowing it in the settings.
    ScriptedAccessibilityTrust trust(6);
    InProcessViewerWorkspace viewerWorkspace(runtime, finalCut, trust, runtimeFolder, scratch / "cache");
    revealThrough(viewerWorkspace);
    showConnected();
    selectTheTide();
    const FCPXMLDragPayload offered = *child<RangeDragView>("dragView")->payload();

    std::vector<QString> texts = showInFinalCut();
    ASSERT_EQ(viewerWorkspace.opened.size(), 1u);
    // The bridge may read the viewer's quick "revealing" step or not: it
    // shows the opening sentence again, which adds nothing to tell apart.
    if (texts.size() == 5 && texts[3] == kOpening) {
        texts.erase(texts.begin() + 3);
    }
    EXPECT_EQ(texts, (std::vector<QString>{kOpening, kPermission, kImporting, kSelected}));
    EXPECT_GE(trust.checks(), 6);

    // Final Cut Pro imported the offered range and its browser selects it.
    ASSERT_EQ(finalCut.openedDocuments().size(), 1u);
    EXPECT_NE(finalCut.openedDocuments().front().content.find(offered.sourceURL().path()), std::string::npos);
    const std::vector<std::string> selected = finalCut.selectedClipTitles();
    ASSERT_EQ(selected.size(), 1u);
    const auto handles = finalCut.handles(selected.front());
    ASSERT_TRUE(handles);
    // "the tide comes in" is spoken from 1 s to 2 s of the clip.
    EXPECT_NEAR(handles->first, 1.0, 1e-6);
    EXPECT_NEAR(handles->second, 2.0, 1e-6);
    EXPECT_TRUE(viewerWorkspace.log.lines().empty());
}

TEST_F(SearchWindowFinalCutTest, APreparedCopyIsWhatFinalCutImports) {
    addClipVideo("av1-1", "the cliffs drop away", 1.0, 2.0, 3.0, "libaom-av1");
    InMemoryFinalCut finalCut;
    finalCut.addEvent("Lumra Search");
    ScriptedAccessibilityTrust trust;
    InProcessViewerWorkspace viewerWorkspace(runtime, finalCut, trust, runtimeFolder, scratch / "cache");
    revealThrough(viewerWorkspace);
    showConnected();
    selectFirstResult(QStringLiteral("cliffs"));
    ASSERT_TRUE(pumpUntil([&] { return window->canTransferOriginal() == std::optional<bool>(false); }));
    // Nothing Final Cut Pro could take until the copy exists.
    EXPECT_FALSE(preview()->canShowInFinalCut());
    child<QPushButton>("prepareButton")->click();
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::CompatibleWork); }));
    ASSERT_TRUE(preview()->canShowInFinalCut()) << statusText().toStdString();
    const FileURL copy = child<RangeDragView>("dragView")->payload()->sourceURL();
    const FileURL original = window->verifiedOriginal()->sourceURL();
    ASSERT_NE(copy.path(), original.path());

    EXPECT_EQ(showInFinalCut().back(), kSelected);
    ASSERT_EQ(finalCut.openedDocuments().size(), 1u);
    const std::string& imported = finalCut.openedDocuments().front().content;
    EXPECT_NE(imported.find("src=\"" + copy.text() + "\""), std::string::npos) << imported;
    EXPECT_EQ(imported.find(original.text()), std::string::npos) << imported;
    EXPECT_EQ(finalCut.selectedClipTitles().size(), 1u);
}

TEST_F(SearchWindowFinalCutTest, AFailureOfTheViewerIsShownInItsOwnWords) {
    InMemoryFinalCut finalCut;
    finalCut.addEvent("Lumra Search");
    // Final Cut Pro imports the clip but refuses to move its range handles.
    finalCut.switches.importPolls = 1;
    finalCut.switches.refusedWrites = {"AXValue"};
    ScriptedAccessibilityTrust trust;
    InProcessViewerWorkspace viewerWorkspace(runtime, finalCut, trust, runtimeFolder, scratch / "cache");
    revealThrough(viewerWorkspace);
    showConnected();
    selectTheTide();

    const std::vector<QString> texts = showInFinalCut();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), kOpening);
    for (size_t i = 1; i + 1 < texts.size(); ++i) {
        EXPECT_TRUE(texts[i] == kImporting || texts[i] == kOpening) << texts[i].toStdString();
    }
    // The viewer's own sentence, unprefixed; the range is still draggable.
    EXPECT_EQ(texts.back(), QString::fromStdString(RevealError::rangeNotVerified().errorDescription()));
    EXPECT_TRUE(child<RangeDragView>("dragView")->payload());
}

} // namespace
} // namespace lumra::testing
