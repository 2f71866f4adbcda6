#pragma once

#include "service/JsonDecode.h"
#include "service/LumraConnection.h"
#include "tasks/CancellationToken.h"
#include "tasks/Task.h"
#include "tasks/TaskAwaiters.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

class HttpSession;

// The one client of the library service. Immutable and thread-safe: several
// features may call one client at once. Every call is a cancellable task whose
// blocking part runs on the worker pool; a cancelled call ends with
// CancellationError, never with a connection failure.
class LumraDaemonClient {
public:
    static constexpr double kHealthTimeout = 2.0;
    static constexpr double kPortProbeTimeout = 1.0;
    static constexpr double kDefaultTimeout = 30.0;

    explicit LumraDaemonClient(LumraConnection connection);
    ~LumraDaemonClient();
    LumraDaemonClient(const LumraDaemonClient&) = delete;
    LumraDaemonClient& operator=(const LumraDaemonClient&) = delete;

    const LumraConnection& connection() const;

    // The health check: protocol "4" with the core capabilities, the same data
    // folder, and ready. Returns the capabilities in the service's order.
    Task<std::vector<std::string>> checkConnection() const;

    // Calls `method` with `params` (a JSON object) and decodes the reply's
    // "data" as T (a record with decode(), a list of them, or an optional one
    // that a null "data" leaves empty).
    template <class T>
    Task<T> invoke(std::string method, nlohmann::json params, double timeout = kDefaultTimeout) const;

    // Whether nothing answers on the port (a refused connection). Sends no token.
    Task<bool> portAppearsFree() const;

    // ---- Workspace, scope catalog, handoff list, search and video calls ----
    // (LumraDaemonClientLibrary.cpp)

    // ---- Video lookup by file, transcript and playback-plan calls ----
    // (LumraDaemonClientLibrary.cpp)

    // ---- Export calls ----
    // (LumraDaemonClientExport.cpp)

    // ---- Selects calls ----
    // (LumraDaemonClientSelects.cpp)

    // The blocking forms of the calls above, for work already on a worker thread.
    std::vector<std::string> checkConnectionNow(const CancellationToken& token) const;
    nlohmann::json invokeNow(const std::string& method, const nlohmann::json& params, double timeout,
                             const CancellationToken& token) const;
    bool portAppearsFreeNow(const CancellationToken& token) const;

private:
    // Shared with running calls, so that a call keeps what it uses even when
    // its caller drops the client.
    struct State;
    static nlohmann::json invokeWith(const State& state, const std::string& method, const nlohmann::json& params,
                                     double timeout, const CancellationToken& token);

    const std::shared_ptr<const State> m_state;
};

template <class T>
Task<T> LumraDaemonClient::invoke(std::string method, nlohmann::json params, double timeout) const {
    co_return co_await runBlocking([state = m_state, method = std::move(method), params = std::move(params),
                                    timeout](const CancellationToken& token) {
        return JsonDecode<T>::decode(invokeWith(*state, method, params, timeout, token), "data");
    });
}

} // namespace lumra
