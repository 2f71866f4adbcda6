/*
 * Runs a loopback HTTP server that sends every GET to answer(), serving bytes from an in-memory
 * map or from files on disk, and lets a test stall, fail, break, delay or stop those answers while
 * it counts requests per path. Impl holds the server and all shared state under one mutex and one
 * condition variable. answer() counts and classifies each request by its Range and User-Agent
 * headers, waits out stalls and delays on the condition variable, then applies failures and
 * breaks, and builds the byte-range answer outside the lock. The public methods change that state
 * under the mutex and notify, so waiting answers check again; stop() also bumps an epoch.
 */
#include "FixtureMediaServer.h"

#include "ByteRangeAnswer.h"
#include "LoopbackHttpServer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace lumra::testing {

namespace {

// Reads in binary so the bytes are served exactly as stored; a file that cannot be opened throws
// before anything is served.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A path never seen counts 0, and nothing is inserted into the map by asking.
size_t countFor(const std::map<std::string, size_t>& counts, const std::string& path) {
    const auto found = counts.find(path);
    return found == counts.end() ? 0 : found->second;
}

// FFmpeg's own HTTP reader names itself so in its User-Agent; the media
// backend's and the identity reader's name themselves otherwise or not at all.
// Where a request asks to start reading: the first byte of its range, 0
// without one.
uint64_t readStart(const httplib::Request& request) {
    // Only the digits right after "bytes=" are read: "bytes=500-999" gives 500, a suffix range
    // "bytes=-200" gives 0 because no digit follows, and a header without the "bytes=" prefix (or
    // none at all) gives 0.
    const std::string range = request.get_header_value("Range");
    const std::string unit = "bytes=";
    // rfind at position 0 is a prefix test.
    if (range.rfind(unit, 0) != 0) {
        return 0;
    }
    uint64_t start = 0;
    for (size_t i = unit.size(); i < range.size() && range[i] >= '0' && range[i] <= '9'; ++i) {
        start = start * 10 + static_cast<uint64_t>(range[i] - '0');
    }
    return start;
}

// Where a request asks to stop reading: the last byte of its range, the
// largest number without one or when open-ended.
uint64_t readEnd(const httplib::Request& request) {
    const std::string range = request.get_header_value("Range");
    const size_t dash = range.find('-');
    // "bytes=500-" has its dash as the last character and so is open-ended (the maximum);
    // "bytes=0-0" gives 0 and "bytes=500-999" gives 999.
    if (range.rfind("bytes=", 0) != 0 || dash == std::string::npos || dash + 1 >= range.size()) {
        return std::numeric_limits<uint64_t>::max();
    }
    uint64_t end = 0;
    for (size_t i = dash + 1; i < range.size() && range[i] >= '0' && range[i] <= '9'; ++i) {
        end = end * 10 + static_cast<uint64_t>(range[i] - '0');
    }
    return end;
}

// The stretch is half-open: with {100, 200}, reads starting at 100 or 199 stall and one starting
// at 200 does not; a path without a stretch never stalls here.
bool stalledIn(const std::map<std::string, std::pair<uint64_t, uint64_t>>& stretches, const std::string& path,
               uint64_t start) {
    const auto stretch = stretches.find(path);
    return stretch != stretches.end() && start >= stretch->second.first && start < stretch->second.second;
}

// A request without a User-Agent yields an empty value and so is never counted as the frame
// generator's.
bool isFrameGenerators(const httplib::Request& request) {
    return request.get_header_value("User-Agent").rfind("Lavf/", 0) == 0;
}

// What a request asks for, as stalls and failures tell requests apart.
struct Kind {
    // The first byte alone.
    bool firstByte = false;
    // Bytes from past the start on.
    bool seek = false;
    // A read of the frame generator's.
    bool generator = false;
    // Where it starts reading.
    uint64_t start = 0;

