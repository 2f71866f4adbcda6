#include "service/impl/HttpSession.h"

#include "service/LocalResourceShortage.h"
#include "service/LoopbackPeer.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace lumra {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest the transfer thread sleeps without looking at idle time-outs.
constexpr long kLongestPollMs = 1000;
constexpr size_t kSpareHandles = 16;
// How soon a connection whose far end is not there yet is made again.
constexpr std::chrono::milliseconds kReconnectDelay{5};
// The most a transfer takes in one turn of the transfer thread: many long
// replies at once are read in slices, so that the others (a request to send,
// a cancel, a short reply) get a turn between them.
constexpr size_t kBytesPerTurn = 64 * 1024;

// A time-out in seconds; negative or NaN is none at all, and anything beyond
// a year is a year, so that the sum with a time stays finite.
double boundedSeconds(double seconds) {
    constexpr double kYear = 365.0 * 24 * 3600;
    return seconds > 0 ? std::min(seconds, kYear) : 0.0;
}

// How long the poll may wait for a moment `seconds` away: at least to it.
long pollMilliseconds(double seconds) {
    if (!(seconds > 0)) {
        return 0;
    }
    return seconds * 1000.0 >= kLongestPollMs ? kLongestPollMs : static_cast<long>(seconds * 1000.0) + 1;
}

CURLM* newMulti() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return curl_multi_init();
}

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

struct HttpSession::Impl {
    struct Transfer {
        Impl* session = nullptr;
        HttpRequest request;
        CancellationToken token;
        Done done;
        CancellationToken::Registration wakeOnCancel;
        // On the session's clock, as are the other times of a time-out.
        double calledAt = 0;
        CURL* easy = nullptr;
        std::unique_ptr<curl_slist, ListDeleter> headers;
        std::string body;
        // Whether room for the reply was asked for yet.
        bool roomAsked = false;
        bool oversize = false;
        bool outOfMemory = false;
        bool socketFailed = false;
        // Bytes taken in this turn; paused when they reach kBytesPerTurn.
        size_t takenThisTurn = 0;
        bool paused = false;
        bool freshConnection = false;
        bool foreignPeer = false;
        std::optional<uint32_t> peerOwner;
        curl_off_t lastDownloaded = 0;
        curl_off_t lastUploaded = 0;
        double lastActivity = 0;
        double idleLimit = 0;
        double transferDeadline = 0;
        // Set while the transfer waits to connect again, out of the multi
        // handle; a pace rather than a time-out, so in steady time.
        std::optional<SteadyClock::time_point> reconnectAt;
    };

    Impl(std::shared_ptr<const Clock> c, TransferFaults faults)
        : clock(std::move(c)), multi(newMulti()), self(static_cast<uint32_t>(getuid())),
          repliesWithoutMemory(faults.repliesWithoutMemory) {}

    double now() const { return clock->now(); }

    void run();
    // Moves the transfer into `running` once it has started.
    void begin(std::unique_ptr<Transfer>& transfer);
    // Ends a transfer that could not start, its easy handle taken or not.
    void failToBegin(Transfer& transfer) noexcept;
    // How the transfer thread ended a transfer that libcurl did not end.
    enum class Ending { ByLibcurl, TimedOut, Cancelled, SessionEnded };
    void finish(Transfer& transfer, CURLcode result, Ending ending);
    static void deliver(Transfer& transfer, const std::optional<HttpTransferError>& failure, long status) noexcept;
    void makeRoom(Transfer& transfer, size_t bytes);
    bool waitToReconnect(Transfer& transfer);
    bool peerIsOurs(Transfer& transfer, uint16_t localPort, uint16_t remotePort);

    static size_t writeBody(char* data, size_t size, size_t count, void* context);
    static int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded);
    static curl_socket_t openSocket(void* context, curlsocktype, curl_sockaddr* address);
    static int onSocket(void* context, curl_socket_t, curlsocktype purpose);
    static int beforeRequest(void* context, char*, char*, int remotePort, int localPort);

    const std::shared_ptr<const Clock> clock;
    CURLM* const multi;
    const uint32_t self;
    std::atomic<int> repliesWithoutMemory;
    std::thread thread;

    std::mutex mutex;
    std::deque<std::unique_ptr<Transfer>> incoming;
    bool stopping = false;

    // Only the transfer thread touches these.
    std::vector<std::unique_ptr<Transfer>> running;
    std::vector<CURL*> spare;
    // Connections (local and remote port) whose far end was found to be ours.
    // A connection that closes leaves its entry behind, which is harmless: a
    // new connection is always checked, whatever its ports.
    std::set<std::pair<uint16_t, uint16_t>> verified;
};

