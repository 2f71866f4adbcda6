/*
 * Turns a Range header into a status and a byte span, then has httplib send that span through a
 * content provider that pulls bytes in chunks. forRange parses one "bytes=" range with position,
 * trimmed and startsWithUnit, and picks whole, slice or unsatisfiable. Both answer overloads call
 * it with the size of what they serve and hand send a reader function. The in-memory reader copies
 * from a shared string. The file reader uses pread on a descriptor opened before the answer is
 * computed, kept alive by the provider's captured shared_ptr, and its fstat also gives the ETag
 * and Last-Modified headers.
 */
#include "ByteRangeAnswer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string_view>
#include <vector>

namespace lumra::standin {

namespace {

// Largest chunk read and written per provider call, so a large range never needs one buffer of its
// full length.
constexpr size_t kChunkBytes = 64 * 1024;

// Digits only; a number too large for 64 bits reads as the largest, which
// lies past the end of any file.
std::optional<uint64_t> position(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t value = 0;
    // The digits were already checked, so from_chars can fail here only by overflow; twenty nines,
    // for example, exceed the 64-bit range and become the maximum.
    const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        return std::numeric_limits<uint64_t>::max();
    }
    return next == text.data() + text.size() ? std::optional<uint64_t>(value) : std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool startsWithUnit(std::string_view text) {
    static constexpr std::string_view unit = "bytes=";
    if (text.size() < unit.size()) {
        return false;
    }
    for (size_t i = 0; i < unit.size(); ++i) {
        // Compares without regard to case, so "Bytes=" and "BYTES=" are accepted too.
        if (std::tolower(static_cast<unsigned char>(text[i])) != unit[i]) {
            return false;
        }
    }
    return true;
}

ByteRangeAnswer whole(uint64_t size) {
    // No Content-Range: a 200 sends all `size` bytes from offset 0.
    return ByteRangeAnswer{.status = 200, .offset = 0, .length = size};
}

ByteRangeAnswer unsatisfiable(uint64_t size) {
    // Offset and length stay zero, since send returns before any body for a 416.
    return ByteRangeAnswer{.status = 416, .contentRange = "bytes */" + std::to_string(size)};
}

// `last` is inclusive, so first 0 and last 99 give length 100 and "bytes 0-99/<size>"; forRange
// only calls this with first <= last < size.
ByteRangeAnswer slice(uint64_t first, uint64_t last, uint64_t size) {
    return ByteRangeAnswer{.status = 206,
                           .offset = first,
                           .length = last - first + 1,
                           .contentRange = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                           std::to_string(size)};
}

// Sends the answer's bytes, taken from `read(position, count, into)` in
// chunks; `read` returns false when the bytes cannot be had, which cuts the
// connection, as does reaching `readableBefore`.
template <class Read>
void send(const ByteRangeAnswer& answer, httplib::Response& response, const std::string& contentType,
          uint64_t readableBefore, Read read) {
    response.status = answer.status;
    response.set_header("Accept-Ranges", "bytes");
    if (!answer.contentRange.empty()) {
        response.set_header("Content-Range", answer.contentRange);
    }
    // A 416 carries no body, only the headers already set.
    if (answer.status == 416) {
        return;
    }
    // A zero-length answer, a 200 for an empty source, gets an empty body instead of a content
    // provider.
    if (answer.length == 0) {
        response.set_content("", contentType.c_str());
        return;
    }
    const uint64_t start = answer.offset;
    // httplib passes offsets into the answer, not into the source, so `start` turns them into
    // source positions; the copy of `read` held by the lambda keeps its captured string or open
    // file alive as long as the provider exists.
    response.set_content_provider(
        static_cast<size_t>(answer.length), contentType.c_str(),
        [start, readableBefore, read](size_t offset, size_t length, httplib::DataSink& sink) {
            const uint64_t position = start + offset;
            // Returning false stops the transfer, so the connection drops instead of sending the
            // rest.
            if (position >= readableBefore) {
                return false;
            }
            // Reads no more than httplib asked for, 64 KB, or what remains before
            // `readableBefore`; position 100 with readableBefore 150 yields a 50-byte chunk.
            std::vector<char> chunk(static_cast<size_t>(
                std::min({static_cast<uint64_t>(length), static_cast<uint64_t>(kChunkBytes), readableBefore - position})));
            if (!read(start + offset, chunk.size(), chunk.data())) {
                return false;
            }
            // Passes on the sink's result, so a failed write also stops the transfer.
            return sink.write(chunk.data(), chunk.size());
        });
}

// A file held open for as long as its answer is being sent.
struct OpenFile {
    // O_CLOEXEC keeps the descriptor out of programs spawned meanwhile; a failed open leaves -1,
    // which the caller checks.
    explicit OpenFile(const std::filesystem::path& path) : descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    // Not copyable, so one owner closes the descriptor; it is shared through a shared_ptr instead.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int descriptor;
};

// A strong tag that changes whenever the bytes may have: another file, or
// this one written since.
std::string entityTag(const struct stat& facts) {
    char tag[96];
    // Quoted hex device, inode, size and modification seconds, plus nanoseconds padded to nine
    // digits, so two writes within one second still differ when the filesystem records
    // nanoseconds.
    std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx-%llx.%09ld\"", static_cast<unsigned long long>(facts.st_dev),
                  static_cast<unsigned long long>(facts.st_ino), static_cast<unsigned long long>(facts.st_size),
                  static_cast<unsigned long long>(facts.st_mtim.tv_sec), static_cast<long>(facts.st_mtim.tv_nsec));
    return tag;
}

std::string httpDate(time_t seconds) {
    struct tm parts{};
    // gmtime_r fills the caller's struct, so handler threads do not share one static result.
    gmtime_r(&seconds, &parts);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return date;
}

std::optional<std::string> rangeHeader(const httplib::Request& request) {
    // Only an absent header gives nothing; a present but empty one is passed on and read as
    // another unit.
    if (!request.has_header("Range")) {
        return std::nullopt;
    }
    return request.get_header_value("Range");
}

} // namespace

