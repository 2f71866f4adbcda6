/*
 * Checks the media streams that the fake service serves to a player. It starts with a table for
 * ByteRangeAnswer::forRange, which turns an optional Range header and a size into a status,
 * offset, length and Content-Range. The fixture writes a 1000-byte original into the service's
 * data directory, registers videos under workspaces, and gets preview URLs from the client. fetch
 * then requests those URLs with libcurl and no token, the way a player would, and the tests
 * compare status, body and headers for GET and HEAD, the 404 cases, and the MP4 rendition made
 * once for the cache stream.
 */
#include "ByteRangeAnswer.h"
#include "FakeClip.h"
#include "LibraryClientFixture.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace lumra {
namespace {

using standin::FakeClip;
using standin::FakeVideo;
namespace fs = std::filesystem;

// One response as fetch collects it. header() returns an empty string for a header that was not
// sent, and the tests use that to assert that Content-Range is absent.
struct Fetched {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case

    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// This is the libcurl write callback. Returning size * count tells libcurl that every byte was
// taken, and any other value would abort the transfer.
size_t keepBody(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// libcurl calls this once per header line, including the status line and the closing blank line.
// Neither has a colon, so both are skipped. A header sent twice keeps its last value.
size_t keepHeader(char* data, size_t size, size_t count, void* into) {
    const std::string line(data, size * count);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        // Trims leading spaces and trailing CR, LF and spaces, so "Content-Range: bytes
        // 2-4/10\r\n" is stored under "content-range" as "bytes 2-4/10".
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n ") + 1);
        (*static_cast<std::map<std::string, std::string>*>(into))[name] = value;
    }
    return size * count;
}

enum class Method { Get, Head };

// One request as a media player sends it: no token, at most a Range header.
Fetched fetch(const std::string& url, std::optional<std::string> range = std::nullopt, Method method = Method::Get) {
    Fetched fetched;
    CURL* curl = curl_easy_init();
    // The header list exists only when a range is given, and it is freed after the request.
    curl_slist* headers = range ? curl_slist_append(nullptr, ("Range: " + *range).c_str()) : nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // With NOBODY set, libcurl sends HEAD and reads no body, so the body of a HEAD response stays
    // empty.
    curl_easy_setopt(curl, CURLOPT_NOBODY, method == Method::Head ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &keepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &fetched.headers);
    const CURLcode result = curl_easy_perform(curl);
    // A failed transfer is reported but still returned, with status 0 when no response was
    // received.
    EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return fetched;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the media servers of the fakes answer to a Range header, including
// headers that httplib refuses before a handler sees them.
TEST(ByteRangeAnswer, HonoursExactlyOneSatisfiableByteRange) {
    using standin::ByteRangeAnswer;
    struct Case {
        std::optional<std::string> range;
        uint64_t size;
        ByteRangeAnswer expected;
    };
    // whole is the answer whenever a header is ignored: 200 with all 10 bytes and no
    // Content-Range.
    const ByteRangeAnswer whole{.status = 200, .offset = 0, .length = 10};
    const Case cases[] = {
        {std::nullopt, 10, whole},
        {"bytes=2-4", 10, {206, 2, 3, "bytes 2-4/10"}},
        {"Bytes= 2-4 ", 10, {206, 2, 3, "bytes 2-4/10"}},
        {"bytes=9-", 10, {206, 9, 1, "bytes 9-9/10"}},
        {"bytes=5-99999999999999999999", 10, {206, 5, 5, "bytes 5-9/10"}},
        {"bytes=-3", 10, {206, 7, 3, "bytes 7-9/10"}},
        {"bytes=-30", 10, {206, 0, 10, "bytes 0-9/10"}},
        {"bytes=10-", 10, {416, 0, 0, "bytes */10"}},
        {"bytes=99999999999999999999-", 10, {416, 0, 0, "bytes */10"}},
        {"bytes=-0", 10, {416, 0, 0, "bytes */10"}},
        {"bytes=0-", 0, {416, 0, 0, "bytes */0"}},
        {"bytes=-5", 0, {416, 0, 0, "bytes */0"}},
        {std::nullopt, 0, {200, 0, 0, ""}},
        // Ignored: the whole is sent.
        {"bytes=4-2", 10, whole},
        {"bytes=1-2,4-5", 10, whole},
        {"items=0-5", 10, whole},
        {"bytes=a-5", 10, whole},
        {"bytes=+1-5", 10, whole},
        {"bytes=-", 10, whole},
        {"bytes=5", 10, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.value_or("no range") + " of " + std::to_string(c.size));
        EXPECT_EQ(ByteRangeAnswer::forRange(c.range, c.size), c.expected);
    }
}

// Streams of the fake service's playback plans, asked for through the client.
class FakeMediaStreamTest : public testing::LibraryClientFixture {
protected:
    // Byte i is i % 251, so values repeat only every 251 bytes and a slice taken at a wrong offset
    // fails to match.
    FakeMediaStreamTest() {
        original = service.dataDirectory() / "take.mov";
        std::ofstream out(original, std::ios::binary);
        for (int i = 0; i < 1000; ++i) {
            bytes += static_cast<char>(i % 251);
        }
        out << bytes;
    }

    std::string previewURL(const std::string& id, LumraDaemonClient::PreviewKind kind) {
        return run(client.previewURL(id, kind));
    }

    fs::path original;
    std::string bytes;
};

TEST_F(FakeMediaStreamTest, TheDirectStreamServesTheOriginalWithSingleByteRanges) {
    // An id that needs escaping in the URL.
    library.addVideo("w1", FakeVideo{.id = "take 1/2", .filePath = original.string()});
    const std::string url = previewURL("take 1/2", LumraDaemonClient::PreviewKind::Direct);
    // The space and the slash in the id are escaped as %20 and %2F, so the id stays one path
    // segment.
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(service.port()) + "/v1/media/take%201%2F2/direct.mp4");

    struct Case {
        std::optional<std::string> range;
        long status;
        // The body expected is bytes[offset, end), which is empty for 416.
        size_t offset;  // of the bytes sent, which run to `end`
        size_t end;
        std::string contentRange;
    };
    const Case cases[] = {
        {std::nullopt, 200, 0, 1000, ""},
        {"bytes=0-", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=100-199", 206, 100, 200, "bytes 100-199/1000"},
        {"bytes=999-999", 206, 999, 1000, "bytes 999-999/1000"},
        {"bytes=990-5000", 206, 990, 1000, "bytes 990-999/1000"},  // the end is cut to the file's
        {"bytes=-10", 206, 990, 1000, "bytes 990-999/1000"},
        {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=1000-", 416, 0, 0, "bytes */1000"},
        {"bytes=4000-5000", 416, 0, 0, "bytes */1000"},
        {"bytes=-0", 416, 0, 0, "bytes */1000"},
        {"bytes=0-1,5-6", 200, 0, 1000, ""},  // several ranges: the whole, as a server may
    };
    // Each range is fetched twice. HEAD must give the same status and Content-Range, an empty
    // body, and a Content-Length equal to what GET sends: 10 for "bytes=990-5000" and 0 for 416.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.value_or("no range"));
        const Fetched got = fetch(url, c.range);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body, bytes.substr(c.offset, c.end - c.offset));
        EXPECT_EQ(got.header("content-range"), c.contentRange);
        EXPECT_EQ(got.header("accept-ranges"), "bytes");
        // The content type is checked only when there is content.
        if (c.status != 416) {
            EXPECT_EQ(got.header("content-type"), "video/quicktime");
        }

        const Fetched head = fetch(url, c.range, Method::Head);
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.body, "");
        EXPECT_EQ(head.header("content-length"), std::to_string(c.end - c.offset));
        EXPECT_EQ(head.header("content-range"), c.contentRange);
    }
}

TEST_F(FakeMediaStreamTest, UnknownAndUnavailableVideosAreNotFound) {
    library.addVideo("w1", FakeVideo{.id = "v", .filePath = original.string()});
    library.addVideo("w2", FakeVideo{.id = "elsewhere", .filePath = original.string()});
    const std::string url = previewURL("v", LumraDaemonClient::PreviewKind::Direct);
    const std::string base = "http://127.0.0.1:" + std::to_string(service.port()) + "/v1/media/";
    // The known video is asserted to stream first, so the 404s below come from the id, workspace,
    // kind or missing file and not from a broken URL.
    ASSERT_EQ(fetch(url).status, 200);

    EXPECT_EQ(fetch(base + "nobody/direct.mp4").status, 404);
    EXPECT_EQ(fetch(base + "elsewhere/direct.mp4").status, 404);  // not in the active workspace
    // proxy.mp4 is not one of the stream names, so even a known id gets 404.
    EXPECT_EQ(fetch(base + "v/proxy.mp4").status, 404);
    // Once the original is gone, both GET and HEAD with a range give 404.
    fs::remove(original);
    EXPECT_EQ(fetch(url).status, 404);
    EXPECT_EQ(fetch(url, "bytes=0-1", Method::Head).status, 404);
}

TEST_F(FakeMediaStreamTest, TheCacheStreamIsAnMp4RenditionMadeOnce) {
    const fs::path clip = service.dataDirectory() / "clip.mov";
    fs::copy_file(FakeClip{}.cachedFile(), clip);
    library.addVideo("w1", FakeVideo{.id = "clip", .filePath = clip.string()});
    const std::string url = previewURL("clip", LumraDaemonClient::PreviewKind::Compatible);
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(service.port()) + "/v1/media/clip/cache.mp4");

