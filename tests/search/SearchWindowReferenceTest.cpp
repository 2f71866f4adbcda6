/*
 * Tests of the search window's reference panel, which takes one Final Cut Pro clip, resolves it
 * against the fake library and then offers searches from it. The clip arrives either by a drop or
 * through an FCPXML file opened from a panel. A fixture builds the clip's media, its library
 * record and its FCPXML, and swaps the window's file panel for a scripted one whose requests the
 * tests answer by hand. Each test shows the window, feeds it a clip, pumps the event loop until
 * the reference work ends, and then reads the panel's labels and buttons by object name. A
 * subclass covers the similar-shots picker and its visual search, and the last tests cover opening
 * the original in the installed application.
 */
#include "SearchWindowFixture.h"

#include "FakeClip.h"
#include "RangeExport.h"

#include "RevealablePayload.h"
#include "documents/DocumentChooser.h"
#include "documents/FCPXMLReferenceClip.h"
#include "documents/ReferenceClipView.h"
#include "ranges/FCPXMLDragPayload.h"
#include "ranges/LumraCompatibleHandoff.h"
#include "ranges/ClipTimelineView.h"
#include "ranges/RangeDragView.h"
#include "scope/SearchScopeView.h"
#include "service/LumraConnection.h"
#include "welcome/LumraWelcomeView.h"
#include "HangBound.h"

#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QTableView>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The library id of the clip of these tests, as the clip's note names it.
const char* const kClipID = "7d3e9b20-4c1a-4f8e-9b6d-2a5c8e1f0d34";
// The one refusal text shared by every file that cannot be read as a regular file or bundle: the
// FIFO, the device, the missing file and the plain folder cases all expect it.
const QString kUnreadable = QStringLiteral("Lumra could not read this FCPXML file.");

// Keeps every open panel it is asked for; the test answers them.
class ScriptedDocumentChooser : public DocumentChooser {
public:
    // One open request as the window made it, kept with the callback that answers it; choose()
    // calls that callback with a path, or with nothing to cancel.
    struct Sheet {
        Request request;
        Completion completion;
    };

    // Stores the request instead of showing anything, so the request stays open until a test
    // answers it; the parent widget is ignored.
    void begin(QWidget&, const Request& request, Completion completion) override {
        sheets.push_back(Sheet{request, std::move(completion)});
    }

    // Requests in the order they were made; choose() requires exactly one to be waiting.
    std::vector<Sheet> sheets;
};

// The clip of these tests is 4 s at 25 fps from the timecode 01:00:00:00;
// its one line of dialogue runs from 0.5 s to 1.2 s.
class SearchWindowReferenceTest : public SearchWindowFixture {
protected:
    void SetUp() override {
        QImage picture(640, 360, QImage::Format_RGB32);
        picture.fill(kStillColour);
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs
        // against a missing still.
        ASSERT_TRUE(picture.save(QString::fromStdString(still.string()), "PNG"));
        addClipVideo(kClipID, "the lighthouse at dusk", 0.5, 1.2, 4.0, "libx264", "25", still.string());
        media = standin::FakeClip{.seconds = 4.0}.cachedFile();
        environment->documentChooser = documentChooser;
    }