ByteRangeAnswer ByteRangeAnswer::forRange(const std::optional<std::string>& range, uint64_t size) {
    // Without a header, or with a unit other than bytes, the whole is sent.
    if (!range || !startsWithUnit(*range)) {
        return whole(size);
    }
    // Skips the six characters of "bytes=" and trims blanks and tabs around the rest.
    const std::string_view spec = trimmed(std::string_view(*range).substr(6));
    const size_t dash = spec.find('-');
    // Several ranges, or a spec with no dash, are ignored rather than refused.
    if (spec.find(',') != std::string_view::npos || dash == std::string_view::npos) {
        return whole(size);
    }
    const std::string_view firstText = spec.substr(0, dash);
    const std::string_view lastText = spec.substr(dash + 1);
    if (firstText.empty()) {
        // The last `suffix` bytes.
        const std::optional<uint64_t> suffix = position(lastText);
        if (!suffix) {
            return whole(size);
        }
        // A suffix of zero asks for no bytes, and an empty file has none to give, so both get a
        // 416.
        if (*suffix == 0 || size == 0) {
            return unsatisfiable(size);
        }
        // A suffix longer than the file gives the whole file as a 206: with 1000 bytes, "-5000"
        // gives 0-999 and "-100" gives 900-999.
        return slice(size - std::min(*suffix, size), size - 1, size);
    }
    const std::optional<uint64_t> first = position(firstText);
    const std::optional<uint64_t> last =
        lastText.empty() ? std::optional<uint64_t>(std::numeric_limits<uint64_t>::max()) : position(lastText);
    // Unparsable numbers, or a reversed range such as "9-3", fall back to the whole.
    if (!first || !last || *last < *first) {
        return whole(size);
    }
    // A start at or past the end gets a 416, which also covers every range of an empty file.
    if (*first >= size) {
        return unsatisfiable(size);
    }
    // With 1000 bytes, "500-" gives 500-999 (length 500), and "990-2000" gives 990-999.
    return slice(*first, std::min(*last, size - 1), size);
}

void ByteRangeAnswer::answer(const httplib::Request& request, httplib::Response& response,
                             std::shared_ptr<const std::string> bytes, const std::string& contentType,
                             uint64_t readableBefore) {
    const ByteRangeAnswer answer = forRange(rangeHeader(request), bytes->size());
    send(answer, response, contentType, readableBefore, [bytes](uint64_t position, size_t count, char* into) {
        // Written so that position + count cannot overflow; a read beyond the string's end fails
        // instead of copying.
        if (position > bytes->size() || count > bytes->size() - position) {
            return false;
        }
        std::copy_n(bytes->data() + position, count, into);
        return true;
    });
}

void ByteRangeAnswer::answer(const httplib::Request& request, httplib::Response& response,
                             const std::filesystem::path& file, const std::string& contentType,
                             uint64_t readableBefore) {
    // Opened now, so that a file replaced during the transfer is still sent
    // whole, and described by the file opened, as a media server's validators
    // are: its device, inode, size and modification time.
    const auto opened = std::make_shared<OpenFile>(file);
    struct stat facts{};
    // A missing file, a failed fstat, or anything but a regular file (such as a directory) gets a
    // bare 404.
    if (opened->descriptor < 0 || ::fstat(opened->descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        response.status = 404;
        return;
    }
    const auto size = static_cast<uint64_t>(facts.st_size);
    // The validators come from the descriptor's fstat, so they describe the bytes actually sent
    // even if the path is replaced.
    response.set_header("ETag", entityTag(facts));
    response.set_header("Last-Modified", httpDate(facts.st_mtim.tv_sec));
    const ByteRangeAnswer answer = forRange(rangeHeader(request), size);
    send(answer, response, contentType, readableBefore, [opened](uint64_t position, size_t count, char* into) {
        size_t done = 0;
        while (done < count) {
            // pread takes an absolute offset, so no seek or shared file position is kept between
            // chunks.
            const ssize_t read = ::pread(opened->descriptor, into + done, count - done,
                                         static_cast<off_t>(position + done));
            // A read interrupted by a signal is retried at the same offset.
            if (read < 0 && errno == EINTR) {
                continue;
            }
            // Zero means the file ended early, for example truncated after the fstat; that or an
            // error cuts the connection.
            if (read <= 0) {
                return false;
            }
            done += static_cast<size_t>(read);
        }
        return true;
    });
}

// Compares the last extension exactly, so ".MP4" falls through to application/octet-stream.
std::string ByteRangeAnswer::contentTypeOf(const std::filesystem::path& name) {
    const std::string extension = name.extension().string();
    if (extension == ".mp4" || extension == ".m4v") {
        return "video/mp4";
    }
    if (extension == ".m4a") {
        return "audio/mp4";
    }
    if (extension == ".mov") {
        return "video/quicktime";
    }
    if (extension == ".mkv") {
        return "video/x-matroska";
    }
    return "application/octet-stream";
}

} // namespace lumra::standin
