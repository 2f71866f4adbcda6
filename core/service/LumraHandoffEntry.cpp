/*
 * Maps the handoff kind to and from its wire word, and decodes an entry object field by field. An
 * unknown kind word is reported through the reader's failure for the "kind" field.
 */
#include "service/LumraHandoffEntry.h"

#include "service/JsonObjectReader.h"

namespace lumra {

std::string LumraHandoffEntry::rawValue(Kind kind) {
    switch (kind) {
    case Kind::Selections:
        return "selections";
    case Kind::Sequence:
        return "sequence";
    }
    // Reached only for a value outside the enum. The empty text matches no kind in
    // kindFromRawValue.
    return {};
}

std::optional<LumraHandoffEntry::Kind> LumraHandoffEntry::kindFromRawValue(const std::string& rawValue) {
    // The lookup reuses rawValue, so both directions stay in step. The comparison is exact, so
    // "Sequence" or "SELECTIONS" gives nothing.
    for (const Kind kind : {Kind::Selections, Kind::Sequence}) {
        if (LumraHandoffEntry::rawValue(kind) == rawValue) {
            return kind;
        }
    }
    return std::nullopt;
}

LumraHandoffEntry LumraHandoffEntry::decode(const nlohmann::json& value, const std::string& path) {
    const JsonObjectReader reader(value, path);
    LumraHandoffEntry entry;
    entry.id = reader.requiredString("id");
    entry.title = reader.requiredString("title");
    entry.createdAt = reader.requiredString("createdAt");
    const std::optional<Kind> kind = kindFromRawValue(reader.requiredString("kind"));
    if (!kind) {
        // Per the decode contract this raises the decoding error, so the dereference below runs
        // only with a matched kind.
        reader.fail("kind", "expected \"selections\" or \"sequence\"");
    }
    entry.kind = *kind;
    // Clips are decoded only when the key holds a value. A missing or null key leaves clips
    // absent, while an empty array gives an empty vector.
    if (reader.optionalValue("clips") != nullptr) {
        entry.clips = reader.requiredArray("clips", [](const nlohmann::json& element, const std::string& elementPath) {
            return LumraHandoffClip::decode(element, elementPath);
        });
    }
    return entry;
}

} // namespace lumra