    // One clip as Final Cut Pro writes it when dragged from the browser:
    // frames [first, first + count) of the clip's media, on its timecode,
    // with the library's note.
    std::string clipXML(int64_t first, int64_t count) const {
        return R"xml(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>

<fcpxml version="1.11">
    <resources>
        <format id="r1" name="FFVideoFormatRateUndefined" frameDuration="100/2500s" width="160" height="90" colorSpace="1-1-1 (Rec. 709)"/>
        <asset id="r2" name="lighthouse" uid="6E2A1F0C9B7D4E8A3C5B1D7F9E2A4C6B" start="3600s" duration="100/25s" hasVideo="1" format="r1" hasAudio="1" videoSources="1" audioSources="1" audioChannels="2" audioRate="48000">
            <media-rep kind="original-media" sig="6E2A1F0C9B7D4E8A3C5B1D7F9E2A4C6B" src="file://)xml" +
               media.string() + R"xml("/>
        </asset>
    </resources>
    <event name="Dailies" uid="A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D">
        <asset-clip ref="r2" offset="0s" name="lighthouse" start=")xml" +
               std::to_string(90000 + first) + R"xml(/25s" duration=")xml" + std::to_string(count) +
               R"xml(/25s" format="r1" tcFormat="NDF" audioRole="dialogue">
            <conform-rate srcFrameRate="25"/>
            <note>Lumra video ID: )xml" + kClipID + R"xml(</note>
        </asset-clip>
    </event>
</fcpxml>
)xml";
    }

    // Each helper looks its widget up by object name on every call rather than keeping a pointer.
    ReferenceClipView* panel() const { return child<ReferenceClipView>("referencePanel"); }
    QString label(const char* name) const { return panel()->findChild<QLabel*>(name)->text(); }
    // Checks hiddenness rather than visibility, so the answer does not depend on whether the
    // window is on screen.
    bool labelShown(const char* name) const { return !panel()->findChild<QLabel*>(name)->isHidden(); }
    bool buttonEnabled(const char* name) const { return panel()->findChild<QPushButton*>(name)->isEnabled(); }
    QString statusText() const { return child<QLabel>("status")->text(); }

    // Drops `xml` on the reference panel as Final Cut Pro offers a clip.
    void dropClip(const std::string& xml) {
        // The panel must have its receive handler set, or the drop would go nowhere.
        ASSERT_TRUE(panel()->onReceive);
        window->showReferencePanel();
        QMimeData data;
        // The data is offered only under the pasteboard type for FCPXML 1.11, the same version
        // clipXML() writes.
        data.setData(QStringLiteral("com.apple.finalcutpro.xml.v1-11"), QByteArray::fromStdString(xml));
        // The enter event must be accepted before the drop is sent; if the panel refuses this type
        // on entering, the helper stops there.
        QDragEnterEvent entering(panel()->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel(), &entering);
        ASSERT_TRUE(entering.isAccepted());
        // In the events used here, the drop's position is a QPointF, while the enter event's is a
        // QPoint.
        QDropEvent dropping(QPointF(panel()->rect().center()), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel(), &dropping);
        ASSERT_TRUE(dropping.isAccepted());
    }

    // Drops `xml` and waits until its resolution and dialogue have ended.
    void resolveClip(const std::string& xml) {
        dropClip(xml);
        // Waits on the reference work slot rather than a fixed time, then requires a reference; on
        // failure it prints the metadata label, which holds the refusal text.
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::ReferenceWork); }));
        ASSERT_TRUE(window->reference().has_value()) << label("metadata").toStdString();
    }

    // Answers the one open panel that is waiting with `file`.
    void choose(std::optional<fs::path> file) {
        // Exactly one request must be waiting; more would mean an earlier one was never answered.
        ASSERT_EQ(documentChooser->sheets.size(), 1u);
        // The sheet is copied and the list cleared before the completion runs, so any panel the
        // completion opens is kept rather than erased.
        const ScriptedDocumentChooser::Sheet sheet = documentChooser->sheets.back();
        documentChooser->sheets.clear();
        sheet.completion(std::move(file));
    }

    // The picture on the panel's card: the clip's still, or a symbol.
    QPixmap cardPicture() const { return panel()->findChild<QLabel*>("image")->pixmap(); }

    // The still's fill colour, checked again at the centre of the card's picture.
    static constexpr QColor kStillColour{200, 40, 40};
    // Lives in the fixture's scratch folder; one test overwrites it with a picture that must not
    // be shown.
    const fs::path still = scratch / "lighthouse.png";
    fs::path media;
    // The environment holds the same object, so the tests see every request the window makes.
    std::shared_ptr<ScriptedDocumentChooser> documentChooser = std::make_shared<ScriptedDocumentChooser>();
};

TEST_F(SearchWindowReferenceTest, AClipDroppedBeforeConnectingAsksToConnectAndResolvesOnceConnected) {
    // Before the connection is ready, a drop only asks the user to connect and starts no work.
    // After settle() connects, the same drop first shows the pending state, with dialogue hidden
    // and searches off, and then resolves.
    show();
    ASSERT_FALSE(window->connectionReady());
    dropClip(clipXML(25, 25));
    EXPECT_EQ(label("metadata"), QStringLiteral("Connect to your library in Search, then drop the clip again."));
    EXPECT_FALSE(window->reference());
    EXPECT_FALSE(window->holds(Slot::ReferenceWork));

    ASSERT_TRUE(settle());
    ASSERT_TRUE(window->connectionReady());
    dropClip(clipXML(25, 25));
    EXPECT_EQ(label("heading"), QStringLiteral("Finding the original…"));
    EXPECT_EQ(label("metadata"), QStringLiteral("Checking the clip against your Lumra library."));
    EXPECT_FALSE(labelShown("dialogue"));
    EXPECT_FALSE(buttonEnabled("findSimilar"));
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::ReferenceWork); }));
    ASSERT_TRUE(window->reference());
    EXPECT_EQ(window->reference()->video.id, kClipID);
    // Frames 25 to 50 at 25 fps: 25 / 25 = 1.0 s and 50 / 25 = 2.0 s.
    EXPECT_EQ(window->reference()->range, (SecondsRange{1.0, 2.0}));
    EXPECT_EQ(label("heading"), QStringLiteral("%1.mov").arg(kClipID));
    EXPECT_EQ(label("dialogue"), QStringLiteral("“the lighthouse at dusk”"));
    // Once the clip has resolved, all four actions are on; the streamed name tells which button
    // failed.
    for (const char* name : {"findTake", "findSimilar", "findSource", "openLumra"}) {
        EXPECT_TRUE(buttonEnabled(name)) << name;
    }
}

TEST_F(SearchWindowReferenceTest, TheClipIsShownWithItsRangeFramesAndDialogue) {
    const struct Case {
        const char* name;
        int64_t first, count;
        QString detail;
        std::optional<QString> quote;
        bool canSearch;
    } cases[] = {
        {"one frame with dialogue", 25, 1, QStringLiteral("Original in Lumra · 1.000–1.040 s · 1 frame"),
         QStringLiteral("“the lighthouse at dusk”"), true},
        {"48 frames with dialogue", 0, 48, QStringLiteral("Original in Lumra · 0.000–1.920 s · 48 frames"),
         QStringLiteral("“the lighthouse at dusk”"), true},
        {"no dialogue in the range", 50, 25, QStringLiteral("Original in Lumra · 2.000–3.000 s · 25 frames"),
         QStringLiteral("No indexed dialogue in this range."), false},
    };
    showConnected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case drops onto a panel that still holds the previous case's reference, which the
        // new clip replaces.
        resolveClip(clipXML(c.first, c.count));
        EXPECT_EQ(label("metadata"), c.detail);
        EXPECT_EQ(label("dialogue"), c.quote.value_or(QString()));
        EXPECT_EQ(buttonEnabled("findTake"), c.canSearch);
        EXPECT_EQ(window->reference()->dialogue.has_value(), c.canSearch);
    }
}

TEST_F(SearchWindowReferenceTest, AProResEditingCopyIsTracedBackToItsOriginal) {
    // Builds the editing copy the handoff renders for the verified original, drops that copy's XML
    // back, and expects it traced to the same clip and range.
    useFakePlayers();
    showConnected();
    resolveClip(clipXML(25, 25));
    // Previewing the source is what yields the verified original the handoff needs, so the test
    // waits for it.
    panel()->previewSource();
    ASSERT_TRUE(pumpUntil([&] { return window->verifiedOriginal().has_value(); }));

    // The copy as this system renders it, with the note lines that name its
    // original range; Final Cut Pro hands it back from the copies' folder.
    const fs::path rendered = scratch / "copies";
    fs::create_directories(rendered);
    std::optional<FCPXMLDragPayload> copy;
    std::exception_ptr failure;
    // The coroutine catches everything and keeps it in failure, so an error is checked after the
    // pump instead of escaping the task.
    const auto prepare = [&]() -> Task<void> {
        try {
            copy = co_await LumraCompatibleHandoff::prepare(*window->verifiedOriginal(), *window->selectedVideo(),
                                                            window->client(), rendered);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    // The handle is kept so the pump can wait on isFinished().
    const TaskHandle preparing = runtime.spawn(prepare());
    ASSERT_TRUE(pumpUntil([&] { return preparing.isFinished(); }));
    ASSERT_FALSE(failure);
    ASSERT_TRUE(copy);
    std::string xml = copy->data();
    // Each occurrence of the scratch folder in the XML is replaced by this folder under the
    // account's home. The folder is percent-encoded with slashes kept, so the spaces in its name
    // become %20, as in a file URL.
    const std::string folder = LumraConnection::accountHome().string() + "/Movies/Lumra Final Cut Media";
    // After each replacement the search starts again from the beginning of the string.
    for (size_t at = xml.find(rendered.string()); at != std::string::npos; at = xml.find(rendered.string())) {
        xml.replace(at, rendered.string().size(), QUrl::toPercentEncoding(QString::fromStdString(folder), "/").toStdString());
    }

    resolveClip(xml);
    // The reference is marked as an editing copy, while its video and range are still those of the
    // original.
    EXPECT_TRUE(window->reference()->isEditingCopy);
    EXPECT_EQ(window->reference()->video.id, kClipID);
    EXPECT_EQ(window->reference()->range, (SecondsRange{1.0, 2.0}));
    EXPECT_EQ(label("heading"), QStringLiteral("%1.mov").arg(kClipID));
    // For the copy, the detail line reads ProRes linked to original in place of Original in Lumra.
    EXPECT_EQ(label("metadata"), QStringLiteral("ProRes linked to original · 1.000–2.000 s · 25 frames"));
    EXPECT_EQ(label("dialogue"), QStringLiteral("“the lighthouse at dusk”"));
}

TEST_F(SearchWindowReferenceTest, RefusedClipsAndAFailedDialogueLookupSayWhy) {
    // Two refusals come from the XML itself: an unfinished document, and frames 90 to 115 of a
    // 100-frame media. Each leaves no reference and puts the panel's idle heading back.
    showConnected();
    const struct Case {
        const char* name;
        std::string xml;
        QString shown;
    } refused[] = {
        {"not XML", "<fcpxml version=\"1.11\"><resources>", QStringLiteral("Choose one clip with a single original video source.")},
        {"a clip outside its media", clipXML(90, 25), QStringLiteral("The selected range falls outside its original media.")},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        dropClip(c.xml);
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::ReferenceWork); }));
        EXPECT_FALSE(window->reference());
        EXPECT_EQ(label("heading"), QStringLiteral("Drop a clip from Final Cut"));
        EXPECT_EQ(label("metadata"), c.shown);
    }

    // After the refusals, only the transcript call fails. The clip still resolves but shows the
    // lookup error in place of a quote, keeps no dialogue and turns find-take off.
    library.updateFaults([](standin::FakeLibraryMethods::Faults& faults) {
        faults.failures["db.get_video_transcript"] = "The transcript is busy.";
    });
    resolveClip(clipXML(25, 25));
    EXPECT_EQ(label("dialogue"), QStringLiteral("Lumra could not load dialogue for this range."));
    EXPECT_FALSE(window->reference()->dialogue);
    EXPECT_FALSE(buttonEnabled("findTake"));
}