    const Fetched whole = fetch(url);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("content-type"), "video/mp4");
    // The body must be larger than 1000 bytes and differ from the copied clip, so it is a
    // converted rendition and not the original.
    ASSERT_GT(whole.body.size(), 1000u);
    EXPECT_NE(whole.body, readFile(clip));
    // An MP4 whose index comes before the media, so that a player needs no
    // range request to start.
    EXPECT_EQ(whole.body.substr(4, 4), "ftyp");
    const size_t index = whole.body.find("moov");
    ASSERT_NE(index, std::string::npos);
    EXPECT_LT(index, whole.body.find("mdat"));

    fs::path rendition;
    // Exactly one rendition file may exist, and its bytes must be the body that was served.
    for (const fs::directory_entry& entry : fs::directory_iterator(service.dataDirectory() / "renditions")) {
        EXPECT_TRUE(rendition.empty()) << "a second file " << entry.path();
        rendition = entry.path();
    }
    ASSERT_EQ(readFile(rendition), whole.body);
    // The write time must not change across the later range request, which shows the rendition is
    // reused and not made again.
    const auto made = fs::last_write_time(rendition);
    const Fetched tail = fetch(url, "bytes=-100");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, whole.body.substr(whole.body.size() - 100));
    EXPECT_EQ(fs::last_write_time(rendition), made);

    // A rendition whose original cannot be decoded fails the stream, not the service.
    const fs::path broken = service.dataDirectory() / "broken.mov";
    // The compatible stream of an original that cannot be decoded answers 500. The direct stream
    // still answers 200, since it serves the file's bytes unchanged.
    std::ofstream(broken) << "not media";
    library.addVideo("w1", FakeVideo{.id = "broken", .filePath = broken.string()});
    EXPECT_EQ(fetch(previewURL("broken", LumraDaemonClient::PreviewKind::Compatible)).status, 500);
    EXPECT_EQ(fetch(previewURL("broken", LumraDaemonClient::PreviewKind::Direct)).status, 200);
}

} // namespace
} // namespace lumra