size_t HttpSession::Impl::writeBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t bytes = size * count;
    transfer->lastActivity = transfer->session->now();
    if (transfer->takenThisTurn >= kBytesPerTurn) {
        // libcurl keeps these bytes and hands them over again next turn.
        transfer->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Stop as soon as the reply is over the limit instead of buffering it all.
    if (transfer->body.size() + bytes > HttpSession::kReplyLimit) {
        transfer->oversize = true;
        return 0;
    }
    try {
        transfer->session->makeRoom(*transfer, bytes);
        transfer->body.append(data, bytes);
    } catch (...) {
        // Nothing may cross into libcurl: the reply that found no memory
        // ends its own transfer.
        transfer->outOfMemory = true;
        LocalResourceShortage::noteFailure("keeping a reply of the library service", ENOMEM);
        return 0;
    }
    transfer->takenThisTurn += bytes;
    return bytes;
}

// Room grows with the bytes that arrive, to twice what the reply holds but
// never past the length it announced: an announced length costs nothing
// until its bytes come, and a long reply is copied only a few times.
void HttpSession::Impl::makeRoom(Transfer& transfer, size_t bytes) {
    if (!std::exchange(transfer.roomAsked, true)) {
        int left = repliesWithoutMemory.load();
        while (left > 0 && !repliesWithoutMemory.compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0) {
            throw std::bad_alloc();
        }
    }
    std::string& body = transfer.body;
    const size_t needed = body.size() + bytes;
    if (needed <= body.capacity()) {
        return;
    }
    size_t room = std::max(needed, 2 * body.capacity());
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<uint64_t>(announced) >= needed) {
        room = std::min<uint64_t>(room, static_cast<uint64_t>(announced));
    }
    body.reserve(std::min(room, HttpSession::kReplyLimit));
}

int HttpSession::Impl::onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t,
                                  curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(context);
    if (downloaded != transfer->lastDownloaded || uploaded != transfer->lastUploaded) {
        transfer->lastDownloaded = downloaded;
        transfer->lastUploaded = uploaded;
        transfer->lastActivity = transfer->session->now();
    }
    return transfer->token.isCancelled() ? 1 : 0;
}

// libcurl reports a socket that cannot be opened as a failed connect, like
// a refused one; the transfer remembers which it was.
curl_socket_t HttpSession::Impl::openSocket(void* context, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(context);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) {
        transfer->socketFailed = true;
        LocalResourceShortage::noteFailure("opening a socket to the library service", errno);
        return CURL_SOCKET_BAD;
    }
    LocalResourceShortage::ended();
    return fd;
}

int HttpSession::Impl::onSocket(void* context, curl_socket_t, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        static_cast<Transfer*>(context)->freshConnection = true;
    }
    return CURL_SOCKOPT_OK;
}

// Runs after the connection is made or taken from the cache and before a
// byte of the request goes out.
int HttpSession::Impl::beforeRequest(void* context, char*, char*, int remotePort, int localPort) {
    auto* transfer = static_cast<Transfer*>(context);
    bool ours = false;
    try {
        ours = transfer->session->peerIsOurs(*transfer, static_cast<uint16_t>(localPort),
                                             static_cast<uint16_t>(remotePort));
    } catch (...) {
        // Nothing may cross into libcurl; an unanswered question is a no.
    }
    transfer->freshConnection = false;
    if (ours) {
        // Sending the request is activity: a transfer that waited to connect
        // while this thread read other replies starts its idle time here.
        transfer->lastActivity = transfer->session->now();
        return CURL_PREREQFUNC_OK;
    }
    transfer->foreignPeer = true;
    // The connection must never carry a later request either.
    curl_easy_setopt(transfer->easy, CURLOPT_FORBID_REUSE, 1L);
    return CURL_PREREQFUNC_ABORT;
}

bool HttpSession::Impl::peerIsOurs(Transfer& transfer, uint16_t localPort, uint16_t remotePort) {
    const std::pair<uint16_t, uint16_t> ends{localPort, remotePort};
    if (!transfer.freshConnection && verified.contains(ends)) {
        return true;
    }
    transfer.peerOwner = LoopbackPeer::owner(localPort, remotePort);
    if (transfer.peerOwner == self) {
        verified.insert(ends);
        return true;
    }
    verified.erase(ends);
    return false;
}

