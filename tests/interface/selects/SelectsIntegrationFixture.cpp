/*
 * Builds the selects integration in a 460×640 window with its open and keep buttons above the
 * panel, records its callbacks in counters and vectors, and offers helpers that bind a workspace,
 * wait for quiet, and fake an application bundle. SetUp fills services before makeIntegration,
 * because the integration is built from them. TearDown waits for outstanding work, removes
 * integration and window, then drains the library.
 */
#include "SelectsIntegrationFixture.h"

#include "HangBound.h"

#include <QFile>
#include <QTest>
#include <QVBoxLayout>

#include <fstream>
#include <iterator>
#include <sstream>

namespace lumra::testing {

namespace fs = std::filesystem;

void SelectsIntegrationFixture::SetUp() {
    fs::create_directories(scratch / "Applications");
    services.saveChooser = chooser;
    services.applicationFolders = std::vector<fs::path>{scratch / "Applications"};
    // A short reload period, so periodic reloads happen within a test; a test that must avoid them
    // raises it and calls makeIntegration again.
    services.refreshInterval = 0.05;
    makeIntegration();
}

void SelectsIntegrationFixture::TearDown() {
    // Work still under way ends on its own first (a still being decoded, a
    // reload); a task cancelled earlier, which no slot shows any more, the
    // library waits for as it goes.
    if (integration) {
        // The result is ignored: if work does not end within the bound, teardown goes on
        // regardless.
        pumpUntil([&] {
            return !integration->isFetchingThumbnails() && !integration->isReviewing() &&
                   !integration->isAssembling() && !model().isRefreshing() && !model().isMutating();
        });
    }
    integration.reset();
    window.reset();
    // Drained last, once the integration that could start work on the library is gone.
    library.drain();
}

void SelectsIntegrationFixture::makeIntegration() {
    // Resetting first lets a test rebuild with changed services; the old integration goes before
    // its window.
    integration.reset();
    window.reset();
    integration = std::make_unique<LumraSelectsIntegration>(library.runtime, *library.defaults, services);
    window = std::make_unique<QWidget>();
    window->resize(460, 640);
    auto* layout = new QVBoxLayout(window.get());
    auto* bar = new QHBoxLayout();
    bar->addWidget(integration->openButton());
    bar->addWidget(integration->keepButton());
    bar->addStretch(1);
    layout->addLayout(bar);
    layout->addWidget(integration->panel(), 1);
    // The panel starts hidden; onShow shows it and counts each showing.
    integration->panel()->hide();
    integration->onShow = [this] {
        ++shows;
        integration->panel()->show();
    };
    integration->onBack = [this] { ++backs; };
    integration->onNotice = [this](const std::string& text) { notices.push_back(text); };
    integration->onReview = [this](const LumraSelectsItem& item, const std::string& workspace) {
        reviews.emplace_back(item, workspace);
    };
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), kHangBoundMilliseconds));
}

void SelectsIntegrationFixture::bind(const std::string& workspace) {
    integration->configure(library.client, workspace);
    settle();
}

void SelectsIntegrationFixture::settle() {
    // An ASSERT in a void helper only leaves this helper, so the caller goes on after a failed
    // wait.
    ASSERT_TRUE(pumpUntil([&] {
        return !model().isRefreshing() && !model().isMutating() && !integration->isReviewing();
    }));
}

fs::path SelectsIntegrationFixture::makeApplication(const std::string& folderName, const std::string& identifier) {
    const fs::path bundle = scratch / "Applications" / (folderName + ".app");
    fs::create_directories(bundle / "Contents" / "MacOS");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << identifier << "</string>"
        << "<key>CFBundleExecutable</key><string>Final Cut</string></dict></plist>";
    const fs::path program = bundle / "Contents" / "MacOS" / "Final Cut";
    const fs::path record = bundle / "opened.txt";
    // The script writes its arguments, one per line, to a ".part" file and then renames it to
    // record, so a reader polling for record never sees a half-written list.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << record.string() << ".part\"\nmv \""
                           << record.string() << ".part\" \"" << record.string() << "\"\n";
    fs::permissions(program, fs::perms::owner_all);
    // openedWith reads the arguments back from this path.
    return record;
}

std::vector<std::string> SelectsIntegrationFixture::openedWith(const fs::path& record) {
    std::ifstream stream(record);
    std::vector<std::string> lines;
    // A missing record gives an empty list, as the stream fails at once.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace lumra::testing
