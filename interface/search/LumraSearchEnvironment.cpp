/*
 * Builds the program-wide search environment once. configureStandard records the options and the
 * bundle's localisations, and standard() must come after it. standard() creates the executor,
 * clock, runtime, settings and platform services in a StandardParts that is never freed, and the
 * environment refers to those parts. Settings are read from the command line's "-Key value" pairs
 * before the settings store, and they replace defaults for application folders, identifiers, port
 * and trial pages. The only activations it posts are the program's own, driven by Qt's application
 * state.
 */
#include "search/LumraSearchEnvironment.h"

#include "apps/DesktopOpener.h"
#include "apps/SystemWorkspace.h"
#include "dialogs/QtFolderChooser.h"
#include "reveal/RevealBundleMarker.h"
#include "settings/SettingsStore.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <QGuiApplication>
#include <QLocale>

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>

namespace lumra {

namespace {

struct ConfiguredOptions {
    LumraSearchEnvironment::StandardOptions options;
    BundleLocalizations localizations;
};

std::optional<ConfiguredOptions>& configuredOptions() {
    // As a function-local static, it exists before configureStandard or standard() first touches
    // it, whatever the order of static initialisation.
    static std::optional<ConfiguredOptions> options;
    return options;
}

// "-Key value" pairs of the command line; anything else is skipped.
std::map<std::string, std::string> argumentDomain(const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> domain;
    // The bound i + 1 < size keeps a value after each key, so a trailing key without a value is
    // dropped. {"-A", "1", "--x", "-B"} gives {A: "1"}.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& key = arguments[i];
        // A repeated key keeps its last value; a lone "-" and "--long" options are not keys.
        if (key.size() > 1 && key[0] == '-' && key[1] != '-') {
            domain[key.substr(1)] = arguments[i + 1];
            ++i;
        }
    }
    return domain;
}

std::vector<std::filesystem::path> splitFolders(const std::string& text) {
    std::vector<std::filesystem::path> folders;
    size_t start = 0;
    // The <= takes the text after the last colon too, and the end > start test skips empty pieces.
    // "/a::/b:" gives /a and /b, and empty text gives nothing.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(':', start), text.size());
        if (end > start) {
            folders.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return folders;
}

// The parts of the standard environment that must outlive every window.
struct StandardParts {
    // Members initialise in declaration order, so executor and clock exist before runtime is built
    // from them.
    explicit StandardParts(const LumraSearchEnvironment::StandardOptions& options)
        : runtime(executor, clock),
          defaults(SettingsStore::forProgram(options.programName)),
          domain(argumentDomain(options.arguments)) {}

    std::optional<std::string> setting(const char* key) const {
        if (const auto found = domain.find(key); found != domain.end()) {
            return found->second;
        }
        // A command-line value wins; only without one is the settings store asked.
        return defaults->string(key);
    }

    QtMainExecutor executor;
    SystemClock clock;
    TaskRuntime runtime;
    std::unique_ptr<SettingsStore> defaults;
    std::map<std::string, std::string> domain;
    SystemWorkspace workspace;
    QtFolderChooser folderChooser;
    ApplicationActivations activations;
};

} // namespace

void LumraSearchEnvironment::configureStandard(StandardOptions options) {
    const std::optional<std::filesystem::path> bundle = RevealBundleMarker::bundleLocation();
    configuredOptions() = ConfiguredOptions{
        .options = std::move(options),
        .localizations = bundle ? BundleLocalizations::ofBundle(*bundle) : BundleLocalizations{},
    };
}

LumraSearchEnvironment& LumraSearchEnvironment::standard() {
    // The lambda runs on the first call only. If it throws, a later call tries again, since a
    // static whose initialiser throws stays uninitialised.
    static LumraSearchEnvironment* environment = [] {
        if (!configuredOptions()) {
            throw std::logic_error("LumraSearchEnvironment::configureStandard must run before standard()");
        }
        const StandardOptions options = configuredOptions()->options;
        // Deliberately never destroyed: tasks and windows may still refer to
        // it while the process exits.
        auto* parts = new StandardParts(options);
        auto* made = new LumraSearchEnvironment{
            .runtime = parts->runtime,
            .defaults = *parts->defaults,
            .workspace = parts->workspace,
            .folderChooser = parts->folderChooser,
            .activations = parts->activations,
        };
        // Folders named in the setting come first and the default folders follow them, so the
        // named ones are searched ahead of the defaults.
        if (const auto folders = parts->setting(kApplicationFoldersKey)) {
            std::vector<std::filesystem::path> all = splitFolders(*folders);
            for (const auto& folder : ApplicationLocator::defaultFolders()) {
                all.push_back(folder);
            }
            made->locator = ApplicationLocator(std::move(all));
        }
        // An empty identifier is ignored and leaves the system settings' default in place.
        if (const auto identifier = parts->setting(kLumraBundleIdentifierKey); identifier && !identifier->empty()) {
            made->system.lumraAppBundleIdentifier = *identifier;
        }
        if (const auto port = parts->setting(kLumraDefaultPortKey)) {
            uint16_t value = 0;
            const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
            // The whole text must parse, so "8080x", "-1", "0" and values past 65535 all leave the
            // default port.
            if (error == std::errc() && end == port->data() + port->size() && value != 0) {
                made->system.lumraDefaultPort = value;
            }
        }
        if (const auto identifier = parts->setting(kContainerBundleIdentifierKey); identifier && !identifier->empty()) {
            made->search.containerBundleIdentifier = *identifier;
        }
        // Unlike the identifiers, a page value is taken as given, even when empty.
        if (const auto page = parts->setting(kTrialPageKey)) {
            made->search.trialPage = *page;
        }
        if (const auto page = parts->setting(kFrenchTrialPageKey)) {
            made->search.frenchTrialPage = *page;
        }
        made->openURL = [](const std::string& url) { DesktopOpener::open(url); };
        made->localizations = configuredOptions()->localizations;
        // The system's UI languages are asked for on each call, not captured once.
        made->preferredLanguages = [] {
            std::vector<std::string> languages;
            for (const QString& language : QLocale::system().uiLanguages()) {
                languages.push_back(language.toStdString());
            }
            return languages;
        };
        // The only activation Linux reports to a program is its own.
        if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            // The identifier is captured by value and the activations by a pointer into parts,
            // which is never deleted. The connection therefore refers to nothing freed for as long
            // as the application emits.
            const std::string identifier = options.bundleIdentifier;
            ApplicationActivations* activations = &parts->activations;
            QObject::connect(application, &QGuiApplication::applicationStateChanged, application,
                             [activations, identifier](Qt::ApplicationState state) {
                                 // Only becoming active is posted; going inactive, hidden or
                                 // suspended posts nothing.
                                 if (state == Qt::ApplicationActive) {
                                     activations->post(ApplicationActivations::Application{identifier});
                                 }
                             });
        }
        return made;
    }();
    return *environment;
}

} // namespace lumra
