#include "EventLoopPump.h"
#include "FlatJpeg.h"
#include "ScratchFolder.h"

#include "search/ResultThumbnailFile.h"
#include "search/ThumbnailFileReader.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

class ThumbnailFileReaderTest : public ::testing::Test {
protected:
    ThumbnailFileReaderTest() {
        reader->onRead = [this](const std::string& file) { ++reads[file]; };
    }
    ~ThumbnailFileReaderTest() override {
        reader.reset();
        pumpUntil([&] { return runtime.unfinishedTasks() == 0; });
    }

    std::string still(const std::string& name, const QColor& colour) {
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(colour);
        const fs::path file = scratch / name;
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
        return file.string();
    }

    // The colour of `file`'s picture once it has been read; nothing for none.
    std::optional<QColor> readColour(const std::string& file) {
        EXPECT_TRUE(pumpUntil([&] { return reads[file] > 0; })) << file;
        const std::optional<QImage> picture = reader->picture(file);
        return picture ? std::optional(picture->pixelColor(picture->width() / 2, picture->height() / 2))
                       : std::nullopt;
    }

    ScratchFolder scratch;
    QtMainExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    std::unique_ptr<ThumbnailFileReader> reader = std::make_unique<ThumbnailFileReader>(runtime, QSize(120, 72));
    std::map<std::string, int> reads;
};

