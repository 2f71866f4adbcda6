/*
 * Reads a bundle's development region and localisation list from its Info.plist, and picks the
 * localisation to show by matching preferred language tags. Both sides are first normalised to
 * lower case with hyphens.
 */
#include "search/BundleLocalizations.h"

#include "apps/PropertyList.h"
#include "apps/PropertyListError.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace lumra {

namespace {

// "fr_CA.UTF-8@euro" → "fr-ca": the tag alone, in one spelling.
std::string normalized(const std::string& tag) {
    std::string made;
    for (const char c : tag) {
        // Encoding and modifier suffixes end the tag, so "de_DE.UTF-8" gives "de-de".
        if (c == '.' || c == '@') {
            break;
        }
        made += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return made;
}

std::string languageOf(const std::string& normalizedTag) {
    // Without a hyphen, find gives npos and substr keeps the whole tag; "pt-br" gives "pt".
    return normalizedTag.substr(0, normalizedTag.find('-'));
}

} // namespace

BundleLocalizations BundleLocalizations::ofBundle(const std::filesystem::path& bundle) {
    BundleLocalizations made;
    PropertyList info;
    try {
        info = PropertyList::read(bundle / "Contents" / "Info.plist");
    } catch (const PropertyListError&) {
        // An unreadable property list leaves the defaults: development "en", available {"en"}.
        return made;
    }
    if (const PropertyList* region = info.find("CFBundleDevelopmentRegion");
        region && region->isString() && !normalized(region->text).empty()) {
        made.development = region->text;
    }
    // The default "en" is dropped before the list is read, so it stays only if the list names it
    // or it is the development language.
    made.available.clear();
    if (const PropertyList* list = info.find("CFBundleLocalizations"); list && list->type == PropertyList::Type::Array) {
        for (const PropertyList& item : list->items) {
            if (item.isString() && !normalized(item.text).empty()) {
                made.available.push_back(item.text);
            }
        }
    }
    const std::string development = normalized(made.development);
    // The comparison is on normalised tags, so "fr_FR" in the list counts as development "fr-FR".
    // Otherwise the development language goes in first.
    if (std::none_of(made.available.begin(), made.available.end(),
                     [&](const std::string& tag) { return normalized(tag) == development; })) {
        made.available.insert(made.available.begin(), made.development);
    }
    return made;
}

std::string BundleLocalizations::preferred(const std::vector<std::string>& languages) const {
    const auto find = [this](const auto& matches) -> std::optional<std::string> {
        for (const std::string& tag : available) {
            if (matches(normalized(tag))) {
                return tag;
            }
        }
        return std::nullopt;
    };
    for (const std::string& language : languages) {
        std::string wanted = normalized(language);
        // A tag that normalises to empty, or that starts with "-", has no language and is skipped.
        if (languageOf(wanted).empty()) {
            continue;
        }
        // The tag, then the tag shortened subtag by subtag.
        for (;;) {
            if (auto found = find([&](const std::string& tag) { return tag == wanted; })) {
                return *found;
            }
            const size_t last = wanted.rfind('-');
            if (last == std::string::npos) {
                break;
            }
            // "zh-hant-tw" is tried as itself, then as "zh-hant", then as "zh".
            wanted.resize(last);
        }
        // The same language in another region.
        if (auto found = find([&](const std::string& tag) { return languageOf(tag) == wanted; })) {
            return *found;
        }
    }
    return development;
}

} // namespace lumra