void HttpSession::Impl::begin(std::unique_ptr<Transfer>& owned) {
    Transfer& transfer = *owned;
    // So that nothing can fail once the transfer is in the multi handle.
    if (running.size() == running.capacity()) {
        running.reserve(std::max<size_t>(16, 2 * running.capacity()));
    }
    CURL* handle = nullptr;
    if (!spare.empty()) {
        handle = spare.back();
        spare.pop_back();
        curl_easy_reset(handle);
    } else {
        handle = curl_easy_init();
    }
    if (handle == nullptr) {
        deliver(transfer, HttpTransferError(HttpTransferError::Kind::Other, 0), 0);
        return;
    }
    transfer.easy = handle;
    transfer.session = this;
    const HttpRequest& request = transfer.request;
    // Counted from the call: a request that waited for this thread has
    // already used that time.
    transfer.transferDeadline = transfer.calledAt + boundedSeconds(request.transferTimeout);

    auto addHeader = [&transfer](const std::string& line) {
        transfer.headers.reset(curl_slist_append(transfer.headers.release(), line.c_str()));
    };
    // An empty Expect keeps curl from waiting for "100 Continue" on POST.
    addHeader("Expect:");
    if (request.authorization) {
        addHeader("Authorization: " + *request.authorization);
    }
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
    if (request.jsonBody) {
        addHeader("Content-Type: application/json");
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.jsonBody->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.jsonBody->size()));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Impl::writeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &Impl::openSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &Impl::onSocket);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &Impl::beforeRequest);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_PRIVATE, reinterpret_cast<char*>(&transfer));

    transfer.idleLimit = boundedSeconds(request.idleTimeout);
    transfer.lastActivity = now();
    curl_multi_add_handle(multi, handle);
    running.push_back(std::move(owned));
}

void HttpSession::Impl::failToBegin(Transfer& transfer) noexcept {
    if (transfer.easy != nullptr) {
        curl_easy_cleanup(transfer.easy);
        transfer.easy = nullptr;
    }
    transfer.wakeOnCancel.reset();
    deliver(transfer, HttpTransferError(HttpTransferError::Kind::NoMemory, 0), 0);
}

// A connection whose far end is not there yet (the listener has not taken it
// from its full accept queue, or went away) was refused before anything was
// sent; a new one is made shortly, within the idle time-out. Nothing is
// retried once a byte went out.
bool HttpSession::Impl::waitToReconnect(Transfer& transfer) {
    const double reconnectSeconds = std::chrono::duration<double>(kReconnectDelay).count();
    if (!transfer.foreignPeer || transfer.peerOwner || transfer.token.isCancelled() ||
        now() + reconnectSeconds >= std::min(transfer.lastActivity + transfer.idleLimit, transfer.transferDeadline)) {
        return false;
    }
    curl_multi_remove_handle(multi, transfer.easy);
    curl_easy_setopt(transfer.easy, CURLOPT_FORBID_REUSE, 0L);
    transfer.foreignPeer = false;
    transfer.freshConnection = false;
    transfer.body.clear();
    transfer.reconnectAt = SteadyClock::now() + kReconnectDelay;
    return true;
}

void HttpSession::Impl::finish(Transfer& transfer, CURLcode result, Ending ending) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    long connectError = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &connectError);
    curl_multi_remove_handle(multi, transfer.easy);
    transfer.wakeOnCancel.reset();
    try {
        if (spare.size() < kSpareHandles) {
            spare.push_back(transfer.easy);
            transfer.easy = nullptr;
        }
    } catch (...) {
    }
    if (transfer.easy != nullptr) {
        curl_easy_cleanup(transfer.easy);
        transfer.easy = nullptr;
    }

    using Kind = HttpTransferError::Kind;
    std::optional<HttpTransferError> failure;
    if (transfer.token.isCancelled() || ending == Ending::Cancelled || ending == Ending::SessionEnded) {
        failure.emplace(Kind::Cancelled, status);
    } else if (transfer.foreignPeer) {
        failure.emplace(Kind::ForeignPeer, 0, transfer.peerOwner);
    } else if (transfer.oversize) {
        failure.emplace(Kind::Oversize, status);
    } else if (transfer.outOfMemory) {
        failure.emplace(Kind::NoMemory, status);
    } else if (ending == Ending::TimedOut || result == CURLE_OPERATION_TIMEDOUT) {
        failure.emplace(Kind::TimedOut, status);
    } else if (result == CURLE_COULDNT_CONNECT && transfer.socketFailed) {
        failure.emplace(Kind::NoSocket, 0);
    } else if (result == CURLE_COULDNT_CONNECT && connectError == ECONNREFUSED) {
        failure.emplace(Kind::Refused, status);
    } else if (result != CURLE_OK) {
        failure.emplace(Kind::Other, status);
    }
    deliver(transfer, failure, status);
}

