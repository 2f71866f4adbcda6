#include "SearchWindowFixture.h"

#include "DocumentTestSupport.h"
#include "FlatJpeg.h"
#include "RangeExport.h"
#include "TimelineTestSupport.h"
#include "assets/MediaAsset.h"
#include "chrome/LumraPalette.h"
#include "documents/CutContextCoordinator.h"
#include "documents/CutContextIntegration.h"
#include "documents/FCPXMLCutContext.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/RangeDragView.h"
#include "search/SearchResultRow.h"
#include "search/SearchResultsModel.h"
#include "HangBound.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTableView>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {
namespace {

using nlohmann::json;
using standin::FakeLibraryMethods;
using standin::kExportedMediaPath;
using standin::RangeExport;
namespace fs = std::filesystem;

// One hit as the service sends it.
struct Hit {
    std::string id;
    std::string video = "video-1";
    std::string fileName = "harbour.mov";
    std::string snippet = "the boats leave the harbour";
    double timestamp = 0;
    std::optional<double> matchStart;
    std::optional<std::string> thumbnailPath;

    json toJson() const {
        json made = {{"resultId", id},       {"videoId", video},     {"sourceId", "source-1"},
                     {"fileName", fileName}, {"timestamp", timestamp}, {"snippet", snippet},
                     {"contentType", "transcript"}, {"mediaType", "video"}};
        if (matchStart) {
            made["matchStartTime"] = *matchStart;
            made["matchEndTime"] = *matchStart + 0.1;
        }
        if (thumbnailPath) {
            made["thumbnailPath"] = *thumbnailPath;
        }
        return made;
    }
};

// The indexed fixture clip: 20 frames of a quarter second, so that a
// thumbnail made with a tenth of a second's tolerance is exactly the frame
// asked for and tells by its blocks which one it is.
constexpr int kClipRate = 4;
constexpr int kClipSeconds = 5;
constexpr int kClipFrames = kClipRate * kClipSeconds;

// A project that uses harbour.mov (video-1) from 1 s to 1.5 s.
const std::string kProject = projectDocument(
    assetClip("harbour", "0s", "1s", "1/2s"),
    R"(<asset id="harbour" start="0s" duration="20s" hasVideo="1"><media-rep kind="original-media" )"
    R"(src="file:///media/library/harbour.mov"/></asset>)");

class SearchWindowResultsTest : public SearchWindowFixture {
protected:
    QTableView* table() const { return child<QTableView>("table"); }
    QAbstractItemModel* model() const { return table()->model(); }
    QModelIndex at(int row) const { return model()->index(row, 0); }
    QVariant role(int row, int which) const { return at(row).data(which); }

    // Searches for `query`, the service answering `hits`.
    void searchWith(const std::vector<Hit>& hits, const QString& query = QStringLiteral("harbour")) {
        json answer = json::array();
        for (const Hit& hit : hits) {
            answer.push_back(hit.toJson());
        }
        library.updateFaults([&](FakeLibraryMethods::Faults& faults) { faults.searchAnswer = answer; });
        child<QLineEdit>("query")->setText(query);
        window->search();
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
        ASSERT_EQ(window->results().size(), hits.size());
    }

    void select(int row) {
        table()->selectionModel()->select(at(row), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Loads kProject into the project context and waits for its usage check.
    void loadProject() {
        window->cut().model()->attach(kProject);
        ASSERT_TRUE(pumpUntil([&] {
            const auto& model = *window->cut().model();
            return model.snapshot() && !model.isLoading() && !model.isChecking();
        }));
    }

    // The frame whose thumbnail a hit should show.
    static int expectedFrame(const LumraSearchResult& result) {
        const double time = result.matchStartTime.value_or(result.timestamp);
        return static_cast<int>(std::min<double>(std::round(time * kClipRate), kClipFrames - 1));
    }

    void makeThumbnails(const std::string& video = "video-1") {
        window->updateResultThumbnails(asset, video, grid);
    }

    bool thumbnailsDone() {
        return pumpUntil([&] { return !window->isRunning(Slot::ResultThumbnailWork); });
    }

    // Every cached thumbnail shows the frame of the hit its row shows now.
    void expectEveryThumbnailOnItsOwnRow() {
        for (const auto& [row, image] : window->resultThumbnails()) {
            SCOPED_TRACE(row);
            ASSERT_LT(static_cast<size_t>(row), window->results().size());
            EXPECT_EQ(indexShownIn(image), expectedFrame(window->results()[static_cast<size_t>(row)]));
        }
    }

    std::vector<int> rowsInView() const {
        std::vector<int> rows;
        for (int row = 0; row < model()->rowCount(); ++row) {
            if (table()->visualRect(at(row)).intersects(table()->viewport()->rect())) {
                rows.push_back(row);
            }
        }
        return rows;
    }

    std::string picture(const std::string& name, const QColor& colour, QSize size = QSize(320, 180),
                        const char* format = "PNG") {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const fs::path file = scratch / name;
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), format));
        return file.string();
    }

    const fs::path clip = indexedClip(kClipRate, kClipSeconds);
    const SourceFrameGrid grid = timelineGrid("1/4s", "5s");
    const std::shared_ptr<MediaAsset> asset = MediaAsset::create(clip.string());
};

TEST_F(SearchWindowResultsTest, CellShowsTitleDetailTooltipAndAccessibleText) {
    showConnected();
    searchWith({
        {.id = "empty", .snippet = " \n ", .timestamp = 1.5},
        {.id = "visual", .snippet = "Visual frame", .timestamp = 12},
        {.id = "dialogue", .snippet = "  the boats leave\nthe harbour\n", .timestamp = 2},
        {.id = "match start", .snippet = "gulls", .timestamp = 3, .matchStart = 2.25},
    });
    struct Expected {
        QString title;
        QString detail;
    };
    const Expected expected[] = {
        {"harbour.mov", "1.50 s"},
        {"harbour.mov", "12.00 s · Visual frame"},
        {"the boats leave\nthe harbour", "2.00 s · harbour.mov"},
        {"gulls", "2.25 s · harbour.mov"},
    };
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(role(row, Qt::DisplayRole).toString(), expected[row].title);
        EXPECT_EQ(role(row, SearchResultsModel::DetailRole).toString(), expected[row].detail);
        EXPECT_EQ(role(row, Qt::ToolTipRole).toString(), QStringLiteral("harbour.mov"));
        EXPECT_EQ(role(row, Qt::AccessibleTextRole).toString(), expected[row].title + ", " + expected[row].detail);
        EXPECT_FALSE(role(row, SearchResultsModel::BadgeRole).isValid());
    }

