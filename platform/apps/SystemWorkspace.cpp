/*
 * Lists running bundle applications from /proc and opens bundles, either by starting their program
 * or by reusing a running process. runningApplications() maps each process's executable back to
 * the bundle that holds it and wraps the process in a ProcessApplication. open() reads the bundle,
 * may search that list for a running match, and otherwise spawns through ProcessSpawn. It reports
 * the outcome through the completion callback instead of throwing. spawn() turns every start
 * failure into an ApplicationLaunchError that carries the bundle's display name.
 */
#include "apps/SystemWorkspace.h"

#include "apps/ApplicationBundle.h"
#include "apps/ApplicationLaunchError.h"
#include "apps/ProcessSpawn.h"
#include "apps/impl/ProcessApplication.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <string>
#include <system_error>

namespace lumra {

namespace {

std::optional<pid_t> processIdOf(const std::string& name) {
    pid_t pid = 0;
    // Only a whole, positive number is a process: "1234" gives 1234, while "self", "12a" or "0"
    // give nullopt.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// The bundle whose "Contents/MacOS" holds `executable`, when there is one.
std::optional<std::filesystem::path> enclosingBundle(const std::filesystem::path& executable) {
    // For "/Apps/Viewer.app/Contents/MacOS/viewer" this yields "/Apps/Viewer.app"; the bundle
    // folder's own name is not checked for ".app".
    const std::filesystem::path macOS = executable.parent_path();
    const std::filesystem::path contents = macOS.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents") {
        return std::nullopt;
    }
    return contents.parent_path();
}

std::optional<std::filesystem::path> canonicalPath(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload makes a missing path nullopt instead of throwing; two spellings of
    // one folder compare equal once made canonical.
    std::filesystem::path result = std::filesystem::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return result;
}

// Returns the new process id or throws ApplicationLaunchError.
pid_t spawn(const ApplicationBundle& bundle, const OpenConfiguration& configuration) {
    const std::filesystem::path executable = bundle.executablePath();
    struct stat status {};
    // Checking first gives a missing program its own errno, such as ENOENT, and refuses a
    // directory as permission_denied before posix_spawn is tried.
    if (::stat(executable.c_str(), &status) != 0) {
        throw ApplicationLaunchError(std::error_code(errno, std::generic_category()), bundle.displayName());
    }
    if (!S_ISREG(status.st_mode)) {
        throw ApplicationLaunchError(std::make_error_code(std::errc::permission_denied), bundle.displayName());
    }

    // Only the environment comes from the configuration; output is inherited and standard input is
    // /dev/null.
    ProcessSpawn spawn{.program = executable.string(), .environment = configuration.environment};
    for (const std::filesystem::path& document : configuration.documents) {
        spawn.arguments.push_back(document.string());
    }
    try {
        return spawn.start();
    } catch (const std::system_error& error) {
        // The spawn's error code is kept, but its message, the program path, gives way to the
        // display name.
        throw ApplicationLaunchError(error.code(), bundle.displayName());
    }
}

} // namespace

std::vector<std::shared_ptr<RunningApplication>> SystemWorkspace::runningApplications() {
    std::vector<std::pair<pid_t, std::shared_ptr<RunningApplication>>> found;
    std::map<std::filesystem::path, std::optional<ApplicationBundle>> bundles;
    std::error_code error;
    // increment(error) keeps a failure during the listing from throwing; any error ends the walk
    // with the processes found so far.
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::optional<pid_t> pid = processIdOf(entry->path().filename().string());
        if (!pid) {
            continue;
        }
        std::error_code linkError;
        std::filesystem::path executable = std::filesystem::read_symlink(entry->path() / "exe", linkError);
        if (linkError) {
            continue; // another user's process, or a kernel thread
        }
        const std::optional<std::filesystem::path> bundlePath = enclosingBundle(executable);
        if (!bundlePath) {
            continue;
        }
        // Each bundle is read once per listing, so processes of one application share one read,
        // and an unreadable bundle is remembered as nullopt.
        auto cached = bundles.find(*bundlePath);
        if (cached == bundles.end()) {
            cached = bundles.emplace(*bundlePath, ApplicationBundle::read(*bundlePath)).first;
        }
        // Processes whose start time cannot be read are skipped along with those of unreadable
        // bundles.
        const std::optional<uint64_t> startTime = ProcessApplication::startTime(*pid);
        if (!cached->second || !startTime) {
            continue;
        }
        found.emplace_back(*pid, std::make_shared<ProcessApplication>(*pid, *startTime, *cached->second));
    }
    // Sorting by pid makes the order independent of /proc's directory order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<RunningApplication>> applications;
    applications.reserve(found.size());
    for (auto& [pid, application] : found) {
        applications.push_back(std::move(application));
    }
    return applications;
}

void SystemWorkspace::open(const std::filesystem::path& bundlePath, const OpenConfiguration& configuration,
                           OpenCompletion completion) {
    std::shared_ptr<RunningApplication> application;
    std::exception_ptr failure;
    try {
        const std::optional<ApplicationBundle> bundle = ApplicationBundle::read(bundlePath);
        if (!bundle) {
            // The bundle could not be read, so the name comes from the path alone:
            // "/Apps/Viewer.app/" gives "Viewer".
            const std::string name = bundlePath.filename().empty() ? bundlePath.parent_path().stem().string()
                                                                   : bundlePath.stem().string();
            throw ApplicationLaunchError(std::make_error_code(std::errc::no_such_file_or_directory), name);
        }
        // With documents to pass, a new process is always started, because documents reach the
        // application only as arguments of a new process.
        if (configuration.instance == OpenConfiguration::Instance::Existing && configuration.documents.empty()) {
            // Comparing canonical paths lets a differently spelled or symlinked location match; if
            // the bundle's own path cannot be resolved, nothing matches and a new process starts.
            const std::optional<std::filesystem::path> wanted = canonicalPath(bundle->path());
            for (auto& running : runningApplications()) {
                const auto location = running->bundleLocation();
                if (wanted && location && canonicalPath(*location) == wanted && !running->isTerminated()) {
                    application = running;
                    break;
                }
            }
        }
        if (!application) {
            // Throws ApplicationLaunchError, which is caught below and handed to the completion.
            const pid_t pid = spawn(*bundle, configuration);
            // Read before the reaper can collect the process: a zombie still
            // has its /proc entry.
            const std::optional<uint64_t> startTime = ProcessApplication::startTime(pid);
            ProcessSpawn::reapWhenDone(pid);
            // A missing start time becomes 0 instead of failing the open.
            application = std::make_shared<ProcessApplication>(pid, startTime.value_or(0), *bundle);
        }
        if (configuration.activation == OpenConfiguration::Activation::Activate) {
            // The result of activate() is dropped; a failed activation does not fail the open.
            application->activate();
        }
    } catch (...) {
        // On failure the completion gets a null application together with the exception, never
        // both.
        application.reset();
        failure = std::current_exception();
    }
    // With an empty completion, a failure goes unreported.
    if (completion) {
        completion(std::move(application), failure);
    }
}

} // namespace lumra
