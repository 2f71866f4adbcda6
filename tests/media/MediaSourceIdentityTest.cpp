#include "assets/MediaSourceIdentity.h"

#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "FixtureMediaServer.h"
#include "MediaFixtures.h"
#include "ScratchFolder.h"
#include "assets/MediaError.h"
#include "tasks/CancellationError.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::FixtureClip;
using testing::fixtureClip;

MediaSourceIdentity identityOf(const std::string& url) {
    const std::optional<MediaSourceIdentity> identity = MediaSourceIdentity::read(url, CancellationToken());
    if (!identity) {
        throw std::runtime_error("no answer from " + url);
    }
    return *identity;
}

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file read directly and through the stand-in's stream, as the library
// service streams an original: each change of the file reads as another
// identity both ways, and an unchanged file as the same one.
TEST(MediaSourceIdentity, TellsAChangedFileFromTheOneRead) {
    const testing::ScratchFolder scratch;
    const fs::path file = scratch / "clip.mp4";
    standin::FakeLibraryService service;
    standin::FakeLibraryMethods library;
    library.install(service);
    library.addWorkspace("w1");
    library.addVideo("w1", standin::FakeVideo{.id = "clip", .filePath = file.string()});
    const std::string stream = "http://127.0.0.1:" + std::to_string(service.port()) + "/v1/media/clip/direct.mp4";
    const fs::path ours = fixtureClip(FixtureClip::H264At25);
    const fs::path theirs = fixtureClip(FixtureClip::H264At2997WithAudio);

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"renamed over",
         [&] {
             fs::copy_file(theirs, scratch / "partial.mp4", fs::copy_options::overwrite_existing);
             fs::rename(scratch / "partial.mp4", file);
         }},
        // The same bytes again: only the time of the write tells, once the
        // file system's clock, which moves a few milliseconds at a time, has.
        {"written again in place",
         [&] {
             const std::string bytes = bytesOf(file);
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"cut short", [&] { fs::resize_file(file, fs::file_size(file) / 2); }},
        // The stream has no first byte to send, and its server says so with
        // the size and the validators of what it holds now.
        {"cut to nothing", [&] { fs::resize_file(file, 0); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        fs::copy_file(ours, file, fs::copy_options::overwrite_existing);
        for (const std::string& location : {file.string(), stream}) {
            SCOPED_TRACE(location);
            const MediaSourceIdentity before = identityOf(location);
            EXPECT_EQ(before.size, fs::file_size(file));
            EXPECT_EQ(identityOf(location), before);
        }
        const MediaSourceIdentity fileBefore = identityOf(file.string());
        const MediaSourceIdentity streamBefore = identityOf(stream);
        // A reader that asks again and again, on the connection it keeps,
        // reads the same.
        MediaSourceIdentityReader fileReader(file.string());
        MediaSourceIdentityReader streamReader(stream);
        EXPECT_EQ(fileReader.read(CancellationToken()), fileBefore);
        EXPECT_EQ(streamReader.read(CancellationToken()), streamBefore);
        EXPECT_EQ(streamReader.read(CancellationToken()), streamBefore);
        change.make();
        EXPECT_NE(identityOf(file.string()), fileBefore);
        EXPECT_NE(identityOf(stream), streamBefore);
        EXPECT_EQ(fileReader.read(CancellationToken()), identityOf(file.string()));
        EXPECT_EQ(streamReader.read(CancellationToken()), identityOf(stream));
    }

    fs::remove(file);
    for (const std::string& location : {file.string(), stream}) {
        SCOPED_TRACE(location);
        try {
            MediaSourceIdentity::read(location, CancellationToken());
            ADD_FAILURE() << "read a file that is gone";
        } catch (const MediaError& error) {
            EXPECT_EQ(error.kind(), MediaError::Kind::Unreadable);
        }
    }
}

// One answer, given as it goes on the wire to every request on 127.0.0.1,
// one request per connection: for what no ordinary server sends.
class CannedHttpAnswer {
public:
    explicit CannedHttpAnswer(std::string answer) : m_answer(std::move(answer)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~CannedHttpAnswer() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    CannedHttpAnswer(const CannedHttpAnswer&) = delete;
    CannedHttpAnswer& operator=(const CannedHttpAnswer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    void serve() {
        for (int connection; (connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
                if (count <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(count));
            }
            ::send(connection, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    std::string m_answer;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// The header section alone says what the body is: the trailer lines after
// a chunked body, which curl hands over as it hands over headers, never
// speak for it, whatever they name.
TEST(MediaSourceIdentity, ReadsTheHeaderSectionAndNotTheTrailers) {
    const std::string trailers = "Content-Length: 7\r\nContent-Range: bytes 0-0/5\r\nETag: \"trailer\"\r\n"
                                 "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\r\n\r\n";
    const CannedHttpAnswer partial("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/1000\r\n"
                                   "ETag: \"header\"\r\nTransfer-Encoding: chunked\r\n"
                                   "Trailer: Content-Length, Content-Range, ETag, Last-Modified\r\n"
                                   "Connection: close\r\n\r\n1\r\nx\r\n0\r\n" +
                                   trailers);
    const MediaSourceIdentity identity = identityOf(partial.url("/clip.mp4"));
    EXPECT_EQ(identity.size, 1000u);
    EXPECT_EQ(identity.entityTag, "\"header\"");
    EXPECT_EQ(identity.lastModified, "");

    // A whole answer whose size only a trailer would give has none.
    const CannedHttpAnswer whole("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                 "1\r\nx\r\n0\r\n" +
                                 trailers);
    try {
        MediaSourceIdentity::read(whole.url("/clip.mp4"), CancellationToken());
        ADD_FAILURE() << "a trailer gave the size";
    } catch (const MediaError& error) {
        EXPECT_EQ(error.kind(), MediaError::Kind::Unreadable);
    }
}

// A server that names no tag and no date tells versions by their size, and
// a cancelled read asks nothing.
TEST(MediaSourceIdentity, ReadsWhatAServerSaysAndNothingOnceCancelled) {
    testing::FixtureMediaServer server;
    const std::string url = server.serve("/clip.mp4", fixtureClip(FixtureClip::H264At25));
    const MediaSourceIdentity identity = identityOf(url);
    EXPECT_EQ(identity.size, fs::file_size(fixtureClip(FixtureClip::H264At25)));
    EXPECT_EQ(identity.entityTag, "");
    EXPECT_FALSE(identity.inode.has_value());

    const size_t asked = server.requestCount("/clip.mp4");
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_THROW(MediaSourceIdentity::read(url, cancelled), CancellationError);
    EXPECT_EQ(server.requestCount("/clip.mp4"), asked);
    EXPECT_THROW(MediaSourceIdentity::read("http://example.com/clip.mp4", CancellationToken()), MediaError);
}

} // namespace
} // namespace lumra
