#include "service/impl/HttpSession.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

namespace lumra {

namespace {

using SteadyClock = std::chrono::steady_clock;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const CancellationToken* token = nullptr;
    std::string body;
    bool oversize = false;
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;
    SteadyClock::time_point lastActivity = SteadyClock::now();
};

size_t writeBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const size_t bytes = size * count;
    transfer->lastActivity = SteadyClock::now();
    // Stop as soon as the reply is over the limit instead of buffering it all.
    if (transfer->body.size() + bytes > HttpSession::kReplyLimit) {
        transfer->oversize = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(context);
    if (downloaded != transfer->lastDownloaded || uploaded != transfer->lastUploaded) {
        transfer->lastDownloaded = downloaded;
        transfer->lastUploaded = uploaded;
        transfer->lastActivity = SteadyClock::now();
    }
    return transfer->token->isCancelled() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

struct HttpSession::Impl {
    CURLSH* share = nullptr;
    std::mutex connectionLock;

    static void lock(CURL*, curl_lock_data, curl_lock_access, void* context) {
        static_cast<Impl*>(context)->connectionLock.lock();
    }
    static void unlock(CURL*, curl_lock_data, void* context) {
        static_cast<Impl*>(context)->connectionLock.unlock();
    }
};

HttpSession::HttpSession() : m_impl(std::make_unique<Impl>()) {
    initialiseCurlOnce();
    m_impl->share = curl_share_init();
    curl_share_setopt(m_impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(m_impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(m_impl->share, CURLSHOPT_USERDATA, m_impl.get());
    curl_share_setopt(m_impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

HttpSession::~HttpSession() {
    curl_share_cleanup(m_impl->share);
}

HttpReply HttpSession::perform(const HttpRequest& request, const CancellationToken& token) const {
    if (token.isCancelled()) {
        throw HttpTransferError(HttpTransferError::Kind::Cancelled, 0);
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    // One multi handle per thread: a thread runs one transfer at a time, and
    // making the handle (with its wake-up pipe) costs more than the exchange.
    thread_local std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        throw HttpTransferError(HttpTransferError::Kind::Other, 0);
    }
    Transfer transfer;
    transfer.token = &token;

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto addHeader = [&headers](const std::string& line) {
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    // An empty Expect keeps curl from waiting for "100 Continue" on POST.
    addHeader("Expect:");
    if (request.authorization) {
        addHeader("Authorization: " + *request.authorization);
    }

    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(handle, CURLOPT_SHARE, m_impl->share);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(kResourceTimeout * 1000));
    if (request.jsonBody) {
        addHeader("Content-Type: application/json");
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.jsonBody->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.jsonBody->size()));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    curl_multi_add_handle(multi.get(), handle);
    CURLM* multiHandle = multi.get();
    auto wakeOnCancel = token.onCancel([multiHandle] { curl_multi_wakeup(multiHandle); });

    const auto idleLimit = std::chrono::duration<double>(request.idleTimeout > 0 ? request.idleTimeout : 0.0);
    bool timedOutIdle = false;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        curl_multi_perform(multiHandle, &running);
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multiHandle, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                }
            }
            break;
        }
        if (token.isCancelled()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (SteadyClock::now() - transfer.lastActivity > idleLimit) {
            timedOutIdle = true;
            break;
        }
        curl_multi_poll(multiHandle, nullptr, 0, 50, nullptr);
    }
    wakeOnCancel.reset();
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multiHandle, handle);

    using Kind = HttpTransferError::Kind;
    if (token.isCancelled()) {
        throw HttpTransferError(Kind::Cancelled, status);
    }
    if (transfer.oversize) {
        throw HttpTransferError(Kind::Oversize, status);
    }
    if (timedOutIdle || result == CURLE_OPERATION_TIMEDOUT) {
        throw HttpTransferError(Kind::TimedOut, status);
    }
    if (result == CURLE_COULDNT_CONNECT) {
        throw HttpTransferError(Kind::Refused, status);
    }
    if (result != CURLE_OK) {
        throw HttpTransferError(Kind::Other, status);
    }
    return HttpReply{status, std::move(transfer.body)};
}

} // namespace lumra
