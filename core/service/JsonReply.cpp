#include "service/JsonReply.h"

#include "service/LumraDecodingError.h"

namespace lumra {

nlohmann::json parseJsonReply(std::string_view body) {
    // The parser itself keeps its own stack; the callback stops it before the
    // value grows too deep to copy.
    const nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth >= kMaxJsonReplyDepth) {
            throw LumraDecodingError("the reply is nested too deeply");
        }
        return true;
    };
    nlohmann::json value = nlohmann::json::parse(body, limitDepth, false);
    if (value.is_discarded()) {
        throw LumraDecodingError("the reply is not JSON");
    }
    return value;
}

} // namespace lumra
