/*
 * Provides helpers for the timeline tests: a frame grid built from a one-frame range export, an
 * ffmpeg clip whose frames show their own index in binary, a reader for that index, and a wait
 * loop that processes Qt events. Clips are cached in a timeline-fixtures folder and written
 * through a temporary file first, so tests in separate processes can share them. indexShownIn
 * reads the blocks that indexedClip's filter draws.
 */
#include "TimelineTestSupport.h"

#include "ExternalProgram.h"
#include "FakeClip.h"
#include "RangeExport.h"
#include "RevealablePayload.h"
#include "ranges/FCPXMLDragPayload.h"

#include <QApplication>
#include <QElapsedTimer>

#include <random>
#include <thread>
#include <vector>

namespace lumra::testing {

// The export's clip starts at the asset's start and lasts one frame, so only the frame duration
// and the media duration vary. The payload is verified before the grid is made from it.
SourceFrameGrid timelineGrid(const std::string& frameDuration, const std::string& mediaDuration) {
    standin::RangeExport exported;
    exported.frameDuration = frameDuration;
    exported.assetDuration = mediaDuration;
    exported.clipStart = exported.assetStart;
    exported.clipDuration = frameDuration;
    return SourceFrameGrid(testing::verifiedPayload(exported.xml(), "video-7", standin::kExportedMediaPath));
}

namespace {

// Uses the directory holding /proc/self/exe when that link can be read; otherwise it falls back to
// the system temp directory.
std::filesystem::path fixtureFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path folder =
        (error ? std::filesystem::temp_directory_path() : program.parent_path()) / "timeline-fixtures";
    std::filesystem::create_directories(folder);
    return folder;
}

// Made beside the file and put in its place, so that a test running in
// parallel never reads half a clip.
void makeOnce(const std::filesystem::path& file, std::vector<std::string> arguments) {
    // An existing file is used as is and never remade.
    if (std::filesystem::exists(file)) {
        return;
    }
    // A random number in the partial name keeps two processes making the same clip from writing to
    // one file.
    std::random_device random;
    const std::filesystem::path partial =
        file.parent_path() / (file.stem().string() + "." + std::to_string(random()) + ".partial.mp4");
    // The output path goes last, after all other ffmpeg arguments.
    arguments.push_back(partial.string());
    standin::runExternalProgram(arguments);
    standin::placeUnlessPlaced(partial, file);
}

} // namespace

std::filesystem::path indexedClip(int rate, int seconds, ClipTurn turn) {
    // The name holds the rate and length, so each combination is cached separately.
    const std::string name = "indexed-v1-" + std::to_string(rate) + "-" + std::to_string(seconds);
    const std::filesystem::path upright = fixtureFolder() / (name + ".mp4");
    // Block i of eight along the top quarter is white when bit i of the frame
    // number is set. geq's W and H are each plane's own, so one expression
    // serves luma and chroma.
    const std::string inBlocks = "lt(Y,H/4)";
    // In the top quarter, block floor(X × 8 / W) gets luma 235 when that bit of frame number N is
    // set and 16 otherwise, with chroma 128. The rest of the picture keeps testsrc2's pattern.
    const std::string filter =
        "testsrc2=s=160x90:r=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
        ",format=yuv420p,geq=lum='if(" + inBlocks + ",if(mod(floor(N/pow(2,floor(X*8/W))),2),235,16),lum(X,Y))'" +
        ":cb='if(" + inBlocks + ",128,cb(X,Y))':cr='if(" + inBlocks + ",128,cr(X,Y))'";
    makeOnce(upright, {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", filter, "-c:v", "libx264", "-preset",
                       "veryfast", "-crf", "18", "-g", "10", "-pix_fmt", "yuv420p"});
    if (turn == ClipTurn::Upright) {
        return upright;
    }
    const std::filesystem::path turned = fixtureFolder() / (name + "-turned.mp4");
    // Copies the streams without re-encoding and adds only rotate=90 metadata to the video stream.
    makeOnce(turned, {"ffmpeg", "-v", "error", "-y", "-i", upright.string(), "-c", "copy", "-metadata:s:v:0",
                      "rotate=90"});
    return turned;
}

std::optional<int> indexShownIn(const QImage& image) {
    if (image.isNull()) {
        return std::nullopt;
    }
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    int index = 0;
    for (int block = 0; block < 8; ++block) {
        // Samples the middle half of each block's width (from 4b + 1 to 4b + 3 thirty-seconds of
        // the width) and rows 1/16 to 3/16 of the height, the middle of the top quarter, away from
        // block edges.
        const int left = (4 * block + 1) * rgb.width() / 32;
        const int right = (4 * block + 3) * rgb.width() / 32;
        const int top = rgb.height() / 16;
        const int bottom = 3 * rgb.height() / 16;
        double sum = 0;
        int count = 0;
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                sum += qGray(rgb.pixel(x, y));
                ++count;
            }
        }
        const double mean = sum / count;
        // A mean above 200 counts as white and below 55 as black. Anything in between fails the
        // whole reading instead of guessing a bit. For example, white blocks 0 and 2 give 5.
        if (mean > 200) {
            index |= 1 << block;
        } else if (mean >= 55) {
            return std::nullopt;
        }
    }
    return index;
}

bool timelineWait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    // done is checked before each pass, so a condition that already holds returns true without
    // processing events. Once the timeout passes with done still false, the result is false.
    while (!done()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        // One pass at a time, so that a test sees each delivery separately.
        QApplication::processEvents(QEventLoop::AllEvents);
        // Sleeping 1 ms between passes keeps the loop from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace lumra::testing