    // What a screen reader reads for the cell.
    QAccessibleInterface* accessibleTable = QAccessible::queryAccessibleInterface(table());
    ASSERT_NE(accessibleTable, nullptr);
    ASSERT_NE(accessibleTable->tableInterface(), nullptr);
    QAccessibleInterface* cell = accessibleTable->tableInterface()->cellAt(1, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("harbour.mov, 12.00 s · Visual frame"));
}

TEST_F(SearchWindowResultsTest, TitleHighlightsTheFirstMatchWhateverItsCaseOrAccents) {
    showConnected();
    struct Case {
        const char* query;
        const char* snippet;
        std::optional<QString> highlighted;
    };
    const Case cases[] = {
        {"HARBOUR", "the boats leave the harbour", QStringLiteral("harbour")},
        {"the", "the boats leave the harbour", QStringLiteral("the")},  // only the first
        {"cafe", "Un Café noir près du port", QStringLiteral("Café")},
        {"près", "un cafe pres du port", QStringLiteral("pres")},
        {"harbours", "the boats leave the harbour", std::nullopt},  // only part of the search occurs
        {"  Port  ", "Un Café noir près du port", QStringLiteral("port")},  // the trimmed query
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        searchWith({{.id = "r", .snippet = c.snippet, .timestamp = 1}}, QString::fromUtf8(c.query));
        const QString title = role(0, Qt::DisplayRole).toString();
        const QVariant start = role(0, SearchResultsModel::HighlightStartRole);
        if (!c.highlighted) {
            EXPECT_FALSE(start.isValid());
            continue;
        }
        ASSERT_TRUE(start.isValid());
        EXPECT_EQ(title.mid(start.toInt(), role(0, SearchResultsModel::HighlightLengthRole).toInt()), *c.highlighted);
    }
}

TEST_F(SearchWindowResultsTest, CellLaysOutTwoTitleLinesAndCutsTheDetailInTheMiddle) {
    showConnected();
    const std::string longName = "a very long original file name from the second camera of the harbour shoot.mov";
    searchWith({{.id = "long",
                 .fileName = longName,
                 .snippet = "the boats leave the harbour in the early morning while the gulls circle over the "
                            "water and the fishermen call to each other across the quay",
                 .timestamp = 2},
                {.id = "short", .snippet = "gulls over the harbour", .timestamp = 5}});
    auto* row = qobject_cast<SearchResultRow*>(table()->itemDelegate());
    ASSERT_NE(row, nullptr);
    QStyleOptionViewItem option;
    option.font = table()->font();

    option.rect = table()->visualRect(at(0));
    const SearchResultRow::Layout cut = row->layout(option, at(0));
    ASSERT_EQ(cut.title.size(), 2u);
    EXPECT_TRUE(cut.title[1].text.endsWith(QStringLiteral("…")));
    EXPECT_EQ(cut.title[0].text.left(4), QStringLiteral("the "));
    // The match lies on the first line, in medium weight.
    EXPECT_EQ(cut.title[0].text.mid(cut.title[0].mediumStart, cut.title[0].mediumLength), QStringLiteral("harbour"));
    EXPECT_EQ(cut.title[1].mediumLength, 0);
    EXPECT_TRUE(cut.detail.startsWith(QStringLiteral("2.00 s · a very")));
    EXPECT_TRUE(cut.detail.endsWith(QStringLiteral("shoot.mov")));
    EXPECT_TRUE(cut.detail.contains(QStringLiteral("…")));
    // The picture's inset: 0.29 of the row's width, 53 high, 10 in; the text
    // starts 11 after it and ends 8 before the row's end.
    EXPECT_EQ(cut.image.width(), std::round(option.rect.width() * 0.29));
    EXPECT_EQ(cut.image.height(), 53);
    EXPECT_EQ(cut.image.left(), option.rect.left() + 10);
    EXPECT_LE(std::abs(cut.image.center().y() - QRectF(option.rect).center().y()), 0.5);
    EXPECT_EQ(cut.titleRect.left(), cut.image.right() + 11);
    EXPECT_EQ(cut.titleRect.right(), option.rect.right() + 1 - 8);
    EXPECT_FALSE(cut.picture);  // no file, no thumbnail: the film symbol

    option.rect = table()->visualRect(at(1));
    const SearchResultRow::Layout fits = row->layout(option, at(1));
    ASSERT_EQ(fits.title.size(), 1u);
    EXPECT_EQ(fits.title[0].text, QStringLiteral("gulls over the harbour"));
    EXPECT_EQ(fits.title[0].text.mid(fits.title[0].mediumStart, fits.title[0].mediumLength), QStringLiteral("harbour"));
    EXPECT_EQ(fits.detail, QStringLiteral("5.00 s · harbour.mov"));
}

