/*
 * Checks that ExtensionContext::read takes the principal class and a display name from a bundle's
 * Contents/Info.plist. It also checks that each fault in that list is reported as an
 * ExtensionKitError whose text names both the fault and the list's full path. bundleWith writes a
 * minimal XML property list around a given body, or writes no list at all. extensionWith wraps
 * entries in an NSExtension dictionary beside CFBundleExecutable. Each case gets a fresh scratch
 * folder, so one case's file cannot carry over into the next.
 */
#include "ExtensionContext.h"

#include "ExtensionKitError.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace lumra {
namespace {

namespace fs = std::filesystem;

// An extension bundle whose property list holds `body` as its value, or none.
fs::path bundleWith(const testing::ScratchFolder& scratch, const std::optional<std::string>& body) {
    // The folder is always Search.appex, which is why a list with neither name key still yields
    // the display name "Search".
    const fs::path bundle = scratch / "Search.appex";
    fs::create_directories(bundle / "Contents");
    // With nullopt only Contents is made, giving the case of a list that cannot be read.
    if (body) {
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" << *body << "</plist>\n";
    }
    return bundle;
}

std::string extensionWith(const std::string& principal) {
    // The result carries no CFBundleName or CFBundleDisplayName, so a case built on it checks the
    // fallback to the folder's name.
    return "<dict><key>CFBundleExecutable</key><string>Search</string><key>NSExtension</key><dict>" + principal +
           "</dict></dict>";
}

TEST(ExtensionContextRead, TakesThePrincipalClassFromTheExtensionDictionary) {
    struct Case {
        const char* what;
        std::string body;
        std::string displayName;
    };
    // The display name comes from CFBundleDisplayName first, then CFBundleName, then the folder's
    // name; the second case also shows that other keys inside NSExtension do not get in the way.
    const Case cases[] = {
        {"display name",
         "<dict><key>CFBundleName</key><string>Search</string><key>CFBundleDisplayName</key><string>Lumra Search"
         "</string><key>NSExtension</key><dict><key>NSExtensionPrincipalClass</key><string>PanelController</string>"
         "</dict></dict>",
         "Lumra Search"},
        {"bundle name",
         "<dict><key>CFBundleName</key><string>Search</string><key>NSExtension</key><dict>"
         "<key>NSExtensionAttributes</key><dict/><key>NSExtensionPrincipalClass</key><string>PanelController</string>"
         "</dict></dict>",
         "Search"},
        {"neither: the folder's name", extensionWith("<key>NSExtensionPrincipalClass</key><string>PanelController</string>"),
         "Search"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing::ScratchFolder scratch;
        const fs::path bundle = bundleWith(scratch, c.body);
        const ExtensionContext context = ExtensionContext::read(bundle);
        EXPECT_EQ(context.bundle, bundle);
        EXPECT_EQ(context.principalClass, "PanelController");
        EXPECT_EQ(context.displayName, c.displayName);
    }
}

TEST(ExtensionContextRead, SaysWhatIsWrongWithThePropertyList) {
    struct Case {
        const char* what;
        std::optional<std::string> body;
        std::string says;
    };
    // Some expected texts stop at "NSExtension in " or "NSExtensionPrincipalClass in ", because
    // the path that follows is checked on its own below. The last case shows that a principal
    // class counts only inside NSExtension.
    const Case cases[] = {
        {"no property list", std::nullopt, "Info.plist cannot be read"},
        {"malformed", "<dict><key>NSExtension</key></dict>", "Info.plist is not a property list"},
        {"no dictionary at the top", "<array/>", "Info.plist holds no dictionary"},
        {"no NSExtension", "<dict><key>CFBundleExecutable</key><string>Search</string></dict>",
         "Info.plist has no NSExtension"},
        {"NSExtension of another type", "<dict><key>NSExtension</key><string>PanelController</string></dict>",
         "NSExtension in "},
        {"no principal class", extensionWith("<key>NSExtensionAttributes</key><dict/>"),
         "names no NSExtensionPrincipalClass in NSExtension"},
        {"a principal class of another type",
         extensionWith("<key>NSExtensionPrincipalClass</key><array><string>PanelController</string></array>"),
         "NSExtensionPrincipalClass in "},
        {"an empty principal class", extensionWith("<key>NSExtensionPrincipalClass</key><string></string>"),
         "NSExtensionPrincipalClass in "},
        {"the principal class outside NSExtension",
         "<dict><key>NSExtensionPrincipalClass</key><string>PanelController</string>"
         "<key>NSExtension</key><dict/></dict>",
         "names no NSExtensionPrincipalClass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing::ScratchFolder scratch;
        const fs::path bundle = bundleWith(scratch, c.body);
        try {
            ExtensionContext::read(bundle);
            // Reaching this line means read accepted a broken list, since every case here must
            // throw.
            ADD_FAILURE() << "read";
        } catch (const ExtensionKitError& error) {
            const std::string sentence = error.what();
            EXPECT_NE(sentence.find(c.says), std::string::npos) << sentence;
            // Every error, whatever its cause, must carry the list's full path.
            EXPECT_NE(sentence.find((bundle / "Contents" / "Info.plist").string()), std::string::npos) << sentence;
        }
    }
}

} // namespace
} // namespace lumra
