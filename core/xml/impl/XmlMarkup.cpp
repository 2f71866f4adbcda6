#include "xml/impl/XmlMarkup.h"

#include "xml/impl/XmlCharacters.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumra::xml_markup {

namespace {

Markup faulty(Fault fault, size_t offset) {
    return Markup{.fault = FaultAt{.fault = fault, .offset = offset}};
}

// `text` from `at` on ends with `close` somewhere: the markup up to and
// with it; unended markup otherwise.
Markup closedBy(std::string_view text, size_t from, std::string_view close, size_t at) {
    const size_t found = text.find(close, from);
    if (found == std::string_view::npos) {
        return faulty(Fault::Markup, at);
    }
    return Markup{.end = found + close.size()};
}

Markup comment(std::string_view text, size_t at) {
    Markup markup = closedBy(text, at + 4, "-->", at);
    if (markup.fault) {
        return markup;
    }
    const size_t contentEnd = markup.end - 3;
    const size_t hyphens = text.substr(at + 4, contentEnd - (at + 4)).find("--");
    if (hyphens != std::string_view::npos) {
        return faulty(Fault::HyphensInComment, at + 4 + hyphens);
    }
    if (contentEnd > at + 4 && text[contentEnd - 1] == '-') {
        return faulty(Fault::HyphensInComment, contentEnd - 1);
    }
    return markup;
}

// The instruction's target runs up to white space or "?"; it must be a name
// other than "xml" in any case, and end the instruction there or be
// followed by white space.
Markup instruction(std::string_view text, size_t at) {
    const size_t from = at + 2;
    size_t stop = from;
    while (stop < text.size() && !strict_xml::isXmlWhitespace(text[stop]) && text[stop] != '?') {
        ++stop;
    }
    const std::string_view target = text.substr(from, stop - from);
    const auto isXml = [target] {
        return target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
               (target[2] | 0x20) == 'l';
    };
    if (stop == text.size() || !strict_xml::isXmlName(target) || isXml()) {
        return faulty(Fault::Instruction, from);
    }
    if (text[stop] == '?') {
        if (stop + 1 < text.size() && text[stop + 1] == '>') {
            return Markup{.end = stop + 2};
        }
        return faulty(Fault::Instruction, stop);
    }
    return closedBy(text, stop, "?>", at);
}

// A start or empty-element tag: quotes, angle brackets and ampersands are
// looked at one by one, the rest sixteen bytes at a time. In a value, the
// other quote is plain text.
Markup startTag(std::string_view text, size_t at) {
    char quote = 0;
    size_t i = at + 1;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        i += quote == 0      ? plainRun<'<', '>', '&', '"', '\''>(rest)
             : quote == '"' ? plainRun<'<', '&', '"'>(rest)
                            : plainRun<'<', '&', '\''>(rest);
        if (i == text.size()) {
            break;
        }
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '<') {
                return faulty(Fault::LessThanInValue, i);
            } else if (c == '&' && !isReferenceAt(text, i)) {
                return faulty(Fault::BareAmpersand, i);
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return Markup{.end = i + 1};
        } else {
            return faulty(Fault::Markup, i);
        }
        ++i;
    }
    return faulty(Fault::Markup, at);
}

} // namespace

bool isReferenceAt(std::string_view text, size_t at) {
    const std::string_view rest = text.substr(at + 1);
    for (const std::string_view name : {"amp;", "lt;", "gt;", "quot;", "apos;"}) {
        if (rest.starts_with(name)) {
            return true;
        }
    }
    if (!rest.starts_with('#')) {
        return false;
    }
    const bool hex = rest.size() > 1 && rest[1] == 'x';
    const size_t first = hex ? 2 : 1;
    size_t i = first;
    while (i < rest.size() && ((rest[i] >= '0' && rest[i] <= '9') ||
                               (hex && ((rest[i] >= 'a' && rest[i] <= 'f') || (rest[i] >= 'A' && rest[i] <= 'F'))))) {
        ++i;
    }
    return i > first && i < rest.size() && rest[i] == ';';
}

