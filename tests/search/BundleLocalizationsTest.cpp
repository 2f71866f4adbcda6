/*
 * Checks how BundleLocalizations is read from a bundle's Info.plist and how it chooses a language
 * for a list of preferred tags. Every case writes its own bundle into one shared scratch folder,
 * and absent or ill-typed keys fall back to "en". A development region that the list lacks is
 * added to the available languages.
 */
#include "ScratchFolder.h"

#include "search/BundleLocalizations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

// A bundle whose Info.plist holds `entries` in its dictionary; none written
// when there are none.
fs::path bundleWith(const ScratchFolder& scratch, const std::string& name, const std::optional<std::string>& entries) {
    // The case's name becomes the folder's name, which keeps the bundles apart in the shared
    // scratch folder.
    const fs::path bundle = scratch / (name + ".app");
    fs::create_directories(bundle / "Contents");
    if (entries) {
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>CFBundleIdentifier</key><string>com.lumra.test</string>" << *entries << "</dict></plist>\n";
    }
    return bundle;
}

TEST(BundleLocalizations, AreReadFromTheBundlesPropertyList) {
    const ScratchFolder scratch;
    const std::string list = "<key>CFBundleLocalizations</key><array><string>en</string><string>fr</string></array>";
    struct Case {
        const char* name;
        std::optional<std::string> entries;
        BundleLocalizations expected;
    };
    // Missing keys give {"en", {"en"}}; a region of "de" that the list lacks comes first, giving
    // {"de", "en", "fr"}; a non-array list is ignored; empty strings and non-strings are dropped,
    // leaving "fr".
    const Case cases[] = {
        {"both keys", "<key>CFBundleDevelopmentRegion</key><string>en</string>" + list, {"en", {"en", "fr"}}},
        {"no property list", std::nullopt, {"en", {"en"}}},
        {"neither key", "", {"en", {"en"}}},
        {"no development region", list, {"en", {"en", "fr"}}},
        {"a development region missing from the list",
         "<key>CFBundleDevelopmentRegion</key><string>de</string>" + list, {"de", {"de", "en", "fr"}}},
        {"a list that is no array", "<key>CFBundleLocalizations</key><string>fr</string>", {"en", {"en"}}},
        {"entries that are no tags",
         "<key>CFBundleLocalizations</key><array><string></string><integer>7</integer><string>fr</string></array>",
         {"en", {"en", "fr"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BundleLocalizations::ofBundle(bundleWith(scratch, c.name, c.entries)), c.expected);
    }
}

TEST(BundleLocalizations, TagsThatNameNoLanguageFallToTheDevelopmentLanguage) {
    const BundleLocalizations bundle{.development = "en", .available = {"en", "fr"}};
    // None of these tags holds a language: alone each gives "en", but followed by "FR-fr" the
    // second tag wins as "fr", so the case of the language part does not matter.
    for (const char* tag : {"", "-", "_FR", ".UTF-8", "@euro"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(bundle.preferred({tag}), "en");
        EXPECT_EQ(bundle.preferred({tag, "FR-fr"}), "fr");
    }
}

} // namespace
} // namespace lumra::testing