TEST_F(SearchWindowResultsTest, UsageBadgesFollowTheProjectsUsage) {
    showConnected();
    loadProject();
    // The check starts with the rows; the service holds its answer until the
    // rows have been looked at.
    library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults.held.insert("db.get_video"); });
    const size_t asked = library.callCount("db.get_video");
    searchWith({
        {.id = "used", .timestamp = 1.2, .matchStart = 1.2},
        {.id = "clear", .timestamp = 4, .matchStart = 4.0},
        {.id = "unknown video", .video = "video-x", .timestamp = 1.2},
    });
    ASSERT_TRUE(pumpUntil([&] { return library.callCount("db.get_video") > asked; }));
    EXPECT_TRUE(window->cut().model()->isChecking());
    for (int row = 0; row < 3; ++row) {
        EXPECT_FALSE(role(row, SearchResultsModel::BadgeRole).isValid());
    }
    library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults.held.clear(); });
    ASSERT_TRUE(pumpUntil([&] { return window->cut().model()->usage().size() == 3; }));
    const QString tip = QStringLiteral(
        "Usage compares source ranges in the project snapshot. It does not limit your search scope.");
    EXPECT_EQ(role(0, SearchResultsModel::BadgeRole).toString(), QStringLiteral("✓ Used in this cut"));
    EXPECT_EQ(role(0, SearchResultsModel::BadgeToolTipRole).toString(), tip);
    EXPECT_FALSE(role(1, SearchResultsModel::BadgeRole).isValid());
    EXPECT_FALSE(role(1, SearchResultsModel::BadgeToolTipRole).isValid());
    EXPECT_EQ(role(2, SearchResultsModel::BadgeRole).toString(), QStringLiteral("Usage not verified"));
    EXPECT_EQ(role(2, Qt::AccessibleTextRole).toString(),
              QStringLiteral("the boats leave the harbour, 1.20 s · harbour.mov, Usage not verified"));
}

TEST_F(SearchWindowResultsTest, RowHeightIsAThirdOfTheVisibleHeightWithinItsBounds) {
    showConnected();
    struct Case {
        int visibleHeight;
        int withoutProject;
        int withProject;
    };
    const Case cases[] = {
        {150, 58, 64}, {191, 63, 64}, {200, 66, 66}, {215, 71, 71}, {216, 72, 72}, {400, 72, 72},
    };
    auto rowHeightAt = [&](int height) {
        table()->resize(table()->width(), height);
        window->viewDidLayout();
        EXPECT_EQ(table()->viewport()->height(), height);
        return table()->verticalHeader()->defaultSectionSize();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.visibleHeight);
        EXPECT_EQ(rowHeightAt(c.visibleHeight), c.withoutProject);
    }
    loadProject();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.visibleHeight);
        EXPECT_EQ(rowHeightAt(c.visibleHeight), c.withProject);
    }
    // Removing the project lowers the floor again at once.
    table()->resize(table()->width(), 150);
    window->cut().model()->remove();
    EXPECT_EQ(table()->verticalHeader()->defaultSectionSize(), 58);
}

// Bands of text drawn in `rect` of `drawn`: runs of pixel rows with a light
// pixel on the dark rows.
int textBands(const QImage& drawn, const QRect& rect) {
    int bands = 0;
    bool inBand = false;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        bool ink = false;
        for (int x = rect.left(); x <= rect.right() && !ink; ++x) {
            ink = qGray(drawn.pixel(x, y)) > 140;
        }
        bands += ink && !inBand ? 1 : 0;
        inBand = ink;
    }
    return bands;
}

TEST_F(SearchWindowResultsTest, ATitleBreaksWhereItsLinesEnd) {
    showConnected(QSize(900, 471));
    struct Case {
        const char* name;
        std::string snippet;
        std::vector<QString> lines;
        QString highlighted;  // on the last line
    };
    const Case cases[] = {
        {"line feed", "the boats leave\nthe harbour", {"the boats leave", "the harbour"}, "harbour"},
        {"carriage return and line feed", "the boats leave\r\nthe harbour", {"the boats leave", "the harbour"},
         "harbour"},
        {"carriage return", "the boats\rleave the harbour", {"the boats", "leave the harbour"}, "harbour"},
        {"paragraph separator", "the boats\u2029leave the harbour", {"the boats", "leave the harbour"}, "harbour"},
        // A third line: the second ends where its own line does, with an ellipsis.
        {"more lines than shown", "gulls\nthe harbour\nthe boats", {"gulls", "the harbour…"}, "harbour"},
    };
    auto* row = qobject_cast<SearchResultRow*>(table()->itemDelegate());
    ASSERT_NE(row, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        searchWith({{.id = "r", .snippet = c.snippet, .timestamp = 1}});
        QStyleOptionViewItem option;
        option.font = table()->font();
        option.rect = table()->visualRect(at(0));
        const SearchResultRow::Layout cell = row->layout(option, at(0));
        std::vector<QString> lines;
        for (const SearchResultRow::TitleLine& line : cell.title) {
            lines.push_back(line.text);
        }
        EXPECT_EQ(lines, c.lines);
        ASSERT_FALSE(cell.title.empty());
        const SearchResultRow::TitleLine& last = cell.title.back();
        EXPECT_EQ(last.text.mid(last.mediumStart, last.mediumLength), c.highlighted);

        // What is drawn: two lines of text, one above the other.
        const QImage drawn = table()->viewport()->grab().toImage();
        EXPECT_EQ(textBands(drawn, cell.titleRect.toAlignedRect()), 2);
        const QString folder = qEnvironmentVariable("LUMRA_GALLERY_DIR");
        if (!folder.isEmpty() && std::string(c.name) == "line feed") {
            EXPECT_TRUE(drawn.save(folder + "/search-results-title-line-break.png"));
        }
    }
}

