/*
 * Unwraps one service reply: it parses the body, checks that it is an object echoing the sent
 * identifier, turns a reply whose "ok" is not true into a LumraError, and hands back the "data"
 * value. The checks run in a fixed order, so a missing or wrong id is reported as an invalid
 * response before "ok" is read, and a failed reply is reported before "data" is required.
 */
#include "service/LumraEnvelope.h"

#include "service/JsonReply.h"
#include "service/LumraDecodingError.h"
#include "service/LumraError.h"
#include "service/ServiceErrorText.h"

namespace lumra {

namespace {

const char* const kInvalidResponse = "Invalid Lumra response.";

// Only an unsigned integer or a float can match. A negative integer, a string or null never equals
// the sent id.
bool sameId(const nlohmann::json& value, uint64_t sent) {
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>() == sent;
    }
    if (value.is_number_float()) {
        // A float only matches when it is exactly the whole number sent.
        const double number = value.get<double>();
        // The upper bound is 2^64, so the cast back stays in range. Checking both directions
        // rejects rounding: with sent = 2^53 + 1 and number 2^53, the double of sent rounds to
        // 2^53 and matches, but casting 2^53 back gives a different integer. 1.5 against 1 fails
        // the first equality.
        return number >= 0 && number < 18446744073709551616.0 && static_cast<double>(sent) == number &&
               static_cast<uint64_t>(number) == sent;
    }
    return false;
}

} // namespace

nlohmann::json LumraEnvelope::data(const std::string& body, uint64_t id, const CancellationToken& token) {
    nlohmann::json reply = parseJsonReply(body, token);
    if (!reply.is_object()) {
        throw LumraError::message(kInvalidResponse);
    }
    const auto replyId = reply.find("id");
    if (replyId == reply.end() || !sameId(*replyId, id)) {
        throw LumraError::message(kInvalidResponse);
    }
    const auto ok = reply.find("ok");
    // A missing, non-boolean or false "ok" counts as a failure. The service's text is used only
    // when "data" is an object with a string "message".
    if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) {
        const auto data = reply.find("data");
        if (data != reply.end() && data->is_object()) {
            const auto message = data->find("message");
            if (message != data->end() && message->is_string()) {
                throw LumraError::message(serviceErrorText(message->get_ref<const std::string&>()));
            }
        }
        throw LumraError::message("Lumra could not complete the request.");
    }
    // The envelope needs its "data" key even when the result may be null.
    const auto data = reply.find("data");
    if (data == reply.end()) {
        throw LumraDecodingError("data: missing");
    }
    // Moving the subtree out of the local reply avoids copying the result.
    return std::move(*data);
}

} // namespace lumra
