#pragma once

#include "tasks/CancellationToken.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace lumra {

// One HTTP exchange on the loopback service: http only, no proxy, no cookies,
// no redirects followed, an idle time-out per request and a cap on the whole
// transfer and on the reply's size.
struct HttpRequest {
    std::string url;
    std::optional<std::string> authorization;
    std::optional<std::string> jsonBody; // POST when set, GET otherwise
    double idleTimeout = 30.0;
};

struct HttpReply {
    long status = 0;
    std::string body;
};

// Why an exchange produced no complete reply.
class HttpTransferError {
public:
    enum class Kind { Refused, TimedOut, Cancelled, Oversize, Other };
    HttpTransferError(Kind kind, long status) : m_kind(kind), m_status(status) {}
    Kind kind() const { return m_kind; }
    // The reply's status when the headers had arrived; 0 otherwise.
    long status() const { return m_status; }

private:
    Kind m_kind;
    long m_status;
};

// The client's session: a connection cache shared by its requests, and the
// limits every request obeys. Thread-safe.
class HttpSession {
public:
    static constexpr size_t kReplyLimit = 8'388'608;
    static constexpr double kResourceTimeout = 300.0;

    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Blocks until the reply is complete. Throws HttpTransferError; a
    // cancelled token ends the transfer within milliseconds.
    HttpReply perform(const HttpRequest& request, const CancellationToken& token) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumra
