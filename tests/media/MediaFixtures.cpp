/*
 * Builds and caches the ffmpeg-made clips the media tests use and gives the tools to read them
 * back. fixtureClip turns each FixtureClip into ffmpeg arguments and passes them to make, which
 * names the output by a hash of those arguments, makes it under a cross-process file lock and
 * renames it into a per-build cache folder only once complete. The video clips paint a six-bit
 * frame index into their top strip, which shownFrameIndex reads back from a decoded image.
 * ffmpegFrame, ffmpegFrames and meanDifference let tests compare a decoded picture with what
 * ffmpeg itself extracts, and runProgram spawns every ffmpeg run.
 */
#include "MediaFixtures.h"

#include <QTransform>

#include <fcntl.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <stdexcept>

// posix_spawnp is handed the process environment, so ffmpeg sees the same PATH and settings as the
// test program.
extern char** environ;

namespace lumra::testing {

namespace {

// For frame 13, binary 001101, blocks 0, 2 and 3 are white and the rest black; at 160x90 each
// block is 16 pixels wide and 15 tall. Six bits carry the index modulo 64, so a 12-second clip at
// 25 fps repeats indices.
std::string indexedPattern(const std::string& size, const std::string& rate, const std::string& seconds) {
    // Six blocks along the top edge, each a tenth of the width wide and a
    // sixth of the height tall, carry the frame's index in binary, bit i in
    // block i: white for 1, black for 0, without colour. geq's W and H are
    // the plane's own, so one expression serves the luma and chroma planes.
    const std::string inStrip = "lt(Y,H/6)*lt(X,W*6/10)";
    return "testsrc2=s=" + size + ":r=" + rate + ":d=" + seconds + ",format=yuv420p,geq=lum='if(" + inStrip +
           ",if(mod(floor(N/pow(2,floor(X*10/W))),2),235,16),lum(X,Y))'" + ":cb='if(" + inStrip +
           ",128,cb(X,Y))':cr='if(" + inStrip + ",128,cr(X,Y))'";
}

// A keyframe every 12 frames, up to two B-frames between references, and no extra keyframes at
// scene cuts, so keyframe positions are the same in every H.264 clip.
const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-bf", "2",
                                        "-sc_threshold", "0", "-pix_fmt", "yuv420p"};

// FNV-1a over the text, written as 16 hex digits; make uses it to give each distinct argument list
// its own file name.
std::string fnv1a(const std::string& text) {
    uint64_t hash = 1469598103934665603ULL;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

// Beside the test program, so that every build keeps its own clips and test
// programs of other builds cannot touch them.
std::filesystem::path cacheFolder() {
    // Worked out once per process; /proc/self/exe names the running program, and the temporary
    // folder is used when that link cannot be read.
    static const std::filesystem::path folder = [] {
        std::error_code error;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        const std::filesystem::path made =
            (error ? std::filesystem::temp_directory_path() : program.parent_path()) / "media-fixtures";
        std::filesystem::create_directories(made);
        return made;
    }();
    return folder;
}

// Held while a clip is made: test programs run side by side, and each would
// otherwise make the same clips at once.
class CacheLock {
public:
    // O_CLOEXEC keeps the descriptor out of the ffmpeg children spawned while the lock is held,
    // which would otherwise keep the lock after this object closes it. flock is retried only when
    // a signal interrupts it; if open fails the object holds no lock.
    CacheLock() : m_fd(::open((cacheFolder() / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    // Closing the descriptor releases the flock for the next waiting process.
    ~CacheLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    int m_fd;
};

// A name no other process or call uses, for a file that is renamed into
// place once complete.
std::filesystem::path partialFile(const std::string& extension) {
    // The pid separates processes and the counter separates calls within one, so concurrent makers
    // write different partial files.
    static std::atomic<int> counter{0};
    return cacheFolder() /
           ("partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + extension);
}

std::string av1Encoder() {
    // Asked once per process: ffmpeg's encoder list is written to a file and searched for the
    // first of three AV1 encoders, each name with a space on both sides so a longer name does not
    // match. Empty means none was found, including when ffmpeg fails to run.
    static const std::string encoder = [] {
        const std::filesystem::path list = partialFile(".txt");
        if (runProgram({"ffmpeg", "-hide_banner", "-encoders"}, list) != 0) {
            return std::string();
        }
        std::ifstream in(list);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        std::filesystem::remove(list);
        for (const char* name : {"libsvtav1", "librav1e", "libaom-av1"}) {
            if (text.find(std::string(" ") + name + " ") != std::string::npos) {
                return std::string(name);
            }
        }
        return std::string();
    }();
    return encoder;
}

// Speed options for whichever encoder av1Encoder found; the last branch serves libsvtav1, the only
// other name it returns besides empty.
std::vector<std::string> av1Options() {
    const std::string encoder = av1Encoder();
    std::vector<std::string> options = {"-c:v", encoder, "-g", "12"};
    if (encoder == "librav1e") {
        options.insert(options.end(), {"-speed", "10"});
    } else if (encoder == "libaom-av1") {
        options.insert(options.end(), {"-cpu-used", "8", "-row-mt", "1"});
    } else {
        options.insert(options.end(), {"-preset", "12"});
    }
    return options;
}

// Makes `name` with ffmpeg (`arguments` between "ffmpeg -y" and the output
// path, then `finish` on the new file) unless the cache holds it.
std::filesystem::path make(const std::string& name, const std::vector<std::string>& arguments,
                           const std::function<void(const std::filesystem::path&)>& finish = {}) {
    // Each argument ends with a newline in the key, so {"a b"} and {"a", "b"} hash differently.
    // For example h264-25.mp4 is cached as h264-25-<16 hex digits>.mp4, and changing any argument
    // names a new file instead of reusing an older clip.
    std::string key;
    for (const std::string& argument : arguments) {
        key += argument + '\n';
    }
    const std::filesystem::path stem(name);
    const std::filesystem::path target =
        cacheFolder() / (stem.stem().string() + "-" + fnv1a(key) + stem.extension().string());
    // The first check skips the lock when the clip is cached; the second, under the lock, catches
    // a clip made while this process waited.
    if (std::filesystem::exists(target)) {
        return target;
    }
    const CacheLock lock;
    if (std::filesystem::exists(target)) {
        return target;  // made by another test program meanwhile
    }
    const std::filesystem::path partial = partialFile(stem.extension().string());
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(partial.string());
    // ffmpeg writes the partial file and finish edits it there, so the target name only appears
    // for a complete clip; on failure the partial is removed and the call throws.
    if (runProgram(command) != 0) {
        std::filesystem::remove(partial);
        throw std::runtime_error("ffmpeg could not make " + name);
    }
    if (finish) {
        finish(partial);
    }
    std::filesystem::rename(partial, target);
    return target;
}

// Renames the first track's sample entry to a codec nobody knows, so that its
// track is a video track that no decoder takes.
void spoilFirstSampleEntry(const std::filesystem::path& file) {
    // Reads the whole file, then writes four bytes back in place. In an stsd box the four-byte
    // type is followed by version and flags, the entry count and the first entry's size, so the
    // first entry's format code sits 16 bytes after "stsd".
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(io)), std::istreambuf_iterator<char>());
    const size_t stsd = bytes.find("stsd");
    if (stsd == std::string::npos || stsd + 20 > bytes.size() || bytes.compare(stsd + 16, 4, "avc1") != 0) {
        throw std::runtime_error("no avc1 sample entry to rename in " + file.string());
    }
    // Reading to the end set eofbit and failbit, which must be cleared before seekp and write can
    // take effect.
    io.clear();
    io.seekp(static_cast<std::streamoff>(stsd + 16));
    io.write("zzzz", 4);
}

} // namespace

// Returns the program's exit status, or -1 when it cannot be spawned, waiting fails or it ends by
// a signal. The argv pointers borrow from arguments, which outlives the spawn. Standard output
// goes to output, truncated, or to /dev/null when output is empty; standard error always goes to
// /dev/null.
int runProgram(const std::vector<std::string>& arguments, const std::filesystem::path& output) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string outputPath = output.empty() ? "/dev/null" : output.string();
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks the program up on PATH, so "ffmpeg" needs no full path.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // waitpid is restarted only when a signal interrupts it; any other failure gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool hasAV1Encoder() {
    return !av1Encoder().empty();
}

std::filesystem::path fixtureClip(FixtureClip clip) {
    // Recursive because H264Rotated and FirstTrackUndecodable ask for the H264At25 clip while the
    // lock is already held.
    static std::recursive_mutex mutex;
    std::lock_guard lock(mutex);
    const auto lavfi = [](const std::string& source) { return std::vector<std::string>{"-f", "lavfi", "-i", source}; };
    const auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    switch (clip) {
    case FixtureClip::H264At25:
        return make("h264-25.mp4", joined(lavfi(indexedPattern("160x90", "25", "2")), kH264));
    // -shortest ends the output with the shorter of the video and the sine tone.
    case FixtureClip::H264At2997WithAudio:
        return make("h264-2997-audio.mp4",
                    joined(joined(joined(lavfi(indexedPattern("160x90", "30000/1001", "2")),
                                         lavfi("sine=frequency=440:sample_rate=48000:duration=2")),
                                  kH264),
                           {"-c:a", "aac", "-shortest"}));
    case FixtureClip::H264At25Large:
        return make("h264-25-large.mp4", joined(lavfi(indexedPattern("640x360", "25", "1")), kH264));
    case FixtureClip::H264At25LargeLong:
        return make("h264-25-large-long.mp4", joined(lavfi(indexedPattern("640x360", "25", "2.4")), kH264));
    // Twelve seconds at 640x360 with noise that changes every frame; +faststart places the index
    // before the media.
    case FixtureClip::H264At25LongFastStart:
        return make("h264-25-long-fast-start.mp4",
                    joined(joined(lavfi(indexedPattern("640x360", "25", "12") + ",noise=alls=40:allf=t"), kH264),
                           {"-movflags", "+faststart"}));
    case FixtureClip::H264Rotated:
        // Copies the streams of H264At25 and only adds rotation metadata, so its frames match that
        // clip's.
        return make("h264-rotated.mp4",
                    {"-i", fixtureClip(FixtureClip::H264At25).string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    case FixtureClip::ProRes:
        return make("prores.mov", joined(lavfi(indexedPattern("160x90", "25", "2")),
                                         {"-c:v", "prores_ks", "-profile:v", "0"}));
    case FixtureClip::AV1:
        if (!hasAV1Encoder()) {
            throw std::runtime_error("this ffmpeg has no AV1 encoder");
        }
        return make("av1.mp4", joined(lavfi(indexedPattern("160x90", "25", "2")), av1Options()));
    case FixtureClip::FirstTrackUndecodable:
        // Two video tracks: a red clip encoded with the H.264 settings as track one and H264At25
        // copied as track two; spoilFirstSampleEntry then makes track one undecodable.
        return make("first-track-undecodable.mov",
                    joined(joined(lavfi("color=c=red:s=160x90:r=25:d=2"),
                                  {"-i", fixtureClip(FixtureClip::H264At25).string(), "-map", "0:v", "-map", "1:v"}),
                           joined(kH264, {"-c:v:1", "copy", "-f", "mov"})),
                    spoilFirstSampleEntry);
    case FixtureClip::AudioOnly:
        return make("audio-only.m4a",
                    joined(lavfi("sine=frequency=440:sample_rate=48000:duration=2"), {"-c:a", "aac"}));
    case FixtureClip::H264At2997Matroska:
        return make("h264-2997.mkv", joined(lavfi(indexedPattern("160x90", "30000/1001", "2")), kH264));
    case FixtureClip::VP9At2997WebM:
        return make("vp9-2997.webm", joined(lavfi(indexedPattern("160x90", "30000/1001", "2")),
                                            {"-c:v", "libvpx-vp9", "-g", "12", "-crf", "30", "-b:v", "0",
                                             "-deadline", "realtime", "-cpu-used", "8"}));
    // A track timescale of 1000 stores every timestamp in whole milliseconds, which steps of
    // 1001/30000 s do not fit exactly.
    case FixtureClip::H264At2997Millisecond:
        return make("h264-2997-ms.mp4", joined(joined(lavfi(indexedPattern("160x90", "30000/1001", "2")), kH264),
                                               {"-video_track_timescale", "1000"}));
    }
    // Reached only for a value outside the enum.
    throw std::logic_error("unknown fixture clip");
}

// Returns nullopt for a null image or when any block is coloured or mid-grey, so an image without
// the strip yields nothing instead of a wrong index.
std::optional<int> shownFrameIndex(const QImage& image) {
    if (image.isNull()) {
        return std::nullopt;
    }
    // Block geometry follows the image size, so scaled images are read the same way. At 160x90 bit
    // 0 samples x 5 to 11 and y 4 to 11: ceil(0.3 × 16) = 5, floor(0.7 × 16) = 11, ceil(0.25 × 15)
    // = 4, floor(0.75 × 15) = 11.
    const double blockWidth = image.width() / 10.0;
    const double stripHeight = image.height() / 6.0;
    int index = 0;
    for (int bit = 0; bit < 6; ++bit) {
        // The middle of the block, away from the blur at its edges.
        const int left = static_cast<int>(std::ceil((bit + 0.3) * blockWidth));
        const int right = static_cast<int>(std::floor((bit + 0.7) * blockWidth));
        const int top = static_cast<int>(std::ceil(0.25 * stripHeight));
        const int bottom = static_cast<int>(std::floor(0.75 * stripHeight));
        double red = 0;
        double green = 0;
        double blue = 0;
        int count = 0;
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                const QRgb pixel = image.pixel(x, y);
                red += qRed(pixel);
                green += qGreen(pixel);
                blue += qBlue(pixel);
                ++count;
            }
        }
        // A tiny image can leave no pixel inside the sampled middle of a block.
        if (count == 0) {
            return std::nullopt;
        }
        red /= count;
        green /= count;
        blue /= count;
        // Black and white blocks have no colour, whatever noise single pixels carry.
        if (std::abs(red - green) > 24 || std::abs(red - blue) > 24) {
            return std::nullopt;
        }
        const double mean = (red + green + blue) / 3.0;
        // A mean from 64 to 192 is neither clearly black nor clearly white, so the block cannot be
        // read as a bit.
        if (mean > 64 && mean < 192) {
            return std::nullopt;
        }
        if (mean >= 192) {
            index |= 1 << bit;
        }
    }
    return index;
}

// QTransform rotates by degrees and transformed returns the rotated bounding box, so a 90x160
// image turned a quarter turn becomes 160x90.
QImage turned(const QImage& image, int clockwise) {
    return image.transformed(QTransform().rotate(clockwise));
}

// Extracts the first frame at or after seconds. The time, printed to six decimals, is both
// ffmpeg's -ss value and part of the cached PNG's name, so the same clip and time reuse one file;
// it is written under a partial name and renamed once complete.
QImage ffmpegFrame(const std::filesystem::path& clip, double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", seconds);
    // Kept beside the clips: the same extraction is asked for on every run.
    const std::filesystem::path output =
        cacheFolder() / ("extract-" + clip.stem().string() + "-" + time + ".png");
    if (!std::filesystem::exists(output)) {
        const std::filesystem::path partial = partialFile(".png");
        const int status = runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-ss", time,
                                       "-i", clip.string(), "-frames:v", "1", partial.string()});
        if (status != 0) {
            std::filesystem::remove(partial);
            throw std::runtime_error("ffmpeg could not extract a frame of " + clip.string());
        }
        std::filesystem::rename(partial, output);
    }
    QImage image;
    if (!image.load(QString::fromStdString(output.string()))) {
        throw std::runtime_error("cannot read " + output.string());
    }
    return image.convertToFormat(QImage::Format_RGB888);
}

