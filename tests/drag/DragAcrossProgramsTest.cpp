// Drags out of the panel onto another program on the same X server, with
// the pointer moved as a person moves it. The program that takes a drop
// asks the dragging program for the data only once the drop has happened,
// after the drag's own loop there has ended.
#include "ChildProcess.h"
#include "RangeExport.h"
#include "ScratchFolder.h"
#include "VirtualDisplay.h"

#include "ranges/FCPXMLDragPayload.h"
#include "HangBound.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standin::kExportedMediaPath;
using standin::RangeExport;

const char* const kVersionedType = "com.apple.finalcutpro.xml.v1-10";
const char* const kPlainType = "com.apple.finalcutpro.xml";
const char* const kSelectsType = "app.lumra.finalcut.selects-moment";

std::string contents(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

struct Point {
    int x = 0;
    int y = 0;
};

Point centreOf(const VirtualDisplay::Window& window) {
    return {window.x + window.width / 2, window.y + window.height / 2};
}

// A drop target on a display of the test's own, which reads `types`, and
// the programs that drag onto it.
class DragAcrossPrograms : public ::testing::Test {
protected:
    void startTarget(const std::vector<std::string>& types) {
        std::vector<std::string> arguments{received.string()};
        arguments.insert(arguments.end(), types.begin(), types.end());
        fs::create_directories(received);
        target = start(LUMRA_DROP_TARGET, arguments);
        targetWindow = display.waitForWindow(target->pid(), kHangBound);
        ASSERT_TRUE(targetWindow) << standardErrorOf(LUMRA_DROP_TARGET);
    }

    std::unique_ptr<ChildProcess> start(const char* program, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program);
        return std::make_unique<ChildProcess>(ChildProcess::Options{
            .arguments = std::move(arguments),
            .environment = display.programEnvironment(scratch.path()),
            .standardError = scratch / (fs::path(program).filename().string() + ".stderr"),
        });
    }

    std::string standardErrorOf(const char* program) const {
        return contents(scratch / (fs::path(program).filename().string() + ".stderr"));
    }

    // The next line that `program` prints that starts with `start`, before
    // the deadline; the lines before it are passed over.
    static std::optional<std::string> waitForLine(ChildProcess& program, const std::string& start,
                                                  std::chrono::milliseconds timeout = kHangBound) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                return std::nullopt;
            }
            std::optional<std::string> printed = program.readLine(left);
            if (!printed || printed->starts_with(start)) {
                return printed;
            }
        }
    }

    // The pointer from `from` to `to` in steps of a few points, as a hand
    // moves it.
    void glide(Point from, Point to) const {
        constexpr int kSteps = 12;
        for (int step = 1; step <= kSteps; ++step) {
            display.movePointer(from.x + (to.x - from.x) * step / kSteps, from.y + (to.y - from.y) * step / kSteps);
        }
    }

    // Whether `source` prints `line` while the pointer rests at `at`,
    // nudged by a point now and then: a program merges the moves that it
    // has not read yet, and some steps of a drag wait for a move after
    // another.
    bool nudgeUntil(ChildProcess& source, const std::function<bool(const std::string&)>& line, Point at) const {
        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        for (int nudge = 1; std::chrono::steady_clock::now() < deadline; ++nudge) {
            const auto lineDeadline = std::chrono::steady_clock::now() + 500ms;
            while (const std::optional<std::string> printed =
                       source.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                           lineDeadline - std::chrono::steady_clock::now()))) {
                if (line(*printed)) {
                    return true;
                }
            }
            display.movePointer(at.x + nudge % 2, at.y);
        }
        return false;
    }

    // A line of the drag's report: the program under the pointer offers
    // `offer` while the pointer is inside `window`, or outside every window
    // when there is none.
    static std::function<bool(const std::string&)> offers(const std::string& offer,
                                                          const std::optional<VirtualDisplay::Window>& window,
                                                          const std::vector<VirtualDisplay::Window>& others) {
        return [=](const std::string& line) {
            std::istringstream words(line);
            std::string drag;
            std::string offered;
            Point at;
            words >> drag >> offered >> at.x >> at.y;
            const auto inside = [&](const VirtualDisplay::Window& w) {
                return at.x >= w.x && at.x < w.x + w.width && at.y >= w.y && at.y < w.y + w.height;
            };
            return words && drag == "drag" && offered == offer &&
                   (window ? inside(*window) : std::none_of(others.begin(), others.end(), inside));
        };
    }

    // Presses at `pressed` in `sourceWindow` and moves on until `source`
    // reports its drag begun; then onto the screen beside every window,
    // where nothing takes it, until `source` has seen that; then over the
    // target until `source` has seen the target offer `offer` (a release
    // any sooner cancels), and releases there. Returns what the target
    // wrote of the drop's `types`, in order, and the formats it was offered.
    struct Drop {
        std::vector<std::string> data;
        std::string formats;
    };
    Drop dragOntoTarget(ChildProcess& source, const char* program, const VirtualDisplay::Window& sourceWindow,
                        Point pressed, const std::string& offer, size_t types) {
        display.movePointer(pressed.x, pressed.y);
        display.pressButton();
        const Point begun{pressed.x + 30, pressed.y};
        glide(pressed, begun);
        EXPECT_TRUE(nudgeUntil(source, [](const std::string& line) { return line == "started"; }, begun))
            << standardErrorOf(program);

        const Point beside{VirtualDisplay::kWidth / 4, VirtualDisplay::kHeight - 40};
        glide(begun, beside);
        EXPECT_TRUE(nudgeUntil(source, offers("nothing", std::nullopt, {sourceWindow, *targetWindow}), beside))
            << standardErrorOf(program);
        const Point over = centreOf(*targetWindow);
        glide(beside, over);
        EXPECT_TRUE(nudgeUntil(source, offers(offer, targetWindow, {}), over)) << standardErrorOf(program);
        display.releaseButton();

        ++drops;
        Drop drop;
        if (!waitForLine(*target, "dropped " + std::to_string(drops))) {
            ADD_FAILURE() << "no drop arrived\n" << standardErrorOf(LUMRA_DROP_TARGET);
            return drop;
        }
        EXPECT_TRUE(waitForLine(source, "ended")) << standardErrorOf(program);
        const std::string prefix = (received / std::to_string(drops)).string() + "-";
        drop.formats = contents(prefix + "formats");
        for (size_t i = 1; i <= types; ++i) {
            drop.data.push_back(contents(prefix + std::to_string(i)));
        }
        return drop;
    }

    ScratchFolder scratch;
    VirtualDisplay display;
    const fs::path received = scratch / "received";
    std::unique_ptr<ChildProcess> target;
    std::optional<VirtualDisplay::Window> targetWindow;
    int drops = 0;
};

