#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace lumra {

// Access to a file or bundle that the user chose (dropped, or picked in an
// open panel), held for as long as the object lives. On Linux there is no
// sandbox to open: starting access checks that this process may read the file
// (and enter the bundle's folder). Whoever reads the file holds the access
// until the file is closed and no longer.
class ScopedFileAccess {
public:
    // How a reader starts access to the file it is about to read: start() in
    // the program, a stand-in that grants access its own way in tests.
    // nullptr when access is refused.
    using Start = std::function<std::unique_ptr<ScopedFileAccess>(const std::filesystem::path&)>;

    // nullptr when the file or bundle cannot be read.
    static std::unique_ptr<ScopedFileAccess> start(const std::filesystem::path& file);

    // Access that a stand-in has granted; `onEnd` (may be empty, must not
    // throw) gives it up when the object is destroyed.
    ScopedFileAccess(std::filesystem::path file, std::function<void()> onEnd);
    ScopedFileAccess(const ScopedFileAccess&) = delete;
    ScopedFileAccess& operator=(const ScopedFileAccess&) = delete;
    ~ScopedFileAccess();

    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
    std::function<void()> m_onEnd;
};

} // namespace lumra
