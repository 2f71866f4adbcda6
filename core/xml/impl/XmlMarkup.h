#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

// Reading raw XML markup as XML writes it, for what the parser lets through
// although XML forbids it: the strict reader refuses a document that holds
// such markup, and the printer copies only markup that is XML as written.
namespace lumra::xml_markup {

// The length of the run at the start of `text` that holds none of `Stops`.
// Documents are megabytes of text with little to stop at: sixteen bytes are
// looked at a time, the last sixteen overlapping those before.
template <char... Stops>
size_t plainRun(std::string_view text) {
    static constexpr auto kIsStop = [] {
        std::array<bool, 256> table{};
        ((table[static_cast<unsigned char>(Stops)] = true), ...);
        return table;
    }();
#if defined(__SSE2__)
    if (text.size() >= 16) {
        const auto stopsIn = [&](size_t at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
            return static_cast<unsigned>(_mm_movemask_epi8((_mm_cmpeq_epi8(bytes, _mm_set1_epi8(Stops)) | ...)));
        };
        size_t at = 0;
        for (; at + 16 <= text.size(); at += 16) {
            if (const unsigned mask = stopsIn(at); mask != 0) {
                return at + static_cast<size_t>(__builtin_ctz(mask));
            }
        }
        if (at < text.size()) {
            const size_t last = text.size() - 16;
            // Only the bytes not looked at yet.
            if (const unsigned mask = stopsIn(last) >> (at - last); mask != 0) {
                return at + static_cast<size_t>(__builtin_ctz(mask));
            }
        }
        return text.size();
    }
#endif
    size_t at = 0;
    while (at < text.size() && !kIsStop[static_cast<unsigned char>(text[at])]) {
        ++at;
    }
    return at;
}

// What XML forbids in markup or text that the parser takes.
enum class Fault {
    // A "<" in an attribute value.
    LessThanInValue,
    // An "&" that begins none of the five named references nor a character
    // reference ("&#" and decimal digits, or "&#x" and hexadecimal ones, then
    // ";").
    BareAmpersand,
    // "]]>" in text, outside a CDATA section.
    SectionEndInText,
    // "--" in a comment, or a comment ending in "-".
    HyphensInComment,
    // A processing instruction whose target is no name, is "xml" in any case
    // (the XML declaration is read apart), or runs into what follows it.
    Instruction,
    // Markup that XML does not know ("<!" but a comment, a CDATA section or
    // a document type declaration), or that never ends.
    Markup,
    // A name of more than one ":" in a start tag, which a reader that knows
    // namespaces reads apart; found by a walk of a document, at its
    // element's name.
    Name,
    // A start tag that names an attribute twice; found by a walk of a
    // document, at its element's name.
    RepeatedAttribute,
    // Text other than white space outside every element; found by a walk
    // of a document.
    TextOutsideRoot,
};

// Where a fault lies: the byte that shows it.
struct FaultAt {
    Fault fault = Fault::Markup;
    size_t offset = 0;
    bool operator==(const FaultAt&) const = default;
};

// One piece of markup as written.
struct Markup {
    // Just past its end.
    size_t end = 0;
    std::optional<FaultAt> fault;
};

// Whether a reference that XML defines begins at `at` (an "&").
bool isReferenceAt(std::string_view text, size_t at);

// Reads the markup that begins at `at` (a "<"): a start, end or empty-element
// tag, a comment, a CDATA section, a processing instruction or a document
// type declaration without an internal subset. Markup with a fault gives the
// first fault and nothing else.
Markup markupAt(std::string_view text, size_t at);

// The "<" at `at` begins a start tag: the position of the ">" that ends it,
// or nullopt where its attribute values hold "<" or a bare "&". Sixteen
// bytes are looked at a time, and only the quotes, angle brackets and
// ampersands among them one by one.
std::optional<size_t> startTagEnd(std::string_view text, size_t at);

// How far a walk goes.
enum class Extent {
    // From where the content begins (past an XML declaration) to the end of
    // the text, outside every element only white space standing.
    Document,
    // From the "<" of a start tag to just past its element's end.
    Element,
};

// Where a walk ended, or the first fault it found.
struct Walk {
    // Just past the walk's outermost element: with Extent::Element, the
    // element walked; with Extent::Document, the root element.
    size_t end = 0;
    std::optional<FaultAt> fault;
};

// Walks the markup from `at`, and the text between, as markupAt reads each
// piece, with the faults it finds, those of text (a bare "&", "]]>") and, in
// a document, a start tag's name of more than one ":" or attribute named
// twice. Documents are megabytes of markup: sixty-four bytes are sorted at a
// time, and only the angle brackets, quotes, ampersands and brackets among
// them (and, in a document, colons) are looked at one by one. A walk that
// never ends is a fault of the markup where it began.
Walk walk(std::string_view text, size_t at, Extent extent);

} // namespace lumra::xml_markup