TEST_F(SearchWindowResultsTest, OnlyTheSelectedRowWithAVerifiedRangeCanBeDragged) {
    showConnected();
    searchWith({{.id = "a", .timestamp = 1}, {.id = "b", .timestamp = 2}, {.id = "c", .timestamp = 3}});
    // What the view's drag asks for: no item, no drag.
    auto canDrag = [&](int row) { return std::unique_ptr<QMimeData>(model()->mimeData({at(row)})) != nullptr; };
    EXPECT_EQ(model()->supportedDragActions(), Qt::CopyAction);
    EXPECT_FALSE(canDrag(1));  // nothing selected

    select(1);
    EXPECT_FALSE(canDrag(1));  // its range is still being exported

    RangeExport exported;
    const FCPXMLDragPayload payload(exported.xml(), "video-1", kExportedMediaPath, nullptr);
    child<RangeDragView>("dragView")->setPayload(payload);
    EXPECT_FALSE(canDrag(0));
    EXPECT_FALSE(canDrag(2));
    ASSERT_TRUE(canDrag(1));
    const std::unique_ptr<QMimeData> item(model()->mimeData({at(1)}));
    const std::unique_ptr<QMimeData> fromDragView = RangeDragView::pasteboardItem(payload);
    EXPECT_EQ(item->formats(), fromDragView->formats());
    EXPECT_EQ(item->formats(), (QStringList{RangeDragView::kVersionedXMLType, RangeDragView::kXMLType}));
    for (const QString& type : item->formats()) {
        SCOPED_TRACE(type.toStdString());
        EXPECT_EQ(item->data(type), fromDragView->data(type));
        EXPECT_FALSE(item->data(type).isEmpty());
    }
    // A drag of two rows at once is none.
    EXPECT_FALSE(std::unique_ptr<QMimeData>(model()->mimeData({at(1), at(2)})));

    // Another selection no longer carries the range, whatever the drag view holds.
    select(2);
    EXPECT_FALSE(canDrag(1));
}

// A still that the library writes after a first search shows from the next
// search on; a filter's reload keeps the rows, and the file is not read again.
TEST_F(SearchWindowResultsTest, AThumbnailWrittenAfterASearchShowsFromTheNextSearch) {
    showConnected();
    loadProject();
    const std::string later = (scratch / "later.png").string();
    const Hit waiting{.id = "hit-0", .timestamp = 4.0, .matchStart = 4.0, .thumbnailPath = later};
    const Hit used{.id = "hit-1", .timestamp = 1.2, .matchStart = 1.2};
    QSignalSpy changes(model(), &QAbstractItemModel::dataChanged);
    searchWith({waiting, used});
    EXPECT_FALSE(role(0, Qt::DecorationRole).isValid());
    // Its read ended, with none.
    ASSERT_TRUE(pumpUntil([&] {
        return std::any_of(changes.begin(), changes.end(), [](const QList<QVariant>& change) {
            return change.at(2).value<QList<int>>().contains(Qt::DecorationRole);
        });
    }));
    picture("later.png", Qt::red);

    ASSERT_TRUE(pumpUntil([&] { return window->cut().model()->usage().size() == 2; }));
    window->cut().model()->setHideUsed(true);
    ASSERT_EQ(window->results().size(), 1u);
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(role(0, Qt::DecorationRole).isValid());

    searchWith({waiting});
    ASSERT_TRUE(pumpUntil([&] { return role(0, Qt::DecorationRole).isValid(); }));
    const QImage shown = role(0, Qt::DecorationRole).value<QImage>();
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
}

// The service's thumbnail files are read on a worker: the rows are drawn at
// once with the film symbol, a FIFO without a writer and an endless device
// among them, and each picture follows once its file has been read. The
// pictures are kept by path, so rows drawn again after a reload show theirs
// at once.
TEST_F(SearchWindowResultsTest, ThumbnailFilesAreReadOffTheWindowAndKeptAcrossReloads) {
    showConnected();
    loadProject();
    const fs::path fifo = scratch / "fifo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<Hit> hits;
    std::vector<QColor> colours;
    for (int i = 0; i < 12; ++i) {
        colours.push_back(QColor::fromHsv(i * 30, 200, 220));
        hits.push_back({.id = "hit-" + std::to_string(i),
                        .timestamp = 4.0 + i,
                        .matchStart = 4.0 + i,
                        .thumbnailPath = picture("still-" + std::to_string(i) + ".png", colours.back())});
    }
    hits[0].thumbnailPath = fifo.string();
    hits[1].thumbnailPath = "/dev/zero";
    hits[2].timestamp = 1.2;  // used by the project
    hits[2].matchStart = 1.2;
    QSignalSpy changes(model(), &QAbstractItemModel::dataChanged);
    searchWith(hits);
    const auto colourOf = [&](int row) -> std::optional<QColor> {
        const QVariant decoration = role(row, Qt::DecorationRole);
        if (!decoration.isValid()) {
            return std::nullopt;
        }
        const QImage image = decoration.value<QImage>();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    const auto hitOf = [&](int row) {
        const std::string id = *window->results()[static_cast<size_t>(row)].resultId;
        return std::stoi(id.substr(id.find('-') + 1));
    };

    // Drawn at once, whatever the files.
    EXPECT_FALSE(table()->grab().isNull());
    // A row out of view has not been drawn: its file is read only once asked
    // for, and never while the window waits.
    const int below = 11;
    ASSERT_LT(rowsInView().back(), below);
    EXPECT_FALSE(colourOf(below));
    ASSERT_TRUE(pumpUntil([&] { return colourOf(below).has_value(); }));
    EXPECT_EQ(colourOf(below)->rgb(), colours[below].rgb());

    // The FIFO and the device give none, and their rows were redrawn when
    // their reads ended.
    const auto redrawn = [&](int row) {
        return std::any_of(changes.begin(), changes.end(),
                           [&](const QList<QVariant>& change) { return change.at(0).toModelIndex().row() == row; });
    };
    ASSERT_TRUE(pumpUntil([&] { return redrawn(0) && redrawn(1); }));
    EXPECT_FALSE(colourOf(0));
    EXPECT_FALSE(colourOf(1));
    for (int row = 2; row < static_cast<int>(hits.size()); ++row) {
        ASSERT_TRUE(pumpUntil([&] { return colourOf(row).has_value(); }));
    }

    // The filter takes the used hit out and reloads the rows: every picture
    // is there before the window gets back to its events.
    ASSERT_TRUE(pumpUntil([&] { return window->cut().model()->usage().size() == hits.size(); }));
    window->cut().model()->setHideUsed(true);
    ASSERT_EQ(window->results().size(), hits.size() - 1);
    for (int row = 2; row < static_cast<int>(window->results().size()); ++row) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(colourOf(row));
        EXPECT_EQ(colourOf(row)->rgb(), colours[static_cast<size_t>(hitOf(row))].rgb());
    }
}