TEST_F(SearchWindowReferenceTest, TheSecondOfTwoQuickDropsWins) {
    showConnected();
    // Holds the first drop's export call for 300 ms, so the second drop arrives while it is in
    // flight.
    library.updateFaults([](standin::FakeLibraryMethods::Faults& faults) {
        faults.delays["export.export_fcpxml"] = std::chrono::milliseconds(300);
    });
    const SecondsRange first{1.0, 2.0};
    dropClip(clipXML(25, 25));
    // Waiting for exactly one export call ensures the first resolution has started before the
    // second drop.
    ASSERT_TRUE(pumpUntil([&] { return library.callCount("export.export_fcpxml") == 1; }));
    dropClip(clipXML(50, 25));
    bool firstShown = false;
    ASSERT_TRUE(pumpUntil([&] {
        // Checked at every pump step, so even a brief display of the first range is caught.
        firstShown = firstShown || (window->reference() && window->reference()->range == first);
        return !window->isRunning(Slot::ReferenceWork);
    }));
    // 400 ms is longer than the 300 ms delay, so a late answer to the first drop would have
    // arrived by now.
    pumpFor(std::chrono::milliseconds(400));
    EXPECT_FALSE(firstShown);
    ASSERT_TRUE(window->reference());
    EXPECT_EQ(window->reference()->range, (SecondsRange{2.0, 3.0}));
    EXPECT_EQ(label("dialogue"), QStringLiteral("No indexed dialogue in this range."));
}

