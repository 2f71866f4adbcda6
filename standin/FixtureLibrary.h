#pragma once

#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "FakeSelectsMethods.h"

#include <filesystem>

namespace lumra::standin {

// A small library to run the programs against, in the service's data folder:
// four short clips (rendered by ffmpeg as the tests' clips are, and kept in
// their shared cache) copied into <data folder>/library, each with a still of
// its middle frame in <data folder>/stills that its hits name, with transcripts,
// a source, a folder, two collections, a handoff inbox and a selects list,
// answered by the library and the selects methods on one service. The selects
// lists are kept in the data folder across runs.
class FixtureLibrary {
public:
    static constexpr const char* kWorkspace = "workspace-1";
    // The clips' ids: UUIDs as the service's are, and fixed, so that
    // documents saved in one run still name the clips in the next.
    static constexpr const char* kHarbourVideo = "3f6a1c2e-8b4d-4e1a-9c7f-2d5b8e0a4c11";
    static constexpr const char* kWorkshopVideo = "9b2e7d41-5c3a-4f8e-b1d6-7a0c3e9f5b22";
    static constexpr const char* kMarketVideo = "c4d8a0f3-1e6b-4a2c-8f5d-0b9e7c3a6d33";
    static constexpr const char* kCliffVideo = "e7a3f5b9-2d0c-4b8e-a6f1-4c8d2b0e9f44";

    // Installs the methods on `service`, which must outlive this; the library
    // is empty until populate().
    explicit FixtureLibrary(FakeLibraryService& service);
    FixtureLibrary(const FixtureLibrary&) = delete;
    FixtureLibrary& operator=(const FixtureLibrary&) = delete;

    // Renders the clips that the cache lacks, copies those that the library
    // folder lacks and fills the library. The selects lists are those kept in
    // selectsFile(), or the demo's own where none were kept; a kept file that
    // cannot be read is set aside, which a line on the standard error says.
    // Throws std::runtime_error when ffmpeg or ffprobe fails.
    void populate();

    std::filesystem::path mediaFolder() const;
    // Where the selects lists are kept.
    std::filesystem::path selectsFile() const;
    FakeLibraryMethods& library() { return m_library; }
    FakeSelectsMethods& selects() { return m_selects; }

private:
    FakeLibraryService& m_service;
    FakeLibraryMethods m_library;
    FakeSelectsMethods m_selects;
};

} // namespace lumra::standin
