#pragma once

#include "selects/LumraAssemblyDocument.h"
#include "selects/LumraSelectsDetail.h"
#include "tasks/Task.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace lumra {

class LumraDaemonClient;

// Turns one selects list into a verified assembly: every moment, in order,
// re-read, re-exported and proven to land on its saved frames (through a
// ProRes editing copy when Final Cut Pro cannot take the original), then the
// whole sequence verified and the list checked unchanged. Either every moment
// arrives exactly as saved or the build fails with one error and no document.
class LumraAssemblyBuilder {
public:
    using Client = std::shared_ptr<const LumraDaemonClient>;

    // What the build takes from outside the core.
    struct Dependencies {
        // Whether Final Cut Pro can take the video's original unchanged (the
        // media layer's probe of its stream); fails with the error of the
        // preview request. Required.
        std::function<Task<bool>(std::string videoID, Client client)> canTransferOriginal;
        // The account's home folder, under which ProRes editing copies go to
        // "Movies/Lumra Final Cut Media"; LumraConnection::accountHome() when
        // empty.
        std::function<std::filesystem::path()> accountHome;
    };

    LumraAssemblyBuilder() = delete;

    // Builds the assembly of `snapshot` (the list as the panel showed it) in
    // `workspace`. `progress` gets each localised progress text on the main
    // thread. Fails with "Choose between 1 and 200 moments for an assembly."
    // before any call; "selects.workspace_changed"; "A saved source is
    // unavailable or needs attention. …" for a missing, pending, photo-stack,
    // zero-length or moved video or a moment saved from a proxy;
    // SourceFrameGrid::changed() when the export no longer lands on the saved
    // frames; "This selection changed in Lumra. Refresh before creating the
    // assembly." when the list's revision changed meanwhile; the errors of the
    // calls, of the payloads and of the document's verification; and
    // CancellationError. ProRes copies already rendered are never removed.
    static Task<LumraAssemblyDocument> prepare(LumraSelectsDetail snapshot, Client client, std::string workspace,
                                               std::function<void(const std::string&)> progress,
                                               Dependencies dependencies);
};

} // namespace lumra