    // Compares all four fields; answer() relies on it to find and erase a waiting request's entry
    // in m_waiting, where equal kinds are interchangeable.
    bool operator==(const Kind&) const = default;
};

// firstByte needs exactly "bytes=0-0"; seek is any Range not starting "bytes=0-", so "bytes=4096-"
// and "bytes=-500" are seeks while "bytes=0-" and "bytes=0-0" are not. Without a Range both stay
// false.
Kind kindOf(const httplib::Request& request) {
    Kind kind{.generator = isFrameGenerators(request), .start = readStart(request)};
    if (request.has_header("Range")) {
        const std::string range = request.get_header_value("Range");
        kind.firstByte = range == "bytes=0-0";
        kind.seek = range.rfind("bytes=0-", 0) != 0;
    }
    return kind;
}

// Whether a stall or a failure for `which` requests takes a request of the kind.
bool isFor(FixtureMediaServer::Requests which, Kind kind) {
    // A generator's read that is not "bytes=0-0" matches PlayerOnly as well as FrameGeneratorOnly,
    // so either stall holds it; the return after the switch covers values outside the listed ones.
    switch (which) {
    case FixtureMediaServer::Requests::Every:
        return true;
    case FixtureMediaServer::Requests::FirstByteOnly:
        return kind.firstByte;
    case FixtureMediaServer::Requests::PlayerOnly:
        return !kind.firstByte;
    case FixtureMediaServer::Requests::FrameGeneratorOnly:
        return kind.generator;
    case FixtureMediaServer::Requests::BackendOnly:
        return !kind.firstByte && !kind.generator;
    case FixtureMediaServer::Requests::SeeksOnly:
        return kind.seek;
    case FixtureMediaServer::Requests::BackendSeeksOnly:
        return kind.seek && !kind.generator;
    }
    return true;
}

} // namespace

class FixtureMediaServer::Impl {
public:
    // Port 0 lets the system choose a free port; the bound port is kept so start() can bind the
    // same one again.
    Impl() { m_port = listen(0); }