TEST_F(ThumbnailFileReaderTest, APictureComesAfterItsFirstAskAndIsKeptByPath) {
    const std::string red = still("red.png", Qt::red);
    EXPECT_FALSE(reader->picture(red));  // never read while the caller waits
    EXPECT_FALSE(reader->picture(red));  // nor asked twice
    EXPECT_EQ(readColour(red), QColor(Qt::red));
    EXPECT_EQ(reads[red], 1);

    // Kept by path: another picture in the file is not read again.
    still("red.png", Qt::blue);
    EXPECT_EQ(reader->picture(red)->pixelColor(0, 0), QColor(Qt::red));
    // So is a file that gave none, while its rows stay.
    const std::string missing = (scratch / "missing.png").string();
    EXPECT_FALSE(reader->picture(missing));
    EXPECT_FALSE(readColour(missing));
    still("missing.png", Qt::green);
    EXPECT_FALSE(reader->picture(missing));
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(reads[missing], 1);
    EXPECT_EQ(reads[red], 1);

    // New rows look again for a file that gave none, not for a picture.
    reader->forgetFilesWithoutPicture();
    EXPECT_EQ(reader->picture(red)->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(reader->picture(missing));
    ASSERT_TRUE(pumpUntil([&] { return reads[missing] == 2; }));
    EXPECT_EQ(readColour(missing), QColor(Qt::green));
    EXPECT_EQ(reads[red], 1);

    // Until everything is forgotten: both files are read anew.
    reader->clear();
    reads.clear();
    EXPECT_FALSE(reader->picture(red));
    EXPECT_FALSE(reader->picture(missing));
    EXPECT_EQ(readColour(red), QColor(Qt::blue));
    EXPECT_EQ(readColour(missing), QColor(Qt::green));

    // No path, no read.
    EXPECT_FALSE(reader->picture(""));
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(reads.contains(""));
}

// Two strips whose pixels together cost more than everything kept may (each
// nearly all of it, the most a picture decoded in full may take), too
// narrow to be decoded smaller, in rows in view together with a small
// picture: each file is read and decoded once, kept as what its row shows,
// and none makes another go, however often the rows are drawn.
TEST_F(ThumbnailFileReaderTest, PicturesLargerThanTheWholeBudgetTogetherAreEachReadOnce) {
    const auto strip = [&](const std::string& name, QSize size, const QColor& colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_GT(2 * image.sizeInBytes(), ThumbnailFileReader::kKeptBytes);
        const fs::path file = scratch / name;
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
        return file.string();
    };
    const std::string tall = strip("tall.png", QSize(96, 87'000), Qt::red);
    const std::string wide = strip("wide.png", QSize(87'000, 96), Qt::green);
    const std::string small = still("small.png", Qt::blue);
    const std::vector<std::string> rows = {tall, small, wide};
    for (const std::string& file : rows) {
        EXPECT_FALSE(reader->picture(file));
    }
    ASSERT_TRUE(pumpUntil([&] { return reads.size() == rows.size(); }));

    for (int redraw = 0; redraw < 5; ++redraw) {
        for (const std::string& file : rows) {
            ASSERT_TRUE(reader->picture(file)) << file;
        }
        pumpFor(std::chrono::milliseconds(20));
    }
    for (const std::string& file : rows) {
        EXPECT_EQ(reads[file], 1) << file;
    }
    EXPECT_EQ(readColour(tall), QColor(Qt::red));
    EXPECT_EQ(readColour(wide), QColor(Qt::green));
    EXPECT_EQ(readColour(small), QColor(Qt::blue));
    // What is kept of each costs a small part of the budget.
    for (const std::string& file : {tall, wide}) {
        EXPECT_LT(reader->picture(file)->sizeInBytes(), ThumbnailFileReader::kKeptBytes / 100) << file;
    }
}

TEST_F(ThumbnailFileReaderTest, ManyFilesAreReadAFewAtATimeInTheOrderAsked) {
    std::vector<std::string> files;
    for (int i = 0; i < 3 * ThumbnailFileReader::kReadsAtOnce + 1; ++i) {
        files.push_back(still("still-" + std::to_string(i) + ".png", QColor::fromHsv(i * 25, 200, 220)));
        EXPECT_FALSE(reader->picture(files.back()));
    }
    std::vector<std::string> order;
    reader->onRead = [&](const std::string& file) { order.push_back(file); };
    ASSERT_TRUE(pumpUntil([&] { return order.size() == files.size(); }));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reader->picture(files[i])->pixel(0, 0), QColor::fromHsv(static_cast<int>(i) * 25, 200, 220).rgb());
        // Reads start in the order asked, each when an earlier one has
        // ended once kReadsAtOnce run: so no file ends before all but
        // kReadsAtOnce - 1 of those asked before it.
        const long ended = std::find(order.begin(), order.end(), files[i]) - order.begin();
        EXPECT_GE(ended, static_cast<long>(i) - (ThumbnailFileReader::kReadsAtOnce - 1));
    }
}

// The slowest file allowed: a grey progressive JPEG whose coefficients take
// nearly all that one buffer may, with its last scan, which refines every
// AC coefficient, written again as often as its price lets it be shown (9
// scans), which takes the decoder several ordinary 4K stills' time and tens
// of small ones'. Two of them,
// asked first, hold neither reads in turn: the stills asked after them
// arrive as they would alone, before either, and both are still shown.
TEST_F(ThumbnailFileReaderTest, OrdinaryStillsDoNotWaitForTheSlowestFilesAllowed) {
    const std::string slowest = FlatJpeg{.width = 4088,
                                         .height = 4088,
                                         .chroma = FlatJpeg::Chroma::None,
                                         .scans = FlatJpeg::Scans::Progressive,
                                         .repeatedScans = 3}
                                    .bytes();
    std::vector<std::string> slow;
    for (const std::string name : {"slow-1.jpg", "slow-2.jpg"}) {
        slow.push_back((scratch / name).string());
        std::ofstream(slow.back(), std::ios::binary) << slowest;
        const std::optional<ResultThumbnailFile> opened = ResultThumbnailFile::open(slow.back(), QSize(120, 72));
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->isHeavy());
    }
    std::vector<std::string> stills;
    for (int i = 0; i < 3 * ThumbnailFileReader::kReadsAtOnce; ++i) {
        stills.push_back(still("still-" + std::to_string(i) + ".png", QColor::fromHsv(i * 40, 200, 220)));
    }
    std::vector<std::string> order;
    reader->onRead = [&](const std::string& file) { order.push_back(file); };
    for (const std::string& file : slow) {
        EXPECT_FALSE(reader->picture(file));
    }
    for (const std::string& file : stills) {
        EXPECT_FALSE(reader->picture(file));
    }
    ASSERT_TRUE(pumpUntil([&] { return order.size() == slow.size() + stills.size(); }, std::chrono::seconds(60)));
    std::vector<std::string> first(order.begin(), order.begin() + static_cast<long>(stills.size()));
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, stills);
    for (const std::string& file : slow) {
        const std::optional<QImage> picture = reader->picture(file);
        ASSERT_TRUE(picture) << file;
        EXPECT_EQ(picture->pixelColor(picture->width() / 2, picture->height() / 2), QColor(128, 128, 128));
    }
}

TEST_F(ThumbnailFileReaderTest, ReadsOfAReaderThatWentAwayEndQuietly) {
    for (int i = 0; i < 6; ++i) {
        reader->picture(still("still-" + std::to_string(i) + ".png", Qt::red));
    }
    reader.reset();
    ASSERT_TRUE(pumpUntil([&] { return runtime.unfinishedTasks() == 0; }));
    EXPECT_TRUE(reads.empty());
}

// A read cleared away while it ran is not kept: the next ask reads again.
TEST_F(ThumbnailFileReaderTest, AReadThatRanWhileEverythingWasForgottenIsNotKept) {
    const std::string file = still("still.png", Qt::red);
    reader->picture(file);
    reader->clear();
    still("still.png", Qt::blue);
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(reads.contains(file));
    EXPECT_FALSE(reader->picture(file));
    EXPECT_EQ(readColour(file), QColor(Qt::blue));
}

} // namespace
} // namespace lumra::testing
