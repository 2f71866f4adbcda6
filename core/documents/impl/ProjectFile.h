#pragma once

#include "documents/FCPXMLCutContext.h"

#include <filesystem>

namespace lumra {

// Reads the project of an exported .fcpxml file, or of the Info.fcpxml inside
// an .fcpxmld bundle (extension in any letter case), with the file's
// modification time as the moment of capture. Refuses with
// FCPXMLCutContext::invalid() anything but a regular file of at most the size
// limit, before reading a byte: a FIFO or a device never blocks the read,
// and no more than one byte over the limit is ever read. Errors of the file
// system are LumraError messages naming the file and the reason.
FCPXMLCutContext readProjectFile(const std::filesystem::path& file);

} // namespace lumra
