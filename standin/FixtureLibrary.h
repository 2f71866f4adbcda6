#pragma once

#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "FakeSelectsMethods.h"

#include <filesystem>

namespace lumra::standin {

// A small library to run the programs against, in the service's data folder:
// three short clips (rendered by ffmpeg as the tests' clips are, and kept in
// their shared cache) copied into <data folder>/library, with transcripts,
// a source, a folder, two collections, a handoff inbox and a selects list,
// answered by the library and the selects methods on one service.
class FixtureLibrary {
public:
    static constexpr const char* kWorkspace = "workspace-1";

    // Installs the methods on `service`, which must outlive this; the library
    // is empty until populate().
    explicit FixtureLibrary(FakeLibraryService& service);
    FixtureLibrary(const FixtureLibrary&) = delete;
    FixtureLibrary& operator=(const FixtureLibrary&) = delete;

    // Renders the clips that the cache lacks, copies those that the library
    // folder lacks and fills the library. Throws std::runtime_error when
    // ffmpeg or ffprobe fails.
    void populate();

    std::filesystem::path mediaFolder() const;
    FakeLibraryMethods& library() { return m_library; }
    FakeSelectsMethods& selects() { return m_selects; }

private:
    FakeLibraryService& m_service;
    FakeLibraryMethods m_library;
    FakeSelectsMethods m_selects;
};

} // namespace lumra::standin