TEST_F(DragAcrossPrograms, ARangeArrivesAsItsDocumentUnderBothFinalCutTypes) {
    RangeExport escaped;
    escaped.name = "Take 3 \xE2\x80\x93 caf\xC3\xA9 &amp; harbour";
    // Far more than one request of the X protocol: the data goes over in
    // pieces.
    RangeExport large;
    large.clipChildren = "<note>" + std::string(1'200'000, 'n') + "</note>";
    struct Case {
        const char* what;
        RangeExport exported;
    };
    const Case cases[] = {
        {"a short document with an escaped, accented name", escaped},
        {"a document of more than a megabyte", large},
    };
    ASSERT_NO_FATAL_FAILURE(startTarget({kVersionedType, kPlainType}));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path exportFile = scratch / "export.fcpxml";
        std::ofstream(exportFile, std::ios::binary | std::ios::trunc) << c.exported.xml();
        const std::string document =
            FCPXMLDragPayload(c.exported.xml(), "video-7", kExportedMediaPath, nullptr).data();

        const auto source = start(LUMRA_RANGE_DRAG_SOURCE, {exportFile.string(), "video-7", kExportedMediaPath});
        const std::optional<VirtualDisplay::Window> sourceWindow = display.waitForWindow(source->pid(), kHangBound);
        ASSERT_TRUE(sourceWindow) << standardErrorOf(LUMRA_RANGE_DRAG_SOURCE);
        const Drop drop =
            dragOntoTarget(*source, LUMRA_RANGE_DRAG_SOURCE, *sourceWindow, centreOf(*sourceWindow), "copy", 2);

        EXPECT_NE(drop.formats.find(kVersionedType), std::string::npos) << drop.formats;
        EXPECT_NE(drop.formats.find(kPlainType), std::string::npos) << drop.formats;
        // Each type holds the document byte for byte, as the payload wrote it.
        ASSERT_EQ(drop.data.size(), 2u);
        for (const std::string& arrived : drop.data) {
            EXPECT_EQ(arrived.size(), document.size());
            EXPECT_TRUE(arrived == document);
        }
        source->stop();
    }
}

TEST_F(DragAcrossPrograms, ASelectsRowArrivesAsItsMomentOfTheListAtItsRevision) {
    ASSERT_NO_FATAL_FAILURE(startTarget({kSelectsType}));
    const fs::path offered = scratch / "offered.json";
    const auto source = start(LUMRA_SELECTS_DRAG_SOURCE, {offered.string()});
    const std::optional<std::string> row = waitForLine(*source, "row ", kHangBound);
    ASSERT_TRUE(row) << standardErrorOf(LUMRA_SELECTS_DRAG_SOURCE);
    Point pressed;
    std::istringstream(row->substr(4)) >> pressed.x >> pressed.y;
    const std::optional<VirtualDisplay::Window> sourceWindow = display.waitForWindow(source->pid(), kHangBound);
    ASSERT_TRUE(sourceWindow);

    // A move is the panel's own: another program is offered a copy.
    const Drop drop = dragOntoTarget(*source, LUMRA_SELECTS_DRAG_SOURCE, *sourceWindow, pressed, "copy", 1);
    ASSERT_EQ(drop.data.size(), 1u);
    const std::string data = contents(offered);
    EXPECT_EQ(drop.data.front(), data);
    const nlohmann::json moment = nlohmann::json::parse(drop.data.front(), nullptr, false);
    ASSERT_TRUE(moment.is_object()) << drop.data.front();
    for (const char* key : {"list", "item", "revision"}) {
        EXPECT_TRUE(moment.contains(key) && moment[key].is_string() && !moment[key].get<std::string>().empty())
            << key;
    }
}

} // namespace
} // namespace lumra::testing
