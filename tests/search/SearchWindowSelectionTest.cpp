#include "SearchWindowFixture.h"
#include "MediaFixtures.h"

#include "FakeClip.h"
#include "handoff/LumraHandoffView.h"
#include "ranges/ClipPreviewView.h"
#include "ranges/ClipTimelineView.h"
#include "ranges/FCPXMLDragPayload.h"
#include "player/MediaPlayer.h"
#include "ranges/RangeDragView.h"
#include "selects/LumraSelectsIntegration.h"
#include "HangBound.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QToolButton>
#include <QVideoFrame>

#include <nlohmann/json.hpp>


namespace lumra::testing {
namespace {

using nlohmann::json;

// The clip of these tests: 4 s at 25 fps; its one line of dialogue runs from
// 0.5 s to 1.2 s, shorter than the 1 s the first export asks for.
class SearchWindowSelectionTest : public SearchWindowFixture {
protected:
    void SetUp() override { addClipVideo("clip-1", "the lighthouse at dusk", 0.5, 1.2); }

    QTableView* table() { return child<QTableView>("table"); }
    RangeDragView* drag() { return child<RangeDragView>("dragView"); }
    QString statusText() { return child<QLabel>("status")->text(); }

    void searchFor(const char* text) {
        child<QLineEdit>("query")->setText(QString::fromLatin1(text));
        window->search();
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
    }

    // The row of the transcript line: its result has a match start.
    int dialogueRow() {
        for (size_t i = 0; i < window->results().size(); ++i) {
            if (window->results()[i].matchStartTime) {
                return static_cast<int>(i);
            }
        }
        ADD_FAILURE() << "no dialogue row";
        return 0;
    }

