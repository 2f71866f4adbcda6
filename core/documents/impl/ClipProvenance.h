#pragma once

#include "documents/FCPXMLReferenceClip.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::clip_provenance {

// The folder of ProRes editing copies under `home`, standardised, without a
// trailing slash.
std::string copyFolder(const std::filesystem::path& home);

// Whether `mediaURL` names a ProRes editing copy of this system: a file
// "Lumra-<UUID>.mov" (the extension in any case) right in `copyFolder`.
bool isEditingCopy(const FileURL& mediaURL, std::string_view copyFolder);

// The note lines that provenance reads, by their prefix.
enum class NoteField : size_t { VideoID, Source, Start, Duration, FrameDuration };
inline constexpr size_t kNoteFieldCount = 5;
std::string_view prefix(NoteField field);

// What the lines of some notes say of one field: nothing, one value (however
// often), or several different values, which count as none.
struct FieldReading {
    enum class Kind { Absent, One, Several };
    Kind kind = Kind::Absent;
    std::string_view value;  // with Kind::One

    // What `this` and `other` say together.
    FieldReading joined(const FieldReading& other) const;
};

// The field as the lines of `text` give it: the text after the prefix on
// every line that starts with it, trimmed of spaces and tabs.
FieldReading readField(std::string_view text, NoteField field);

// The fields of an editing copy's origin, already read; absent when the
// notes give none or cannot be read as a time.
struct OriginFields {
    std::optional<std::string_view> videoID;  // a UUID
    std::optional<std::string_view> source;
    std::optional<double> start;
    std::optional<double> duration;
    std::optional<double> frameDuration;
};

// The origin of a copy whose asset lasts `assetDuration`; nullopt unless the
// fields are complete and the noted duration is the asset's within a
// twentieth of a frame.
std::optional<FCPXMLReferenceClip::Origin> origin(const OriginFields& fields, double assetDuration);

// FCPXMLReferenceClip::provenance with the copy folder given.
FCPXMLReferenceClip::Provenance read(std::string_view notes, const FileURL& mediaURL, double assetDuration,
                                     std::string_view copyFolder);

} // namespace lumra::clip_provenance
