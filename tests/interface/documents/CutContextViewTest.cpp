/*
 * Tests CutContextView on its own, beside a real CutContextCoordinator whose onChange calls
 * view->show(*model). The tests check the card's title, detail and notice texts, which of hide,
 * refresh and remove are enabled, and the card's accessibility tree. They also check the callback
 * each control fires and how drags and drops are sorted into bytes, a file or a refusal. attach
 * and open run asynchronously, so settle() waits for them, and TearDown waits until the fixture
 * holds the only reference to the model.
 */
#include "documents/CutContextView.h"

#include "DocumentViewTestSupport.h"
#include "ScratchFolder.h"
#include "chrome/LumraPalette.h"
#include "documents/CutContextCoordinator.h"
#include "documents/FCPXMLCutContext.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumra {
namespace {

namespace fs = std::filesystem;
using testing::dragEnter;
using testing::dragLeave;
using testing::drop;
using testing::pasteboard;
using testing::projectXML;

// Refusal text reported through onError and shown in the notice; also the notice after a load that
// fails.
const QString kInvalid = "Drop one Final Cut project, or open its exported FCPXML.";
// Detail text of the card while no project is attached.
const QString kDragHint = "Drag a project from the Final Cut browser, or open its exported FCPXML, to see which "
                          "moments are already in your cut.";
// Second detail line for a snapshot taken from dropped bytes.
const QString kDropHint = "This snapshot changes only when you refresh the project.";
// Second detail line for a snapshot read from a file.
const QString kFileHint = "Re-export from Final Cut to this file, then refresh the project.";
// Notice shown when the project has clips that cannot be checked, as with the transition
// projectXML adds when given a third argument.
const QString kUnverified = "Some clips could not be checked. Unverified moments stay visible.";
// The versioned type is preferred to the unversioned one when both carry bytes.
const QString kVersioned11 = "com.apple.finalcutpro.xml.v1-11";
const QString kUnversioned = "com.apple.finalcutpro.xml";
// Largest byte count a drop may carry; the size test drops exactly this many bytes, then one more.
constexpr size_t kLimit = 8'388'608;

// The view shown beside a real coordinator that it follows, as the
// integration wires them.
class CutContextViewTest : public ::testing::Test {
protected:
    // The model is created as a member; SetUp shows the view and connects the model so every
    // change re-renders it.
    void SetUp() override {
        view = std::make_unique<CutContextView>();
        view->resize(520, 420);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), testing::kHangBoundMilliseconds));
        model->onChange = [this] { view->show(*model); };
        title = view->findChild<QLabel*>("title");
        detail = view->findChild<QLabel*>("detail");
        notice = view->findChild<QLabel*>("notice");
        hide = view->findChild<QCheckBox*>("hide");
        refresh = view->findChild<QPushButton*>("refresh");
        remove = view->findChild<QPushButton*>("remove");
        ASSERT_TRUE(title && detail && notice && hide && refresh && remove);
    }

    void TearDown() override {
        // Loads and checks hold the model until they end.
        EXPECT_TRUE(testing::waitUntil([this] { return model.use_count() == 1; }));
    }

    void settle() {
        ASSERT_TRUE(testing::waitUntil([this] { return !model->isLoading() && !model->isChecking(); }));
    }

    fs::path write(const std::string& name, const std::string& contents) {
        const fs::path file = scratch / name;
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }

    // Which of hide, refresh and remove are enabled.
    std::string enabledActions() const {
        // Encodes the three states as one string, e.g. "--x" means only remove is enabled.
        return std::string(hide->isEnabled() ? "h" : "-") + (refresh->isEnabled() ? "r" : "-") +
               (remove->isEnabled() ? "x" : "-");
    }

    // Asserts the no-project card: prompt title and tooltip, the drag hint, no project flag and
    // the muted icon tint.
    void expectEmptyCard() {
        EXPECT_EQ(title->text(), "Drop a Final Cut project");
        EXPECT_EQ(title->toolTip(), "Drop a Final Cut project");
        EXPECT_EQ(detail->text(), kDragHint);
        EXPECT_FALSE(view->cardHasProject());
        EXPECT_EQ(view->iconTint(), LumraPalette::muted());
    }

    testing::ScratchFolder scratch;
    QtMainExecutor executor;
    SystemClock clock;
    TaskRuntime runtime{executor, clock};
    std::shared_ptr<CutContextCoordinator> model = CutContextCoordinator::create(runtime);
    std::unique_ptr<CutContextView> view;
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
    QLabel* notice = nullptr;
    QCheckBox* hide = nullptr;
    QPushButton* refresh = nullptr;
    QPushButton* remove = nullptr;
};

