// The extension kit's entry point and request handler, in this process.
#include "ExtensionContext.h"
#include "ExtensionKitError.h"
#include "ExtensionMain.h"
#include "ExtensionRequestHandler.h"

#include "windowing/ViewControllerRegistry.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace lumra {
namespace {

// A view controller that keeps the nib name and bundle path it was built with, so a test can see
// what the handler passed in.
class PanelController : public ViewController {
public:
    PanelController(std::optional<std::string> nib, std::optional<std::filesystem::path> bundle)
        : nibName(std::move(nib)), bundlePath(std::move(bundle)) {}

    std::optional<std::string> nibName;
    std::optional<std::filesystem::path> bundlePath;

protected:
    void loadView() override { setView(new QWidget); }
};

// Registers each given kit name with an empty factory, then PanelController with a real one. An
// empty factory lets a name be registered yet make no view controller, as the tests at 605 and 634
// rely on.
ViewControllerRegistry registryWith(const std::vector<std::string>& kitClasses) {
    ViewControllerRegistry registry;
    for (const std::string& name : kitClasses) {
        registry.add(name, {});
    }
    registry.add("PanelController", [](std::optional<std::string> nib, std::optional<std::filesystem::path> bundle) {
        return std::make_unique<PanelController>(std::move(nib), std::move(bundle));
    });
    return registry;
}

// run() as the program's main() calls it; its status and what it printed.
std::pair<int, std::string> runKit(const ViewControllerRegistry& registry) {
    // The messages that run prints begin with this path's last part, "Search:", as the expected
    // texts below show.
    std::string program = "/opt/Search.appex/Contents/MacOS/Search";
    char* argv[] = {program.data(), nullptr};
    ::testing::internal::CaptureStderr();
    const int status = ExtensionMain::run(1, argv, registry);
    return {status, ::testing::internal::GetCapturedStderr()};
}

// run refuses to start unless all of the kit's classes are registered: each round leaves one out
// and expects status 1 and a sentence naming the one that is missing.
TEST(ExtensionMainRun, RequiresEachOfTheKitsClasses) {
    const std::vector<std::string> all = ExtensionMain::kitClasses();
    // The loop's meaning rests on exactly three kit classes.
    ASSERT_EQ(all.size(), 3u);
    for (const std::string& missing : all) {
        SCOPED_TRACE(missing);
        std::vector<std::string> others;
        for (const std::string& name : all) {
            if (name != missing) {
                others.push_back(name);
            }
        }
        const auto [status, printed] = runKit(registryWith(others));
        EXPECT_EQ(status, 1);
        EXPECT_EQ(printed, "Search: the extension kit's class " + missing + " is not registered\n");
    }
}

TEST(ExtensionMainRun, WithItsClassesRunsOnlyFromABundle) {
    ViewControllerRegistry registry = registryWith({});
    // After registerKitClasses each kit name is present, yet a plain make call on it returns null.
    ExtensionMain::registerKitClasses(registry);
    for (const std::string& name : ExtensionMain::kitClasses()) {
        EXPECT_TRUE(registry.contains(name)) << name;
        EXPECT_EQ(registry.make(name, std::nullopt, std::nullopt), nullptr) << name;
    }
    // This test program does not lie in a bundle.
    const auto [status, printed] = runKit(registry);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(printed, "Search: runs only from its bundle, as <bundle>/Contents/MacOS/Search\n");
}

TEST(ExtensionRequestHandler, CreatesThePrincipalClassByNameWithTheExtensionsBundle) {
    // No nib name is given: the handler passes nullopt as the nib and the context's bundle as the
    // bundle path.
    const ExtensionContext context{.bundle = "/opt/Search.appex", .principalClass = "PanelController"};
    const ViewControllerRegistry registry = registryWith(ExtensionMain::kitClasses());
    const ExtensionRequestHandler handler(context, registry);
    const std::unique_ptr<ViewController> made = handler.makePrincipalViewController();
    const auto* panel = dynamic_cast<const PanelController*>(made.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->nibName, std::nullopt);
    EXPECT_EQ(panel->bundlePath, std::filesystem::path("/opt/Search.appex"));
}

TEST(ExtensionRequestHandler, RefusesANameThatMakesNoViewController) {
    const ViewControllerRegistry registry = registryWith(ExtensionMain::kitClasses());
    // Lookup goes by the exact name, so a lower-case spelling is not registered, and the handler's
    // constructor already throws.
    const ExtensionContext unknown{.bundle = "/opt/Search.appex", .principalClass = "panelcontroller"};
    try {
        const ExtensionRequestHandler handler(unknown, registry);
        ADD_FAILURE() << "accepted";
    } catch (const ExtensionKitError& error) {
        EXPECT_STREQ(error.what(), "the principal class \"panelcontroller\" that /opt/Search.appex/Contents/Info.plist "
                                   "names is not registered");
    }
    // A kit class passes construction because it is registered; only makePrincipalViewController
    // fails, since its factory makes no view controller.
    const ExtensionContext kitClass{.bundle = "/opt/Search.appex", .principalClass = "ExtensionHostPanel"};
    const ExtensionRequestHandler handler(kitClass, registry);
    try {
        handler.makePrincipalViewController();
        ADD_FAILURE() << "made";
    } catch (const ExtensionKitError& error) {
        EXPECT_STREQ(error.what(), "the principal class \"ExtensionHostPanel\" that "
                                   "/opt/Search.appex/Contents/Info.plist names is not a view controller");
    }
}

} // namespace
} // namespace lumra