// Decodes every frame to raw RGB24 and splits the bytes into images of size, which must be the
// clip's own size for the count to divide evenly. At 160x90 each frame is 160 × 90 × 3 = 43,200
// bytes, so 60 frames make 2,592,000. Results are kept per clip path for the life of the process,
// under a mutex.
std::vector<QImage> ffmpegFrames(const std::filesystem::path& clip, QSize size) {
    static std::mutex mutex;
    static std::map<std::string, std::vector<QImage>> decoded;
    std::lock_guard lock(mutex);
    const auto found = decoded.find(clip.string());
    if (found != decoded.end()) {
        return found->second;
    }
    const std::filesystem::path raw = partialFile(".rgb");
    const int status = runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                   clip.string(), "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()});
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove(raw);
    const size_t frameBytes = static_cast<size_t>(size.width()) * size.height() * 3;
    if (status != 0 || frameBytes == 0 || bytes.empty() || bytes.size() % frameBytes != 0) {
        throw std::runtime_error("ffmpeg could not decode " + clip.string());
    }
    std::vector<QImage> frames;
    for (size_t offset = 0; offset < bytes.size(); offset += frameBytes) {
        QImage frame(size, QImage::Format_RGB888);
        for (int y = 0; y < size.height(); ++y) {
            // Copied row by row because QImage rows are padded to a four-byte boundary while the
            // raw rows are packed.
            std::memcpy(frame.scanLine(y), bytes.data() + offset + static_cast<size_t>(y) * size.width() * 3,
                        static_cast<size_t>(size.width()) * 3);
        }
        frames.push_back(frame);
    }
    decoded.emplace(clip.string(), frames);
    return frames;
}

// Mean absolute difference per channel on a 0–255 scale: 0 for identical images, 255 for black
// against white. Mismatched sizes or a null image give infinity, so any check of the form
// difference < limit fails.
double meanDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) {
        return std::numeric_limits<double>::infinity();
    }
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

} // namespace lumra::testing