// A page of ordinary stills with two of the worst files among them, JPEGs
// behind 2.6 MB of comments whose reading would take minutes: the stills
// show, each in its row of the drawn view, while a worst file is still
// being read; the worst files end with the film symbol.
TEST_F(SearchWindowResultsTest, OrdinaryStillsShowWhileTheWorstFilesAreRead) {
    // Budgets of seconds, against the fraction of one that starting a
    // reader takes on a loaded machine.
    environment->thumbnailOrdinaryRead = std::chrono::milliseconds(100);
    showConnected(QSize(782, 720));
    const std::string jpeg = FlatJpeg{.width = 64, .height = 64}.bytes();
    std::string comments;
    for (int i = 0; i < 650'000; ++i) {
        comments += std::string("\xFF\xFE\x00\x02", 4);
    }
    std::vector<Hit> hits;
    std::vector<QColor> colours;
    for (int i = 0; i < 6; ++i) {
        colours.push_back(QColor::fromHsv(i * 55, 230, 230));
        hits.push_back({.id = "hit-" + std::to_string(i),
                        .timestamp = 4.0 + i,
                        .thumbnailPath = picture("still-" + std::to_string(i) + ".png", colours.back())});
    }
    const std::vector<int> worstRows = {1, 3};
    for (const int row : worstRows) {
        const fs::path file = scratch / ("worst-" + std::to_string(row) + ".jpg");
        std::ofstream(file, std::ios::binary) << jpeg.substr(0, 2) + comments + jpeg.substr(2);
        hits[static_cast<size_t>(row)].thumbnailPath = file.string();
    }
    QSignalSpy changes(model(), &QAbstractItemModel::dataChanged);
    searchWith(hits);
    ASSERT_GE(rowsInView().back(), 5);
    // A row's read has ended once its picture, or its lack of one, is told.
    const auto redrawn = [&](int row) {
        return std::any_of(changes.begin(), changes.end(), [&](const QList<QVariant>& change) {
            return change.at(0).toModelIndex().row() == row &&
                   change.at(2).value<QList<int>>().contains(Qt::DecorationRole);
        });
    };
    const auto isStill = [&](int row) { return std::find(worstRows.begin(), worstRows.end(), row) == worstRows.end(); };
    ASSERT_TRUE(pumpUntil([&] {
        for (int row = 0; row < 6; ++row) {
            if (isStill(row) && !role(row, Qt::DecorationRole).isValid()) {
                return false;
            }
        }
        return true;
    }));
    // The stills came while a worst file was still being read.
    EXPECT_FALSE(redrawn(worstRows[0]) && redrawn(worstRows[1]));
    const QImage drawn = table()->viewport()->grab().toImage();
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        const QRect cell = table()->visualRect(at(row));
        int matching = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) {
                const QColor pixel = drawn.pixelColor(x, y);
                const QColor& colour = colours[static_cast<size_t>(row)];
                matching += std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                                        std::abs(pixel.blue() - colour.blue()) <
                                    30
                                ? 1
                                : 0;
            }
        }
        // A still fills its picture; no worst file shows one.
        if (isStill(row)) {
            EXPECT_GT(matching, 1000);
        }
    }
    ASSERT_TRUE(pumpUntil([&] { return redrawn(worstRows[0]) && redrawn(worstRows[1]); }));
    for (const int row : worstRows) {
        EXPECT_FALSE(role(row, Qt::DecorationRole).isValid()) << row;
    }
}

TEST_F(SearchWindowResultsTest, ThumbnailsAreMadeForVisibleRowsAndTheSelectedRowOfThePreviewedVideo) {
    showConnected(QSize(782, 720));
    std::vector<Hit> hits;
    for (int i = 0; i < 30; ++i) {
        hits.push_back({.id = "hit-" + std::to_string(i), .timestamp = 0.25 * (i % kClipFrames)});
    }
    hits[1].timestamp = 100;  // past the end: the last frame
    hits[2].video = "video-2";
    hits[3].timestamp = 4;
    hits[3].matchStart = 1.0;  // the match start wins: frame 4
    hits[4].timestamp = kClipSeconds;  // exactly at the end: the last frame
    hits[4].thumbnailPath = picture("red.png", Qt::red);
    hits[25].timestamp = 2.5;
    searchWith(hits);
    // The service's file for row 4 has been read before the frames come.
    ASSERT_TRUE(pumpUntil([&] { return role(4, Qt::DecorationRole).isValid(); }));
    const std::vector<int> inView = rowsInView();
    ASSERT_GE(inView.size(), 5u);
    ASSERT_LT(inView.back(), 20);
    ASSERT_EQ(inView.front(), 0);
    select(25);  // selected, but scrolled out of view

    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(model(), &QAbstractItemModel::dataChanged);
    makeThumbnails();
    ASSERT_TRUE(thumbnailsDone());

    std::vector<int> expectedRows;
    for (const int row : inView) {
        if (row != 2) {
            expectedRows.push_back(row);
        }
    }
    expectedRows.push_back(25);
    std::vector<int> cachedRows;
    for (const auto& [row, image] : window->resultThumbnails()) {
        cachedRows.push_back(row);
        EXPECT_LE(image.width(), 192);
        EXPECT_LE(image.height(), 128);
    }
    EXPECT_EQ(cachedRows, expectedRows);
    expectEveryThumbnailOnItsOwnRow();
    EXPECT_EQ(indexShownIn(window->resultThumbnails().at(1)), kClipFrames - 1);
    EXPECT_EQ(indexShownIn(window->resultThumbnails().at(3)), 4);
    EXPECT_EQ(indexShownIn(window->resultThumbnails().at(4)), kClipFrames - 1);
    // A generated thumbnail wins over the service's file.
    EXPECT_EQ(indexShownIn(role(4, Qt::DecorationRole).value<QImage>()), kClipFrames - 1);

    // Each picture redrew its own row and nothing else.
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(static_cast<size_t>(changes.count()), expectedRows.size());
    for (int i = 0; i < changes.count(); ++i) {
        const QModelIndex first = changes.at(i).at(0).value<QModelIndex>();
        const QModelIndex last = changes.at(i).at(1).value<QModelIndex>();
        EXPECT_EQ(first.row(), expectedRows[static_cast<size_t>(i)]);
        EXPECT_EQ(last.row(), first.row());
    }

    // Scrolling makes no thumbnails; only a preview that becomes ready does.
    table()->scrollToBottom();
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(window->resultThumbnails().size(), expectedRows.size());
    EXPECT_FALSE(window->holds(Slot::ResultThumbnailWork) && window->isRunning(Slot::ResultThumbnailWork));

    // The next preview asks only for rows without a picture.
    changes.clear();
    makeThumbnails();
    ASSERT_TRUE(thumbnailsDone());
    for (int i = 0; i < changes.count(); ++i) {
        EXPECT_GE(changes.at(i).at(0).value<QModelIndex>().row(), 20);
    }
    expectEveryThumbnailOnItsOwnRow();

    // A preview of the other video makes only that video's pictures.
    table()->scrollToTop();
    QApplication::processEvents();
    const size_t before = window->resultThumbnails().size();
    makeThumbnails("video-2");
    ASSERT_TRUE(thumbnailsDone());
    EXPECT_EQ(window->resultThumbnails().size(), before + 1);
    EXPECT_TRUE(window->resultThumbnails().contains(2));
}

