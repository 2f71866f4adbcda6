#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace lumra {

class LumraError;

// The bytes of a Final Cut document on disk: an exported .fcpxml file, or the
// Info.fcpxml inside an .fcpxmld bundle (extension in any letter case).
struct FinalCutDocumentFile {
    std::string data;
    std::chrono::system_clock::time_point modified;

    // What a file larger than FCPXMLReferenceClip::sizeLimit gets.
    enum class Oversized {
        // Refused before a byte is read.
        Refuse,
        // Read up to one byte past the limit, so that the reader refuses it.
        ReadPastLimit,
    };

    // Reads at most FCPXMLReferenceClip::sizeLimit + 1 bytes of a regular
    // file opened without blocking and checked through its descriptor, so a
    // FIFO or a device never stalls the caller. Throws `refusal` for anything
    // but a regular file (and, with Oversized::Refuse, for a larger file)
    // before reading a byte; errors of the file system are LumraError
    // messages naming the file and the reason. An empty file gives no bytes.
    static FinalCutDocumentFile read(const std::filesystem::path& file, const LumraError& refusal,
                                     Oversized oversized);
};

} // namespace lumra
