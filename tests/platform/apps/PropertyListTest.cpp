/*
 * Tests the property list parser: values come out nested and in document order, malformed or
 * overly deep input is refused with PropertyListError, and reading a file names that file in its
 * errors.
 */
#include "apps/PropertyList.h"

#include "apps/PropertyListError.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using Type = PropertyList::Type;

// Wraps a body in the usual XML declaration, DOCTYPE and plist element, so each case gives only
// the value.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">" +
           body + "</plist>\n";
}

TEST(PropertyListParse, ReadsNestedValuesInOrder) {
    // The comment and the whitespace between entries are skipped. Booleans keep "true" or "false"
    // as text, numbers keep their written text, entities are decoded and an empty string element
    // gives empty text.
    const PropertyList info = PropertyList::parse(plist(R"(
        <dict>
            <!-- a comment between entries -->
            <key>CFBundleIdentifier</key> <string>com.lumra.FinalCut.Search</string>
            <key>NSExtension</key>
            <dict>
                <key>NSExtensionPrincipalClass</key><string>LumraSearchViewController</string>
                <key>NSExtensionAttributes</key><dict/>
            </dict>
            <key>LSUIElement</key><true/>
            <key>Sizes</key><array><integer>782</integer><real>471.5</real><false/></array>
            <key>Empty</key><string/>
            <key>Escaped</key><string>A &amp; B</string>
        </dict>)"));
    ASSERT_TRUE(info.isDictionary());
    ASSERT_EQ(info.entries.size(), 6u);
    EXPECT_EQ(info.entries[0].key, "CFBundleIdentifier");
    EXPECT_EQ(info.entries[5].key, "Escaped");
    // find returns a pointer into the parsed value, or null when the key is missing.
    const PropertyList* extension = info.find("NSExtension");
    ASSERT_NE(extension, nullptr);
    ASSERT_NE(extension->find("NSExtensionPrincipalClass"), nullptr);
    EXPECT_EQ(extension->find("NSExtensionPrincipalClass")->text, "LumraSearchViewController");
    EXPECT_EQ(extension->find("NSExtensionAttributes")->type, Type::Dictionary);
    EXPECT_EQ(info.find("LSUIElement")->type, Type::Boolean);
    EXPECT_EQ(info.find("LSUIElement")->text, "true");
    const PropertyList* sizes = info.find("Sizes");
    ASSERT_EQ(sizes->items.size(), 3u);
    EXPECT_EQ(sizes->items[0].type, Type::Integer);
    EXPECT_EQ(sizes->items[1].text, "471.5");
    EXPECT_EQ(sizes->items[2].text, "false");
    EXPECT_EQ(info.find("Empty")->text, "");
    EXPECT_EQ(info.find("Escaped")->text, "A & B");
    EXPECT_EQ(info.find("Missing"), nullptr);
    // A key is looked up only in a dictionary.
    EXPECT_EQ(info.find("Sizes")->find("Sizes"), nullptr);
}

// With repeated keys, both entries are parsed and the lookup returns the first.
TEST(PropertyListParse, TheFirstOfRepeatedKeysIsFound) {
    const PropertyList info =
        PropertyList::parse(plist("<dict><key>A</key><string>first</string><key>A</key><string>second</string></dict>"));
    EXPECT_EQ(info.find("A")->text, "first");
}

TEST(PropertyListParse, RefusesWhatIsNoPropertyList) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Each case breaks one rule: the plist root, exactly one value, key and value pairs
    // alternating in dictionaries, only text inside keys and strings, known element names, no
    // loose text in containers, and empty booleans.
    const Case cases[] = {
        {"empty", ""},
        {"not XML", "plist"},
        {"unclosed", "<plist><dict><key>"},
        {"another root", "<dict><key>A</key><string>a</string></dict>"},
        {"no value", plist("")},
        {"two values", plist("<dict/><dict/>")},
        {"text beside the value", plist("words<dict/>")},
        {"a key without a value", plist("<dict><key>A</key></dict>")},
        {"two keys in a row", plist("<dict><key>A</key><key>B</key><string>b</string></dict>")},
        {"a value without a key", plist("<dict><string>a</string></dict>")},
        {"text in a dictionary", plist("<dict>words<key>A</key><string>a</string></dict>")},
        {"an element inside a string", plist("<dict><key>A</key><string><b>a</b></string></dict>")},
        {"an element inside a key", plist("<dict><key><b>A</b></key><string>a</string></dict>")},
        {"an unknown element", plist("<dict><key>A</key><text>a</text></dict>")},
        {"text in an array", plist("<array>a</array>")},
        {"a boolean with content", plist("<true>yes</true>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(PropertyList::parse(c.text), PropertyListError);
    }
}

// `levels` arrays and dictionaries, each inside the one before, alternating
// from an array, with a string at the bottom.
std::string nestedValues(int levels) {
    // For 3 levels this gives
    // <array><dict><key>k</key><array><string>bottom</string></array></dict></array>. Inserting
    // each closer at the front closes the levels in reverse.
    std::string opening;
    std::string closing;
    for (int level = 0; level < levels; ++level) {
        const bool array = level % 2 == 0;
        opening += array ? "<array>" : "<dict><key>k</key>";
        closing.insert(0, array ? "</array>" : "</dict>");
    }
    return opening + "<string>bottom</string>" + closing;
}

// Every level of nesting is a call of the reader and of the value's
// destructor: 64 levels are read, one more is refused with the reader's own
// error, and the depth that overflowed the stack before is refused the same way.
TEST(PropertyListParse, BoundsTheNesting) {
    const PropertyList deepest = PropertyList::parse(plist(nestedValues(PropertyList::kMaximumDepth)));
    const PropertyList* value = &deepest;
    // Steps down one level per pass, taking an array's first item or a dictionary's "k", and stops
    // at the innermost container.
    for (int level = 1; level < PropertyList::kMaximumDepth; ++level) {
        value = level % 2 == 1 ? &value->items.at(0) : value->find("k");
        ASSERT_NE(value, nullptr);
    }
    // With 64 levels the innermost container, at index 63, is a dictionary, so the string is found
    // under "k".
    const PropertyList* bottom = value->isDictionary() ? value->find("k") : &value->items.at(0);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->text, "bottom");

    // One level past the bound and the depth of the deep bundle test must both fail with the depth
    // message and not some other error.
    for (const int levels : {PropertyList::kMaximumDepth + 1, 26'665}) {
        SCOPED_TRACE(levels);
        try {
            PropertyList::parse(plist(nestedValues(levels)));
            ADD_FAILURE() << "read";
        } catch (const PropertyListError& error) {
            EXPECT_NE(std::string(error.what()).find("nest more than 64 deep"), std::string::npos) << error.what();
        }
    }
}

TEST(PropertyListRead, NamesTheFileItCannotRead) {
    const testing::ScratchFolder scratch;
    const fs::path missing = scratch / "Missing.plist";
    const fs::path broken = scratch / "Broken.plist";
    const fs::path large = scratch / "Large.plist";
    std::ofstream(broken) << "<plist><dict><key>A</key></dict></plist>";
    // A string of 1 << 20 characters makes the file larger than 1 MiB.
    std::ofstream(large) << plist("<string>" + std::string(1 << 20, 'a') + "</string>");
    // A missing file, a key with no value, a file over 1 MiB and a folder must each fail with the
    // path in the message.
    for (const fs::path& file : {missing, broken, large, scratch.path()}) {
        SCOPED_TRACE(file.string());
        try {
            PropertyList::read(file);
            ADD_FAILURE() << "read";
        } catch (const PropertyListError& error) {
            EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
        }
    }
    const fs::path good = scratch / "Info.plist";
    std::ofstream(good) << plist("<dict><key>CFBundleExecutable</key><string>Lumra</string></dict>");
    EXPECT_EQ(PropertyList::read(good).find("CFBundleExecutable")->text, "Lumra");
}

} // namespace
} // namespace lumra