TEST_F(SearchWindowResultsTest, NoPictureLandsOnAnotherRowWhenTheRowsChange) {
    showConnected(QSize(782, 560));
    std::vector<Hit> first;
    std::vector<Hit> second;
    for (int i = 0; i < 8; ++i) {
        // Clear of the project's 1 to 1.5 s, but for the one made used below.
        first.push_back({.id = "first-" + std::to_string(i), .timestamp = 2 + 0.25 * i, .matchStart = 2 + 0.25 * i});
        second.push_back({.id = "second-" + std::to_string(i), .timestamp = 3 + 0.25 * i});
    }
    // A new search while the job runs: its pictures never reach the new rows.
    searchWith(first);
    makeThumbnails();
    ASSERT_TRUE(pumpUntil([&] { return !window->resultThumbnails().empty(); }));
    searchWith(second);
    EXPECT_FALSE(window->holds(Slot::ResultThumbnailWork));
    EXPECT_TRUE(window->resultThumbnails().empty());
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(window->resultThumbnails().empty());
    makeThumbnails();
    ASSERT_TRUE(thumbnailsDone());
    EXPECT_FALSE(window->resultThumbnails().empty());
    expectEveryThumbnailOnItsOwnRow();

    // The hide-used filter takes out the first row while the job runs: the
    // pictures made so far move with their hits, and the rest are made for
    // nothing.
    loadProject();
    window->cut().model()->setHideUsed(true);
    library.updateFaults([](FakeLibraryMethods::Faults& faults) {
        faults.delays["db.get_video"] = std::chrono::milliseconds(1500);
    });
    first[0].matchStart = 1.25;  // used by the project
    searchWith(first);
    makeThumbnails();
    ASSERT_TRUE(pumpUntil([&] { return window->resultThumbnails().size() >= 2; }));
    ASSERT_TRUE(pumpUntil([&] { return !window->cut().model()->isChecking(); }));
    ASSERT_TRUE(thumbnailsDone());
    ASSERT_EQ(window->results().size(), first.size() - 1);
    EXPECT_EQ(window->results().front().resultId, "first-1");
    EXPECT_FALSE(window->resultThumbnails().empty());
    expectEveryThumbnailOnItsOwnRow();
}

TEST_F(SearchWindowResultsTest, AWindowThatGoesAwayStopsItsThumbnails) {
    showConnected();
    std::vector<Hit> hits;
    for (int i = 0; i < 6; ++i) {
        hits.push_back({.id = std::to_string(i), .timestamp = 0.5 * i});
    }
    searchWith(hits);
    makeThumbnails();
    window.reset();
    pumpFor(std::chrono::milliseconds(500));
    EXPECT_EQ(asset.use_count(), 1);  // the job and its generator are gone
}

// The whole road: a selected row is exported and previewed; once its range is
// verified the row drags what the drag view drags, and once the preview is
// ready the visible rows of its video get frames from it.
TEST_F(SearchWindowResultsTest, ASelectedAndPreviewedRowDragsItsRangeAndGivesItsVideosRowsFrames) {
    addClipVideo("clip-1", "the lighthouse at dusk", 0.5, 1.2);
    useFakePlayers();
    showConnected();
    searchWith({
        {.id = "a", .video = "clip-1", .fileName = "clip-1.mov", .snippet = "the lighthouse at dusk",
         .timestamp = 0.5, .matchStart = 0.5},
        {.id = "b", .video = "clip-1", .fileName = "clip-1.mov", .snippet = "Visual frame", .timestamp = 2.5},
        {.id = "c", .video = "video-1", .timestamp = 1},
    });
    select(0);
    EXPECT_FALSE(std::unique_ptr<QMimeData>(model()->mimeData({at(0)})));  // still being exported
    RangeDragView* drag = child<RangeDragView>("dragView");
    ASSERT_TRUE(pumpUntil([&] { return drag->payload().has_value(); }));
    const std::unique_ptr<QMimeData> item(model()->mimeData({at(0)}));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->data(RangeDragView::kXMLType), QByteArray::fromStdString(drag->payload()->data()));
    EXPECT_FALSE(std::unique_ptr<QMimeData>(model()->mimeData({at(1)})));

    ASSERT_TRUE(pumpUntil([&] { return window->previewReady() && window->resultThumbnails().size() == 2; }));
    ASSERT_TRUE(thumbnailsDone());
    EXPECT_TRUE(window->resultThumbnails().contains(0));
    EXPECT_TRUE(window->resultThumbnails().contains(1));
    EXPECT_FALSE(window->resultThumbnails().contains(2));  // another video
    for (const auto& [row, image] : window->resultThumbnails()) {
        EXPECT_FALSE(image.isNull());
        EXPECT_LE(image.width(), 192);
        EXPECT_LE(image.height(), 128);
    }
}

