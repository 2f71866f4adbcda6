#pragma once

#include "tasks/CancellationToken.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace lumra {

// The deepest nesting of arrays and objects that a reply of the service may
// have; far above any the service sends, and low enough that copying a value
// (which recurses) cannot exhaust the stack.
constexpr int kMaxJsonReplyDepth = 512;

// A reply body of the service as JSON. Throws LumraDecodingError when it is
// not JSON or nests deeper than kMaxJsonReplyDepth, and CancellationError,
// within a few thousand values, once `token` is cancelled: what was parsed
// so far is freed.
nlohmann::json parseJsonReply(std::string_view body, const CancellationToken& token = CancellationToken());

} // namespace lumra