TEST_F(CutContextViewTest, WaitsForAProject) {
    expectEmptyCard();
    EXPECT_TRUE(notice->isHidden());
    EXPECT_EQ(enabledActions(), "---");
    EXPECT_EQ(view->accessibleName(), "Project context");
    // The film symbol is a picture of the card, not an element of its own:
    // the card offers only its texts.
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(view->findChild<QWidget*>("card"));
    ASSERT_TRUE(card);
    ASSERT_EQ(card->childCount(), 3);
    for (int index = 0; index < card->childCount(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(card->child(index)->role(), QAccessible::StaticText);
    }
    EXPECT_EQ(card->child(0)->text(QAccessible::Name), "Drop a Final Cut project");
    EXPECT_EQ(view->findChild<QLabel*>("heading")->text(), "Project context");
    EXPECT_EQ(view->findChild<QLabel*>("footnote")->text(),
              "Search still covers your whole Lumra library. Existing folder and collection filters remain "
              "optional.");
    // Every panel button must have its label, a non-null icon and the raised palette colour as its
    // button colour.
    const std::map<std::string, QString> titles = {
        {"back", "Search"}, {"open", "Open FCPXML…"}, {"refresh", "Refresh project"}, {"remove", "Remove project"}};
    for (const auto& [name, text] : titles) {
        SCOPED_TRACE(name);
        auto* button = view->findChild<QPushButton*>(QString::fromStdString(name));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), text);
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(button->palette().color(QPalette::Active, QPalette::Button), LumraPalette::raised());
    }
    EXPECT_EQ(hide->text(), "Hide used moments");

    // The same after a show() of an empty model.
    view->show(*model);
    expectEmptyCard();
    EXPECT_TRUE(notice->isHidden());
    EXPECT_EQ(enabledActions(), "---");
}

TEST_F(CutContextViewTest, FollowsADroppedProjectThroughItsLoad) {
    model->attach(projectXML("Rough cut", 2, 1));
    // The first load runs: only removing it is offered.
    expectEmptyCard();
    EXPECT_EQ(notice->text(), "Reading project…");
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(enabledActions(), "--x");

    settle();
    ASSERT_TRUE(model->snapshot());
    EXPECT_EQ(title->text(), "Rough cut");
    EXPECT_EQ(title->toolTip(), "Rough cut");
    // The detail starts with the range count and a timestamp and ends with the drop hint on a
    // second line; the timestamp depends on locale and clock, so only the ends are compared.
    EXPECT_TRUE(detail->text().startsWith("2 source ranges · Snapshot updated "));
    EXPECT_TRUE(detail->text().endsWith("\n" + kDropHint));
    // A transition cannot be checked.
    EXPECT_EQ(notice->text(), kUnverified);
    EXPECT_EQ(enabledActions(), "hrx");
    EXPECT_TRUE(view->cardHasProject());
    EXPECT_EQ(view->iconTint(), LumraPalette::active());
    EXPECT_FALSE(hide->isChecked());

    // Setting the flag on the model checks the box through onChange, without a click.
    model->setHideUsed(true);
    EXPECT_TRUE(hide->isChecked());

    // A failed load keeps the snapshot and shows why, before the warning.
    model->attach("<fcpxml version=\"1.11\">");
    EXPECT_EQ(title->text(), "Rough cut");
    EXPECT_EQ(notice->text(), "Reading project…");
    // While the new load runs, hide and refresh are disabled even though the old snapshot stays on
    // the card.
    EXPECT_EQ(enabledActions(), "--x");
    settle();
    EXPECT_EQ(title->text(), "Rough cut");
    // The failure message replaces the loading notice, and the old snapshot and its hide flag
    // survive.
    EXPECT_EQ(notice->text(), kInvalid);
    EXPECT_EQ(enabledActions(), "hrx");
    EXPECT_TRUE(hide->isChecked());

    // Removed, then refused: the prompt with the message, nothing to act on.
    model->remove();
    expectEmptyCard();
    EXPECT_TRUE(notice->isHidden());
    // Removing also clears the hide flag.
    EXPECT_FALSE(hide->isChecked());
    model->attach("not a project");
    settle();
    expectEmptyCard();
    EXPECT_EQ(notice->text(), kInvalid);
    // A refused load with no snapshot leaves nothing enabled, not even remove.
    EXPECT_EQ(enabledActions(), "---");
}