    // m_stopping is set under the lock before notifying, so each answer waiting in a stall or
    // delay wakes, finds downSince true and answers 503 instead of waiting for its stall to lift.
    ~Impl() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_server->stopListening();
    }

    // One request per connection: no idle keep-alive connection can hold the
    // server's stop.
    uint16_t listen(uint16_t port) {
        auto server = std::make_unique<standin::LoopbackHttpServer>(1);
        // Every path reaches answer(), so requests for unknown paths are counted before they get
        // 404.
        server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        });
        // The new server replaces m_server only once it is bound and started; on a restart this
        // destroys the stopped one.
        const uint16_t bound = server->bind(port);
        server->start();
        m_server = std::move(server);
        return bound;
    }

    // Whether the answer under way is cut short by a stop since it arrived.
    bool downSince(uint64_t epoch) const { return m_stopping || m_down || m_epoch != epoch; }

    // Counters are updated and waiters notified before any stall, so requestCount and
    // waitForRequestCount see requests that are still held.
    void answer(const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(m_mutex);
        // The epoch at arrival lets downSince tell whether a stop happened while this answer
        // waited, even if start() has reopened since.
        const uint64_t epoch = m_epoch;
        ++m_requests[request.path];
        const Kind kind = kindOf(request);
        const bool firstByte = kind.firstByte;
        if (request.has_header("Range")) {
            ++m_rangeRequests[request.path];
        }
        if (firstByte) {
            ++m_firstByteRequests[request.path];
        }
        if (kind.generator) {
            ++m_generatorRequests[request.path];
            m_generatorStarts[request.path].push_back(kind.start);
        }
        m_changed.notify_all();
        // Checked again under the lock on each wake: a stall of a matching kind for the path, or,
        // for the generator's reads, a stall of the stretch its read starts in.
        const auto stalled = [&] {
            const auto found = m_stalls.find(request.path);
            return (found != m_stalls.end() &&
                    std::any_of(found->second.begin(), found->second.end(),
                                [&](Requests which) { return isFor(which, kind); })) ||
                   (kind.generator && stalledIn(m_generatorStalledIn, request.path, kind.start));
        };
        if (stalled()) {
            // Registered so stalledRequestCount sees it while it waits; afterwards one equal entry
            // is erased, which keeps the count right when several equal kinds wait.
            m_waiting[request.path].push_back(kind);
            m_changed.wait(lock, [&] { return downSince(epoch) || !stalled(); });
            std::vector<Kind>& waiting = m_waiting[request.path];
            waiting.erase(std::find(waiting.begin(), waiting.end(), kind));
        }
        if (m_delay.count() > 0) {
            // The delay ends early only on a stop; a change of stalls wakes the wait but its
            // predicate keeps it waiting out the delay.
            m_changed.wait_for(lock, m_delay, [&] { return downSince(epoch); });
        }
        if (downSince(epoch)) {
            response.status = 503;
            return;
        }
        // Only requests of the failure's kind use it up; failNext(path, 500, 2) fails the next two
        // such requests and then the entry is erased. This runs before the 404 check, so an
        // unknown path can fail too.
        if (const auto failing = m_failing.find(request.path);
            failing != m_failing.end() && isFor(failing->second.which, kind)) {
            response.status = failing->second.status;
            ++m_failed[request.path];
            if (--failing->second.count == 0) {
                m_failing.erase(failing);
            }
            return;
        }
        // The maximum passes no limit on to ByteRangeAnswer.
        uint64_t readableBefore = std::numeric_limits<uint64_t>::max();
        if (const auto broken = m_breaks.find(request.path); broken != m_breaks.end()) {
            readableBefore = broken->second;
            // With a break at 1000, "bytes=1000-" gets 503; "bytes=0-" ends at the maximum, is
            // counted as broken and is answered with 1000 as its limit; "bytes=0-499" is neither
            // counted nor limited.
            if (kind.start >= readableBefore) {
                ++m_broken[request.path];
                response.status = 503;
                return;
            }
            if (readEnd(request) >= readableBefore) {
                ++m_broken[request.path];
            }
        }
        // A disk file takes precedence over in-memory bytes at the same path; the path is copied
        // before unlocking because the map may change afterwards.
        if (const auto onDisk = m_diskFiles.find(request.path); onDisk != m_diskFiles.end()) {
            const std::filesystem::path file = onDisk->second;
            // The lock is released while the answer is built so slow reads do not hold up other
            // requests or the test's calls.
            lock.unlock();
            standin::ByteRangeAnswer::answer(request, response, file, standin::ByteRangeAnswer::contentTypeOf(file),
                                             readableBefore);
            answered(request.path, firstByte, response.status);
            return;
        }
        const auto found = m_files.find(request.path);
        if (found == m_files.end()) {
            response.status = 404;
            return;
        }
        // Holding the shared pointer keeps these bytes alive if serve() replaces the entry while
        // the answer is built.
        const std::shared_ptr<const std::string> bytes = found->second;
        lock.unlock();
        standin::ByteRangeAnswer::answer(request, response, bytes,
                                         standin::ByteRangeAnswer::contentTypeOf(request.path), readableBefore);
        answered(request.path, firstByte, response.status);
    }

    // Counts a read of the first byte that was answered with the bytes' facts.
    void answered(const std::string& path, bool firstByte, int status) {
        // 416 counts too, since it also answers with the file's size.
        if (firstByte && (status == 200 || status == 206 || status == 416)) {
            std::lock_guard lock(m_mutex);
            ++m_answeredFirstByte[path];
        }
    }

    // Touched by the test's thread only.
    std::unique_ptr<standin::LoopbackHttpServer> m_server;
    uint16_t m_port = 0;
    bool m_stopped = false;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    // Set only by the destructor.
    bool m_stopping = false;
    // Stopped now; m_epoch counts the stops.
    bool m_down = false;
    uint64_t m_epoch = 0;
    std::chrono::milliseconds m_delay{0};
    std::map<std::string, std::shared_ptr<const std::string>> m_files;
    std::map<std::string, std::filesystem::path> m_diskFiles;
    // The kinds of requests stalled, by path.
    std::map<std::string, std::set<Requests>> m_stalls;
    // Per path, the half-open stretch of read starts in which the generator's reads stall.
    std::map<std::string, std::pair<uint64_t, uint64_t>> m_generatorStalledIn;
    struct Failing {
        int status = 0;
        // Requests still to fail; answer() erases the entry when it reaches 0.
        size_t count = 0;
        Requests which = Requests::Every;
    };
    std::map<std::string, Failing> m_failing;
    // Where each broken path's bytes cease to be readable.
    std::map<std::string, uint64_t> m_breaks;
    std::map<std::string, size_t> m_broken;
    std::map<std::string, size_t> m_requests;
    std::map<std::string, size_t> m_rangeRequests;
    std::map<std::string, size_t> m_firstByteRequests;
    std::map<std::string, size_t> m_generatorRequests;
    // Read starts of the generator's requests, in the order they arrived.
    std::map<std::string, std::vector<uint64_t>> m_generatorStarts;
    std::map<std::string, size_t> m_answeredFirstByte;
    std::map<std::string, size_t> m_failed;
    // The kinds of the requests that wait in a stall, by path.
    std::map<std::string, std::vector<Kind>> m_waiting;
};

FixtureMediaServer::FixtureMediaServer() : m_impl(std::make_unique<Impl>()) {}

FixtureMediaServer::~FixtureMediaServer() = default;

uint16_t FixtureMediaServer::port() const {
    return m_impl->m_port;
}

std::string FixtureMediaServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_impl->m_port) + path;
}

// The file is read before taking the lock, so disk reading never holds the mutex and a failed read
// changes nothing; a later call for the same path replaces the bytes.
std::string FixtureMediaServer::serve(const std::string& path, const std::filesystem::path& file) {
    auto bytes = std::make_shared<const std::string>(readFile(file));
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_files[path] = std::move(bytes);
    return url(path);
}

// Only the path is stored; the file is read at each request.
std::string FixtureMediaServer::serveFile(const std::string& path, const std::filesystem::path& file) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_diskFiles[path] = file;
    return url(path);
}

