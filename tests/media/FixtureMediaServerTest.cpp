/*
 * Exercises the fixture media server over loopback HTTP with a real httplib client. It covers
 * whole and ranged reads with their Content-Range headers, per-path request counters, and stalls
 * that hold chosen kinds of reads until released. It also covers files reread at each request,
 * stop and restart, a one-shot failure status and answer delays. Each read that is meant to block
 * runs under std::async on its own client. The test first waits for the server's request count to
 * rise, then checks that the read is still pending, which proves the stall caught it rather than
 * the request not having arrived yet.
 */
#include "FixtureMediaServer.h"
#include "ScratchFolder.h"
#include "HangBound.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;

TEST(FixtureMediaServer, ServesByteRangesAndStalls) {
    const ScratchFolder scratch;
    const std::filesystem::path file = scratch / "bytes.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out << "0123456789abcdef";
    }
    FixtureMediaServer server;
    // The file is removed right after serve, yet the reads below still expect its 16 bytes, so
    // serve must not need the path afterwards.
    EXPECT_EQ(server.serve("/bytes.mp4", file), "http://127.0.0.1:" + std::to_string(server.port()) + "/bytes.mp4");
    std::filesystem::remove(file);

    httplib::Client client("127.0.0.1", server.port());
    struct Case {
        const char* range;  // nullptr: none
        int status;
        std::string body;
        std::string contentRange;
    };
    // Worked ranges over the 16 bytes 0 to 15: bytes=4-7 gives "4567", and bytes=12- runs to the
    // end as 12-15. The suffix bytes=-3 means the last three, 13-15 of 16. No Range header gives a
    // 200 with no Content-Range.
    const Case cases[] = {
        {nullptr, 200, "0123456789abcdef", ""},
        {"bytes=0-", 206, "0123456789abcdef", "bytes 0-15/16"},
        {"bytes=4-7", 206, "4567", "bytes 4-7/16"},
        {"bytes=12-", 206, "cdef", "bytes 12-15/16"},
        {"bytes=-3", 206, "def", "bytes 13-15/16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "whole");
        httplib::Headers headers;
        if (c.range) {
            headers.emplace("Range", c.range);
        }
        const httplib::Result result = client.Get("/bytes.mp4", headers);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body, c.body);
        EXPECT_EQ(result->get_header_value("Content-Range"), c.contentRange);
    }
    // Five reads so far, four of them with a Range header.
    EXPECT_EQ(server.requestCount("/bytes.mp4"), 5U);
    EXPECT_EQ(server.rangeRequestCount("/bytes.mp4"), 4U);
    const httplib::Result other = client.Get("/other.mp4");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);

    // From here every read of this path is held. A count of six shows the async read has arrived,
    // and a 200 ms wait that times out shows it is held.
    server.setStalled("/bytes.mp4", true);
    auto stalled = std::async(std::launch::async, [&] {
        httplib::Client late("127.0.0.1", server.port());
        return late.Get("/bytes.mp4");
    });
    ASSERT_TRUE(server.waitForRequestCount("/bytes.mp4", 6, kHangBound));
    EXPECT_EQ(stalled.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(server.stalledRequestCount("/bytes.mp4"), 1U);
    // Releasing the stall lets the held read finish with the whole file.
    server.setStalled("/bytes.mp4", false);
    ASSERT_EQ(stalled.wait_for(kHangBound), std::future_status::ready);
    const httplib::Result answered = stalled.get();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->body, "0123456789abcdef");

    // The frame generator's reads, told apart by FFmpeg's User-Agent, wait
    // alone while theirs is stalled.
    server.setStalled("/bytes.mp4", true, FixtureMediaServer::Requests::FrameGeneratorOnly);
    // The User-Agent is what puts this read under a FrameGeneratorOnly stall.
    const httplib::Headers generator = {{"User-Agent", "Lavf/59.27.100"}, {"Range", "bytes=0-"}};
    auto generatorRead = std::async(std::launch::async, [&] {
        httplib::Client late("127.0.0.1", server.port());
        return late.Get("/bytes.mp4", generator);
    });
    ASSERT_TRUE(server.waitForRequestCount("/bytes.mp4", 7, kHangBound));
    EXPECT_EQ(server.frameGeneratorRequestCount("/bytes.mp4"), 1U);
    // A read without that User-Agent is answered at once while the generator's read still waits,
    // and both counters stay at one.
    const httplib::Result backendRead = client.Get("/bytes.mp4", {{"Range", "bytes=0-"}});
    ASSERT_TRUE(backendRead);
    EXPECT_EQ(backendRead->status, 206);
    EXPECT_EQ(server.stalledRequestCount("/bytes.mp4"), 1U);
    EXPECT_EQ(server.frameGeneratorRequestCount("/bytes.mp4"), 1U);
    server.setStalled("/bytes.mp4", false, FixtureMediaServer::Requests::FrameGeneratorOnly);
    ASSERT_EQ(generatorRead.wait_for(kHangBound), std::future_status::ready);
    const httplib::Result generatorAnswer = generatorRead.get();
    ASSERT_TRUE(generatorAnswer);
    EXPECT_EQ(generatorAnswer->status, 206);

    // A stall of seeks holds the reads from past the start, and no others.
    server.setStalled("/bytes.mp4", true, FixtureMediaServer::Requests::SeeksOnly);
    // Under SeeksOnly, reads that start at byte 0 answer at once. After these two reads and the
    // async read the count is 11 (7, the plain read, two more, the seek), which proves the seek
    // from byte 4 has arrived.
    for (const char* range : {"bytes=0-0", "bytes=0-"}) {
        SCOPED_TRACE(range);
        const httplib::Result read = client.Get("/bytes.mp4", httplib::Headers{{"Range", range}});
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, 206);
    }
    auto seek = std::async(std::launch::async, [&] {
        httplib::Client late("127.0.0.1", server.port());
        return late.Get("/bytes.mp4", httplib::Headers{{"Range", "bytes=4-7"}});
    });
    ASSERT_TRUE(server.waitForRequestCount("/bytes.mp4", 11, kHangBound));
    EXPECT_EQ(seek.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(server.stalledRequestCount("/bytes.mp4", FixtureMediaServer::Requests::SeeksOnly), 1U);
    // The same held seek counts under SeeksOnly but not under FirstByteOnly, so stalled counts are
    // kept per kind of stall.
    EXPECT_EQ(server.stalledRequestCount("/bytes.mp4", FixtureMediaServer::Requests::FirstByteOnly), 0U);
    server.setStalled("/bytes.mp4", false, FixtureMediaServer::Requests::SeeksOnly);
    ASSERT_EQ(seek.wait_for(kHangBound), std::future_status::ready);
    const httplib::Result sought = seek.get();
    ASSERT_TRUE(sought);
    EXPECT_EQ(sought->body, "4567");
}

