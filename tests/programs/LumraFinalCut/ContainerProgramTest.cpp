// The container application as a person starts it, and the bundle that it
// ships in.
#include "ProgramFixture.h"
#include "apps/ApplicationBundle.h"
#include "reveal/FinalCutRevealBridge.h"
#include "reveal/RevealBundleMarker.h"
#include "search/BundleLocalizations.h"
#include "search/ThumbnailFileReader.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each bundle path comes from a build-time definition, and kProgram is the container's own
// executable inside its Contents/MacOS folder, the file a person's launch runs.
const fs::path kContainer = LUMRA_CONTAINER_BUNDLE;
const fs::path kViewer = LUMRA_VIEWER_BUNDLE;
const fs::path kExtension = LUMRA_SEARCH_BUNDLE;
const fs::path kProgram = kContainer / "Contents" / "MacOS" / "LumraFinalCut";

// Reads the whole file as raw bytes, so an absent or unreadable file gives an empty string instead
// of an error.
std::string bytesOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

using ContainerProgram = ProgramFixture;

// The program is started as a separate process, and its window is found through the virtual
// display by process id within the hang bound, so a program that never shows a window fails here
// and prints what it wrote to standard error.
TEST_F(ContainerProgram, ShowsOneCentredWindowConnectsAndQuitsWhenItCloses) {
    const auto program = start(kProgram);
    const std::optional<VirtualDisplay::Window> window = display.waitForWindow(program->pid(), kHangBound);
    ASSERT_TRUE(window) << standardError();
    EXPECT_EQ(display.windowsOf(program->pid()).size(), 1u);
    EXPECT_EQ(window->title, "Lumra for Final Cut Pro");
    EXPECT_EQ(window->width, 640);
    EXPECT_EQ(window->height, 380);
    EXPECT_EQ(window->minimumWidth, 440);
    EXPECT_EQ(window->minimumHeight, 320);
    // Without a window manager there is no frame around the content.
    EXPECT_EQ(window->x, (VirtualDisplay::kWidth - 640) / 2);
    EXPECT_EQ(window->y, (VirtualDisplay::kHeight - 380) / 2);
    EXPECT_TRUE(waitForConnection()) << standardError();

    // Closing its only window must end the program by itself, and finish reports the exit status,
    // which must be 0.
    display.close(*window);
    EXPECT_EQ(finish(*program), 0) << standardError();
}

TEST_F(ContainerProgram, AStopSignalClosesTheWindow) {
    expectAStopSignalClosesTheWindow(kProgram);
}

// Each case pairs a bundle with the identifier and executable name it must declare; read gives
// nothing for a path it cannot read as a bundle, which stops that case, and access with X_OK
// checks that this process may run the named executable.
TEST(ContainerBundle, CarriesTheViewerAndTheExtensionWithTheirIdentifiers) {
    struct Case {
        fs::path bundle;
        std::string identifier;
        std::string executable;
    };
    const Case cases[] = {
        {kContainer, LUMRA_CONTAINER_BUNDLE_IDENTIFIER, "LumraFinalCut"},
        {kContainer / "Contents/Helpers/Lumra Final Cut Viewer.app", LUMRA_VIEWER_BUNDLE_IDENTIFIER,
         "LumraFinalCutViewer"},
        {kContainer / "Contents/PlugIns/LumraSearch.appex", LUMRA_SEARCH_BUNDLE_IDENTIFIER, "LumraSearch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle.string());
        const std::optional<ApplicationBundle> bundle = ApplicationBundle::read(c.bundle);
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->bundleIdentifier(), c.identifier);
        EXPECT_EQ(bundle->executableName(), c.executable);
        EXPECT_EQ(::access(bundle->executablePath().c_str(), X_OK), 0);
    }
    // The bundles nested in the container must be the very files built as the viewer and the
    // extension, compared by file identity and not by path text.
    EXPECT_TRUE(fs::equivalent(cases[1].bundle, kViewer));
    EXPECT_TRUE(fs::equivalent(cases[2].bundle, kExtension));
    // The container carries the thumbnail reader, which both programs that
    // hold the search window find from their own bundle.
    EXPECT_EQ(ThumbnailFileReader::programIn(kContainer), ThumbnailFileReader::programIn(kExtension));
    // The thumbnail reader sits in the container's Helpers folder, even when it is looked up from
    // the extension nested in the container.
    EXPECT_TRUE(
        fs::equivalent(ThumbnailFileReader::programIn(kExtension).parent_path(), kContainer / "Contents/Helpers"));
    EXPECT_EQ(::access(ThumbnailFileReader::programIn(kExtension).c_str(), X_OK), 0);
    // The two bundles that hold the search window are localised in English,
    // their own language, and French.
    for (const fs::path& bundle : {kContainer, kExtension}) {
        SCOPED_TRACE(bundle.string());
        // Both the development language and the set of available languages must match.
        EXPECT_EQ(BundleLocalizations::ofBundle(bundle),
                  (BundleLocalizations{.development = "en", .available = {"en", "fr"}}));
    }
}

TEST(ContainerBundle, TheSearchWindowsBundlesCarryTheWelcomePictures) {
    // Every welcome picture in each bundle's Resources must be a byte-for-byte copy of its source,
    // and an empty source stops the case first, so two missing files cannot pass by both reading
    // as empty.
    for (const fs::path& bundle : {kContainer, kExtension}) {
        for (const char* name : {"WelcomeExample.jpg", "WelcomeBefore.jpg", "WelcomeAfter.jpg"}) {
            SCOPED_TRACE((bundle / name).string());
            const std::string source = bytesOf(fs::path(LUMRA_WELCOME_PICTURES) / name);
            ASSERT_FALSE(source.empty());
            EXPECT_EQ(bytesOf(bundle / "Contents" / "Resources" / name), source);
        }
    }
}

// From each program's own path, bundleOf finds the bundle it runs in, and viewerLocation, given
// that bundle, must lead to the built viewer with the viewer's identifier.
TEST(ContainerBundle, BothProgramsFindTheViewerFromWhereTheyRun) {
    for (const fs::path& program :
         {kProgram, kExtension / "Contents" / "MacOS" / "LumraSearch"}) {
        SCOPED_TRACE(program.string());
        const std::optional<fs::path> host = RevealBundleMarker::bundleOf(program);
        ASSERT_TRUE(host);
        const fs::path viewer = FinalCutRevealBridge::viewerLocation(*host);
        ASSERT_TRUE(fs::exists(viewer)) << viewer;
        EXPECT_TRUE(fs::equivalent(viewer, kViewer));
        const std::optional<ApplicationBundle> bundle = ApplicationBundle::read(viewer);
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->bundleIdentifier(), LUMRA_VIEWER_BUNDLE_IDENTIFIER);
    }
}

} // namespace
} // namespace lumra::testing