// The results as a user sees them: pictures from the service's files and from
// the preview, the film symbol, highlighted titles and usage badges. Written
// to LUMRA_GALLERY_DIR when it names a folder.
TEST_F(SearchWindowResultsTest, Gallery) {
    showConnected(QSize(782, 471));
    loadProject();
    searchWith({
        {.id = "file",
         .video = "video-2",
         .snippet = "The boats leave the HARBOUR before dawn, and the gulls follow them out past the breakwater",
         .timestamp = 3.5,
         .thumbnailPath = picture("teal.jpg", QColor(40, 150, 160), QSize(640, 360), "JPG")},
        {.id = "used", .snippet = "Visual frame", .timestamp = 1.2, .matchStart = 1.25},
        {.id = "unverified", .video = "video-x", .fileName = "market.mov", .snippet = "a market by the harbour",
         .timestamp = 4},
        {.id = "generated", .fileName = "harbour_wide_establishing_shot_take_04_final.mov", .snippet = "",
         .timestamp = 2.25},
    });
    ASSERT_TRUE(pumpUntil([&] { return window->cut().model()->usage().size() == 4; }));
    select(0);
    makeThumbnails();
    ASSERT_TRUE(thumbnailsDone());
    EXPECT_EQ(window->resultThumbnails().size(), 2u);  // rows 1 and 3, of the previewed video
    // The service's file, read in the reader program.
    EXPECT_TRUE(pumpUntil([&] { return role(0, Qt::DecorationRole).isValid(); }));
    EXPECT_FALSE(role(2, Qt::DecorationRole).isValid());  // the film symbol
    EXPECT_TRUE(role(1, SearchResultsModel::BadgeRole).isValid());
    EXPECT_TRUE(role(2, SearchResultsModel::BadgeRole).isValid());
    EXPECT_EQ(table()->verticalHeader()->defaultSectionSize(), 64);

    for (int pass = 0; pass < 3; ++pass) {
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }
    const QImage whole = window->view()->grab().toImage();
    const QImage rows = table()->grab().toImage();
    EXPECT_FALSE(rows.isNull());
    const QString folder = qEnvironmentVariable("LUMRA_GALLERY_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(whole.save(folder + "/search-results-window.png"));
        EXPECT_TRUE(rows.save(folder + "/search-results-table.png"));
    }
}

// The filter rebuilds the rows without the selection handler: a selected
// hit that stays is selected again at its new row and not loaded again; one
// that goes takes its selection with it and makes the row's load stale.
TEST_F(SearchWindowResultsTest, TheHideUsedFilterKeepsTheSelectionByItsHitAndSaysWhenAllAreUsed) {
    showConnected();
    loadProject();
    searchWith({{.id = "used", .timestamp = 1.2, .matchStart = 1.2}, {.id = "clear", .timestamp = 4, .matchStart = 4.0}});
    ASSERT_TRUE(pumpUntil([&] { return window->cut().model()->usage().size() == 2; }));
    const auto selectedRow = [&]() -> std::optional<int> {
        const QModelIndexList rows = table()->selectionModel()->selectedRows();
        return rows.isEmpty() ? std::nullopt : std::optional(rows.first().row());
    };

    select(1);
    const int revision = window->revision();
    window->cut().model()->setHideUsed(true);
    ASSERT_EQ(window->results().size(), 1u);
    EXPECT_EQ(window->results()[0].resultId, "clear");
    EXPECT_EQ(selectedRow(), std::optional(0));
    EXPECT_EQ(window->revision(), revision);
    window->cut().model()->setHideUsed(false);
    ASSERT_EQ(window->results().size(), 2u);
    EXPECT_EQ(selectedRow(), std::optional(1));
    EXPECT_EQ(window->revision(), revision);

    select(0);
    const int selected = window->revision();
    window->cut().model()->setHideUsed(true);
    EXPECT_EQ(selectedRow(), std::nullopt);
    EXPECT_EQ(window->revision(), selected + 1);
    EXPECT_FALSE(window->selectedVideo());
    window->cut().model()->setHideUsed(false);

    // Every hit used.
    const QString allUsed =
        QStringLiteral("All matches are already used in this cut. Turn off Hide used moments to see them.");
    searchWith({{.id = "used", .timestamp = 1.2, .matchStart = 1.2}, {.id = "also used", .timestamp = 1.4}});
    window->cut().model()->setHideUsed(true);
    ASSERT_TRUE(pumpUntil([&] { return window->results().empty(); }));
    EXPECT_TRUE(window->cutFilteredEmpty());
    EXPECT_EQ(child<QLabel>("status")->text(), allUsed);
    window->cut().model()->setHideUsed(false);
    EXPECT_EQ(window->results().size(), 2u);
    EXPECT_FALSE(window->cutFilteredEmpty());
    EXPECT_TRUE(child<QLabel>("status")->text().isEmpty());
}

// A reload of the rows drops the table's current index; the row kept selected
// must be the current one again, or the arrow keys go on from the first row.
TEST_F(SearchWindowResultsTest, TheArrowKeysGoOnFromTheRowThatTheFilterKept) {
    showConnected();
    loadProject();
    const auto selectedHit = [&]() -> std::string {
        const QModelIndexList rows = table()->selectionModel()->selectedRows();
        return rows.isEmpty() ? std::string("none") : window->results()[rows.first().row()].resultId.value_or("");
    };
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(table(), key);
        return selectedHit();
    };
    // The usage check answers only after the user has moved to a row.
    library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults.held.insert("db.get_video"); });
    searchWith({{.id = "used", .timestamp = 1.2, .matchStart = 1.2},
                {.id = "a", .timestamp = 4, .matchStart = 4.0},
                {.id = "b", .timestamp = 5, .matchStart = 5.0},
                {.id = "c", .timestamp = 6, .matchStart = 6.0}});
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, table()->visualRect(at(1)).center());
    ASSERT_EQ(selectedHit(), "a");
    library.updateFaults([](FakeLibraryMethods::Faults& faults) { faults.held.clear(); });
    ASSERT_TRUE(pumpUntil([&] { return window->cut().model()->usage().size() == 4; }));
    ASSERT_EQ(selectedHit(), "a");
    EXPECT_EQ(press(Qt::Key_Down), "b");

    // The filter hides the used row and shows it again.
    window->cut().model()->setHideUsed(true);
    ASSERT_EQ(window->results().size(), 3u);
    ASSERT_EQ(selectedHit(), "b");
    EXPECT_EQ(press(Qt::Key_Down), "c");
    window->cut().model()->setHideUsed(false);
    ASSERT_EQ(selectedHit(), "c");
    EXPECT_EQ(press(Qt::Key_Up), "b");
}

