// The extension program as its host starts it: from its bundle, which it
// reads to know what to show.
#include "ProgramFixture.h"
#include "HangBound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Successful runs start the built bundle directly; the failure cases run from a copy.
const fs::path kBundle = LUMRA_SEARCH_BUNDLE;

class ExtensionProgram : public ProgramFixture {
protected:
    // A copy of the extension's bundle in the scratch folder, its property
    // list replaced by one holding `dictionary` when given, removed when not.
    fs::path bundleCopy(const std::optional<std::string>& dictionary) {
        // The copy's name is fixed, so each call first removes the copy left by the case before.
        const fs::path copy = scratch / "LumraSearch.appex";
        fs::remove_all(copy);
        fs::copy(kBundle, copy, fs::copy_options::recursive);
        // The shipped list is always removed; with nullopt the copy keeps no list at all.
        fs::remove(copy / "Contents" / "Info.plist");
        if (dictionary) {
            std::ofstream(copy / "Contents" / "Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleExecutable</key><string>LumraSearch</string>"
                << *dictionary << "</dict></plist>\n";
        }
        return copy;
    }

    static fs::path programOf(const fs::path& bundle) { return bundle / "Contents" / "MacOS" / "LumraSearch"; }
};

TEST_F(ExtensionProgram, ShowsTheSearchWindowInAPanelAtItsPreferredSize) {
    const auto program = start(programOf(kBundle));
    // Waits for a window owned by this process on the fixture's display; nullopt means none
    // appeared within the bound, and the standard error shown then tells why.
    const std::optional<VirtualDisplay::Window> panel = display.waitForWindow(program->pid(), kHangBound);
    ASSERT_TRUE(panel) << standardError();
    EXPECT_EQ(panel->title, "Lumra Search");
    // Exact sizes, so a change to the panel's preferred size must be matched here.
    EXPECT_EQ(panel->width, 782);
    EXPECT_EQ(panel->height, 471);
    EXPECT_TRUE(waitForConnection()) << standardError();

    // Closing the panel must end the program by itself with status 0.
    display.close(*panel);
    EXPECT_EQ(finish(*program), 0) << standardError();
}

TEST_F(ExtensionProgram, AStopSignalClosesThePanel) {
    expectAStopSignalClosesTheWindow(programOf(kBundle));
}

TEST_F(ExtensionProgram, ExitsWithAClearSentenceWhenItsPropertyListNamesNoViewController) {
    struct Case {
        const char* what;
        std::optional<std::string> dictionary;
        std::string says;
    };
    // The first expected text holds the copy's path, so it must match the folder name that
    // bundleCopy uses.
    const Case cases[] = {
        {"a class that is not registered",
         "<key>NSExtension</key><dict><key>NSExtensionPrincipalClass</key><string>LumraSearchController</string>"
         "</dict>",
         "the principal class \"LumraSearchController\" that " +
             (scratch / "LumraSearch.appex/Contents/Info.plist").string() + " names is not registered"},
        {"a class of the kit",
         "<key>NSExtension</key><dict><key>NSExtensionPrincipalClass</key><string>ExtensionHostPanel</string></dict>",
         "names is not a view controller"},
        {"no class", "<key>NSExtension</key><dict/>", "names no NSExtensionPrincipalClass in NSExtension"},
        {"no extension dictionary", "", "has no NSExtension"},
        {"no property list", std::nullopt, "Info.plist cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto program = start(programOf(bundleCopy(c.dictionary)));
        EXPECT_EQ(finish(*program), 1);
        const std::string printed = standardError();
        // Every failure sentence starts with the program's name, whatever the cause.
        EXPECT_NE(printed.find("LumraSearch: "), std::string::npos) << printed;
        EXPECT_NE(printed.find(c.says), std::string::npos) << printed;
    }
}

} // namespace
} // namespace lumra::testing
