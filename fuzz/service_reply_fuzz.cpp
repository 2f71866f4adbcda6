// The library service's replies and the records decoded from them. The first
// byte chooses a method call's reply (even: the envelope, then its "data")
// or the health check's body (odd: the record itself, then the health
// check's rules); the rest is the body. Every record type is decoded from it,
// alone and as a list.
#include "selects/LumraSelectsAttribute.h"
#include "selects/LumraSelectsDetail.h"
#include "selects/LumraSelectsItem.h"
#include "selects/LumraSelectsSummary.h"
#include "service/JsonDecode.h"
#include "service/LumraDecodingError.h"
#include "service/LumraEnvelope.h"
#include "service/LumraError.h"
#include "service/LumraHandoffClip.h"
#include "service/LumraHandoffEntry.h"
#include "service/LumraHandoffInbox.h"
#include "service/LumraHealth.h"
#include "service/LumraPlaybackPlan.h"
#include "service/LumraScopeCollection.h"
#include "service/LumraScopeFolder.h"
#include "service/LumraScopeSource.h"
#include "service/LumraSearchResult.h"
#include "service/LumraTranscriptSegment.h"
#include "service/LumraVideo.h"
#include "service/LumraVideoPage.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

template <class T>
void decodeAs(const nlohmann::json& value) {
    try {
        lumra::JsonDecode<T>::decode(value, "data");
    } catch (const lumra::LumraDecodingError&) {
    }
    try {
        lumra::JsonDecode<std::vector<T>>::decode(value, "data");
    } catch (const lumra::LumraDecodingError&) {
    }
}

template <class... T>
void decodeAsEach(const nlohmann::json& value) {
    (decodeAs<T>(value), ...);
}

// Whatever the reported data folder, relative or odd, the rules end in a
// LumraError or the capabilities.
void checkHealth(const nlohmann::json& value) {
    try {
        lumra::LumraHealth::decode(value, "").verifiedCapabilities("/tmp/lumra-fuzz-profile");
    } catch (const lumra::LumraDecodingError&) {
    } catch (const lumra::LumraError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    nlohmann::json value;
    try {
        if (data[0] % 2 == 0) {
            // The reply to the call it names, so that the seeds' replies are accepted.
            const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
            uint64_t id = 1;
            if (reply.is_object() && reply.contains("id") && reply["id"].is_number_unsigned()) {
                id = reply["id"].get<uint64_t>();
            }
            value = lumra::LumraEnvelope::data(body, id);
        } else {
            value = nlohmann::json::parse(body, nullptr, false);
            if (value.is_discarded()) {
                return 0;
            }
            checkHealth(value);
        }
    } catch (const lumra::LumraError&) {
        return 0;
    } catch (const lumra::LumraDecodingError&) {
        return 0;
    }
    decodeAsEach<lumra::LumraHealth, lumra::LumraSearchResult, lumra::LumraVideo, lumra::LumraVideoPage,
                 lumra::LumraTranscriptSegment, lumra::LumraPlaybackPlan, lumra::LumraScopeCollection,
                 lumra::LumraScopeFolder, lumra::LumraScopeSource, lumra::LumraHandoffClip, lumra::LumraHandoffEntry,
                 lumra::LumraHandoffInbox, lumra::LumraSelectsItem, lumra::LumraSelectsSummary,
                 lumra::LumraSelectsDetail, lumra::LumraSelectsAttribute>(value);
    return 0;
}