// The body leaves with the outcome: it is read and freed where the outcome
// is called, never here. Nothing the completion throws reaches the loop.
void HttpSession::Impl::deliver(Transfer& transfer, const std::optional<HttpTransferError>& failure,
                                long status) noexcept {
    try {
        if (failure) {
            transfer.done([failure = *failure]() -> HttpReply { throw failure; }, 0);
        } else {
            const size_t bodyBytes = transfer.body.size();
            transfer.done(
                [reply = HttpReply{status, std::move(transfer.body)}]() mutable { return std::move(reply); },
                bodyBytes);
        }
    } catch (...) {
        transfer.body = std::string();
        try {
            transfer.done([]() -> HttpReply { throw HttpTransferError(HttpTransferError::Kind::NoMemory, 0); }, 0);
        } catch (...) {
            // The call's own deadline or cancellation ends its wait.
        }
    }
}

void HttpSession::Impl::run() {
    for (;;) {
        std::deque<std::unique_ptr<Transfer>> arrived;
        bool stop = false;
        {
            std::lock_guard lock(mutex);
            arrived.swap(incoming);
            stop = stopping;
        }
        for (auto& transfer : arrived) {
            try {
                begin(transfer);
            } catch (...) {
                failToBegin(*transfer);
            }
        }
        if (stop) {
            for (auto& transfer : running) {
                finish(*transfer, CURLE_OK, Ending::SessionEnded);
            }
            running.clear();
            return;
        }

        for (auto& transfer : running) {
            transfer->takenThisTurn = 0;
            if (transfer->paused) {
                transfer->paused = false;
                curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
            }
        }
        // What arrived before this moment is read below, however long this
        // thread was away: a transfer is judged idle or late only by it.
        const double readAt = now();
        int active = 0;
        curl_multi_perform(multi, &active);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            char* context = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &context);
            auto* transfer = reinterpret_cast<Transfer*>(context);
            if (waitToReconnect(*transfer)) {
                continue;
            }
            const CURLcode result = message->data.result;
            finish(*transfer, result, Ending::ByLibcurl);
            std::erase_if(running, [transfer](const auto& owned) { return owned.get() == transfer; });
        }

        // Cancellations and time-outs; the poll below waits no longer than
        // the nearest deadline. A deadline passed after readAt is judged on
        // the next turn, once the sockets have been read again.
        const double checkedAt = now();
        const auto steadyNow = SteadyClock::now();
        long wait = kLongestPollMs;
        bool slicesLeft = false;
        std::erase_if(running, [&](const std::unique_ptr<Transfer>& transfer) {
            const double deadline = std::min(transfer->lastActivity + transfer->idleLimit, transfer->transferDeadline);
            const bool cancelled = transfer->token.isCancelled();
            if (cancelled || readAt >= deadline) {
                finish(*transfer, CURLE_OK, cancelled ? Ending::Cancelled : Ending::TimedOut);
                return true;
            }
            if (transfer->reconnectAt && steadyNow >= *transfer->reconnectAt) {
                transfer->reconnectAt.reset();
                curl_multi_add_handle(multi, transfer->easy);
            }
            wait = std::min(wait, pollMilliseconds(deadline - checkedAt));
            if (transfer->reconnectAt) {
                wait = std::min(wait, pollMilliseconds(
                                          std::chrono::duration<double>(*transfer->reconnectAt - steadyNow).count()));
            }
            slicesLeft = slicesLeft || transfer->paused;
            return false;
        });
        // A paused transfer's socket wakes no poll: its next slice is due now.
        // A clock moved on while this thread polls is seen within the
        // longest poll.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(slicesLeft ? 0 : wait), nullptr);
    }
}

HttpSession::HttpSession(std::shared_ptr<const Clock> clock, TransferFaults faults)
    : m_impl(std::make_unique<Impl>(std::move(clock), faults)) {
    if (m_impl->multi != nullptr) {
        m_impl->thread = std::thread([impl = m_impl.get()] { impl->run(); });
    }
}

HttpSession::~HttpSession() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    if (m_impl->thread.joinable()) {
        curl_multi_wakeup(m_impl->multi);
        m_impl->thread.join();
    }
    for (CURL* handle : m_impl->spare) {
        curl_easy_cleanup(handle);
    }
    curl_multi_cleanup(m_impl->multi);
}

void HttpSession::start(HttpRequest request, const CancellationToken& token, Done done) const {
    if (token.isCancelled()) {
        done([]() -> HttpReply { throw HttpTransferError(HttpTransferError::Kind::Cancelled, 0); }, 0);
        return;
    }
    if (m_impl->multi == nullptr) {
        done([]() -> HttpReply { throw HttpTransferError(HttpTransferError::Kind::Other, 0); }, 0);
        return;
    }
    auto transfer = std::make_unique<Impl::Transfer>();
    transfer->calledAt = m_impl->now();
    transfer->request = std::move(request);
    transfer->token = token;
    transfer->done = std::move(done);
    CURLM* multi = m_impl->multi;
    transfer->wakeOnCancel = token.onCancel([multi] { curl_multi_wakeup(multi); });
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->incoming.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi);
}

} // namespace lumra
