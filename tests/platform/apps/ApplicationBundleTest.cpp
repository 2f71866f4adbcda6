/*
 * Reads an application bundle's Info.plist into its identifier, program name, program path and
 * display name, and refuses bundles that name no usable program.
 */
#include "apps/ApplicationBundle.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace lumra {
namespace {

namespace fs = std::filesystem;

// Makes Contents/MacOS and writes only the property list. No program file is created, so reading
// does not require one.
void writeInfo(const fs::path& bundle, const std::string& dictionary) {
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
        << dictionary << "</dict></plist>\n";
}

TEST(ApplicationBundleReading, ReadsIdentifierAndProgram) {
    const testing::ScratchFolder scratch;
    const fs::path bundle = scratch / "Lumra Final Cut Viewer.app";
    writeInfo(bundle, "<key>CFBundleName</key><string>Viewer</string>"
                      "<key>LSUIElement</key><true/>"
                      "<key>CFBundleIdentifier</key><string>com.lumra.FinalCut.Viewer</string>"
                      "<key>CFBundleExecutable</key><string>LumraFinalCutViewer</string>");
    const std::optional<ApplicationBundle> read = ApplicationBundle::read(bundle);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bundleIdentifier(), "com.lumra.FinalCut.Viewer");
    EXPECT_EQ(read->executableName(), "LumraFinalCutViewer");
    EXPECT_EQ(read->executablePath(), bundle / "Contents/MacOS/LumraFinalCutViewer");
    // The display name is the folder's name without ".app", not the CFBundleName value "Viewer".
    EXPECT_EQ(read->displayName(), "Lumra Final Cut Viewer");
}

TEST(ApplicationBundleReading, RefusesWhatIsNoApplication) {
    struct Case {
        const char* what;
        std::string dictionary;
        bool readable;
    };
    // A missing identifier still reads, as an empty one. The program must be present, be a string,
    // be non-empty and stay inside MacOS.
    const Case cases[] = {
        {"no identifier", "<key>CFBundleExecutable</key><string>run</string>", true},
        {"no program", "<key>CFBundleIdentifier</key><string>com.example</string>", false},
        {"an empty program", "<key>CFBundleExecutable</key><string></string>", false},
        {"a program outside MacOS", "<key>CFBundleExecutable</key><string>../../bin/sh</string>", false},
        {"a program that is not text", "<key>CFBundleExecutable</key><integer>3</integer>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, so no earlier bundle is left behind.
        const testing::ScratchFolder scratch;
        writeInfo(scratch / "App.app", c.dictionary);
        const std::optional<ApplicationBundle> read = ApplicationBundle::read(scratch / "App.app");
        EXPECT_EQ(read.has_value(), c.readable);
        if (read) {
            EXPECT_EQ(read->bundleIdentifier(), "");
        }
    }

    const testing::ScratchFolder scratch;
    // The cases are a missing folder, a property list cut off mid-element, and a plain file whose
    // name ends in .app.
    EXPECT_FALSE(ApplicationBundle::read(scratch / "Missing.app"));
    fs::create_directories(scratch / "Broken.app/Contents");
    std::ofstream(scratch / "Broken.app/Contents/Info.plist") << "<plist><dict><key>";
    EXPECT_FALSE(ApplicationBundle::read(scratch / "Broken.app"));
    std::ofstream(scratch / "File.app") << "x";
    EXPECT_FALSE(ApplicationBundle::read(scratch / "File.app"));
}

} // namespace
} // namespace lumra
