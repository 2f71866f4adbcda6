#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace lumra::standin {

// How a media server answers a GET or HEAD of `size` bytes, honouring one
// byte range as a media player asks for it: the whole (200), one slice of it
// (206 with Content-Range) or nothing (416 with "bytes */<size>"). A Range
// header that is not exactly one well-formed byte range (another unit,
// several ranges, a reversed range) is ignored, as a server may, and the
// whole is sent. (httplib itself answers 416 to a Range header that it cannot
// parse, such as another unit, before any handler sees it.)
struct ByteRangeAnswer {
    int status = 200;
    uint64_t offset = 0;  // the bytes sent: [offset, offset + length)
    uint64_t length = 0;
    std::string contentRange;  // empty unless 206 or 416

    // `range`: the Range header's value, nothing when absent.
    static ByteRangeAnswer forRange(const std::optional<std::string>& range, uint64_t size);

    // Answers `request` with `bytes`, read as they are sent. Only for a
    // LoopbackHttpServer, which leaves ranges to its handlers. An answer that
    // reaches `readableBefore` is cut there: the connection closes, as over
    // bytes that cannot be read.
    static void answer(const httplib::Request& request, httplib::Response& response,
                       std::shared_ptr<const std::string> bytes, const std::string& contentType,
                       uint64_t readableBefore = std::numeric_limits<uint64_t>::max());
    // The same with the bytes of `file`, read from the disk as they are sent
    // from the file opened now, with an entity tag and a modification date
    // that tell that file apart from any other and from itself once written
    // again; 404 when it cannot be opened.
    static void answer(const httplib::Request& request, httplib::Response& response,
                       const std::filesystem::path& file, const std::string& contentType,
                       uint64_t readableBefore = std::numeric_limits<uint64_t>::max());

    // The media type that a file of this name is served as.
    static std::string contentTypeOf(const std::filesystem::path& name);

    bool operator==(const ByteRangeAnswer&) const = default;
};

} // namespace lumra::standin