Markup markupAt(std::string_view text, size_t at) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) {
        return comment(text, at);
    }
    if (rest.starts_with("<![CDATA[")) {
        return closedBy(text, at + 9, "]]>", at);
    }
    if (rest.starts_with("<?")) {
        return instruction(text, at);
    }
    if (rest.starts_with("</")) {
        return closedBy(text, at + 2, ">", at);
    }
    if (rest.starts_with("<!DOCTYPE")) {
        // Without an internal subset, which the first ">" would cut.
        return closedBy(text, at + 9, ">", at);
    }
    if (rest.starts_with("<!")) {
        return faulty(Fault::Markup, at);
    }
    return startTag(text, at);
}

std::optional<size_t> startTagEnd(std::string_view text, size_t at) {
    const Markup markup = startTag(text, at);
    if (markup.fault) {
        return std::nullopt;
    }
    return markup.end - 1;
}

namespace {

// Which of the 64 bytes from `at` on (fewer at the end of the text) are any
// that a walk may stop at, a bit each: angle brackets, quotes, ampersands,
// brackets and, with kColons, colons. Which of them matters depends on
// where the walk stands, and is asked of the byte itself: they are few.
template <bool kColons>
uint64_t stopsAt(std::string_view text, size_t at) {
    const size_t count = std::min<size_t>(64, text.size() - at);
    const char* bytes = text.data() + at;
    std::array<char, 64> padded;
    if (count < 64) {
        // A NUL is none of them.
        padded.fill('\0');
        std::memcpy(padded.data(), bytes, count);
        bytes = padded.data();
    }
    uint64_t stops = 0;
#if defined(__SSE2__)
    for (size_t part = 0; part < 4; ++part) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
        const auto is = [](__m128i bytes16, char byte) { return _mm_cmpeq_epi8(bytes16, _mm_set1_epi8(byte)); };
        // "<" and ">" differ in one bit, as do "&" and "'".
        __m128i any = _mm_or_si128(_mm_or_si128(is(_mm_or_si128(chunk, _mm_set1_epi8(0x02)), '>'), is(chunk, '"')),
                                   _mm_or_si128(is(_mm_or_si128(chunk, _mm_set1_epi8(0x01)), '\''), is(chunk, ']')));
        if constexpr (kColons) {
            any = _mm_or_si128(any, is(chunk, ':'));
        }
        stops |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(any))) << (16 * part);
    }
#else
    for (size_t i = 0; i < 64; ++i) {
        const char c = bytes[i];
        if (c == '<' || c == '>' || c == '"' || c == '&' || c == '\'' || c == ']' || (kColons && c == ':')) {
            stops |= uint64_t{1} << i;
        }
    }
#endif
    return stops;
}

// Whether `c` may stand in a name: bytes from 0x80 up are read as such, as
// the parser reads them.
bool isNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether the name that holds the ":" at `colon` holds another after it.
bool hasSecondColon(std::string_view text, size_t colon) {
    for (size_t i = colon + 1; i < text.size() && isNameByte(text[i]); ++i) {
        if (text[i] == ':') {
            return true;
        }
    }
    return false;
}

// The attribute names of the start tag being walked, to find one written
// twice. Tags carry a handful: a name is compared with those before it only
// where a bit chosen by its length and first bytes was set by one of them
// already; a tag of very many is sorted at its end, so that none costs
// quadratic time.
class TagAttributes {
public:
    void clear() {
        m_seen = 0;
        m_count = 0;
        m_beyond.clear();
    }

