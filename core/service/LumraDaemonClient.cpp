#include "service/LumraDaemonClient.h"

#include "service/JsonReply.h"
#include "service/LumraEnvelope.h"
#include "service/LumraError.h"
#include "service/LumraHealth.h"
#include "service/impl/HttpSession.h"
#include "tasks/CancellationError.h"
#include "tasks/SystemClock.h"

#include <atomic>
#include <iostream>
#include <random>
#include <utility>

namespace lumra {

namespace {

const char* const kRejected = "Lumra connection was rejected. Reopen Lumra and try again.";
// A method call's reply this short (an error, a record or two) is read on
// the caller's executor in a fraction of a millisecond, so that it never
// waits for a worker behind large replies; a longer one is read on a worker.
constexpr size_t kLightReplyBytes = 16 * 1024;
// The cap on the whole transfer of a method call, whatever its idle time-out.
constexpr double kResourceTimeout = 300.0;

uint64_t freshRequestId() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<uint64_t> distribution(1, 9'223'372'036'854'775'807ULL);
    return distribution(generator);
}

// Says once per client that another account's process holds the port: the
// user sees only that the service is unavailable.
class ForeignListenerNote {
public:
    explicit ForeignListenerNote(uint16_t port) : m_port(port) {}

    void note(uint32_t owner) {
        if (m_noted.exchange(true)) {
            return;
        }
        std::cerr << "Lumra service port " << m_port << ": the listener belongs to account " << owner
                  << ", not to this one; nothing was sent to it.\n";
    }

private:
    const uint16_t m_port;
    std::atomic<bool> m_noted = false;
};

// The body of an authorised exchange's reply, or the LumraError it means.
std::string replyBody(const std::function<HttpReply()>& outcome, const CancellationToken& token, uint16_t port,
                      ForeignListenerNote& foreignListener) {
    HttpReply reply;
    try {
        reply = outcome();
    } catch (const HttpTransferError& failure) {
        if (token.isCancelled()) {
            throw CancellationError();
        }
        if (failure.kind() == HttpTransferError::Kind::ForeignPeer && failure.peerOwner()) {
            foreignListener.note(*failure.peerOwner());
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
        throw LumraError::credentialsRejected(port);
    }
    if (reply.status != 200) {
        throw LumraError::message(kRejected);
    }
    return std::move(reply.body);
}

} // namespace

struct LumraDaemonClient::State {
    State(LumraConnection c, std::shared_ptr<Clock> given, TransferFaults faults)
        : connection(std::move(c)), foreignListener(std::make_shared<ForeignListenerNote>(connection.port())),
          clock(given ? std::move(given) : std::make_shared<SystemClock>()), session(clock, faults) {}

    const LumraConnection connection;
    const std::shared_ptr<ForeignListenerNote> foreignListener;
    // Shared with the decodes under way, which may end after the client.
    const std::shared_ptr<MakingBudget> decodingBudget = std::make_shared<MakingBudget>(kDecodingBudgetBytes);
    // What every time-out and cap of a call is counted on, whatever clock
    // the caller's tasks sleep on: real time unless the client was given one.
    const std::shared_ptr<Clock> clock;
    // What a call whose reply waited past its cap ends with; made once and
    // only ever rethrown.
    const std::exception_ptr unavailable = std::make_exception_ptr(LumraError::serviceUnavailable());
    const HttpSession session;

    // How a call whose whole transfer is capped at `transferLimit` seconds
    // from now waits for its reply to be decoded: within the decoding budget,
    // and ending as unavailable, like the transfer, at the cap.
    MakingLimits makingLimits(double transferLimit) const {
        return MakingLimits{decodingBudget,
                            MakingLimits::Deadline{clock.get(), clock->now() + transferLimit, unavailable}};
    }

