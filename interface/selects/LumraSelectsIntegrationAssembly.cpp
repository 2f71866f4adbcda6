// The assembly task of the selects integration: building the verified
// document, then saving it where the user chooses and opening it in Final Cut
// Pro.
#include "selects/LumraSelectsIntegration.h"

#include "apps/ApplicationLocator.h"
#include "apps/OpenConfiguration.h"
#include "apps/RunningApplication.h"
#include "apps/Workspace.h"
#include "reveal/AtomicFile.h"
#include "selects/AssemblyFileName.h"
#include "selects/CompletionOperation.h"
#include "selects/LumraSelectsCalls.h"
#include "selects/SelectsText.h"
#include "service/LumraDaemonClient.h"
#include "service/LumraError.h"
#include "tasks/CancellationError.h"
#include "tasks/TaskAwaiters.h"
#include "tasks/TaskRuntime.h"

#include <filesystem>

namespace lumra {

namespace {

namespace fs = std::filesystem;

// These texts pass through selectsText before they are shown. The exceptions are kListChanged and
// kImportByHand, which are thrown as LumraError messages and so reach the panel as a failure's
// notice.
const char* const kChecking = "Checking the saved ranges…";
const char* const kPrepared = "Assembly prepared. Your saved moments are still in Lumra.";
const char* const kCancelled = "Assembly cancelled. Your saved moments are unchanged.";
const char* const kListChanged = "This selection changed in Lumra. Refresh before creating the assembly.";
const char* const kImportByHand = "Assembly saved. Open the FCPXML in Final Cut using File > Import > XML.";
const char* const kSaveTitle = "Save assembly for Final Cut";
const char* const kProResMessage =
    "This assembly uses ProRes copies in Movies/Lumra Final Cut Media. Keep those files available for Final Cut.";
// Newer releases first; the older identifier only when no application has the newer one.
const char* const kFinalCutIdentifiers[] = {"com.apple.FinalCutApp", "com.apple.FinalCut"};

} // namespace

// Starts at most one assembly. It does nothing without a client, a bound workspace and a loaded
// detail, or while an assembly is already running.
void LumraSelectsIntegration::createAssembly() {
    const std::optional<std::string>& workspace = m_model->workspace();
    if (!m_client || !workspace || !m_model->detail() || m_assemblyWork) {
        return;
    }
    // The fresh token marks this run as current. The task compares it before touching shared
    // state, so a run that a later one replaced cannot overwrite the later run's notice or handle.
    const uint64_t owner = freshToken();
    m_assemblyOwner = owner;
    clearAssemblyNotice();
    m_panel->setBuilding(true, selectsText(kChecking));
    // The task gets copies of the detail and workspace as they stand now, so a reload during the
    // build does not change what is assembled.
    m_assemblyWork = m_runtime.spawn(assemblyTask(m_life, *m_model->detail(), m_client, *workspace, owner));
}

Task<void> LumraSelectsIntegration::assemblyTask(std::weak_ptr<void> life, LumraSelectsDetail snapshot, Client client,
                                                 std::string workspace, uint64_t owner) {
    if (life.expired()) {
        co_return;
    }
    std::exception_ptr failure;
    bool succeeded = false;
    try {
        // Progress lines reach the panel only while this run is current.
        const auto progress = [life, this, owner](const std::string& text) {
            if (!life.expired() && m_assemblyOwner == owner && m_panel) {
                m_panel->setNotice(text);
            }
        };
        LumraAssemblyDocument document =
            co_await LumraAssemblyBuilder::prepare(snapshot, client, workspace, progress, m_services.assembly);
        if (life.expired()) {
            co_return;
        }
        // While the build was awaited, the model may have been rebound or a new run begun. Either
        // one becomes a cancellation, so no document is saved for a list that is no longer shown.
        if (m_model->workspace() != workspace || m_assemblyOwner != owner) {
            throw CancellationError();
        }
        co_await saveAndOpen(life, std::move(document), snapshot, client, workspace);
        succeeded = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.expired()) {
        co_return;
    }
    // A success's notice is written even when a newer run owns the token.
    if (succeeded) {
        m_assemblyNotice = selectsText(kPrepared);
        if (m_panel) {
            m_panel->setNotice(m_assemblyNotice);
        }
    } else if (m_assemblyOwner == owner) {
        try {
            // Rethrowing sorts the held exception. A cancellation, such as a dismissed save panel,
            // shows the neutral notice and does not set m_assemblyFailed. Any other error takes
            // its text from LumraSelectsCoordinator::message and is marked as a failure's notice.
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            m_assemblyNotice = selectsText(kCancelled);
        } catch (...) {
            m_assemblyNotice = LumraSelectsCoordinator::message(std::current_exception());
            m_assemblyFailed = true;
        }
        if (m_panel) {
            m_panel->setNotice(m_assemblyNotice);
        }
    }
    // Only the current run clears the handle and the building state.
    if (m_assemblyOwner == owner) {
        m_assemblyWork.reset();
        if (m_panel) {
            m_panel->setBuilding(false, std::nullopt);
        }
    }
}

Task<void> LumraSelectsIntegration::saveAndOpen(std::weak_ptr<void> life, LumraAssemblyDocument document,
                                                LumraSelectsDetail snapshot, Client client, std::string workspace) {
    // With no window to attach the save panel to, the assembly ends as cancelled, not as failed.
    if (!shownWindow()) {
        throw CancellationError();
    }
    FileSaveChooser::Request request;
    request.title = selectsText(kSaveTitle);
    if (document.editingCopyCount() > 0) {
        request.message = selectsText(kProResMessage);
    }
    request.proposedName = assemblyFileName(document.title());
    request.extension = "fcpxml";
    request.typeName = "Final Cut Pro XML";

    // Carries the panel into the cancellation handler; it is set once the
    // panel is open.
    struct SaveDialog {
        std::shared_ptr<FileSaveChooser::Panel> panel;
    };
    const auto dialog = std::make_shared<SaveDialog>();
    // On every way out: forget the panel unless a newer one took its place.
    struct Release {
        std::weak_ptr<void> life;
        LumraSelectsIntegration* integration;
        std::shared_ptr<SaveDialog> dialog;
        ~Release() {
            // The life check comes first, because the frame may be torn down after the integration
            // is gone. The comparison keeps a panel that a later run registered.
            if (!life.expired() && dialog->panel && integration->m_savePanel == dialog->panel) {
                integration->m_savePanel.reset();
            }
        }
    } release{life, this, dialog};

    const std::shared_ptr<FileSaveChooser> chooser = m_services.saveChooser;
    // The first callable opens the panel and records it in m_savePanel, where isSavePanelOpen and
    // cancelSavePanel see it. The second runs on cancellation and asks that panel to cancel.
    const std::optional<fs::path> chosen = co_await CompletionOperation<std::optional<fs::path>>(
        [&](CompletionOperation<std::optional<fs::path>>::Complete complete) {
            dialog->panel = chooser->begin(request, std::move(complete));
            m_savePanel = dialog->panel;
        },
        [dialog] {
            if (dialog->panel) {
                dialog->panel->cancel();
            }
        });
    if (!chosen) {
        throw CancellationError();
    }
    // The task may have been cancelled while the panel was closing with a path; in that case
    // nothing is written.
    co_await checkCancellation();

    const LumraSelectsDetail fresh = co_await LumraSelectsCalls::detail(client, snapshot.list.id, workspace);
    // The list is read again just before writing. If another client changed it while the panel was
    // open, its revision no longer matches the snapshot the document was built from, so nothing is
    // written.
    if (fresh.revision() != snapshot.revision()) {
        throw LumraError::message(kListChanged);
    }
    // Filesystem errors are reworded with the chosen file's name and the system's reason. Any
    // other exception from the write passes through unchanged.
    try {
        AtomicFile::write(*chosen, document.data(), AtomicFile::Permissions::UserDocument);
    } catch (const fs::filesystem_error& error) {
        throw LumraError::message("The assembly could not be saved to \"" + chosen->filename().string() +
                                  "\": " + error.code().message() + ".");
    }
    // The file is already written at this point. If the integration went during the write,
    // assemblyTask's life check ends the task without a notice.
    if (life.expired()) {
        throw CancellationError();
    }

    const ApplicationLocator locator = m_services.applicationFolders ? ApplicationLocator(*m_services.applicationFolders)
                                                                     : ApplicationLocator();
    std::optional<fs::path> finalCut;
    for (const char* identifier : kFinalCutIdentifiers) {
        if ((finalCut = locator.applicationPath(identifier))) {
            break;
        }
    }
    if (!finalCut) {
        // The file stays saved. The import instruction is raised as an error, so it shows as a
        // failure's notice.
        throw LumraError::message(kImportByHand);
    }
    OpenConfiguration configuration;
    configuration.documents = {*chosen};
    const std::shared_ptr<Workspace> opener = m_services.workspace;
    // Only the open callback's error is kept; a null error means the document was opened.
    const std::exception_ptr opened = co_await CompletionOperation<std::exception_ptr>(
        [&](CompletionOperation<std::exception_ptr>::Complete complete) {
            opener->open(*finalCut, configuration,
                         [complete = std::move(complete)](std::shared_ptr<RunningApplication>,
                                                          std::exception_ptr error) { complete(error); });
        });
    if (opened) {
        std::rethrow_exception(opened);
    }
}

} // namespace lumra
