#pragma once

#include "tasks/CancellationToken.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace lumra {

// The reply of the library service to one method call:
// {"id": the request's identifier, "ok": true, "data": the result}.
class LumraEnvelope {
public:
    LumraEnvelope() = delete;

    // The "data" of `body`, the reply to the call whose identifier is `id`.
    // Throws LumraDecodingError when the body is not JSON, nests too deeply
    // or is an accepted reply without "data"; LumraError "Invalid Lumra
    // response." when it is not an object or its "id" is missing or another;
    // and, when "ok" is not true, LumraError with the text of
    // "data"."message" made fit to show (serviceErrorText), else "Lumra could
    // not complete the request.". Stops early with CancellationError once
    // `token` is cancelled.
    static nlohmann::json data(const std::string& body, uint64_t id,
                               const CancellationToken& token = CancellationToken());
};

} // namespace lumra
