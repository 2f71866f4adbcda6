#include "service/JsonReply.h"

#include "service/LumraDecodingError.h"

namespace lumra {

namespace {

using Json = nlohmann::json;

// nlohmann's own DOM builder, stopped before the value grows deeper than the
// bound: the parser keeps its own stack, but copying a value recurses.
class DepthBoundBuilder {
public:
    explicit DepthBoundBuilder(Json& result) : m_builder(result, false) {}

    bool isTooDeep() const { return m_tooDeep; }
    bool isErrored() const { return m_builder.is_errored(); }

    bool null() { return m_builder.null(); }
    bool boolean(bool value) { return m_builder.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return m_builder.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return m_builder.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return m_builder.number_float(value, text);
    }
    bool string(Json::string_t& value) { return m_builder.string(value); }
    bool binary(Json::binary_t& value) { return m_builder.binary(value); }
    bool key(Json::string_t& value) { return m_builder.key(value); }
    bool start_object(std::size_t size) { return enter() && m_builder.start_object(size); }
    bool end_object() {
        --m_depth;
        return m_builder.end_object();
    }
    bool start_array(std::size_t size) { return enter() && m_builder.start_array(size); }
    bool end_array() {
        --m_depth;
        return m_builder.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        return m_builder.parse_error(position, token, error);
    }

private:
    bool enter() {
        if (++m_depth > kMaxJsonReplyDepth) {
            m_tooDeep = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_builder;
    int m_depth = 0;
    bool m_tooDeep = false;
};

} // namespace

nlohmann::json parseJsonReply(std::string_view body) {
    Json value;
    DepthBoundBuilder builder(value);
    const bool parsed = Json::sax_parse(body, &builder);
    if (builder.isTooDeep()) {
        throw LumraDecodingError("the reply is nested too deeply");
    }
    if (!parsed || builder.isErrored()) {
        throw LumraDecodingError("the reply is not JSON");
    }
    return value;
}

} // namespace lumra
