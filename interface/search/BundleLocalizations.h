#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumra {

// The localisations that a bundle has, as its Info.plist lists them, and the
// one it shows a user: the user's preferred languages matched against them as
// the platform matches them.
struct BundleLocalizations {
    // The bundle's own language, shown when none of the user's matches.
    std::string development = "en";
    // Every localisation, the development language among them.
    std::vector<std::string> available{"en"};

    // CFBundleDevelopmentRegion and CFBundleLocalizations of the bundle's
    // Info.plist. Without a readable property list, or without those keys,
    // the bundle has "en", or the development language it names, alone; the
    // development language joins a list that lacks it.
    static BundleLocalizations ofBundle(const std::filesystem::path& bundle);

    // The localisation for the first of `languages` (most preferred first,
    // as BCP 47 or POSIX tags: "fr-FR", "fr_CA", "fr_FR.UTF-8") that one
    // serves: the one of the same tag; else of the tag with its last subtags
    // taken off one by one ("fr-CA" → "fr"); else one of the same language in
    // another region ("fr" → "fr-CA"). Tags compare without regard to case or
    // to "_" against "-". The development language when none is served,
    // empty and malformed tags included.
    std::string preferred(const std::vector<std::string>& languages) const;

    bool operator==(const BundleLocalizations&) const = default;
};

} // namespace lumra
