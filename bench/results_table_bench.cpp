// The results table's share of a search: from a 30-hit reply in hand to its
// rows installed and drawn (the reply decoded as the client does, the rows
// handed to the table's model, the table rendered), against the decode of the
// same reply alone. The ratio says whether the table, rather than the reply,
// sets the pace. The thumbnail files that the service names are read off the
// main thread and kept by path, and each title is laid out once per width:
// the rows are measured as a reload draws them (a filter pass, a usage
// report, the same hits again), with pictures and titles kept, and once more
// with every title laid out anew. Measured at the table's height in the
// panel's preferred size and in a tall window. Besides, the read of one
// thumbnail file on its worker: a small JPEG, and a flat 12000 × 12000 PNG,
// which is refused from its header.
#include "RatioReporter.h"
#include "chrome/LumraAppearance.h"
#include "search/SearchResultRow.h"
#include "search/ResultThumbnailFile.h"
#include "search/SearchResultsModel.h"
#include "search/ThumbnailFileReader.h"
#include "service/JsonDecode.h"
#include "service/LumraEnvelope.h"
#include "service/LumraSearchResult.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTableView>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kRequestId = 6'021'452'887'310'245'117ULL;
constexpr int kHits = 30;
// The results table's width in the panel's preferred size (782 points wide).
constexpr int kTableWidth = 342;