// What the world does to a library service: a file read at each request, a
// restart on the same port, one answer shed, answers that come late.
TEST(FixtureMediaServer, StreamsAFileAsItIsAndStopsFailsAndSlows) {
    // A folder of its own: copies of this test run side by side.
    const ScratchFolder scratch;
    const std::filesystem::path file = scratch / "file.bin";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // first read.
    std::ofstream(file, std::ios::binary) << "0123456789abcdef";
    FixtureMediaServer server;
    server.serveFile("/file.mp4", file);
    httplib::Client client("127.0.0.1", server.port());
    const httplib::Result first = client.Get("/file.mp4");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "0123456789abcdef");
    EXPECT_FALSE(first->get_header_value("ETag").empty());
    // The file is rewritten shorter in place. The next read gets the new bytes and a different
    // ETag, so serveFile rereads the file and derives the tag at each request.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "another";
    const httplib::Result rewritten = client.Get("/file.mp4");
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->body, "another");
    EXPECT_NE(rewritten->get_header_value("ETag"), first->get_header_value("ETag"));

    // After stop, the same client gets no answer at all. That client was made with the old port
    // and is reused after start, so start must bind the same port again.
    server.stop();
    EXPECT_TRUE(server.isStopped());
    EXPECT_FALSE(client.Get("/file.mp4")) << "a stopped server answered";
    server.start();
    EXPECT_FALSE(server.isStopped());
    ASSERT_TRUE(client.Get("/file.mp4"));

    // Exactly one answer is shed: the next read gets 503, the one after gets 200, and the failed
    // counter reads one.
    server.failNext("/file.mp4", 503);
    const httplib::Result shed = client.Get("/file.mp4");
    ASSERT_TRUE(shed);
    EXPECT_EQ(shed->status, 503);
    const httplib::Result after = client.Get("/file.mp4");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(server.failedRequestCount("/file.mp4"), 1U);

    // A late answer is late, and a stop cuts it short.
    server.setAnswerDelay(300ms);
    // The steady clock is used so that the 300 ms delay is measured without wall-clock jumps.
    const auto asked = std::chrono::steady_clock::now();
    const httplib::Result slow = client.Get("/file.mp4");
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
    // A 60 s delay outlasts the hang bound, so the async read can end in time only if stop cuts it
    // short. A count of seven shows the read reached the server first.
    server.setAnswerDelay(60s);
    auto cut = std::async(std::launch::async, [&] {
        httplib::Client late("127.0.0.1", server.port());
        return late.Get("/file.mp4");
    });
    ASSERT_TRUE(server.waitForRequestCount("/file.mp4", 7, kHangBound));
    server.stop();
    ASSERT_EQ(cut.wait_for(kHangBound), std::future_status::ready);
    const httplib::Result cutShort = cut.get();
    // A cut read may come back as no response or as a 503, and either passes.
    EXPECT_TRUE(!cutShort || cutShort->status == 503);
}

} // namespace
} // namespace lumra::testing
