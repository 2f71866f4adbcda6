#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace lumra {

// The deepest nesting of arrays and objects that a reply of the service may
// have; far above any the service sends, and low enough that copying a value
// (which recurses) cannot exhaust the stack.
constexpr int kMaxJsonReplyDepth = 512;

// A reply body of the service as JSON. Throws LumraDecodingError when it is
// not JSON or nests deeper than kMaxJsonReplyDepth.
nlohmann::json parseJsonReply(std::string_view body);

} // namespace lumra