// Thumbnails as the service writes them: small JPEG stills, one per hit.
class ThumbnailFolder {
public:
    ThumbnailFolder() : m_folder(fs::temp_directory_path() / ("lumra-results-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(m_folder);
        for (int i = 0; i < kHits; ++i) {
            QImage still(320, 180, QImage::Format_RGB32);
            QPainter painter(&still);
            QLinearGradient gradient(0, 0, 320, 180);
            gradient.setColorAt(0, QColor::fromHsv((i * 37) % 360, 160, 200));
            gradient.setColorAt(1, QColor::fromHsv((i * 37 + 120) % 360, 200, 90));
            painter.fillRect(still.rect(), gradient);
            painter.end();
            still.save(QString::fromStdString(file(i).string()), "JPG", 85);
        }
    }
    ~ThumbnailFolder() {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    ThumbnailFolder(const ThumbnailFolder&) = delete;
    ThumbnailFolder& operator=(const ThumbnailFolder&) = delete;

    fs::path file(int i) const { return m_folder / ("thumbnail-" + std::to_string(i) + ".jpg"); }
    // A flat 12000 × 12000 PNG: a few hundred kilobytes that would take more
    // memory, decoded, than any read may hold.
    fs::path huge() const {
        const fs::path file = m_folder / "huge.png";
        if (!fs::exists(file)) {
            QImage flat(12'000, 12'000, QImage::Format_Mono);
            flat.fill(1);
            flat.save(QString::fromStdString(file.string()), "PNG");
        }
        return file;
    }

private:
    fs::path m_folder;
};

const ThumbnailFolder& thumbnails() {
    static const ThumbnailFolder folder;
    return folder;
}

// Dialogue and visual hits as the service sends them, each naming its
// thumbnail file.
const std::string& replyBody() {
    static const std::string body = [] {
        nlohmann::json hits = nlohmann::json::array();
        for (int i = 0; i < kHits; ++i) {
            const std::string video = "5c1f0e7a-3b9d-4e2a-8f61-" + std::to_string(100000000000 + i % 7);
            const bool visual = i % 3 == 0;
            hits.push_back({
                {"resultId", video + ":" + std::to_string(i)},
                {"videoId", video},
                {"sourceId", "source-" + std::to_string(i % 3)},
                {"fileName", "Interview take " + std::to_string(i % 7) + " camera A.mov"},
                {"thumbnailPath", thumbnails().file(i).string()},
                {"timestamp", 12.48 + i * 7.5},
                {"matchStartTime", 12.0 + i * 7.5},
                {"matchEndTime", 15.52 + i * 7.5},
                {"snippet", visual ? "Visual frame"
                                   : "and that was the moment we knew the harbour would never look the same "
                                     "again, take " + std::to_string(i)},
                {"contentType", visual ? "visual" : "transcript"},
                {"mediaType", "video"},
                {"score", 0.93 - i * 0.004},
            });
        }
        return nlohmann::json{{"id", kRequestId}, {"ok", true}, {"data", std::move(hits)}}.dump();
    }();
    return body;
}

std::vector<lumra::LumraSearchResult> decode(const std::string& body) {
    return lumra::JsonDecode<std::vector<lumra::LumraSearchResult>>::decode(lumra::LumraEnvelope::data(body, kRequestId),
                                                                            "data");
}

void decodeReply(benchmark::State& state) {
    const std::string& body = replyBody();
    for (auto _ : state) {
        const std::vector<lumra::LumraSearchResult> hits = decode(body);
        benchmark::DoNotOptimize(hits.data());
    }
}

// The results table as the panel shows it: one column of drawn rows, no
// headers or grid, rows a third of the visible height within 58...72, and
// the thumbnail files read as the window reads them.
struct ResultsTable {
    explicit ResultsTable(int height) : model(results, nullptr) {
        reader.onRead = [this](const std::string& file) { model.pictureRead(file); };
        model.setSource({
            .searchText = [] { return std::string("harbour"); },
            .filePicture = [this](const std::string& file) { return reader.picture(file); },
        });
        table.setModel(&model);
        table.setItemDelegate(new lumra::SearchResultRow(&table));
        table.horizontalHeader()->hide();
        table.verticalHeader()->hide();
        table.horizontalHeader()->setStretchLastSection(true);
        table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table.verticalHeader()->setDefaultSectionSize(std::clamp(height / 3, 58, 72));
        table.setShowGrid(false);
        table.setFrameShape(QFrame::NoFrame);
        table.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table.resize(kTableWidth, height);
    }

    // The rows of the reply drawn once, and their pictures read.
    void showOnce() {
        results = decode(replyBody());
        model.reload();
        table.grab();
        QElapsedTimer waited;
        waited.start();
        const auto allRead = [this] {
            for (int row = 0; row < model.rowCount(); ++row) {
                if (!table.visualRect(model.index(row, 0)).intersects(table.viewport()->rect())) {
                    continue;
                }
                if (!model.index(row, 0).data(Qt::DecorationRole).isValid()) {
                    return false;
                }
            }
            return true;
        };
        while (!allRead() && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    lumra::QtMainExecutor executor;
    lumra::SystemClock clock;
    lumra::TaskRuntime runtime{executor, clock};
    lumra::ThumbnailFileReader reader{runtime, QSize(120, 72),
                                      lumra::ThumbnailFileReader::Options{.program = LUMRA_THUMBNAIL_READER}};
    std::vector<lumra::LumraSearchResult> results;
    lumra::SearchResultsModel model;
    QTableView table;
};

void installAndDraw(benchmark::State& state) {
    const std::string& body = replyBody();
    ResultsTable shown(static_cast<int>(state.range(0)));
    shown.showOnce();
    for (auto _ : state) {
        shown.results = decode(body);
        shown.model.reload();
        const QPixmap drawn = shown.table.grab();
        benchmark::DoNotOptimize(drawn.cacheKey());
    }
}

// The same, with a new row delegate each time: every title is wrapped and
// shaped again, as before titles were kept.
void installAndDrawLayingOutTitles(benchmark::State& state) {
    const std::string& body = replyBody();
    ResultsTable shown(static_cast<int>(state.range(0)));
    shown.showOnce();
    for (auto _ : state) {
        state.PauseTiming();
        QAbstractItemDelegate* previous = shown.table.itemDelegate();
        shown.table.setItemDelegate(new lumra::SearchResultRow(&shown.table));
        delete previous;
        state.ResumeTiming();
        shown.results = decode(body);
        shown.model.reload();
        const QPixmap drawn = shown.table.grab();
        benchmark::DoNotOptimize(drawn.cacheKey());
    }
}

// One thumbnail file read and decoded as a worker does it: 0 the small JPEG
// of a hit, 1 the flat 12000 × 12000 PNG that is refused.
void readThumbnailFile(benchmark::State& state) {
    const fs::path file = state.range(0) == 0 ? thumbnails().file(0) : thumbnails().huge();
    for (auto _ : state) {
        const std::optional<QImage> picture = lumra::ResultThumbnailFile::read(file, QSize(120, 72));
        benchmark::DoNotOptimize(picture.has_value());
    }
}

// Nine repetitions of each, reported as their median and fastest.
void measuredNineTimes(benchmark::internal::Benchmark* measured) {
    measured->Unit(benchmark::kMicrosecond)
        ->Repetitions(9)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", lumra::bench::fastest);
}

BENCHMARK(decodeReply)->Apply(measuredNineTimes);
// 193: the table in the panel's preferred size (782 × 471); 600: a tall window.
BENCHMARK(installAndDraw)->Arg(193)->Arg(600)->Apply(measuredNineTimes);
BENCHMARK(installAndDrawLayingOutTitles)->Arg(193)->Arg(600)->Apply(measuredNineTimes);
BENCHMARK(readThumbnailFile)->Arg(0)->Arg(1)->Apply(measuredNineTimes);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    lumra::LumraAppearance::install(application);
    if (!lumra::bench::initializeInterleaved(argc, argv)) {
        return 1;
    }
    std::printf("reply: %zu bytes, %d hits with thumbnail files\n", replyBody().size(), kHits);
    lumra::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char* statistic : {"median", "min"}) {
        for (const char* height : {"193", "600"}) {
            reporter.printRatio(statistic, std::string("installAndDraw/") + height, "decodeReply",
                                std::string("rows installed and drawn at ") + height + " px / reply decoded", 2);
            reporter.printRatio(statistic, std::string("installAndDraw/") + height,
                                std::string("installAndDrawLayingOutTitles/") + height,
                                std::string("rows drawn with titles kept / laid out anew at ") + height + " px", 1);
        }
        reporter.printRatio(statistic, "readThumbnailFile/1", "readThumbnailFile/0",
                            "huge PNG refused / small JPEG read and decoded", 1);
    }
    return 0;
}
