/*
 * Tests the accessibility trust that is read from a JSON settings file, and the system
 * accessibility that answers every request as disabled.
 */
#include "accessibility/SettingAccessibilityTrust.h"

#include "RecordingLogger.h"
#include "ScratchFolder.h"
#include "accessibility/SystemAccessibility.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace lumra {
namespace {

using Prompt = AccessibilityTrust::Prompt;

TEST(SettingAccessibilityTrustTest, FollowsTheSettingAsItChanges) {
    const testing::ScratchFolder scratch;
    const std::filesystem::path settings = scratch / "settings.json";
    testing::RecordingLogger log;
    SettingAccessibilityTrust trust(settings, log);

    struct Case {
        const char* content;
        bool trusted;
    };
    EXPECT_FALSE(trust.isProcessTrusted(Prompt::Silent)); // no file
    // Only a JSON boolean true counts. The string "true", truncated JSON and an array at the root
    // all read as untrusted.
    for (const Case& c : {Case{R"({"accessibilityTrusted": true, "other": 1})", true},
                          Case{R"({"accessibilityTrusted": false})", false},
                          Case{R"({"accessibilityTrusted": "true"})", false},
                          Case{R"({"accessibilityTrusted": tru)", false}, Case{"[true]", false}}) {
        SCOPED_TRACE(c.content);
        // Each case overwrites the file, and the temporary stream closes before the check reads it
        // again.
        std::ofstream(settings) << c.content;
        EXPECT_EQ(trust.isProcessTrusted(Prompt::Silent), c.trusted);
    }
    EXPECT_TRUE(log.lines().empty());

    // Nothing to prompt or open here: the log says where trust is set.
    EXPECT_FALSE(trust.isProcessTrusted(Prompt::AskUser));
    trust.openSettings();
    // One line comes from the prompting check, naming the setting, and one from openSettings.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[0].text.find("accessibilityTrusted"), std::string::npos);
    EXPECT_NE(log.lines()[1].text.find("nothing was opened"), std::string::npos);
    EXPECT_EQ(log.lines()[1].category, "accessibility");
}

TEST(SystemAccessibilityTest, HasNoServiceToOffer) {
    SystemAccessibility accessibility;
    const auto element = accessibility.applicationElement(1);
    // An element is still handed out, yet each of its calls reports APIDisabled.
    ASSERT_TRUE(element);
    EXPECT_EQ(element->copyAttribute("AXRole").status, AccessibilityStatus::APIDisabled);
    EXPECT_EQ(element->setAttribute("AXFocused", true), AccessibilityStatus::APIDisabled);
}

} // namespace
} // namespace lumra
