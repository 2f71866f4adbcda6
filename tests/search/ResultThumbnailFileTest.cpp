#include "FlatJpeg.h"
#include "IconFile.h"
#include "PngFile.h"
#include "PngText.h"
#include "ScratchFolder.h"
#include "TextPicture.h"

#include "documents/ReferenceClipView.h"
#include "ranges/RangeDragView.h"
#include "search/ResultThumbnailFile.h"
#include "search/SearchResultsModel.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

// What the search window decodes for: the reference clip's picture, the
// larger of its two, at a pixel density of 1.
constexpr QSize kCovering = ReferenceClipView::kPictureSize;

class ResultThumbnailFileTest : public ::testing::Test {
protected:
    std::string picture(const std::string& name, const QColor& colour, QSize size = QSize(320, 180),
                        const char* format = "PNG") {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        return save(image, name, format);
    }

    // A flat one-bit picture, which any size keeps small on disk.
    std::string flat(const std::string& name, QSize size, const char* format) {
        QImage image(size, QImage::Format_Mono);
        image.fill(1);
        return save(image, name, format);
    }

    std::string written(const std::string& name, const std::string& bytes) {
        const fs::path file = scratch / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }

    static std::string bytesOf(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Reads `file` as the panel does: its picture, of `colour` about its
    // centre, or none when `colour` is none.
    static std::optional<QImage> readExpecting(const std::string& file, const std::optional<QColor>& colour) {
        EXPECT_LE(fs::file_size(file), ResultThumbnailFile::kMaximumBytes);
        std::optional<QImage> image = ResultThumbnailFile::read(file, kCovering);
        EXPECT_EQ(image.has_value(), colour.has_value());
        if (image && colour) {
            const QColor centre = image->pixelColor(image->width() / 2, image->height() / 2);
            EXPECT_LT(std::abs(centre.red() - colour->red()) + std::abs(centre.green() - colour->green()) +
                          std::abs(centre.blue() - colour->blue()),
                      24);
        }
        return image;
    }

    std::string save(const QImage& image, const std::string& name, const char* format) {
        const fs::path file = scratch / name;
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), format));
        return file.string();
    }

    ScratchFolder scratch;
};

TEST_F(ResultThumbnailFileTest, OnlySmallRegularImageFilesAreRead) {
    const std::string png = picture("red.png", Qt::red);
    const std::string jpeg = picture("large.jpg", Qt::blue, QSize(1920, 1080), "JPG");
    const fs::path link = scratch / "link.png";
    fs::create_symlink(png, link);
    const fs::path fifo = scratch / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = scratch / "folder.png";
    fs::create_directories(folder);
    const fs::path text = scratch / "text.png";
    std::ofstream(text) << "not a picture";
    // A picture followed by padding: PNG readers stop at its end, so only the
    // size decides.
    const fs::path atLimit = scratch / "at-limit.png";
    const fs::path overLimit = scratch / "over-limit.png";
    fs::copy_file(png, atLimit);
    fs::copy_file(png, overLimit);
    fs::resize_file(atLimit, ResultThumbnailFile::kMaximumBytes);
    fs::resize_file(overLimit, ResultThumbnailFile::kMaximumBytes + 1);

    struct Case {
        std::string path;
        std::optional<QColor> colour;
    };
    const std::vector<Case> cases = {
        {png, QColor(Qt::red)},
        {jpeg, QColor(Qt::blue)},
        {link.string(), QColor(Qt::red)},
        {atLimit.string(), QColor(Qt::red)},
        {overLimit.string(), std::nullopt},
        {fifo.string(), std::nullopt},  // no writer: reading it would never end
        {"/dev/zero", std::nullopt},    // never ends either
        {folder.string(), std::nullopt},
        {text.string(), std::nullopt},
        {(scratch / "missing.png").string(), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<QImage> image = ResultThumbnailFile::read(c.path, kCovering);
        ASSERT_EQ(image.has_value(), c.colour.has_value());
        if (!image) {
            continue;
        }
        const QColor centre = image->pixelColor(image->width() / 2, image->height() / 2);
        EXPECT_LT(std::abs(centre.red() - c.colour->red()) + std::abs(centre.blue() - c.colour->blue()), 24);
    }
    // A large still is decoded at an eighth of its size, which still covers
    // the picture it is shown in.
    EXPECT_EQ(ResultThumbnailFile::read(jpeg, kCovering)->size(), QSize(240, 135));
}

// What is refused before decoding is only what no read could show: bytes
// with no signature of a picture Qt reads, a picture that takes more than
// Qt's reader allocates, an arithmetic-coded JPEG. Whatever a decoder may
// spend on the rest is bounded where it is read (ThumbnailFileReader), so
// shapes that once were refused on a guess of their cost are decoded.
TEST_F(ResultThumbnailFileTest, OnlyWhatNoReadCouldShowIsRefusedBeforeDecoding) {
    const QColor grey(128, 128, 128);
    const auto deepPng = [&](const std::string& name, QSize size) {
        QImage image(size, QImage::Format_RGBA64);
        image.fill(QColor(0, 0, 255, 255));
        return save(image, name, "PNG");
    };
    // A small PNG whose header declares `width` × `height`, interlaced, so
    // that it would be decoded in full.
    const auto pngDeclaring = [](int width, int height) {
        const std::string png = PngFile{.width = 16, .height = 16}.bytes();
        std::string header = png.substr(16, 13);
        for (int i = 0; i < 4; ++i) {
            header[static_cast<size_t>(i)] = static_cast<char>((width >> (24 - 8 * i)) & 0xFF);
            header[static_cast<size_t>(4 + i)] = static_cast<char>((height >> (24 - 8 * i)) & 0xFF);
        }
        header[12] = 1;
        return png.substr(0, 8) + PngFile::chunk("IHDR", header) + png.substr(33);
    };
    enum class Outcome { Refused, Opened, Shown };
    struct Case {
        const char* name;
        std::string file;
        Outcome outcome;
        std::optional<QColor> colour;
    };
    const std::vector<Case> cases = {
        {"8 MiB of line breaks", written("breaks.png", std::string(8 << 20, '\n')), Outcome::Refused, {}},
        {"text", written("text.xbm", "not a picture"), Outcome::Refused, {}},
        {"an arithmetic-coded grey JPEG",
         written("arithmetic.jpg",
                 FlatJpeg{.width = 64, .height = 64, .chroma = FlatJpeg::Chroma::None, .arithmetic = true}.bytes()),
         Outcome::Refused, {}},
        // 528 MB of pixels decoded in full, more than any read may hold.
        {"an interlaced PNG that declares 12000 × 11000", written("declares-12000.png", pngDeclaring(12'000, 11'000)),
         Outcome::Refused, {}},
        // 256 MB of pixels decoded in full: a read's bound counts them.
        {"a flat 8000 × 8000 PNG", flat("flat-8000.png", QSize(8000, 8000), "PNG"), Outcome::Opened, {}},
        {"an XBM behind 1 MB of line breaks",
         written("breaks.xbm",
                 TextPicture{.kind = TextPicture::Kind::Xbm, .width = 16, .height = 16, .fillerBytes = 1'000'000}
                     .bytes()),
         Outcome::Opened, {}},
        {"a JPEG of 704 scans",
         written("every-bit.jpg", FlatJpeg{.width = 1000, .height = 1000, .chroma = FlatJpeg::Chroma::None,
                                           .scans = FlatJpeg::Scans::EveryBit}
                                      .bytes()),
         Outcome::Opened, {}},
        {"an 8193 × 8192 JPEG", flat("large.jpg", QSize(8193, 8192), "JPG"), Outcome::Shown, std::nullopt},
        {"a progressive 4:4:4 JPEG of 3000 × 3000",
         written("progressive.jpg", FlatJpeg{.width = 3000,
                                             .height = 3000,
                                             .chroma = FlatJpeg::Chroma::Full,
                                             .scans = FlatJpeg::Scans::Progressive}
                                        .bytes()),
         Outcome::Shown, grey},
        {"a 16-bit PNG of 2100 × 2100", deepPng("deep-2100.png", QSize(2100, 2100)), Outcome::Shown, QColor(Qt::blue)},
        {"an interlaced PNG of 1920 × 1080",
         written("interlaced.png", PngFile{.width = 1920, .height = 1080, .interlaced = true}.bytes()), Outcome::Shown,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ResultThumbnailFile> opened = ResultThumbnailFile::open(c.file, kCovering);
        EXPECT_EQ(opened.has_value(), c.outcome != Outcome::Refused);
        if (c.outcome == Outcome::Shown) {
            const std::optional<QImage> image = ResultThumbnailFile::read(c.file, kCovering);
            ASSERT_TRUE(image);
            if (c.colour) {
                const QColor centre = image->pixelColor(image->width() / 2, image->height() / 2);
                EXPECT_LT(std::abs(centre.red() - c.colour->red()) + std::abs(centre.green() - c.colour->green()) +
                              std::abs(centre.blue() - c.colour->blue()),
                          24);
            }
        }
    }
    // What an opened file declares, for its read's budget and bound.
    const std::string declaring = flat("declaring.png", QSize(3000, 2000), "PNG");
    const std::optional<ResultThumbnailFile> opened = ResultThumbnailFile::open(declaring, kCovering);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->declaredSize(), QSize(3000, 2000));
    EXPECT_EQ(opened->fileBytes(), static_cast<int64_t>(fs::file_size(declaring)));
    // And what its decoder makes or holds at full size, which its read's
    // budget counts beside its picture: nothing for a picture decoded smaller
    // as it is read; the whole picture for one decoded in full; the
    // coefficients (two bytes each, 64 a block of each component) of a
    // JPEG of several scans, whatever size it is decoded at.
    struct Work {
        const char* name;
        std::string file;
        int64_t fullBytes;
    };
    const Work works[] = {
        {"a baseline JPEG", written("baseline.jpg", FlatJpeg{.width = 3000, .height = 2000}.bytes()), 0},
        {"an 8-bit PNG", written("rows.png", PngFile{.width = 3000, .height = 2000}.bytes()), 0},
        {"a progressive JPEG at full colour",
         written("progressive.jpg", FlatJpeg{.width = 1600, .height = 1200, .chroma = FlatJpeg::Chroma::Full,
                                             .scans = FlatJpeg::Scans::Progressive}
                                        .bytes()),
         int64_t{1600} * 1200 * 3 * 2},
        {"an interlaced PNG",
         written("interlaced-work.png", PngFile{.width = 1920, .height = 1080, .interlaced = true}.bytes()),
         int64_t{1920} * 1080 * 4},
        {"a 16-bit PNG", deepPng("deep-work.png", QSize(2100, 2100)), int64_t{2100} * 2100 * 8},
    };
    for (const Work& work : works) {
        SCOPED_TRACE(work.name);
        const std::optional<ResultThumbnailFile> read = ResultThumbnailFile::open(work.file, kCovering);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->declaredFullBytes(), work.fullBytes);
    }
}

// What a PNG holds beside its picture and a thumbnail never shows, its text
// (which the decoder would inflate in full), is taken out before its decoder
// reads the picture; pictures of the shapes that an encoder makes show.
TEST_F(ResultThumbnailFileTest, APngsTextIsTakenOutBeforeDecoding) {
    const std::string blue = bytesOf(picture("blue.png", Qt::blue));
    using Kind = PngText::Kind;
    using Place = PngText::Place;
    const std::string notes =
        PngText{.kind = Kind::International, .place = Place::AfterImageData, .text = std::string(4000, 'x')}.addedTo(
            PngText{.kind = Kind::Plain, .text = "Lumra still"}.addedTo(blue));
    // Two chunks of 7.9 MB of text in 16 KB.
    const std::string text = PngText{.chunks = 2, .text = std::string(7'900'000, 'a')}.addedTo(blue);
    struct Case {
        const char* name;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"a PNG with the notes of its maker", written("notes.png", notes)},
        {"a PNG with 16 MB of deflated text", written("text.png", text)},
        {"the same in an icon", written("text.ico", IconFile{.entry = text}.bytes())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QImage> image = readExpecting(c.file, QColor(Qt::blue));
        ASSERT_TRUE(image);
        // The decoder never read the text (whose keywords PngText begins so).
        for (const QString& key : image->textKeys()) {
            EXPECT_FALSE(key.startsWith("Comment")) << key.toStdString();
        }
    }
}

// A strip far longer than any view's proportions, decoded in full (as long
// as its pixels take no more than one buffer may), is kept
// as the part that a view filled with it shows: the reference clip's view
// and a row's draw the same from what is kept as from the whole picture.
TEST_F(ResultThumbnailFileTest, OnlyWhatAFilledViewShowsIsKept) {
    const auto banded = [](QSize size, Qt::Orientation along) {
        // Red, then blue, with a green band of 40 pixels across the middle.
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::red);
        QPainter painter(&image);
        if (along == Qt::Vertical) {
            painter.fillRect(0, size.height() / 2, size.width(), size.height() / 2, Qt::blue);
            painter.fillRect(0, size.height() / 2 - 20, size.width(), 40, Qt::green);
        } else {
            painter.fillRect(size.width() / 2, 0, size.width() / 2, size.height(), Qt::blue);
            painter.fillRect(size.width() / 2 - 20, 0, 40, size.height(), Qt::green);
        }
        return image;
    };
    const auto filled = [](const QImage& image, QSize view) {
        QImage drawn(view, QImage::Format_RGB32);
        drawn.fill(Qt::black);
        QPainter painter(&drawn);
        drawFilling(painter, image, QRectF(QPointF(), QSizeF(view)));
        return drawn;
    };
    const struct {
        const char* name;
        QImage picture;
        QSize kept;
    } cases[] = {
        {"a tall strip", banded(QSize(96, 87'000), Qt::Vertical), QSize(96, 116)},
        {"a wide strip", banded(QSize(87'000, 96), Qt::Horizontal), QSize(320, 96)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = save(c.picture, std::string(c.name) + ".png", "PNG");
        const std::optional<QImage> kept = ResultThumbnailFile::read(file, kCovering);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->size(), c.kept);
        EXPECT_LT(kept->sizeInBytes(), c.picture.sizeInBytes() / 100);
        for (const QSize view : {ReferenceClipView::kPictureSize, SearchResultsModel::kPictureSize}) {
            SCOPED_TRACE(view.width());
            const QImage expected = filled(c.picture, view);
            const QImage drawn = filled(*kept, view);
            int differing = 0;
            for (int y = 0; y < view.height(); ++y) {
                for (int x = 0; x < view.width(); ++x) {
                    const QColor a = expected.pixelColor(x, y);
                    const QColor b = drawn.pixelColor(x, y);
                    differing += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                         std::abs(a.blue() - b.blue()) > 24
                                     ? 1
                                     : 0;
                }
            }
            EXPECT_EQ(differing, 0);
            EXPECT_EQ(drawn.pixelColor(view.width() / 2, view.height() / 2), QColor(Qt::green));
        }
    }
}

} // namespace
} // namespace lumra::testing