TEST_F(SearchWindowReferenceTest, OpenedFilesAreReadOffTheWindowAndOnlyWhenRegular) {
    // Files chosen through the open panel. A plain export, a bundle folder read through its
    // Info.fcpxml, and a file of exactly the size limit all resolve; every other case is refused
    // with its own text.
    showConnected();
    const std::string clip = clipXML(25, 25);
    const fs::path plain = scratch / "Take 3.fcpxml";
    std::ofstream(plain, std::ios::binary) << clip;
    const fs::path bundle = scratch / "Take 3.FCPXMLD";
    fs::create_directories(bundle);
    std::ofstream(bundle / "Info.fcpxml", std::ios::binary) << clip;
    // Exactly the limit: the clip padded with white space after its root.
    const fs::path atLimit = scratch / "limit.fcpxml";
    // Newlines after the root element bring the file to exactly sizeLimit bytes without changing
    // the clip; the next line confirms the size.
    std::ofstream(atLimit, std::ios::binary) << clip << std::string(FCPXMLReferenceClip::sizeLimit - clip.size(), '\n');
    ASSERT_EQ(fs::file_size(atLimit), FCPXMLReferenceClip::sizeLimit);
    const fs::path large = scratch / "large.fcpxml";
    // 9,000,000 bytes in all, which this test expects to be refused as too large.
    std::ofstream(large, std::ios::binary) << clip << std::string(9'000'000 - clip.size(), '\n');
    const fs::path fifo = scratch / "pipe.fcpxml";
    // A named pipe with no writer: under POSIX, opening it for reading blocks until a writer
    // appears.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const struct Case {
        const char* name;
        fs::path file;
        // Nothing: the clip resolves.
        std::optional<QString> refusal;
    } cases[] = {
        {"an exported file", plain, std::nullopt},
        {"a bundle, by its Info.fcpxml", bundle, std::nullopt},
        {"exactly the size limit", atLimit, std::nullopt},
        {"larger than the limit", large, QStringLiteral("This Final Cut document is too large or unsafe to read.")},
        {"a FIFO", fifo, kUnreadable},
        {"a device", "/dev/zero", kUnreadable},
        {"a file that is gone", scratch / "gone.fcpxml", kUnreadable},
        {"a folder that is no bundle", scratch.path(), kUnreadable},
    };
    // Each case opens the panel, checks its title and its two accepted extensions, answers it and
    // waits for the work to end. /dev/zero is a character device whose reads never reach an end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->showReferencePanel();
        panel()->chooseFile();
        ASSERT_EQ(documentChooser->sheets.size(), 1u);
        EXPECT_EQ(documentChooser->sheets.back().request.title, QStringLiteral("Open FCPXML…"));
        EXPECT_EQ(documentChooser->sheets.back().request.extensions,
                  (QStringList{QStringLiteral("fcpxml"), QStringLiteral("fcpxmld")}));
        // The clock starts before the answer, so the 5 s bound covers the whole read, including
        // the FIFO and the device cases.
        const auto started = std::chrono::steady_clock::now();
        choose(c.file);
        ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::ReferenceWork); }));
        if (c.refusal) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
            EXPECT_FALSE(window->reference());
            EXPECT_EQ(label("heading"), QStringLiteral("Drop a clip from Final Cut"));
            EXPECT_EQ(label("metadata"), *c.refusal);
        } else {
            // Every resolving case holds clipXML(25, 25), so each must come out as 1.0–2.0 s.
            ASSERT_TRUE(window->reference()) << label("metadata").toStdString();
            EXPECT_EQ(window->reference()->range, (SecondsRange{1.0, 2.0}));
        }
    }

    // Cancelling the panel keeps the reference.
    resolveClip(clip);
    // Cancelling answers the panel with nothing; after 100 ms the earlier reference must still be
    // there.
    panel()->chooseFile();
    choose(std::nullopt);
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(window->reference());
}

// The clip's still is read like the rows' pictures, off the window and
// within their limits; the card shows the film symbol until it has arrived.
TEST_F(SearchWindowReferenceTest, TheCardShowsTheClipsStillOnceRead) {
    // The card holds the still once it has the size kPictureSize; its centre pixel must then be
    // the colour written in SetUp.
    showConnected();
    resolveClip(clipXML(25, 25));
    ASSERT_TRUE(pumpUntil([&] { return cardPicture().deviceIndependentSize() == QSizeF(ReferenceClipView::kPictureSize); }));
    const QImage shown = cardPicture().toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2).rgb(), kStillColour.rgb());

    // A still that only decodes in full and is larger than a 4K frame stays
    // the film symbol.
    QImage huge(8000, 8000, QImage::Format_Mono);
    // A 1-bit 8000 by 8000 image, saved over the same still path the library names.
    huge.fill(1);
    ASSERT_TRUE(huge.save(QString::fromStdString(still.string()), "PNG"));
    // Connecting again forgets the reference and the pictures read.
    child<LumraWelcomeView>("welcomePanel")->onRetry();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(window->connectionReady());
    resolveClip(clipXML(25, 25));
    // 500 ms gives the read time to end; the card must still hold a picture, and one narrower than
    // kPictureSize, which is the symbol.
    pumpFor(std::chrono::milliseconds(500));
    EXPECT_LT(cardPicture().deviceIndependentSize().width(), ReferenceClipView::kPictureSize.width());
    EXPECT_FALSE(cardPicture().isNull());
}