    // False when `name` repeats one before it; `key` is alike for alike
    // names.
    bool add(std::string_view name, uint64_t key) {
        const uint64_t bit = uint64_t{1} << ((key * 0x9E3779B97F4A7C15ULL) >> 58);
        if ((m_seen & bit) != 0 && isAmongCompared(name)) {
            return false;
        }
        m_seen |= bit;
        if (m_count == m_names.size()) {
            m_beyond.push_back(name);
        } else {
            m_names[m_count++] = name;
        }
        return true;
    }

    // Whether a name past those compared repeats any: asked at the tag's
    // end.
    bool repeatsBeyond() { return !m_beyond.empty() && sortedRepeat(); }

private:
    [[gnu::noinline]] bool sortedRepeat() {
        m_beyond.insert(m_beyond.end(), m_names.begin(), m_names.end());
        std::sort(m_beyond.begin(), m_beyond.end());
        return std::adjacent_find(m_beyond.begin(), m_beyond.end()) != m_beyond.end();
    }

    bool isAmongCompared(std::string_view name) const {
        return std::find(m_names.begin(), m_names.begin() + static_cast<std::ptrdiff_t>(m_count), name) !=
               m_names.begin() + static_cast<std::ptrdiff_t>(m_count);
    }

    uint64_t m_seen = 0;
    std::array<std::string_view, 16> m_names{};
    size_t m_count = 0;
    std::vector<std::string_view> m_beyond;
};

Walk faultAt(Fault fault, size_t offset) {
    return Walk{.fault = FaultAt{.fault = fault, .offset = offset}};
}

// One walk. Each place has a loop of its own over the bytes that stop it,
// so that what a byte means is asked only of those that matter there. With
// kDocument, a document's walk: the names of its start tags are looked at
// too, their colons and their attributes'.
template <bool kDocument>
class Walker {
public:
    Walker(std::string_view text, size_t at, Extent extent) : m_text(text), m_extent(extent), m_markupStart(at) {}

    Walk run() {
        // Kept apart from the walker's other state, which the compiler
        // would otherwise read again after every store to it.
        Cursor cursor;
        jumpTo(cursor, m_markupStart);
        Place place = Place::Text;
        for (;;) {
            switch (place) {
            case Place::Text: place = text(cursor); break;
            case Place::StartTag: place = startTag(cursor); break;
            case Place::EndTag: place = endTag(cursor); break;
            case Place::Done: return std::move(m_walk);
            }
        }
    }

private:
    enum class Place { Text, StartTag, EndTag, Done };

    // The 64 bytes from `block` on, and those of them not passed yet.
    struct Cursor {
        size_t block = 0;
        uint64_t stops = 0;
    };

    // The next byte that may stop the walk; the size of the text past the
    // last.
    size_t next(Cursor& cursor) const {
        while (cursor.stops == 0) {
            cursor.block += 64;
            if (cursor.block >= m_text.size()) {
                return m_text.size();
            }
            cursor.stops = stopsAt<kDocument>(m_text, cursor.block);
        }
        const size_t at = cursor.block + static_cast<size_t>(__builtin_ctzll(cursor.stops));
        cursor.stops &= cursor.stops - 1;
        return at;
    }

    // Goes on from `at`, which the stops found so far pass over.
    void jumpTo(Cursor& cursor, size_t at) const {
        cursor.block = at;
        cursor.stops = at < m_text.size() ? stopsAt<kDocument>(m_text, at) : 0;
    }

    Place fail(Fault fault, size_t offset) {
        m_walk = faultAt(fault, offset);
        return Place::Done;
    }

    // An element has just ended at `end`; where nothing encloses it, so
    // does the walk of an element.
    Place ended(Cursor& cursor, size_t end) {
        if (m_depth > 0) {
            return Place::Text;
        }
        m_walk.end = end;
        if (m_extent == Extent::Element) {
            return Place::Done;
        }
        jumpTo(cursor, end);
        return Place::Text;
    }

