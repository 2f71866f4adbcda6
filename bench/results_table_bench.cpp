// The results table's share of a search: from a 30-hit reply in hand to its
// rows installed and drawn (the reply decoded as the client does, the rows
// handed to the table's model, the table rendered with every visible row's
// thumbnail read from the file the service names), against the decode of the
// same reply alone. The ratio says whether the table, rather than the
// reply, sets the pace. Measured at the table's height in the panel's
// preferred size and in a tall window.
#include "RatioReporter.h"
#include "chrome/LumraAppearance.h"
#include "search/SearchResultRow.h"
#include "search/SearchResultsModel.h"
#include "service/JsonDecode.h"
#include "service/LumraEnvelope.h"
#include "service/LumraSearchResult.h"

#include <QApplication>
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
// headers or grid, rows a third of the visible height within 58...72.
struct ResultsTable {
    explicit ResultsTable(int height) : model(results, nullptr) {
        model.setSource({.searchText = [] { return std::string("harbour"); }});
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

    std::vector<lumra::LumraSearchResult> results;
    lumra::SearchResultsModel model;
    QTableView table;
};

void installAndDraw(benchmark::State& state) {
    const std::string& body = replyBody();
    ResultsTable shown(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        shown.results = decode(body);
        shown.model.reload();
        const QPixmap drawn = shown.table.grab();
        benchmark::DoNotOptimize(drawn.cacheKey());
    }
}

BENCHMARK(decodeReply)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true)->ComputeStatistics("min", lumra::bench::fastest);
// 193: the table in the panel's preferred size (782 × 471); 600: a tall window.
BENCHMARK(installAndDraw)
    ->Arg(193)
    ->Arg(600)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", lumra::bench::fastest);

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
        }
    }
    return 0;
}