TEST_F(SearchWindowReferenceTest, AnotherTakeSearchesTheDialogueAndRetriesWithOneWord) {
    // A second clip whose line shares only the word lighthouse with the reference's line.
    addClipVideo("clip-2", "a lighthouse keeper", 0.2, 1.5);
    showConnected();
    // Without dialogue only the scope's mode changes.
    resolveClip(clipXML(50, 25));
    // The count taken before the call proves that no search is sent for a range without dialogue.
    const size_t searches = library.callCount("search.search_videos");
    panel()->searchDialogue();
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(child<SearchScopeView>("searchScope")->scope().mode, LumraSearchMode::Speech);
    EXPECT_EQ(child<QLineEdit>("query")->placeholderText(), QStringLiteral("Search spoken words"));
    EXPECT_EQ(library.callCount("search.search_videos"), searches);
    // The panel stays open because nothing was searched.
    EXPECT_TRUE(panel()->isVisible());

    // No other take says the whole line; "lighthouse" finds a related one.
    resolveClip(clipXML(25, 25));
    panel()->searchDialogue();
    // With dialogue, the panel closes at once, before the search has finished.
    EXPECT_FALSE(panel()->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return !window->isRunning(Slot::Work); }));
    ASSERT_EQ(window->results().size(), 1u);
    EXPECT_EQ(window->results()[0].videoId, "clip-2");
    // The query shows the one-word retry, not the full line.
    EXPECT_EQ(child<QLineEdit>("query")->text(), QStringLiteral("lighthouse"));
    EXPECT_EQ(statusText(), QStringLiteral("Related dialogue for “lighthouse”"));
}

TEST_F(SearchWindowReferenceTest, PreviewOriginalOffersTheReferenceRangeWithoutThePicker) {
    // Previewing the original clears any typed query and fills the results with one row for the
    // reference's clip, range and line. The timeline then selects frames 25 to 50, the same
    // 1.0–2.0 s.
    useFakePlayers();
    showConnected();
    resolveClip(clipXML(25, 25));
    child<QLineEdit>("query")->setText(QStringLiteral("boats"));
    panel()->previewSource();
    EXPECT_FALSE(window->choosingReferenceFrame());
    EXPECT_TRUE(child<QLineEdit>("query")->text().isEmpty());
    EXPECT_TRUE(window->searchText().empty());
    ASSERT_EQ(window->results().size(), 1u);
    EXPECT_EQ(window->results()[0].videoId, kClipID);
    EXPECT_EQ(window->results()[0].matchStartTime, 1.0);
    EXPECT_EQ(window->results()[0].matchEndTime, 2.0);
    EXPECT_EQ(window->results()[0].snippet, "the lighthouse at dusk");
    // The drag payload comes later than the row, so the test pumps until it exists.
    ASSERT_TRUE(pumpUntil([&] { return child<RangeDragView>("dragView")->payload().has_value(); }));
    EXPECT_EQ(child<ClipTimelineView>("timeline")->selection(), (FrameRange{25, 50}));
    EXPECT_FALSE(child<QWidget>("rangeControls")->isHidden());
    EXPECT_FALSE(child<QWidget>("transfer")->isHidden());
    // The frame-search controls stay hidden: this is the plain range view, not the picker.
    EXPECT_TRUE(child<QWidget>("imageSearchControls")->isHidden());
}

// The similar-shots road: a picker over the reference's own range, then a
// visual search from the frame under the playhead.
class SearchWindowFrameSearchTest : public SearchWindowReferenceTest {
protected:
    // Every frame test starts here: fake players, a connected window, the clip at frames 25 to 50,
    // and the similar-shots action.
    void pickFrames() {
        useFakePlayers();
        showConnected();
        resolveClip(clipXML(25, 25));
        panel()->searchImage();
    }

    QPushButton* searchButton() const { return child<QPushButton>("imageSearchButton"); }

    // One visual candidate in the JSON shape the fake library hands back; its result id and file
    // name are built from the video id.
    static json visualHit(const std::string& videoID, double at) {
        return {{"resultId", videoID + ":visual"}, {"videoId", videoID}, {"sourceId", "source-1"},
                {"fileName", videoID + ".mov"},   {"timestamp", at},     {"snippet", ""},
                {"contentType", "visual"},        {"mediaType", "video"}};
    }
};

