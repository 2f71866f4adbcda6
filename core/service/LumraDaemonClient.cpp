#include "service/LumraDaemonClient.h"

#include "service/LoopbackListeners.h"
#include "service/LumraDecodingError.h"
#include "service/LumraEnvelope.h"
#include "service/LumraError.h"
#include "service/LumraHealth.h"
#include "service/ResolvedStandardPath.h"
#include "service/impl/HttpSession.h"
#include "tasks/CancellationError.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace lumra {

namespace {

const char* const kRejected = "Lumra connection was rejected. Reopen Lumra and try again.";

const char* const kCoreCapabilities[] = {
    "search.search_videos",
    "db.get_video",
    "export.export_fcpxml",
    "media.get_playback_plan",
};

uint64_t freshRequestId() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<uint64_t> distribution(1, 9'223'372'036'854'775'807ULL);
    return distribution(generator);
}

nlohmann::json parseReply(const std::string& body) {
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) {
        throw LumraDecodingError("the reply is not JSON");
    }
    return value;
}

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    return resolvedStandardPath(a) == resolvedStandardPath(b);
}

} // namespace

struct LumraDaemonClient::State {
    explicit State(LumraConnection c) : connection(std::move(c)) {}

    const LumraConnection connection;
    const HttpSession session;

    std::string request(const std::string& path, const std::optional<std::string>& body, double timeout,
                        const CancellationToken& token) const;
    std::vector<std::string> checkConnection(const CancellationToken& token) const;
    bool portAppearsFree(const CancellationToken& token) const;
};

LumraDaemonClient::LumraDaemonClient(LumraConnection connection)
    : m_state(std::make_shared<State>(std::move(connection))) {}

LumraDaemonClient::~LumraDaemonClient() = default;

const LumraConnection& LumraDaemonClient::connection() const {
    return m_state->connection;
}

std::string LumraDaemonClient::State::request(const std::string& path, const std::optional<std::string>& body,
                                              double timeout, const CancellationToken& token) const {
    token.throwIfCancelled();
    HttpRequest request;
    request.url = connection.endpoint(path);
    request.authorization = "Bearer " + connection.authentication();
    request.jsonBody = body;
    request.idleTimeout = timeout;

    // The token goes only to a listener of this account.
    const uint32_t self = static_cast<uint32_t>(getuid());
    const auto owners = LoopbackListeners::owners(connection.port());
    if (std::any_of(owners.begin(), owners.end(), [self](uint32_t owner) { return owner != self; })) {
        throw LumraError::differentProfile();
    }

    HttpReply reply;
    try {
        reply = session.perform(request, token);
    } catch (const HttpTransferError& failure) {
        if (token.isCancelled()) {
            throw CancellationError();
        }
        if (failure.kind() != HttpTransferError::Kind::Oversize) {
            throw LumraError::serviceUnavailable();
        }
        reply.status = failure.status();
        if (reply.status == 200) {
            throw LumraError::message("Lumra response exceeds the extension limit.");
        }
    }
    if (reply.status == 401 || reply.status == 403) {
        throw LumraError::credentialsRejected(connection.port());
    }
    if (reply.status != 200) {
        throw LumraError::message(kRejected);
    }
    return std::move(reply.body);
}

std::vector<std::string> LumraDaemonClient::State::checkConnection(const CancellationToken& token) const {
    const std::string body = request("/v1/health", std::nullopt, kHealthTimeout, token);
    const LumraHealth health = LumraHealth::decode(parseReply(body));
    const bool hasCore = std::all_of(std::begin(kCoreCapabilities), std::end(kCoreCapabilities), [&](const char* name) {
        return std::find(health.capabilities.begin(), health.capabilities.end(), name) != health.capabilities.end();
    });
    if (health.protocolVersion != "4" || !hasCore) {
        throw LumraError::incompatibleService();
    }
    if (!health.appDataDir || !sameFolder(*health.appDataDir, connection.dataDirectory())) {
        throw LumraError::differentProfile();
    }
    if (health.ready) {
        return health.capabilities;
    }
    if (health.bootstrapPhase == "limited" || health.bootstrapPhase == "failed") {
        throw LumraError::message(
            "Lumra could not finish starting. Open Lumra from the connection menu to review its status.");
    }
    throw LumraError::serviceStarting();
}

nlohmann::json LumraDaemonClient::invokeWith(const State& state, const std::string& method,
                                             const nlohmann::json& params, double timeout,
                                             const CancellationToken& token) {
    const uint64_t id = freshRequestId();
    const nlohmann::json envelope = {{"kind", "request"}, {"id", id}, {"method", method}, {"params", params}};
    return LumraEnvelope::data(state.request("/v1/rpc-json", envelope.dump(), timeout, token), id);
}

bool LumraDaemonClient::State::portAppearsFree(const CancellationToken& token) const {
    token.throwIfCancelled();
    HttpRequest request;
    request.url = connection.endpoint("/v1/health");
    request.idleTimeout = kPortProbeTimeout;
    try {
        session.perform(request, token);
        return false;
    } catch (const HttpTransferError& failure) {
        if (token.isCancelled()) {
            throw CancellationError();
        }
        // An oversized answer is still an answer.
        return failure.kind() == HttpTransferError::Kind::Refused;
    }
}

std::vector<std::string> LumraDaemonClient::checkConnectionNow(const CancellationToken& token) const {
    return m_state->checkConnection(token);
}

nlohmann::json LumraDaemonClient::invokeNow(const std::string& method, const nlohmann::json& params, double timeout,
                                            const CancellationToken& token) const {
    return invokeWith(*m_state, method, params, timeout, token);
}

bool LumraDaemonClient::portAppearsFreeNow(const CancellationToken& token) const {
    return m_state->portAppearsFree(token);
}

Task<std::vector<std::string>> LumraDaemonClient::checkConnection() const {
    co_return co_await runBlocking(
        [state = m_state](const CancellationToken& token) { return state->checkConnection(token); });
}

Task<bool> LumraDaemonClient::portAppearsFree() const {
    co_return co_await runBlocking(
        [state = m_state](const CancellationToken& token) { return state->portAppearsFree(token); });
}

} // namespace lumra