    // Sends one authorised request; `done` gets the reply body or its error,
    // to be read off the transfer thread. What reaches the transfer thread
    // never holds the state: the last holder's release ends the session,
    // which joins that thread.
    void request(const std::string& path, std::optional<std::string> body, double timeout, double transferLimit,
                 const CancellationToken& token, Completion<std::string> done) const;
};

LumraDaemonClient::LumraDaemonClient(LumraConnection connection)
    : LumraDaemonClient(std::move(connection), nullptr, TransferFaults{}) {}

LumraDaemonClient::LumraDaemonClient(LumraConnection connection, TransferFaults faults)
    : LumraDaemonClient(std::move(connection), nullptr, faults) {}

LumraDaemonClient::LumraDaemonClient(LumraConnection connection, std::shared_ptr<Clock> clock, TransferFaults faults)
    : m_state(std::make_shared<State>(std::move(connection), std::move(clock), faults)) {}

MakingLimits LumraDaemonClient::callLimits(const std::shared_ptr<const State>& state) {
    return state->makingLimits(kResourceTimeout);
}

LumraDaemonClient::~LumraDaemonClient() = default;

const LumraConnection& LumraDaemonClient::connection() const {
    return m_state->connection;
}

void LumraDaemonClient::State::request(const std::string& path, std::optional<std::string> body, double timeout,
                                       double transferLimit, const CancellationToken& token,
                                       Completion<std::string> done) const {
    HttpRequest request;
    request.url = connection.endpoint(path);
    request.jsonBody = std::move(body);
    request.idleTimeout = timeout;
    request.transferTimeout = transferLimit;
    try {
        request.authorization = "Bearer " + connection.authentication();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        done([failure]() -> std::string { std::rethrow_exception(failure); }, MakingCost::Light, 0);
        return;
    }
    session.start(std::move(request), token,
                  [done = std::move(done), token, port = connection.port(),
                   note = foreignListener](std::function<HttpReply()> outcome, size_t bodyBytes) {
                      done([outcome = std::move(outcome), token, port,
                            note] { return replyBody(outcome, token, port, *note); },
                           bodyBytes <= kLightReplyBytes ? MakingCost::Light : MakingCost::Heavy, bodyBytes);
                  });
}

void LumraDaemonClient::sendEnvelope(const std::shared_ptr<const State>& state, const std::string& method,
                                     const nlohmann::json& params, double timeout, const CancellationToken& token,
                                     Completion<nlohmann::json> done) {
    const uint64_t id = freshRequestId();
    const nlohmann::json envelope = {{"kind", "request"}, {"id", id}, {"method", method}, {"params", params}};
    state->request("/v1/rpc-json", envelope.dump(), timeout, kResourceTimeout, token,
                   Completion<std::string>([done = std::move(done), id, token](std::function<std::string()> body,
                                                                               MakingCost cost, size_t bytes) {
                       done([body = std::move(body), id, token] { return LumraEnvelope::data(body(), id, token); },
                            cost, bytes);
                   }));
}

Task<std::vector<std::string>> LumraDaemonClient::checkConnection() const {
    co_return co_await awaitCompletion<std::vector<std::string>>(
        m_state->makingLimits(kHealthTransferLimit),
        [state = m_state](const CancellationToken& token, Completion<std::vector<std::string>> complete) {
            state->request(
                "/v1/health", std::nullopt, kHealthTimeout, kHealthTransferLimit, token,
                Completion<std::string>([complete = std::move(complete), folder = state->connection.dataDirectory(),
                                         token](std::function<std::string()> body, MakingCost, size_t bytes) {
                    // However short the answer, its folder is looked up on
                    // disk, where a path the service names may block: never
                    // on the caller's executor. Without an answer there is
                    // only the transfer's error to make.
                    complete(
                        [body = std::move(body), folder, token] {
                            return LumraHealth::decode(parseJsonReply(body(), token), "")
                                .verifiedCapabilities(folder);
                        },
                        bytes > 0 ? MakingCost::Heavy : MakingCost::Light, bytes);
                }));
        });
}

Task<bool> LumraDaemonClient::portAppearsFree() const {
    co_return co_await awaitCompletion<bool>([state = m_state](const CancellationToken& token,
                                                               Completion<bool> complete) {
        HttpRequest request;
        request.url = state->connection.endpoint("/v1/health");
        request.idleTimeout = kPortProbeTimeout;
        request.transferTimeout = kPortProbeTransferLimit;
        state->session.start(
            std::move(request), token,
            [complete = std::move(complete), token](std::function<HttpReply()> outcome, size_t) {
                // Whatever the reply, only its status is looked at.
                complete([outcome = std::move(outcome), token] {
                    try {
                        outcome();
                        return false;
                    } catch (const HttpTransferError& failure) {
                        if (token.isCancelled()) {
                            throw CancellationError();
                        }
                        // Only a refused connection says that nothing
                        // listens. An oversized answer or another account's
                        // listener is something on the port, and a socket
                        // this process could not open says nothing at all.
                        return failure.kind() == HttpTransferError::Kind::Refused;
                    }
                }, MakingCost::Light);
            });
    });
}

} // namespace lumra