TEST_F(SearchWindowFrameSearchTest, FindSimilarShotsTurnsThePickerOnOverTheReferenceRange) {
    // Turning the picker on switches the scope to visual, hides the range and transfer controls,
    // and leaves search off until a frame is ready.
    pickFrames();
    EXPECT_TRUE(window->choosingReferenceFrame());
    EXPECT_EQ(child<SearchScopeView>("searchScope")->scope().mode, LumraSearchMode::Visual);
    EXPECT_TRUE(child<QWidget>("rangeControls")->isHidden());
    EXPECT_TRUE(child<QWidget>("transfer")->isHidden());
    EXPECT_FALSE(child<QWidget>("imageSearchControls")->isHidden());
    EXPECT_EQ(child<QLabel>("referenceFrameLabel")->text(), QStringLiteral("Reference frame"));
    EXPECT_FALSE(searchButton()->isEnabled());

    // Search turns on only once the preview is ready and shows no message.
    ASSERT_TRUE(pumpUntil([&] { return window->previewReady() && !window->previewMessage(); }));
    // The playhead lies on a frame of the reference.
    const std::optional<int64_t> playhead = child<ClipTimelineView>("timeline")->playhead();
    ASSERT_TRUE(playhead);
    EXPECT_GE(*playhead, 25);
    EXPECT_LT(*playhead, 50);
    EXPECT_TRUE(child<QLabel>("referenceFrameLabel")->text().startsWith(QStringLiteral("Reference frame · ")));
    EXPECT_TRUE(searchButton()->isEnabled());
    // No drag payload is offered while a frame is being picked.
    EXPECT_FALSE(child<RangeDragView>("dragView")->payload());

    // A new text search turns the picker off again.
    child<QLineEdit>("query")->setText(QStringLiteral("harbour"));
    // A text search leaves the picker and brings the range controls back.
    window->search();
    EXPECT_FALSE(window->choosingReferenceFrame());
    EXPECT_FALSE(child<QWidget>("rangeControls")->isHidden());
    EXPECT_TRUE(child<QWidget>("imageSearchControls")->isHidden());
}

// While a frame is being chosen no row can be dragged, not even the selected
// one with a range in the drag view.
TEST_F(SearchWindowFrameSearchTest, NoRowCanBeDraggedWhileAFrameIsChosen) {
    pickFrames();
    ASSERT_TRUE(pumpUntil([&] { return window->previewReady(); }));
    ASSERT_TRUE(window->choosingReferenceFrame());
    QTableView* table = child<QTableView>("table");
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    standin::RangeExport exported;
    // The drag view is given a verified payload, so the refusal below cannot come from a missing
    // range.
    child<RangeDragView>("dragView")->setPayload(
        testing::verifiedPayload(exported.xml(), "video-1", standin::kExportedMediaPath));
    // The unique_ptr takes ownership of whatever mime data is returned; null is expected because
    // dragging is blocked.
    EXPECT_FALSE(std::unique_ptr<QMimeData>(table->model()->mimeData(selected)));
}