    void selectRow(int row) {
        table()->selectionModel()->select(table()->model()->index(row, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Selects the dialogue hit and waits until its range is offered.
    void selectVerified() {
        searchFor("lighthouse");
        selectRow(dialogueRow());
        ASSERT_TRUE(pumpUntil([&] { return drag()->payload().has_value(); }));
    }

    void type(const QString& in, const QString& out) {
        child<QLineEdit>("startField")->setText(in);
        child<QLineEdit>("endField")->setText(out);
        emit child<QLineEdit>("endField")->textEdited(out);
        emit child<QLineEdit>("endField")->returnPressed();
    }

    size_t exports() { return library.callCount("export.export_fcpxml"); }
};

TEST_F(SearchWindowSelectionTest, ASelectedRowIsExportedVerifiedAndOfferedOnWholeFrames) {
    useFakePlayers();
    showConnected();
    searchFor("lighthouse");
    selectRow(dialogueRow());
    EXPECT_EQ(window->previewMessage(), std::optional<QString>(QStringLiteral("Opening original…")));
    ASSERT_TRUE(pumpUntil([&] { return drag()->payload().has_value(); }));

    // 0.5 s to 1.2 s at 25 fps: frames 13 up to 30 (a time halfway between
    // two boundaries goes to the later one), exported a second time
    // at that length after the first export of at least 1 s.
    ASSERT_TRUE(window->frameGrid());
    const FrameRange selection = child<ClipTimelineView>("timeline")->selection();
    EXPECT_EQ(selection, (FrameRange{.start = 13, .endExclusive = 30}));
    EXPECT_EQ(window->frameGrid()->verifiedSelection(*drag()->payload()), selection);
    EXPECT_EQ(exports(), 2u);
    EXPECT_EQ(child<QLineEdit>("startField")->text(), QStringLiteral("0.520 s"));
    EXPECT_EQ(child<QLineEdit>("endField")->text(), QStringLiteral("1.200 s"));
    EXPECT_EQ(child<QLineEdit>("startField")->toolTip(), QStringLiteral("0.520000 s"));
    EXPECT_TRUE(child<QLineEdit>("startField")->isEnabled());
    EXPECT_EQ(child<QLabel>("rangeLabel")->text(), QStringLiteral("17 frames"));
    EXPECT_EQ(child<QLabel>("rangeLabel")->toolTip(), QStringLiteral("17 frames · Out is exclusive"));
    EXPECT_EQ(drag()->frameCount(), 17);
    EXPECT_EQ(drag()->title(), QStringLiteral("Drag 17 frames into Final Cut"));
    EXPECT_EQ(window->canTransferOriginal(), std::optional<bool>(true));
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::PreviewWork); }));
    EXPECT_TRUE(window->previewReady());
    EXPECT_FALSE(window->previewMessage());
    ASSERT_FALSE(players.empty());
    EXPECT_EQ(players.back()->seeks().back().time.seconds(), 0.52);
}

TEST_F(SearchWindowSelectionTest, TypedInAndOutLandOnWholeFramesOrAreRefused) {
    useFakePlayers();
    showConnected();
    selectVerified();
    const double end = 4.0;
    struct Case {
        const char* name;
        QString in, out;
        std::optional<FrameRange> expected; // nothing: refused
    };
    const Case cases[] = {
        {"seconds", QStringLiteral("1"), QStringLiteral("2s"), FrameRange{25, 50}},
        {"within a frame", QStringLiteral("1.01"), QStringLiteral("1.99 s"), FrameRange{25, 50}},
        {"out at the end", QStringLiteral("3"), QString::number(end, 'f', 7), FrameRange{75, 100}},
        {"out just past the end", QStringLiteral("3"), QStringLiteral("4.0000004"), FrameRange{75, 100}},
        {"out past the end", QStringLiteral("3"), QStringLiteral("4.000001"), std::nullopt},
        {"in after out", QStringLiteral("2"), QStringLiteral("1"), std::nullopt},
        {"in equal to out", QStringLiteral("2"), QStringLiteral("2"), std::nullopt},
        {"negative in", QStringLiteral("-0.1"), QStringLiteral("1"), std::nullopt},
        {"not a number", QStringLiteral("abc"), QStringLiteral("1"), std::nullopt},
        {"decimal comma", QStringLiteral("1,5"), QStringLiteral("2"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to a verified range first.
        type(QStringLiteral("0.5"), QStringLiteral("1.2"));
        ASSERT_TRUE(pumpUntil([&] { return drag()->payload().has_value(); }));
        type(c.in, c.out);
        if (c.expected) {
            EXPECT_EQ(child<ClipTimelineView>("timeline")->selection(), *c.expected);
            ASSERT_TRUE(pumpUntil([&] { return drag()->payload().has_value(); }));
            EXPECT_EQ(window->frameGrid()->verifiedSelection(*drag()->payload()), *c.expected);
        } else {
            EXPECT_EQ(statusText(), QStringLiteral("Enter an In and Out within the source, with Out after In."));
            EXPECT_FALSE(drag()->payload().has_value());
            EXPECT_FALSE(window->verifiedOriginal());
        }
    }
}

TEST_F(SearchWindowSelectionTest, AnEditAsksForReturnAndAReleasedHandleExportsAgain) {
    useFakePlayers();
    showConnected();
    selectVerified();
    emit child<QLineEdit>("startField")->textEdited(QStringLiteral("0.4"));
    EXPECT_FALSE(drag()->payload().has_value());
    EXPECT_EQ(drag()->placeholder(), QStringLiteral("Press Return to prepare the new range."));

    // Return on the unchanged, verified range exports nothing.
    type(QStringLiteral("0.5"), QStringLiteral("1.2"));
    ASSERT_TRUE(pumpUntil([&] { return drag()->payload().has_value(); }));
    const size_t before = exports();
    emit child<QLineEdit>("endField")->returnPressed();
    EXPECT_EQ(exports(), before);

    auto* timeline = child<ClipTimelineView>("timeline");
    timeline->onTrim(FrameRange{13, 40}, 39);
    EXPECT_TRUE(window->isTrimming());
    EXPECT_EQ(drag()->placeholder(), QStringLiteral("Release the handle to prepare the selected range."));
    EXPECT_EQ(child<QLabel>("rangeLabel")->text(), QStringLiteral("27 frames"));
    EXPECT_EQ(window->previewFrame(), 39);
    timeline->setSelection(FrameRange{13, 40});
    timeline->onTrimEnd();
    EXPECT_FALSE(window->isTrimming());
    EXPECT_EQ(drag()->placeholder(), QStringLiteral("Preparing exact source range…"));
    ASSERT_TRUE(pumpUntil([&] { return drag()->payload().has_value(); }));
    EXPECT_EQ(window->frameGrid()->verifiedSelection(*drag()->payload()), (FrameRange{13, 40}));
}

TEST_F(SearchWindowSelectionTest, AnUnusableOriginalIsShownInThePreview) {
    standin::FakeVideo stack;
    stack.id = "stack-1";
    stack.filePath = "/media/library/stack";
    stack.duration = 5.0;
    stack.mediaType = "video";
    stack.availabilityStatus = "missing";
    stack.sourceId = "source-1";
    stack.cleanTranscript = {{.text = "lighthouse keeper", .startTime = 1.0, .endTime = 2.0}};
    stack.media = standin::FakeMediaFacts{.frameCount = 125};
    library.addVideo(kWorkspace, stack);
    showConnected();
    searchFor("keeper");
    ASSERT_FALSE(window->results().empty());
    selectRow(0);
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
    EXPECT_EQ(window->previewMessage(),
              std::optional<QString>(QStringLiteral("Original unavailable. Relink this source in Lumra.")));
    EXPECT_FALSE(drag()->payload().has_value());
    EXPECT_EQ(exports(), 0u);
}

TEST_F(SearchWindowSelectionTest, TheRealPlayerShowsTheRangeAndPlaysUpToItsEnd) {
    showConnected();
    selectVerified();
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::PreviewWork); }));
    ASSERT_TRUE(window->previewReady()) << window->previewMessage().value_or(QString()).toStdString();
    EXPECT_FALSE(window->previewMessage());
    auto* preview = child<ClipPreviewView>("playerView");
    ASSERT_TRUE(preview->player());
    // Playback stops at the range's exclusive end.
    ASSERT_TRUE(preview->player()->forwardPlaybackEndTime());
    EXPECT_DOUBLE_EQ(preview->player()->forwardPlaybackEndTime()->seconds(), 1.2);
    preview->onTogglePlayback();
    ASSERT_TRUE(pumpUntil([&] { return preview->player()->timeControlStatus() != MediaTimeControlStatus::Paused; }));
    ASSERT_TRUE(pumpUntil([&] { return preview->player()->timeControlStatus() == MediaTimeControlStatus::Paused; }));
    EXPECT_NEAR(preview->player()->currentTime().seconds(), 1.2, 0.08);
}

