#pragma once

#include "bookmarks/ScopedFileAccess.h"
#include "documents/FCPXMLCutContext.h"
#include "service/LumraSearchResult.h"
#include "tasks/Task.h"
#include "tasks/TaskSlot.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

class LumraDaemonClient;
class TaskRuntime;

// The model of the project context of one search window: at most one
// project snapshot, loaded off the main thread from a drop or a file, the
// usage of the window's current results in it, and which results stay
// visible while "Hide used moments" is on. Lives on the main thread and
// reports every change through onChange, called there.
//
// Loads and usage checks run as tasks that hold the coordinator (so it is
// made only through create()) and apply their result only while the token
// they stored at their start is still the current one and they were not
// cancelled. A newer load or check, and remove(), supersede them.
class CutContextCoordinator : public std::enable_shared_from_this<CutContextCoordinator> {
    struct Private {
        explicit Private() = default;
    };

public:
    enum class Usage { Used, Clear, Unverified };
    using Token = uint64_t;

    // `startAccess` starts access to a project file for as long as it is
    // read and parsed.
    static std::shared_ptr<CutContextCoordinator> create(
        TaskRuntime& runtime, ScopedFileAccess::Start startAccess = &ScopedFileAccess::start);
    CutContextCoordinator(Private, TaskRuntime& runtime, ScopedFileAccess::Start startAccess);
    CutContextCoordinator(const CutContextCoordinator&) = delete;
    CutContextCoordinator& operator=(const CutContextCoordinator&) = delete;

    // Binds the library client (compared by identity) and its workspace. A
    // change of either forgets everything through remove(); the same pair
    // again does nothing, and notifies nothing.
    void configure(std::shared_ptr<const LumraDaemonClient> client, std::optional<std::string> workspace);
    // Loads a snapshot from dropped FCPXML bytes.
    void attach(std::string data, std::optional<std::filesystem::path> file = std::nullopt);
    // Loads a snapshot from an exported .fcpxml file or the Info.fcpxml of an
    // .fcpxmld bundle. Only a regular file of at most the size limit is
    // read; anything else fails the load with FCPXMLCutContext::invalid().
    // Access to `file` is held from before the read until the document is
    // parsed and closed, however that ends; a refused access still reads.
    void open(std::filesystem::path file);
    // Forgets the snapshot and all that derives from it; loads and checks in
    // flight are cancelled and never apply. Keeps client, workspace and rows.
    void remove();
    // Asks the user to drop the updated project (a dropped snapshot has no
    // file to read again).
    void requestNewDrop();
    // Shows an error found outside the coordinator, by its description.
    void report(const std::exception& error);
    // The window's new result rows; restarts the usage check.
    void setResults(std::vector<LumraSearchResult> results);
    // `results` in their order, without the used ones while hideUsed is on
    // and a snapshot is loaded; unchanged otherwise.
    std::vector<LumraSearchResult> visible(const std::vector<LumraSearchResult>& results) const;

    // Every assignment notifies, also of the current value.
    void setHideUsed(bool hideUsed);

    // Null while no snapshot is loaded.
    const std::shared_ptr<const FCPXMLCutContext>& snapshot() const { return m_snapshot; }
    // The file or bundle that the snapshot was opened from; nothing after a drop.
    const std::optional<std::filesystem::path>& sourceFile() const { return m_sourceFile; }
    // By cutKey(); empty while no check result is in force.
    const std::map<std::string, Usage>& usage() const { return m_usage; }
    bool isLoading() const { return m_isLoading; }
    bool isChecking() const { return m_isChecking; }
    // The one localised line the project context shows.
    const std::optional<std::string>& message() const { return m_message; }
    // Changes with every remove(), so that an open panel can tell whether the
    // model it was started for is still the same.
    Token identity() const { return m_identity; }
    bool hideUsed() const { return m_hideUsed; }

    std::function<void()> onChange;

private:
    void beginLoad(std::optional<std::filesystem::path> file, std::function<FCPXMLCutContext()> operation);
    static Task<void> load(std::shared_ptr<CutContextCoordinator> self, Token token,
                           std::optional<std::filesystem::path> file, std::function<FCPXMLCutContext()> operation);
    void check();
    static Task<void> runCheck(std::shared_ptr<CutContextCoordinator> self, Token token,
                               std::shared_ptr<const LumraDaemonClient> client, std::string workspace,
                               std::vector<LumraSearchResult> rows, std::shared_ptr<const FCPXMLCutContext> snapshot);
    static std::string userMessage(std::exception_ptr error);
    // Any message but a failed check's.
    void setMessage(std::optional<std::string> message);
    void notify();

    TaskRuntime& m_runtime;
    ScopedFileAccess::Start m_startAccess;
    std::shared_ptr<const FCPXMLCutContext> m_snapshot;
    std::optional<std::filesystem::path> m_sourceFile;
    std::map<std::string, Usage> m_usage;
    bool m_isLoading = false;
    bool m_isChecking = false;
    std::optional<std::string> m_message;
    // Whether the message is a failed check's, which a later successful
    // check takes back.
    bool m_messageFromCheck = false;
    Token m_identity;
    bool m_hideUsed = false;
    std::shared_ptr<const LumraDaemonClient> m_client;
    std::optional<std::string> m_workspace;
    std::vector<LumraSearchResult> m_rows;
    TaskSlot m_loading;
    TaskSlot m_checking;
    Token m_loadOwner;
    Token m_checkOwner;
};

} // namespace lumra