    Place text(Cursor& cursor) {
        if (m_extent == Extent::Document && m_depth == 0) {
            // Outside every element: white space, then markup.
            const size_t from = cursor.block;
            const size_t markup = std::min(m_text.find('<', from), m_text.size());
            const auto* const written = std::find_if_not(m_text.begin() + static_cast<std::ptrdiff_t>(from),
                                                         m_text.begin() + static_cast<std::ptrdiff_t>(markup),
                                                         strict_xml::isXmlWhitespace);
            if (written != m_text.begin() + static_cast<std::ptrdiff_t>(markup)) {
                return fail(Fault::TextOutsideRoot, static_cast<size_t>(written - m_text.begin()));
            }
            if (markup == m_text.size()) {
                return Place::Done;
            }
            jumpTo(cursor, markup);
        }
        for (;;) {
            const size_t at = next(cursor);
            if (at == m_text.size()) {
                if (m_extent == Extent::Element) {
                    return fail(Fault::Markup, m_markupStart);
                }
                return Place::Done;
            }
            const char c = m_text[at];
            if (c == '<') {
                m_markupStart = at;
                break;
            }
            if (c == '&' && !isReferenceAt(m_text, at)) {
                return fail(Fault::BareAmpersand, at);
            }
            if (c == ']' && m_text.substr(at, 3) == "]]>") {
                return fail(Fault::SectionEndInText, at);
            }
        }
        const char kind = m_markupStart + 1 < m_text.size() ? m_text[m_markupStart + 1] : '\0';
        if (kind == '/') {
            return Place::EndTag;
        }
        if (kind == '!' || kind == '?') {
            // Comments, sections, instructions and the document type
            // declaration are rare: each is read whole.
            const Markup markup = markupAt(m_text, m_markupStart);
            if (markup.fault) {
                m_walk.fault = markup.fault;
                return Place::Done;
            }
            jumpTo(cursor, markup.end);
            return Place::Text;
        }
        return Place::StartTag;
    }

    Place startTag(Cursor& cursor) {
        if constexpr (kDocument) {
            m_attributes.clear();
            m_valueEnd = 0;
        }
        for (;;) {
            const size_t at = next(cursor);
            if (at == m_text.size()) {
                return fail(Fault::Markup, m_markupStart);
            }
            const char c = m_text[at];
            // Values are most of what a tag stops at: asked first, by the one
            // bit in which '"' and "'" differ from "#" and "&", which is not
            // a test of the byte against each in turn.
            if ((c | 0x05) == '\'' && c != '&') {
                if (kDocument && !addAttribute(nameOpening(at))) {
                    return fail(Fault::RepeatedAttribute, m_markupStart + 1);
                }
                const std::optional<FaultAt> fault = c == '"' ? value<'"'>(cursor) : value<'\''>(cursor);
                if (fault) {
                    m_walk.fault = fault;
                    return Place::Done;
                }
                continue;
            }
            if (c == '>') {
                if (kDocument && m_attributes.repeatsBeyond()) {
                    return fail(Fault::RepeatedAttribute, m_markupStart + 1);
                }
                if (m_text[at - 1] != '/') {
                    ++m_depth;
                }
                return ended(cursor, at + 1);
            }
            if (kDocument && c == ':') {
                if (hasSecondColon(m_text, at)) {
                    return fail(Fault::Name, m_markupStart + 1);
                }
            } else if (c == '<' || c == '&') {
                return fail(Fault::Markup, at);
            }
        }
    }

    // Past a value, to its closing `kQuote`.
    template <char kQuote>
    std::optional<FaultAt> value(Cursor& cursor) {
        for (;;) {
            const size_t at = next(cursor);
            if (at == m_text.size()) {
                return FaultAt{.fault = Fault::Markup, .offset = m_markupStart};
            }
            const char c = m_text[at];
            if (c == kQuote) {
                m_valueEnd = at + 1;
                return std::nullopt;
            }
            if (c == '<') {
                return FaultAt{.fault = Fault::LessThanInValue, .offset = at};
            }
            if (c == '&' && !isReferenceAt(m_text, at)) {
                return FaultAt{.fault = Fault::BareAmpersand, .offset = at};
            }
        }
    }

