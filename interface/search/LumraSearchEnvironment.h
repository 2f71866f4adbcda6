#pragma once

#include "apps/ApplicationLocator.h"
#include "reveal/FinalCutRevealBridge.h"
#include "search/BundleLocalizations.h"
#include "search/ApplicationActivations.h"
#include "selects/LumraSelectsIntegration.h"
#include "service/LumraConnection.h"
#include "settings/LumraSystemSettings.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

class Clock;
class DocumentChooser;
class FolderChooser;
class MediaAsset;
class MediaPlayer;
class SettingsStore;
class TaskRuntime;
class Workspace;

// Settings of the search window itself.
struct LumraSearchSettings {
    // An activation of one of these applications, or of the container
    // application, makes the window look at the library again.
    std::vector<std::string> finalCutBundleIdentifiers{"com.apple.FinalCut", "com.apple.FinalCutApp"};
    std::string containerBundleIdentifier = "com.lumra.FinalCut";
    // The page where the Lumra application is obtained, and its French edition.
    std::string trialPage = "https://lumra.app/final-cut/";
    std::string frenchTrialPage = "https://lumra.app/fr/final-cut/";
};

// Everything the search window takes from its program and platform. The
// programs use standard(); tests make their own with fakes.
struct LumraSearchEnvironment {
    // What a program tells the standard environment before it makes one.
    struct StandardOptions {
        // Names the program's own settings file: the container application
        // and the extension keep separate settings.
        std::string programName;
        // The program's bundle identifier; its own activation is posted
        // under it.
        std::string bundleIdentifier;
        // The command line: "-Key value" pairs override the settings store
        // for this run.
        std::vector<std::string> arguments;
    };

    // Must run before standard() is first used; reads the localisations of
    // the program's bundle, so it runs before anything shows.
    static void configureStandard(StandardOptions options);
    // The program's environment: Qt's event loop, the system clock, the
    // program's settings, the system's applications and dialogs. Made on
    // first use, after the QApplication; lives until the process ends.
    static LumraSearchEnvironment& standard();

    // Setting keys, read from the argument domain and then the settings store.
    static constexpr const char* kApplicationFoldersKey = "LumraApplicationFolders"; // colon-separated
    static constexpr const char* kLumraBundleIdentifierKey = "LumraBundleIdentifier";
    // The installed application's port when the environment names none; a
    // value that is not a port from 1 to 65535 is ignored.
    static constexpr const char* kLumraDefaultPortKey = "LumraDefaultPort";
    static constexpr const char* kContainerBundleIdentifierKey = "LumraContainerBundleIdentifier";
    static constexpr const char* kTrialPageKey = "LumraTrialPage";
    static constexpr const char* kFrenchTrialPageKey = "LumraFrenchTrialPage";

    TaskRuntime& runtime;
    // The connection's bookmark and, unless the window is given other
    // defaults, the remembered selects lists.
    SettingsStore& defaults;
    Workspace& workspace;
    FolderChooser& folderChooser;
    // Where the Lumra application is looked for by bundle identifier.
    ApplicationLocator locator{ApplicationLocator::defaultFolders()};
    LumraSystemSettings system;
    LumraSearchSettings search;
    // The fixed place of the Lumra application.
    std::filesystem::path lumraApplicationPath = "/Applications/Lumra.app";
    std::function<LumraConnection::Environment()> connectionEnvironment = &LumraConnection::processEnvironment;
    // What the library service's time-outs are counted on; real time when
    // empty.
    std::shared_ptr<Clock> serviceClock;
    ApplicationActivations& activations;
    // Opens a web address in the user's browser, and throws when nothing
    // could open it. Runs on a thread of its own, where it may wait as long
    // as it needs; the desktop's opener in the standard environment.
    std::function<void(const std::string& url)> openURL;
    // The localisations of the bundle that holds the window.
    BundleLocalizations localizations;
    // The user's preferred languages, most preferred first ("fr-FR", "de").
    std::function<std::vector<std::string>()> preferredLanguages;
    // Shows a prepared editing copy in the file manager, and throws when
    // nothing could show it; the desktop's when empty. Runs on a thread of
    // its own, where it may wait as long as it needs.
    std::function<void(const std::filesystem::path& file)> showInFileManager;
    // Where "Show in Final Cut" finds the viewer and how it starts it; the
    // running program's bundle and the system's workspace when empty.
    std::function<FinalCutRevealBridge::Host()> revealHost;
    // The account's home folder, under which editing copies go; the password
    // database's when empty.
    std::function<std::filesystem::path()> accountHome;
    // The player of a preview's asset; Qt's when empty.
    std::function<std::shared_ptr<MediaPlayer>(std::shared_ptr<MediaAsset>)> makePlayer;
    // Open panels of the project context; Qt's file dialog when empty.
    std::shared_ptr<DocumentChooser> documentChooser;
    LumraSelectsIntegration::Services selects;
    // The program result thumbnails are read in; the one that the running
    // program's bundle carries when empty.
    std::filesystem::path thumbnailReader;
    // What a thumbnail read's budget is counted in, the CPU time of an
    // ordinary read; the reader's own measure when empty.
    std::optional<std::chrono::nanoseconds> thumbnailOrdinaryRead;
};

} // namespace lumra
