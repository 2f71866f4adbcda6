/*
 * Installs a translation file whose top-level objects map source text to translations for each
 * area. It checks that a lookup falls back to its key when the area, the entry or a string value
 * is missing, and after an empty table is installed.
 */
#include "localization/Localization.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace lumra {
namespace {

TEST(Localization, LooksUpByAreaAndFallsBackToTheKey) {
    const std::string path = ::testing::TempDir() + "/localization.json";
    std::ofstream(path) << R"({"Search scope": {"All media": "Tous les médias", "bad": 3}, "broken": 1})";
    Localization::install(Localization::loadFile(path));
    EXPECT_EQ(Localization::text("All media", "Search scope"), "Tous les médias");
    EXPECT_EQ(Localization::text("All media", "Final Cut source preview"), "All media");
    EXPECT_EQ(Localization::text("bad", "Search scope"), "bad");
    EXPECT_EQ(Localization::text("Untranslated", "Search scope"), "Untranslated");
    std::remove(path.c_str());

    EXPECT_TRUE(Localization::loadFile(path).empty());
    Localization::install({});
    EXPECT_EQ(Localization::text("All media", "Search scope"), "All media");
}

} // namespace
} // namespace lumra