TEST_F(CutContextViewTest, CountsRangesAndNamesTheFileToReExport) {
    // The capture time is the file's, in the user's short formats; the C
    // locale, which has none, writes English ones.
    struct Case {
        int clips;
        QLocale locale;
        QString expected;
    };
    // Each case adds one hour to the file time, so 09:26 becomes 10:26, 11:26 and 12:26 in turn;
    // the ISO string has no offset, so it is read as local time. One clip gives "range", zero and
    // three give "ranges".
    const Case cases[] = {
        {1, QLocale(QLocale::German, QLocale::Germany), "1 source range · Snapshot updated 14.03.24 10:26"},
        {0, QLocale(QLocale::German, QLocale::Germany), "0 source ranges · Snapshot updated 14.03.24 11:26"},
        {3, QLocale::c(), "3 source ranges · Snapshot updated 3/14/24 12:26 PM"},
    };
    // Saved so the process-wide default locale can be restored after the loop.
    const QLocale before;
    // Created empty first so the path exists for QFile; each case rewrites it.
    const fs::path file = write("Cut.fcpxml", "");
    QDateTime modified = QDateTime::fromString("2024-03-14T09:26:00", Qt::ISODate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clips);
        QLocale::setDefault(c.locale);
        write("Cut.fcpxml", projectXML("Fine cut", c.clips));
        // The stamp is set after writing, since writing would give the file a new modification
        // time.
        modified = modified.addSecs(3600);
        QFile stamped(QString::fromStdString(file.string()));
        ASSERT_TRUE(stamped.open(QIODevice::ReadWrite));
        ASSERT_TRUE(stamped.setFileTime(modified, QFileDevice::FileModificationTime));
        stamped.close();
        model->open(file);
        settle();
        ASSERT_TRUE(model->snapshot());
        // A file snapshot gets the re-export hint instead of the drop hint, and no notice.
        EXPECT_EQ(detail->text(), c.expected + "\n" + kFileHint);
        EXPECT_TRUE(notice->isHidden());
    }
    QLocale::setDefault(before);

    // The same export again: the model's message shows, here and above a
    // warning too.
    write("Cut.fcpxml", projectXML("Fine cut", 1, 1));
    model->open(file);
    settle();
    // The first open of the new export shows the unverified warning for its transition.
    EXPECT_EQ(notice->text(), kUnverified);
    // Opening the same bytes again puts the not-changed message in the notice in place of the
    // warning.
    model->open(file);
    settle();
    EXPECT_EQ(notice->text(), "This export has not changed. Re-export from Final Cut to update the snapshot.");
}

TEST_F(CutContextViewTest, ReportsEveryAction) {
    model->attach(projectXML("Rough cut", 1));
    settle();
    std::vector<std::string> calls;
    std::vector<bool> hides;
    view->onBack = [&] { calls.push_back("back"); };
    view->onOpen = [&] { calls.push_back("open"); };
    view->onRefresh = [&] { calls.push_back("refresh"); };
    view->onRemove = [&] { calls.push_back("remove"); };
    view->onHide = [&](bool flag) { hides.push_back(flag); };
    // Each button fires exactly its own callback, once.
    for (const char* name : {"back", "open", "refresh", "remove"}) {
        SCOPED_TRACE(name);
        calls.clear();
        view->findChild<QPushButton*>(name)->click();
        EXPECT_EQ(calls, std::vector<std::string>{name});
    }
    // onHide receives the new checked state: true, then false.
    hide->click();
    hide->click();
    EXPECT_EQ(hides, (std::vector<bool>{true, false}));

    // Unset callbacks make the actions do nothing.
    view->onBack = nullptr;
    view->onHide = nullptr;
    view->findChild<QPushButton*>("back")->click();
    // The test passes only if these clicks do not call the emptied callbacks.
    hide->click();
}

