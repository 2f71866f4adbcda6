#pragma once

#include "documents/FCPXMLReferenceClip.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace lumra::clip_provenance {

// The folder of ProRes editing copies under `home`, standardised, without a
// trailing slash.
std::string copyFolder(const std::filesystem::path& home);

// Whether `mediaURL` names a ProRes editing copy of this system: a file
// "Lumra-<UUID>.mov" (the extension in any case) right in `copyFolder`.
bool isEditingCopy(const FileURL& mediaURL, std::string_view copyFolder);

// FCPXMLReferenceClip::provenance with the copy folder given, so that a
// project of thousands of clips asks the password database once, and the
// notes given as pieces that stand on lines of their own (as if joined by
// line feeds), so that they need not be copied together.
FCPXMLReferenceClip::Provenance read(std::span<const std::string_view> notes, const FileURL& mediaURL,
                                     double assetDuration, std::string_view copyFolder);

} // namespace lumra::clip_provenance
