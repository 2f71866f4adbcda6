// The strict XML reader under every choice of kept nodes. The first byte
// chooses the options; the rest is the text. What it takes, another parser
// must take and read the same.
#include "SecondParser.h"
#include "xml/impl/StrictXml.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    using namespace lumra::strict_xml;
    Options options;
    options.whitespace = static_cast<Whitespace>(data[0] % 3);
    options.keepsComments = (data[0] & 0x04) != 0;
    options.keepsProcessingInstructions = (data[0] & 0x08) != 0;
    options.keepsDeclarations = (data[0] & 0x10) != 0;
    options.keepsWhitespaceInText = (data[0] & 0x20) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    pugi::xml_document document;
    try {
        const Shape shape = load(document, text, options);
        // What the readers rely on: the measured shape is the tree's.
        if (shape.nodes > 0 && !document.document_element()) {
            __builtin_trap();
        }
    } catch (const Error&) {
        return 0;
    }
    lumra::fuzz::expectSameReading(text, "the text the strict reader took");
    return 0;
}