// The painted preview, not only the player's sink, shows the result's In:
// a paused seek's frame reaches the view only if the main thread takes it
// from the backend at once, so a slow first paint (a GPU set-up under a
// real display) left the picture on the clip's first frame.
TEST_F(SearchWindowSelectionTest, TheRealPlayerPaintsTheFrameAtTheResultsIn) {
    // An indexed clip with sound, as the library's videos have it.
    standin::FakeVideo video;
    video.id = "indexed-1";
    video.filePath = fixtureClip(FixtureClip::H264At2997WithAudio).string();
    video.fileName = "indexed.mov";
    video.duration = 2.0;
    video.mediaType = "video";
    video.sourceId = "source-1";
    video.cleanTranscript = {{.text = "we set out before sunrise", .startTime = 1.4, .endTime = 1.9}};
    library.addVideo(kWorkspace, std::move(video));
    showConnected();
    searchFor("sunrise");
    selectRow(dialogueRow());
    ASSERT_TRUE(pumpUntil([&] { return drag()->payload().has_value(); }));
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::PreviewWork); }));
    ASSERT_TRUE(window->previewReady()) << window->previewMessage().value_or(QString()).toStdString();
    // 1.4 s falls in frame 41 (1.368 s to 1.401 s), so the In is frame 42.
    const int64_t in = child<ClipTimelineView>("timeline")->selection().start;
    ASSERT_EQ(in, 42);

    auto* preview = child<ClipPreviewView>("playerView");
    auto* surface = preview->findChild<QWidget*>(QStringLiteral("video"));
    ASSERT_NE(surface, nullptr);
    ASSERT_TRUE(preview->player());
    // The picture as painted, without the bars around it.
    const auto painted = [&] {
        const QSizeF frame = preview->player()->videoFrame().size();
        const QSizeF fitted = frame.scaled(surface->size(), Qt::KeepAspectRatio);
        const QRect picture = QRectF(QPointF((surface->width() - fitted.width()) / 2,
                                             (surface->height() - fitted.height()) / 2),
                                     fitted)
                                  .toAlignedRect();
        return shownFrameIndex(surface->grab().toImage().copy(picture));
    };
    EXPECT_TRUE(pumpUntil([&] { return painted() == in; })) << "paints frame " << painted().value_or(-1);
}