    // The name of the attribute whose value opens at `quote`. Attributes
    // are most often written ' name="value"', one space after the value
    // before: the name is then known without looking for where it begins.
    std::string_view nameOpening(size_t quote) const {
        if (m_valueEnd != 0 && m_valueEnd + 2 < quote && m_text[m_valueEnd] == ' ' &&
            static_cast<unsigned char>(m_text[m_valueEnd + 1]) > ' ' && m_text[quote - 1] == '=' &&
            static_cast<unsigned char>(m_text[quote - 2]) > ' ') {
            return m_text.substr(m_valueEnd + 1, quote - 1 - (m_valueEnd + 1));
        }
        return nameBefore(quote);
    }

    // The name of the attribute whose value opens at `quote`, as the parser
    // took it: a name after white space, then "=" with any white space
    // about. Names hold no byte up to a space.
    std::string_view nameBefore(size_t quote) const {
        const auto isSpace = [this](size_t at) { return static_cast<unsigned char>(m_text[at]) <= ' '; };
        size_t end = quote - 1;
        if (end <= m_markupStart || m_text[end] != '=' || isSpace(end - 1)) {
            // White space about the "=", or no tag as the parser reads one.
            end = quote;
            while (end > m_markupStart && isSpace(end - 1)) {
                --end;
            }
            end = std::max(end - 1, m_markupStart);
            while (end > m_markupStart && isSpace(end - 1)) {
                --end;
            }
        }
#if defined(__SSE2__)
        // The white space before a name of up to fifteen bytes is among the
        // sixteen bytes before its end, within the tag: a tag's name stands
        // before white space.
        if (end >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_text.data() + end - 16));
            const __m128i space = _mm_set1_epi8(' ');
            const auto spaces =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, space), space)));
            if (spaces != 0) {
                const size_t start = end - 16 + static_cast<size_t>(31 - __builtin_clz(spaces)) + 1;
                if (start > m_markupStart) {
                    return m_text.substr(start, end - start);
                }
            }
        }
#endif
        size_t start = end;
        while (start > m_markupStart && !isSpace(start - 1)) {
            --start;
        }
        return m_text.substr(start, end - start);
    }

    // False when the start tag names `name` twice.
    bool addAttribute(std::string_view name) {
        if (name.empty()) {
            return true;
        }
        // Its first eight bytes and its length: read at once where the text
        // goes on that far.
        uint64_t first = 0;
        if (m_text.end() - name.begin() >= 8) {
            std::memcpy(&first, name.data(), sizeof first);
            if (name.size() < sizeof first) {
                first &= (uint64_t{1} << (8 * name.size())) - 1;
            }
        } else {
            for (size_t i = 0; i < name.size() && i < sizeof first; ++i) {
                first |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
            }
        }
        return m_attributes.add(name, first ^ name.size());
    }

    Place endTag(Cursor& cursor) {
        for (;;) {
            const size_t at = next(cursor);
            if (at == m_text.size()) {
                return fail(Fault::Markup, m_markupStart);
            }
            if (m_text[at] == '>') {
                --m_depth;
                return ended(cursor, at + 1);
            }
        }
    }

    std::string_view m_text;
    Extent m_extent;
    int m_depth = 0;
    // Where the markup being walked began.
    size_t m_markupStart;
    TagAttributes m_attributes;
    // Just past the last value of the start tag being walked; 0 before its
    // first.
    size_t m_valueEnd = 0;
    Walk m_walk;
};

} // namespace

Walk walk(std::string_view text, size_t at, Extent extent) {
    // An element copied was read, names and all, with its document.
    if (extent == Extent::Element) {
        return Walker<false>(text, at, extent).run();
    }
    return Walker<true>(text, at, extent).run();
}

} // namespace lumra::xml_markup
