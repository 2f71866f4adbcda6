/*
 * Parses a reply body into nlohmann's JSON through its SAX interface. A wrapper around the
 * library's DOM builder counts every value and every level of nesting, and refuses to go on once
 * the depth bound is passed or the cancellation token is seen set. parseJsonReply then turns the
 * wrapper's flags into the matching exception, and the partly built value is destroyed as the
 * exception unwinds.
 */
#include "service/JsonReply.h"

#include "service/LumraDecodingError.h"
#include "tasks/CancellationError.h"

namespace lumra {

namespace {

using Json = nlohmann::json;

// How many values are parsed between two looks at the token: a few
// microseconds of work.
constexpr unsigned kValuesPerCancellationCheck = 4096;

// nlohmann's own DOM builder, stopped before the value grows deeper than the
// bound (the parser keeps its own stack, but copying a value recurses) or
// once the token is cancelled.
class DepthBoundBuilder {
public:
    // The false argument turns off the builder's exceptions, so a syntax error is recorded as
    // errored and not thrown.
    DepthBoundBuilder(Json& result, const CancellationToken& token) : m_builder(result, false), m_token(token) {}

    bool isTooDeep() const { return m_tooDeep; }
    bool isCancelled() const { return m_cancelled; }
    bool isErrored() const { return m_builder.is_errored(); }

    // A handler that returns false stops sax_parse at once.
    bool null() { return step() && m_builder.null(); }
    bool boolean(bool value) { return step() && m_builder.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return step() && m_builder.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return step() && m_builder.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return step() && m_builder.number_float(value, text);
    }
    bool string(Json::string_t& value) { return step() && m_builder.string(value); }
    bool binary(Json::binary_t& value) { return step() && m_builder.binary(value); }
    bool key(Json::string_t& value) { return step() && m_builder.key(value); }
    bool start_object(std::size_t size) { return step() && enter() && m_builder.start_object(size); }
    bool end_object() {
        // Closing a container is not counted as a value and does not check the token; the depth
        // drops so sibling containers count at the same level.
        --m_depth;
        return m_builder.end_object();
    }
    bool start_array(std::size_t size) { return step() && enter() && m_builder.start_array(size); }
    bool end_array() {
        --m_depth;
        return m_builder.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        return m_builder.parse_error(position, token, error);
    }

private:
    bool step() {
        // The token is read only at every 4096th value; the unsigned counter may wrap, and 2^32 is
        // a multiple of 4096, so the spacing holds.
        if (++m_values % kValuesPerCancellationCheck == 0 && m_token.isCancelled()) {
            m_cancelled = true;
            return false;
        }
        return true;
    }

    bool enter() {
        // Depth counts open containers: the 512th nested one is allowed and the 513th stops the
        // parse.
        if (++m_depth > kMaxJsonReplyDepth) {
            m_tooDeep = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_builder;
    const CancellationToken& m_token;
    unsigned m_values = 0;
    int m_depth = 0;
    bool m_tooDeep = false;
    bool m_cancelled = false;
};

} // namespace

nlohmann::json parseJsonReply(std::string_view body, const CancellationToken& token) {
    Json value;
    DepthBoundBuilder builder(value, token);
    const bool parsed = Json::sax_parse(body, &builder);
    // A stopped builder also makes sax_parse return false, so cancellation and depth are checked
    // first, before the general not-JSON error.
    if (builder.isCancelled()) {
        throw CancellationError();
    }
    if (builder.isTooDeep()) {
        throw LumraDecodingError("the reply is nested too deeply");
    }
    if (!parsed || builder.isErrored()) {
        throw LumraDecodingError("the reply is not JSON");
    }
    return value;
}

} // namespace lumra
