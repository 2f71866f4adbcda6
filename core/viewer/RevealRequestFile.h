#pragma once

#include "reveal/FinalCutRevealRequest.h"
#include "reveal/RevealFolder.h"

#include <cstddef>
#include <filesystem>

namespace lumra {

// The viewer's checks of a request file before it accepts it: any process of
// the user could have put a file in its way.
class RevealRequestFile {
public:
    // Refused from this size on: the JSON of the largest request, whose
    // Base64 is 4/3 of its document with each "/" written "\/", and a little
    // for its id and time.
    static constexpr size_t kMaximumBytes = (FinalCutRevealRequest::kMaximumXMLBytes + 2) / 3 * 8 + 4096;

    RevealRequestFile() = delete;

    // `path` as given on the command line, made absolute against
    // `currentFolder` with "." and ".." removed.
    static std::filesystem::path standardized(const std::filesystem::path& path,
                                              const std::filesystem::path& currentFolder);

    // Reads and decodes the request at the standardised `path`. It must be
    // named "<ID>.lumraviewer" with the request's own id in canonical upper
    // case, lie directly in this user's reveal folder of `folder` (links
    // resolved), and be a regular file of this user below kMaximumBytes,
    // checked on the one descriptor it is read from (opened without
    // following a link).
    // Throws RevealError::invalidRequest for a failed check, the file
    // system's error when the file cannot be opened or read, and
    // RevealDecodingError when its content is not a request.
    static FinalCutRevealRequest read(const std::filesystem::path& path, const RevealFolder& folder);
};

} // namespace lumra
