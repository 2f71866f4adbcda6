#pragma once

#include "service/TransferFaults.h"
#include "tasks/CancellationToken.h"
#include "tasks/Clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumra {

// One HTTP exchange on the loopback service: http only, no proxy, no cookies,
// no redirects followed, an idle time-out and a cap on the whole transfer and
// on the reply's size.
struct HttpRequest {
    std::string url;
    std::optional<std::string> authorization;
    std::optional<std::string> jsonBody; // POST when set, GET otherwise
    double idleTimeout = 30.0;
    // Counted from start(), however long the exchange waits for the
    // transfer thread. Both time-outs are seconds of the session's clock.
    double transferTimeout = 300.0;
};

struct HttpReply {
    long status = 0;
    std::string body;
};

// Why an exchange produced no complete reply.
class HttpTransferError {
public:
    enum class Kind {
        // Nothing listens on the port; only this means that the port is free.
        Refused,
        // This process could not open a socket (no descriptor or memory
        // left): the service may well be there.
        NoSocket,
        // This process had no memory for the reply's bytes.
        NoMemory,
        TimedOut,
        Cancelled,
        Oversize,
        // The far end of the connection belongs to another account; nothing was sent.
        ForeignPeer,
        Other,
    };
    HttpTransferError(Kind kind, long status, std::optional<uint32_t> peerOwner = std::nullopt)
        : m_kind(kind), m_status(status), m_peerOwner(peerOwner) {}
    Kind kind() const { return m_kind; }
    // The reply's status when the headers had arrived; 0 otherwise.
    long status() const { return m_status; }
    // For ForeignPeer, the account that owns the far end when it is known.
    std::optional<uint32_t> peerOwner() const { return m_peerOwner; }

private:
    Kind m_kind;
    long m_status;
    std::optional<uint32_t> m_peerOwner;
};

// The client's session: one transfer thread that runs every exchange of the
// session at once and owns their connections, so that no other thread waits
// for a reply. The thread only moves bytes, long replies a slice at a time
// so that many at once leave turns for the others; a reply leaves it whole,
// to be read and freed elsewhere. Time-outs are judged only after the sockets
// that are ready have been read. A new connection carries a request only when its
// far end belongs to this process's account. Thread-safe.
class HttpSession {
public:
    static constexpr size_t kReplyLimit = 8'388'608;

    // How an exchange ends: called once, on the transfer thread (or at once
    // when the token is already cancelled), with a function that owns the
    // reply and returns it, or throws HttpTransferError, and the size of the
    // reply's body (0 without one). It must not block, nor call the outcome
    // there: the outcome goes to another thread. When it throws (no memory
    // to hand the reply over), it is called once more with a NoMemory
    // failure.
    using Done = std::function<void(std::function<HttpReply()> outcome, size_t bodyBytes)>;

    // Time-outs are judged on `clock`, which must not be empty.
    explicit HttpSession(std::shared_ptr<const Clock> clock, TransferFaults faults = {});
    // Ends every exchange still running as cancelled.
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Begins the exchange; a cancelled token ends it within milliseconds.
    // Room for the reply grows as its bytes arrive, whatever length it
    // announces; a reply that finds no memory ends its own exchange
    // (NoMemory), never the process.
    void start(HttpRequest request, const CancellationToken& token, Done done) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumra
