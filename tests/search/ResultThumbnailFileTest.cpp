#include "BmpFile.h"
#include "FlatJpeg.h"
#include "GifFile.h"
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

// JPEG decodes straight at an eighth of its size; a PNG of one bit a pixel
// decodes every pixel, so only a picture whose pixels fit
// kMaximumDecodedBytes is decoded in it, and one whose 4 bytes a pixel pass
// what one buffer may take (past 2896 × 2896) costs too much a pixel to be
// decoded at all. Nothing beyond kMaximumPixels is decoded at all.
TEST_F(ResultThumbnailFileTest, PixelLimitsFollowWhatTheFormatMustDecode) {
    struct Case {
        const char* name;
        QSize size;
        const char* format;
        std::optional<QSize> decoded;
    };
    // What is decoded is kept at no more than twice the size that covers
    // the picture: a 2896 × 2896 PNG decoded in full is kept at 120 × 120.
    const Case cases[] = {
        {"a 2896 × 2896 PNG", QSize(2896, 2896), "PNG", QSize(120, 120)},
        {"a 4K PNG", QSize(4096, 2160), "PNG", std::nullopt},
        {"a PNG just past 4K", QSize(4097, 2160), "PNG", std::nullopt},
        {"a flat 8000 × 8000 PNG", QSize(8000, 8000), "PNG", std::nullopt},
        {"an 8000 × 8000 JPEG", QSize(8000, 8000), "JPG", QSize(120, 120)},
        {"a JPEG past the pixel limit", QSize(8193, 8192), "JPG", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = flat(std::string(c.name) + "." + c.format, c.size, c.format);
        ASSERT_LE(fs::file_size(file), ResultThumbnailFile::kMaximumBytes);
        const std::optional<QImage> image = ResultThumbnailFile::read(file, kCovering);
        ASSERT_EQ(image.has_value(), c.decoded.has_value());
        if (image) {
            EXPECT_EQ(image->size(), *c.decoded);
        }
    }
}

// What decoding holds is told by the file's own header, and a file whose
// decoding would hold more than kMaximumDecodedBytes gives no picture: a
// progressive JPEG (or one scanned a component at a time) keeps every
// coefficient of the whole picture, however small it is decoded; a 16-bit
// PNG decodes to twice the bytes of an 8-bit one; an icon holds the picture
// its first entry's own header describes, whatever its directory claims.
// Neither the coefficients of one JPEG component nor a picture of 16-bit
// samples may pass the one buffer's limit. Pictures of the same shapes
// within the limits still show.
TEST_F(ResultThumbnailFileTest, DecodingWithinItsBytesByWhatTheHeaderTells) {
    const auto deepPng = [&](const std::string& name, QSize size) {
        QImage image(size, QImage::Format_RGBA64);
        image.fill(QColor(0, 0, 255, 255));
        return save(image, name, "PNG");
    };
    const std::string deep = deepPng("deep.png", QSize(2896, 2896));
    const std::string smallPng = picture("small.png", Qt::blue);

    const QColor grey(128, 128, 128);
    struct Case {
        const char* name;
        std::string file;
        std::optional<QColor> colour;
    };
    const std::vector<Case> cases = {
        {"a progressive 4:4:4 JPEG of 3000 × 3000",
         written("progressive.jpg", FlatJpeg{.width = 3000,
                                             .height = 3000,
                                             .chroma = FlatJpeg::Chroma::Full,
                                             .scans = FlatJpeg::Scans::Progressive}
                                        .bytes()),
         std::nullopt},
        {"the same JPEG in one scan",
         written("baseline.jpg", FlatJpeg{.width = 3000, .height = 3000, .chroma = FlatJpeg::Chroma::Full}.bytes()),
         grey},
        {"the same JPEG a component at a time",
         written("separate.jpg", FlatJpeg{.width = 3000,
                                          .height = 3000,
                                          .chroma = FlatJpeg::Chroma::Full,
                                          .scans = FlatJpeg::Scans::OnePerComponent}
                                     .bytes()),
         std::nullopt},
        {"a progressive 4:2:0 photo of 1920 × 1080",
         written("photo.jpg",
                 FlatJpeg{.width = 1920, .height = 1080, .scans = FlatJpeg::Scans::Progressive}.bytes()),
         grey},
        {"a 16-bit PNG of 2896 × 2896", deep, std::nullopt},
        {"a 16-bit PNG of 4096 × 2160", deepPng("deep-4k.png", QSize(4096, 2160)), std::nullopt},
        {"a 16-bit PNG of 1920 × 1080", deepPng("deep-hd.png", QSize(1920, 1080)), QColor(Qt::blue)},
        // 8 bytes a pixel in one buffer, past what one may take.
        {"a 16-bit PNG of 2100 × 2100", deepPng("deep-2100.png", QSize(2100, 2100)), std::nullopt},
        {"a 16-bit PNG of 2047 × 2047", deepPng("deep-2047.png", QSize(2047, 2047)), QColor(Qt::blue)},
        // One component of 40.4 MiB of coefficients, and one of 31.9.
        {"a progressive grey JPEG of 4600 × 4600",
         written("grey-4600.jpg", FlatJpeg{.width = 4600, .height = 4600, .chroma = FlatJpeg::Chroma::None,
                                           .scans = FlatJpeg::Scans::Progressive}
                                      .bytes()),
         std::nullopt},
        {"a progressive grey JPEG of 4088 × 4088",
         written("grey-4088.jpg", FlatJpeg{.width = 4088, .height = 4088, .chroma = FlatJpeg::Chroma::None,
                                           .scans = FlatJpeg::Scans::Progressive}
                                      .bytes()),
         grey},
        {"an 8-bit PNG of 4096 × 2160", picture("rgb-4k.png", Qt::blue, QSize(4096, 2160)), QColor(Qt::blue)},
        {"the 16-bit PNG in an icon claiming 256 × 256", written("deep.ico", IconFile{.entry = bytesOf(deep)}.bytes()),
         std::nullopt},
        {"a 320 × 180 PNG in an icon claiming 256 × 256",
         written("small.ico", IconFile{.entry = bytesOf(smallPng)}.bytes()), QColor(Qt::blue)},
        {"an icon of a 4096 × 4096 bitmap, its mask and colours in 4 MB",
         written("bitmap.ico", IconFile{.entry = IconFile::blackAndWhiteBitmap(4096)}.bytes()), std::nullopt},
        {"an icon of a bitmap, as Qt writes it", picture("written.ico", Qt::blue, QSize(64, 64), "ICO"),
         QColor(Qt::blue)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        readExpecting(c.file, c.colour);
    }
}

// Decoding takes time beyond the pixels a header names, and the whole file
// tells how much: a PNG's text, which its decoder inflates in full, is taken
// out before it reads the picture; a GIF's decoder makes its whole logical
// screen, and writes every pixel its codes decode to, even past its frame;
// a JPEG's decoder goes over its picture once more for each scan. Pictures
// of the same shapes that an encoder makes still show.
TEST_F(ResultThumbnailFileTest, DecodingWithinItsTimeByWhatTheWholeFileTells) {
    const std::string blue = bytesOf(picture("blue.png", Qt::blue));
    using Kind = PngText::Kind;
    using Place = PngText::Place;
    const std::string notes =
        PngText{.kind = Kind::International, .place = Place::AfterImageData, .text = std::string(4000, 'x')}.addedTo(
            PngText{.kind = Kind::Plain, .text = "Lumra still"}.addedTo(blue));
    // Two chunks of 7.9 MB of text in 16 KB.
    const std::string text = PngText{.chunks = 2, .text = std::string(7'900'000, 'a')}.addedTo(blue);
    const auto grey = [](FlatJpeg::Scans scans, int side, int repeatedScans = 0) {
        return FlatJpeg{.width = side, .height = side, .chroma = FlatJpeg::Chroma::None, .scans = scans,
                        .repeatedScans = repeatedScans}
            .bytes();
    };
    const QColor greyColour(128, 128, 128);
    struct Case {
        const char* name;
        std::string file;
        std::optional<QColor> colour;
    };
    const std::vector<Case> cases = {
        {"a PNG with the notes of its maker", written("notes.png", notes), QColor(Qt::blue)},
        {"a PNG with 16 MB of deflated text", written("text.png", text), QColor(Qt::blue)},
        {"the same in an icon", written("text.ico", IconFile{.entry = text}.bytes()), QColor(Qt::blue)},
        {"a GIF of 2000 × 2000", written("flat.gif", GifFile{2000, 2000, 2000, 2000}.bytes()), QColor(Qt::blue)},
        {"a GIF of a 5790 × 5790 screen and a 1 × 1 frame", written("screen.gif", GifFile{5790, 5790, 1, 1}.bytes()),
         std::nullopt},
        {"a GIF whose codes repeat long strings, of 10 KB",
         written("codes.gif", GifFile{.screenWidth = 16, .screenHeight = 16, .frameWidth = 16, .frameHeight = 16,
                                      .codes = GifFile::Codes::Repeating, .codeBytes = 10'000}
                                  .bytes()),
         std::nullopt},
        {"a progressive grey JPEG", written("progressive.jpg", grey(FlatJpeg::Scans::Progressive, 1000)), greyColour},
        {"the same, every bit a scan (704)", written("every-bit.jpg", grey(FlatJpeg::Scans::EveryBit, 1000)),
         std::nullopt},
        // Each further scan goes over 16.5 MB of coefficients.
        {"a progressive grey JPEG of 2896 × 2896 with 25 scans more",
         written("repeated.jpg", grey(FlatJpeg::Scans::Progressive, 2896, 25)), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QImage> image = readExpecting(c.file, c.colour);
        if (!image) {
            continue;
        }
        // The decoder never read the text (whose keywords PngText begins so).
        for (const QString& key : image->textKeys()) {
            EXPECT_FALSE(key.startsWith("Comment")) << key.toStdString();
        }
    }
}

// Every read is priced, before it runs, by what its decoder will spend:
// refused above the most a read may cost, decoded apart in the lane of heavy
// files above a small share of it, read in turn with ordinary stills below.
// Shapes whose headers say little of that: JPEGs whose codes are arithmetic
// (refused whatever their size) or whose many scans each visit every block
// however narrow their band; text formats whose readers parse every byte,
// line breaks and comments too; pictures decoded in full, whose pixels cost
// more than a still decoded smaller (interlaced PNG, XBM, run-length
// bitmaps). A PNG's eXIf is taken out before its decoder reads it, a byte at
// a time. Everyday stills are read in turn.
TEST_F(ResultThumbnailFileTest, EveryReadIsPricedByWhatItsDecoderSpends) {
    enum class Lane { Refused, Heavy, InTurn };
    const auto grey = [](int side, FlatJpeg::Scans scans, int repeatedScans, bool arithmetic) {
        return FlatJpeg{.width = side, .height = side, .chroma = FlatJpeg::Chroma::None, .scans = scans,
                        .repeatedScans = repeatedScans, .arithmetic = arithmetic}
            .bytes();
    };
    using Kind = TextPicture::Kind;
    struct Case {
        const char* name;
        std::string bytes;
        Lane lane;
    };
    const std::vector<Case> cases = {
        {"an arithmetic-coded grey JPEG of 7000 × 7000", grey(7000, FlatJpeg::Scans::One, 0, true), Lane::Refused},
        {"an arithmetic-coded grey JPEG of 64 × 64", grey(64, FlatJpeg::Scans::Progressive, 0, true), Lane::Refused},
        {"a grey JPEG of 4088 × 4088 in 99 scans of DC", grey(4088, FlatJpeg::Scans::DcOnly, 98, false),
         Lane::Refused},
        {"a grey JPEG of 2048 × 2048 in 99 scans of DC", grey(2048, FlatJpeg::Scans::DcOnly, 98, false), Lane::Heavy},
        {"a 16 × 16 XBM with 8 MiB of line breaks",
         TextPicture{.kind = Kind::Xbm, .width = 16, .height = 16, .fillerBytes = 8'000'000}.bytes(), Lane::Refused},
        {"a 16 × 16 XBM with 1 MB of line breaks",
         TextPicture{.kind = Kind::Xbm, .width = 16, .height = 16, .fillerBytes = 1'000'000}.bytes(), Lane::Heavy},
        {"a 16 × 16 PPM with 8 MiB of comments",
         TextPicture{.kind = Kind::RawPpm, .width = 16, .height = 16, .fillerBytes = 8'000'000}.bytes(),
         Lane::Refused},
        {"a 16 × 16 PPM with 1 MB of comments",
         TextPicture{.kind = Kind::RawPpm, .width = 16, .height = 16, .fillerBytes = 1'000'000}.bytes(), Lane::Heavy},
        {"a 16 × 16 PNG with an 8 MB eXIf",
         PngFile{.width = 16, .height = 16, .chunks = {{"eXIf", "MM" + std::string(8'000'000, 'e')}}}.bytes(),
         Lane::InTurn},
        {"an interlaced PNG of 2970 × 2970", PngFile{.width = 2970, .height = 2970, .interlaced = true}.bytes(),
         Lane::Refused},
        {"an interlaced PNG of 1920 × 1080", PngFile{.width = 1920, .height = 1080, .interlaced = true}.bytes(),
         Lane::Heavy},
        {"an XBM of 2970 × 2970", TextPicture{.kind = Kind::Xbm, .width = 2970, .height = 2970}.bytes(),
         Lane::Refused},
        {"an XBM of 256 × 256", TextPicture{.kind = Kind::Xbm, .width = 256, .height = 256}.bytes(), Lane::InTurn},
        {"a run-length bitmap of 2970 × 2970", BmpFile{.width = 2970, .height = 2970}.bytes(), Lane::Refused},
        {"a bitmap of 640 × 480", BmpFile{.width = 640, .height = 480, .coding = BmpFile::Coding::Rows}.bytes(),
         Lane::InTurn},
        {"a JPEG of 640 × 360", FlatJpeg{.width = 640, .height = 360}.bytes(), Lane::InTurn},
        {"a PNG of 640 × 360", PngFile{.width = 640, .height = 360}.bytes(), Lane::InTurn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = written(std::string(c.name) + ".picture", c.bytes);
        ASSERT_LE(c.bytes.size(), ResultThumbnailFile::kMaximumBytes);
        const std::optional<ResultThumbnailFile> opened = ResultThumbnailFile::open(file, kCovering);
        const Lane lane = !opened ? Lane::Refused : opened->isHeavy() ? Lane::Heavy : Lane::InTurn;
        EXPECT_EQ(lane, c.lane);
        if (lane != Lane::Refused) {
            EXPECT_LE(opened->price(), ResultThumbnailFile::kMaximumPrice);
            EXPECT_EQ(opened->price() > ResultThumbnailFile::kHeavyPrice, lane == Lane::Heavy);
            EXPECT_TRUE(ResultThumbnailFile::read(file, kCovering));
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