// Tab brings the focus into the table without selecting a row; a key then
// selects the row it names, Down the first one. With a single result, each
// of Down, Up, Home and End selects it. The focused table shows the ring of
// the other controls, and loses it with the focus.
TEST_F(SearchWindowResultsTest, FromNoSelectionTheKeysSelectTheRowTheyName) {
    useFakePlayers();
    QWidget* view = showConnected();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view, kHangBoundMilliseconds));
    const auto selectedRow = [&] {
        const QModelIndexList rows = table()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    };
    // From the query field on, as a person reaches the table.
    const auto tabIntoTheTable = [&] {
        child<QLineEdit>("query")->setFocus(Qt::TabFocusReason);
        for (int press = 0; press < 10 && QApplication::focusWidget() != table(); ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return QApplication::focusWidget() == table();
    };
    struct Case {
        const char* name;
        Qt::Key key;
        std::vector<Hit> hits;
        int selected;
    };
    const std::vector<Hit> three = {{.id = "a", .timestamp = 1}, {.id = "b", .timestamp = 2}, {.id = "c", .timestamp = 3}};
    const std::vector<Hit> one = {{.id = "a", .timestamp = 1}};
    const Case cases[] = {
        {"Down of three", Qt::Key_Down, three, 0}, {"Home of three", Qt::Key_Home, three, 0},
        {"Up of three", Qt::Key_Up, three, 2},     {"End of three", Qt::Key_End, three, 2},
        {"Down of one", Qt::Key_Down, one, 0},     {"Up of one", Qt::Key_Up, one, 0},
        {"Home of one", Qt::Key_Home, one, 0},     {"End of one", Qt::Key_End, one, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        searchWith(c.hits);
        ASSERT_EQ(selectedRow(), -1);
        ASSERT_TRUE(tabIntoTheTable());
        ASSERT_EQ(selectedRow(), -1);
        QTest::keyClick(table(), c.key);
        EXPECT_EQ(selectedRow(), c.selected);
    }
    // From a selected row the keys move on as usual.
    searchWith(three);
    ASSERT_TRUE(tabIntoTheTable());
    QTest::keyClick(table(), Qt::Key_Down);
    QTest::keyClick(table(), Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 1);

    // The ring runs round the table's edge in the controls' colour.
    const QPoint edge(1, table()->height() / 2);
    const QImage focused = table()->grab().toImage();
    QTest::keyClick(table(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), table());
    const QImage unfocused = table()->grab().toImage();
    const QColor ring = focused.pixelColor(edge * focused.devicePixelRatio());
    const QColor plain = unfocused.pixelColor(edge * unfocused.devicePixelRatio());
    EXPECT_GT(LumraPalette::contrast(ring, plain), 1.5) << ring.name().toStdString() << " " << plain.name().toStdString();
    EXPECT_LT(std::abs(ring.hue() - LumraPalette::active().hue()), 20) << ring.name().toStdString();
}

// The arrow keys move the selection; Tab leaves the table for the controls
// after it, as in any desktop list, and Shift+Tab comes back to it.
TEST_F(SearchWindowResultsTest, TabLeavesTheTableAndTheArrowKeysMoveItsSelection) {
    addClipVideo("clip-1", "the lighthouse at dusk", 0.5, 1.8);
    addClipVideo("clip-2", "the lighthouse at dawn", 1.0, 2.0);
    useFakePlayers();
    QWidget* view = showConnected();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view, kHangBoundMilliseconds));
    child<QLineEdit>("query")->setText(QStringLiteral("lighthouse"));
    window->search();
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
    ASSERT_GE(window->results().size(), 2u);
    const auto selectedRow = [&] {
        const QModelIndexList rows = table()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.first().row();
    };
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, table()->visualRect(at(0)).center());
    ASSERT_EQ(QApplication::focusWidget(), table());
    QTest::keyClick(table(), Qt::Key_Down);
    ASSERT_EQ(selectedRow(), 1);
    // Its range, and with it the range row, is ready for the keyboard.
    ASSERT_TRUE(pumpUntil([&] { return window->verifiedOriginal().has_value(); }));
    ASSERT_TRUE(child<QLineEdit>("startField")->isEnabled());

    QTest::keyClick(table(), Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, table());
    EXPECT_FALSE(table()->isAncestorOf(next));
    EXPECT_EQ(selectedRow(), 1);

    // Walking on, the keyboard reaches the range row and the footer before
    // it comes round to the table again, and never moves the selection.
    std::vector<QWidget*> reached;
    QStringList names;
    for (int press = 0; press < 60 && QApplication::focusWidget() != table(); ++press) {
        QWidget* focused = QApplication::focusWidget();
        reached.push_back(focused);
        names << focused->objectName();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget(), table());
    EXPECT_EQ(selectedRow(), 1);
    const auto reachedIn = [&](const char* area) {
        QWidget* container = child<QWidget>(area);
        return std::any_of(reached.begin(), reached.end(),
                           [&](QWidget* widget) { return container->isAncestorOf(widget); });
    };
    EXPECT_TRUE(reachedIn("rangeControls")) << names.join(", ").toStdString();

    QTest::keyClick(table(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), table());
    EXPECT_EQ(selectedRow(), 1);
}

} // namespace
} // namespace lumra::testing
