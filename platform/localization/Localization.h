#pragma once

#include <map>
#include <string>

namespace lumra {

// Interface texts: the English text is the key. A program installs the table
// of the user's language at start-up; a key without a translation shows as
// itself. `area` names the group of texts a key belongs to (the translator's
// comment), so one English text may translate differently in two areas.
class Localization {
public:
    using Table = std::map<std::string, std::map<std::string, std::string>>; // area → key → text

    static std::string text(const std::string& key, const std::string& area);
    // Replaces the installed table. Not thread-safe against concurrent text()
    // calls: programs install once before showing anything.
    static void install(Table table);
    // Reads a table from a JSON file {"area": {"key": "text"}}; an unreadable
    // or malformed file gives an empty table.
    static Table loadFile(const std::string& path);
};

} // namespace lumra