TEST_F(SearchWindowFrameSearchTest, AFrameSearchWithoutShotsSaysWhyAndKeepsThePicker) {
    const struct Case {
        const char* name;
        std::vector<json> candidates;
        QString status;
    } cases[] = {
        {"nothing similar", {}, QStringLiteral("No similar shots found. Try another frame.")},
        // harbour.mov has no original on disk.
        {"only offline shots", {visualHit("video-1", 2.0)},
         QStringLiteral("Similar shots are offline. Relink their originals in Lumra or try another frame.")},
    };
    // Each case replaces the fake library's visual candidates and clicks search again on the same
    // picker.
    pickFrames();
    ASSERT_TRUE(pumpUntil([&] { return searchButton()->isEnabled(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library.setVisualCandidates(c.candidates);
        searchButton()->click();
        // These checks run straight after click(), before any pumping, so they see the running
        // state: the button off and showing the busy text.
        EXPECT_TRUE(window->isRunning(Slot::ImageSearchWork));
        EXPECT_FALSE(searchButton()->isEnabled());
        EXPECT_EQ(searchButton()->text(), QStringLiteral("Finding similar shots…"));
        ASSERT_TRUE(pumpUntil([&] { return !window->holds(Slot::ImageSearchWork); }));
        EXPECT_EQ(statusText(), c.status);
        EXPECT_TRUE(window->choosingReferenceFrame());
        EXPECT_EQ(searchButton()->text(), QStringLiteral("Search this frame"));
        EXPECT_TRUE(searchButton()->isEnabled());
        // The results remain the one row of the reference clip, since no shots replaced them.
        ASSERT_EQ(window->results().size(), 1u);
        EXPECT_EQ(window->results()[0].videoId, kClipID);
    }
}

TEST_F(SearchWindowFrameSearchTest, SimilarShotsReplaceTheResultsAndEndThePicker) {
    addClipVideo("clip-2", "gulls at the pier", 0.5, 1.5);
    pickFrames();
    ASSERT_TRUE(pumpUntil([&] { return searchButton()->isEnabled(); }));
    library.setVisualCandidates({visualHit("clip-2", 1.5)});
    // The label reads Reference frame, the separator, then a time; section 1 is that time, which
    // both status lines must repeat.
    const QString time = child<QLabel>("referenceFrameLabel")->text().section(QStringLiteral(" · "), 1);
    searchButton()->click();
    EXPECT_EQ(statusText(), QStringLiteral("Searching the library from %1…").arg(time));
    ASSERT_TRUE(pumpUntil([&] { return !window->holds(Slot::ImageSearchWork); }));
    EXPECT_FALSE(window->choosingReferenceFrame());
    ASSERT_EQ(window->results().size(), 1u);
    EXPECT_EQ(window->results()[0].videoId, "clip-2");
    EXPECT_EQ(statusText(), QStringLiteral("Shots similar to the reference frame at %1").arg(time));
    EXPECT_FALSE(child<QWidget>("rangeControls")->isHidden());
    // The service was sent a JPEG of the frame, and the reference's own range
    // to leave out.
    const std::optional<std::string> image = library.lastReferenceImage();
    ASSERT_TRUE(image && image->size() > 2);
    // 0xFF followed by 0xD8 is the JPEG start-of-image marker, so these two bytes show the image
    // sent was a JPEG.
    EXPECT_EQ(static_cast<unsigned char>((*image)[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>((*image)[1]), 0xD8);
}

TEST_F(SearchWindowReferenceTest, AFailedOpenInLumraShowsOnlyOnTheSameClip) {
    // Only the installed application's own profile opens files in it.
    standin::FakeLibraryService installed(standin::FakeLibraryService::Options{.port = defaultPort, .dataDirectory = defaultDataFolder});
    // The fake service runs on the default port and data folder and is installed in the library;
    // the variables are cleared before the application is installed.
    library.install(installed);
    variables.clear();
    installLumraApp();
    std::atomic<bool> release{false};
    // The handler spins until release is set and then throws, so each open can be held back while
    // the test changes the panel.
    workspace.onOpen = [&](const FakeWorkspace::OpenCall&) {
        while (!release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw std::runtime_error("The application could not be opened.");
    };
    showConnected();

    // The same clip still shows: the failure is told on it.
    resolveClip(clipXML(25, 25));
    panel()->openSource();
    ASSERT_TRUE(pumpUntil([&] { return workspace.openCalls().size() == 1; }));
    EXPECT_EQ(workspace.openCalls()[0].configuration.documents, (std::vector<fs::path>{media}));
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return label("dialogue") == QStringLiteral("Lumra could not open the original."); }));

    // Another clip was dropped meanwhile: nothing is told.
    release = false;
    // The second open is held while a different range is resolved, so its failure arrives for a
    // clip that is no longer shown.
    panel()->openSource();
    ASSERT_TRUE(pumpUntil([&] { return workspace.openCalls().size() == 2; }));
    resolveClip(clipXML(50, 25));
    release = true;
    pumpFor(std::chrono::milliseconds(500));
    // The new clip's own dialogue text remains in place of the open failure.
    EXPECT_EQ(label("dialogue"), QStringLiteral("No indexed dialogue in this range."));
}

TEST_F(SearchWindowReferenceTest, OpenInLumraStillOpensWhenTheWindowIsClosedBeforeItStarts) {
    standin::FakeLibraryService installed(standin::FakeLibraryService::Options{.port = defaultPort, .dataDirectory = defaultDataFolder});
    library.install(installed);
    variables.clear();
    installLumraApp();
    // The handler throws at once; only the fact that the call was made is checked.
    workspace.onOpen = [](const FakeWorkspace::OpenCall&) {
        throw std::runtime_error("The application could not be opened.");
    };
    showConnected();
    resolveClip(clipXML(25, 25));

    // The task's first run comes only after the window is gone.
    panel()->openSource();
    // Destroying the window right after the request means the open task has not yet run, and it
    // must still reach the workspace.
    window.reset();
    // Also waiting for no unfinished tasks shows the task ran to its end without the window.
    ASSERT_TRUE(pumpUntil([&] { return workspace.openCalls().size() == 1 && runtime.unfinishedTasks() == 0; }));
    EXPECT_EQ(workspace.openCalls()[0].configuration.documents, (std::vector<fs::path>{media}));
}

} // namespace
} // namespace lumra::testing