// "Choose Lumra folder…" while the handoff panel reviews an entry: the connect
// cancels the review, whose answer comes while the folder dialog is open, and
// a saved moment reviewed meanwhile selects its row without stopping the
// connect. The connect ends connected, and the moment loads then.
TEST_F(SearchWindowSelectionTest, AConnectEndsConnectedWhateverIsReviewedWhileItRuns) {
    library.setHandoffInbox(kWorkspace, json{{"workspaceId", kWorkspace},
                                             {"entries",
                                              {{{"id", "handoff-1"},
                                                {"title", "Harbour morning"},
                                                {"createdAt", "2025-03-14T09:30:00Z"},
                                                {"kind", "selections"},
                                                {"clips",
                                                 {{{"videoId", "clip-1"},
                                                   {"fileName", "clip-1.mov"},
                                                   {"filePath", "/media/library/clip-1.mov"},
                                                   {"name", "clip"},
                                                   {"startFrame", 10},
                                                   {"endFrame", 40},
                                                   {"sourceFrames", 100},
                                                   {"fpsNum", 25},
                                                   {"fpsDen", 1},
                                                   {"sourceTimecodeFrames", 90000}}}}}}}});
    useFakePlayers();
    showConnected();
    window->showHandoffPanel();
    ASSERT_TRUE(settle());
    auto* handoff = child<LumraHandoffView>("handoffPanel");

    const std::string inboxMethod = "export.list_final_cut_handoffs";
    library.updateFaults([&](standin::FakeLibraryMethods::Faults& faults) { faults.held.insert(inboxMethod); });
    const size_t inboxes = library.callCount(inboxMethod);
    LumraHandoffEntry entry;
    entry.id = "handoff-1";
    handoff->onReview(entry, 0, kWorkspace);
    ASSERT_TRUE(pumpUntil([&] { return library.callCount(inboxMethod) > inboxes; }));

    standin::FakeClip clip;
    clip.seconds = 4.0;
    LumraSelectsItem moment;
    moment.id = "moment-1";
    moment.videoId = "clip-1";
    moment.displayName = "Dusk";
    moment.sourceFileName = "clip-1.mov";
    moment.sourceFilePath = clip.cachedFile().string();
    moment.startSeconds = 1.0;
    moment.endSeconds = 2.0;
    moment.startFrames = 25;
    moment.endFrames = 50;
    moment.frameRate = 25;
    chooser.answer = [&](const auto&) {
        // While the user picks the folder, the review's inbox answers and a
        // saved moment is reviewed, which selects its row.
        library.updateFaults([&](standin::FakeLibraryMethods::Faults& faults) { faults.held.clear(); });
        pumpFor(std::chrono::milliseconds(300));
        window->selects().onReview(moment, kWorkspace);
        EXPECT_EQ(table()->selectionModel()->selectedRows().value(0).row(), 0);
        EXPECT_TRUE(window->isConnecting());
        return std::optional(service.dataDirectory());
    };
    child<QToolButton>("connectionOptions")->menu()->actions().at(1)->trigger();
    ASSERT_TRUE(window->isConnecting());
    EXPECT_FALSE(window->holds(Slot::HandoffWork));
    ASSERT_TRUE(pumpUntil([&] { return !window->isConnecting(); }));
    EXPECT_EQ(chooser.requests.size(), 1u);
    EXPECT_TRUE(window->connectionReady());
    EXPECT_EQ(window->receivedTitle(), std::optional<std::string>());  // the review never landed
    ASSERT_EQ(window->results().size(), 1u);
    EXPECT_EQ(window->results()[0].resultId, std::optional<std::string>("select:moment-1"));

    ASSERT_TRUE(pumpUntil([&] { return drag()->payload().has_value(); }));
    EXPECT_EQ(child<ClipTimelineView>("timeline")->selection(), (FrameRange{25, 50}));
}

} // namespace
} // namespace lumra::testing

namespace lumra::testing {
namespace {

// Typed In and Out on sources at the drop-frame family's rates, whose frame
// boundaries fall between the decimals a user types.
class SearchWindowRatesTest : public SearchWindowFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(SearchWindowRatesTest, TypedTimesAtTheFrameEdgesLandOnWholeFrames) {
    addClipVideo("rate-1", "the lighthouse at dusk", 0.5, 1.2, 4.0, "libx264", GetParam());
    useFakePlayers();
    showConnected();
    selectTranscriptLine(QStringLiteral("lighthouse"));
    auto* drag = child<RangeDragView>("dragView");
    ASSERT_TRUE(pumpUntil([&] { return drag->payload().has_value(); }));
    const SourceFrameGrid grid = *window->frameGrid();
    const double frame = grid.frameDuration();
    const auto type = [&](double in, double out) {
        const QString inText = QString::number(in, 'f', 7);
        const QString outText = QString::number(out, 'f', 7);
        child<QLineEdit>("startField")->setText(inText);
        child<QLineEdit>("endField")->setText(outText);
        emit child<QLineEdit>("endField")->textEdited(outText);
        emit child<QLineEdit>("endField")->returnPressed();
    };
    auto* timeline = child<ClipTimelineView>("timeline");

    // A third of a frame after frame 10 starts is still frame 10; Out a hair
    // past the media's end (within 5e-7 s) is its end.
    type(10 * frame + frame / 3, grid.seconds(grid.frameCount()) + 4e-7);
    EXPECT_EQ(timeline->selection(), (FrameRange{10, grid.frameCount()}));
    ASSERT_TRUE(pumpUntil([&] { return drag->payload().has_value(); }));
    EXPECT_EQ(grid.verifiedSelection(*drag->payload()), (FrameRange{10, grid.frameCount()}));

    // Out further past the end is refused and drops the range.
    type(10 * frame, grid.seconds(grid.frameCount()) + 2e-6);
    EXPECT_EQ(child<QLabel>("status")->text(),
              QStringLiteral("Enter an In and Out within the source, with Out after In."));
    EXPECT_FALSE(drag->payload().has_value());
}

INSTANTIATE_TEST_SUITE_P(DropFrameFamily, SearchWindowRatesTest, ::testing::Values("24000/1001", "30000/1001"));

} // namespace
} // namespace lumra::testing