// The repeat guard makes a second stop do nothing. The epoch changes under the lock before
// notifying, so every answer under way, waiting or not yet past its checks, ends with 503 rather
// than being served.
void FixtureMediaServer::stop() {
    if (m_impl->m_stopped) {
        return;
    }
    m_impl->m_stopped = true;
    {
        std::lock_guard lock(m_impl->m_mutex);
        m_impl->m_down = true;
        ++m_impl->m_epoch;
    }
    m_impl->m_changed.notify_all();
    m_impl->m_server->closeConnections();
    m_impl->m_server->stopListening();
}

// m_stopped turns false only once listen() has bound the port. The epoch is left as it is, so
// answers caught by the stop still see it after the restart.
void FixtureMediaServer::start() {
    if (!m_impl->m_stopped) {
        return;
    }
    {
        std::lock_guard lock(m_impl->m_mutex);
        m_impl->m_down = false;
    }
    m_impl->listen(m_impl->m_port);
    m_impl->m_stopped = false;
}

bool FixtureMediaServer::isStopped() const {
    return m_impl->m_stopped;
}

// A count of 0 clears the path's failure; any other call replaces what remained of an earlier one,
// kind included.
void FixtureMediaServer::failNext(const std::string& path, int status, size_t count, Requests which) {
    std::lock_guard lock(m_impl->m_mutex);
    if (count == 0) {
        m_impl->m_failing.erase(path);
    } else {
        m_impl->m_failing[path] = Impl::Failing{status, count, which};
    }
}

// With no offset the path's break is removed.
void FixtureMediaServer::breakAt(const std::string& path, std::optional<uint64_t> offset) {
    std::lock_guard lock(m_impl->m_mutex);
    if (offset) {
        m_impl->m_breaks[path] = *offset;
    } else {
        m_impl->m_breaks.erase(path);
    }
}

size_t FixtureMediaServer::brokenRequestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_broken, path);
}

void FixtureMediaServer::setAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_delay = delay;
}

size_t FixtureMediaServer::firstByteRequestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_firstByteRequests, path);
}

size_t FixtureMediaServer::answeredFirstByteCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_answeredFirstByte, path);
}

size_t FixtureMediaServer::failedRequestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_failed, path);
}

size_t FixtureMediaServer::frameGeneratorRequestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_generatorRequests, path);
}

std::vector<uint64_t> FixtureMediaServer::frameGeneratorReadStarts(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    const auto starts = m_impl->m_generatorStarts.find(path);
    return starts == m_impl->m_generatorStarts.end() ? std::vector<uint64_t>{} : starts->second;
}

// Each kind is a separate set entry, so ending one kind's stall leaves the others; ending
// FrameGeneratorOnly also drops the stretch set by stallFrameGeneratorReadsStartingIn. Waiters are
// notified after the lock is released.
void FixtureMediaServer::setStalled(const std::string& path, bool stalled, Requests which) {
    {
        std::lock_guard lock(m_impl->m_mutex);
        std::set<Requests>& kinds = m_impl->m_stalls[path];
        if (stalled) {
            kinds.insert(which);
        } else {
            kinds.erase(which);
            if (which == Requests::FrameGeneratorOnly) {
                m_impl->m_generatorStalledIn.erase(path);
            }
        }
    }
    m_impl->m_changed.notify_all();
}

// Replaces any earlier stretch for the path.
void FixtureMediaServer::stallFrameGeneratorReadsStartingIn(const std::string& path, uint64_t first, uint64_t last) {
    {
        std::lock_guard lock(m_impl->m_mutex);
        m_impl->m_generatorStalledIn[path] = {first, last};
    }
    m_impl->m_changed.notify_all();
}

size_t FixtureMediaServer::requestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_requests, path);
}

size_t FixtureMediaServer::rangeRequestCount(const std::string& path) const {
    std::lock_guard lock(m_impl->m_mutex);
    return countFor(m_impl->m_rangeRequests, path);
}

// Counts the waiting kinds that match `which`, so Every counts all of them.
size_t FixtureMediaServer::stalledRequestCount(const std::string& path, Requests which) const {
    std::lock_guard lock(m_impl->m_mutex);
    const auto found = m_impl->m_waiting.find(path);
    if (found == m_impl->m_waiting.end()) {
        return 0;
    }
    return static_cast<size_t>(
        std::count_if(found->second.begin(), found->second.end(), [&](const Kind& kind) { return isFor(which, kind); }));
}

// Each arrival notifies, so this wakes to check; it returns false if the timeout passes with fewer
// than `count` requests.
bool FixtureMediaServer::waitForRequestCount(const std::string& path, size_t count,
                                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->m_mutex);
    return m_impl->m_changed.wait_for(lock, timeout, [&] { return countFor(m_impl->m_requests, path) >= count; });
}

} // namespace lumra::testing