TEST_F(CutContextViewTest, AcceptsFinalCutDataOrOneProjectFile) {
    std::vector<std::string> data;
    std::vector<fs::path> files;
    std::vector<std::string> errors;
    view->onData = [&](std::string bytes) { data.push_back(std::move(bytes)); };
    view->onFile = [&](fs::path file) { files.push_back(std::move(file)); };
    view->onError = [&](const std::exception& error) { errors.push_back(error.what()); };

    const QUrl project = QUrl::fromLocalFile("/Users/edit/Exports/Rough cut.fcpxml");
    // A bundle URL with a trailing slash, an encoded space and a capitalised extension; the
    // expected path drops the slash, decodes the space and keeps the case.
    const QUrl bundle = QUrl("file:///Users/edit/Exports/Rough%20cut.FCPXMLD/");
    // highlights is whether the drag is taken in, data and file are the payload expected in onData
    // or onFile, and refused is whether onError fires.
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QByteArray>> formats;
        QList<QUrl> urls;
        bool highlights;
        std::string data;
        std::string file;
        bool refused;
    };
    // The highest version present is chosen; when its bytes are empty, a single file is used, even
    // though the unversioned type carries bytes ("no bytes, a file").
    const Case cases[] = {
        {"unversioned only", {{kUnversioned, "plain"}}, {}, true, "plain", "", false},
        {"highest version", {{kUnversioned, "plain"}, {kVersioned11, "v11"}}, {}, true, "v11", "", false},
        {"data before a file", {{kVersioned11, "v11"}}, {project}, true, "v11", "", false},
        {"no bytes, a file", {{kVersioned11, QByteArray()}, {kUnversioned, "plain"}}, {project}, true, "",
         "/Users/edit/Exports/Rough cut.fcpxml", false},
        {"a bundle in capitals", {}, {bundle}, true, "", "/Users/edit/Exports/Rough cut.FCPXMLD", false},
        {"two files", {}, {project, QUrl::fromLocalFile("/Users/edit/Other.fcpxml")}, true, "", "", true},
        {"another kind of file", {}, {QUrl::fromLocalFile("/Users/edit/Rough cut.xml")}, true, "", "", true},
        {"no bytes, no file", {{kVersioned11, QByteArray()}}, {}, true, "", "", true},
        // Not even taken in: no drop follows, and nothing is reported.
        {"a web address", {}, {QUrl("https://example.com/Rough cut.fcpxml")}, false, "", "", false},
        {"an old version", {{"com.apple.finalcutpro.xml.v1-7", "v7"}}, {}, false, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        data.clear();
        files.clear();
        errors.clear();
        const auto pasted = pasteboard(c.formats, c.urls);
        EXPECT_EQ(dragEnter(*view, *pasted), c.highlights);
        EXPECT_EQ(view->isHighlighted(), c.highlights);
        // A drop reports success only when the drag was taken in and not refused.
        EXPECT_EQ(drop(*view, *pasted), c.highlights && !c.refused);
        // The highlight ends with every drop, whether accepted or refused.
        EXPECT_FALSE(view->isHighlighted());
        EXPECT_EQ(data, c.data.empty() ? std::vector<std::string>{} : std::vector{c.data});
        EXPECT_EQ(files, c.file.empty() ? std::vector<fs::path>{} : std::vector{fs::path(c.file)});
        EXPECT_EQ(errors, c.refused ? std::vector<std::string>{kInvalid.toStdString()} : std::vector<std::string>{});
    }

    // The size limit: exactly the limit passes, one byte more is refused.
    data.clear();
    errors.clear();
    EXPECT_TRUE(drop(*view, *pasteboard({{kVersioned11, QByteArray(kLimit, 'x')}})));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data.front().size(), kLimit);
    // The oversized bytes are refused outright; the valid file alongside them is not used instead.
    EXPECT_FALSE(drop(*view, *pasteboard({{kVersioned11, QByteArray(kLimit + 1, 'x')}}, {project})));
    EXPECT_EQ(data.size(), 1u);
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(errors, std::vector<std::string>{kInvalid.toStdString()});

    // A drag that leaves takes the highlight with it.
    const auto pasted = pasteboard({}, {project});
    ASSERT_TRUE(dragEnter(*view, *pasted));
    dragLeave(*view);
    EXPECT_FALSE(view->isHighlighted());
}

} // namespace
} // namespace lumra
