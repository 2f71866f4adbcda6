#include "EventLoopPump.h"
#include "FlatJpeg.h"
#include "OrdinaryRead.h"
#include "ScratchFolder.h"
#include "SkippableClock.h"

#include "search/ThumbnailFileReader.h"
#include "tasks/QtMainExecutor.h"
#include "tasks/SystemClock.h"
#include "tasks/TaskRuntime.h"
#include "HangBound.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kReaderProgram = fs::path(LUMRA_CONTAINER_BUNDLE) / "Contents/Helpers/LumraThumbnailReader";

// The thumbnail reader program's processes whose parent is `parent`,
// zombies too.
std::vector<pid_t> readerProcessesOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        const size_t open = line.find('(');
        const size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parentOf = 0;
        rest >> state >> parentOf;
        if (parentOf == parent && (name.starts_with("LumraThumbnail") || name.starts_with("lumra_faulty"))) {
            found.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return found;
}

// The reader programs this process started, which make the readers.
std::vector<pid_t> readerMakers() {
    return readerProcessesOf(::getpid());
}

// The readers they made.
std::vector<pid_t> readerProcesses() {
    std::vector<pid_t> found;
    for (const pid_t maker : readerMakers()) {
        const std::vector<pid_t> made = readerProcessesOf(maker);
        found.insert(found.end(), made.begin(), made.end());
    }
    return found;
}

// No reader program left, nor any reader, zombies included.
bool noReaderLeft() {
    return readerMakers().empty() && readerProcesses().empty();
}

// The state letter /proc tells for `pid` ('Z' for a zombie); 0 once gone.
char stateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos || line.rfind(')') + 2 >= line.size()) {
        return 0;
    }
    return line[line.rfind(')') + 2];
}

// Whether every process of `pids` is in `state`; for 'Z', ended, its exit
// collected or not.
bool allAre(const std::vector<pid_t>& pids, char state) {
    return std::all_of(pids.begin(), pids.end(), [&](pid_t pid) {
        return state == 'Z' ? stateOf(pid) == 'Z' || stateOf(pid) == 0 : stateOf(pid) == state;
    });
}

std::chrono::nanoseconds cpuOf(pid_t pid) {
    clockid_t clock{};
    timespec spent{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &spent) != 0) {
        return std::chrono::nanoseconds(0);
    }
    return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

// A small JPEG behind 8 MiB of empty comments: Qt's reader keeps each and
// goes over those it holds for every one more, so reading it takes minutes.
std::string commentedJpeg() {
    const std::string jpeg = FlatJpeg{.width = 64, .height = 64}.bytes();
    std::string comments;
    for (int i = 0; i < 2 * 1024 * 1024; ++i) {
        comments += std::string("\xFF\xFE\x00\x02", 4);
    }
    return jpeg.substr(0, 2) + comments + jpeg.substr(2);
}

// An environment variable set for the readers started while it lives.
class EnvironmentSetting {
public:
    EnvironmentSetting(const char* name, const std::string& value) : m_name(name) { ::setenv(name, value.c_str(), 1); }
    ~EnvironmentSetting() { ::unsetenv(m_name); }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    const char* m_name;
};

// The lines of a file; none for a file that is not there.
std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// What each program and reader of the test reader wrote in `log` as it
// started: "measured" or "given" for a program, "forked" for a reader; ""
// for one still writing it.
std::vector<std::string> startsIn(const fs::path& log) {
    std::vector<std::string> started;
    for (const auto& entry : fs::directory_iterator(log)) {
        const std::vector<std::string> lines = linesOf(entry.path());
        started.push_back(lines.empty() ? "" : lines.front());
    }
    return started;
}

class ThumbnailFileReaderTest : public ::testing::Test {
protected:
    ThumbnailFileReaderTest() { reader = made(); }
    ~ThumbnailFileReaderTest() override {
        reader.reset();
        pumpUntil([&] { return runtime.unfinishedTasks() == 0; });
        // Whatever a test did, no reader outlives the panel.
        EXPECT_TRUE(pumpUntil([] { return noReaderLeft(); }));
    }

    std::unique_ptr<ThumbnailFileReader> made(ThumbnailFileReader::Options options = {.program = kReaderProgram}) {
        auto made = std::make_unique<ThumbnailFileReader>(runtime, QSize(120, 72), std::move(options));
        made->onRead = [this](const std::string& file) {
            ++reads[file];
            order.push_back(file);
        };
        made->onReport = [this](const std::string& file, const ThumbnailFileReader::Report& report) {
            reports[file] = report;
        };
        return made;
    }

    std::string still(const std::string& name, const QColor& colour) {
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(colour);
        const fs::path file = scratch / name;
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
        return file.string();
    }

    std::string written(const std::string& name, const std::string& bytes) {
        const fs::path file = scratch / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }

    // The colour of `file`'s picture once it has been read; nothing for none.
    std::optional<QColor> readColour(const std::string& file) {
        EXPECT_TRUE(pumpUntil([&] { return reads[file] > 0; })) << file;
        const std::optional<QImage> picture = reader->picture(file);
        return picture ? std::optional(picture->pixelColor(picture->width() / 2, picture->height() / 2))
                       : std::nullopt;
    }

    // The reader process of `file`'s read, once it has spent a while on it
    // (readers are ready before they take a read, and spend nothing idle).
    pid_t readerAtWork(const std::string& file) {
        pid_t pid = 0;
        std::chrono::nanoseconds taken{0};
        EXPECT_TRUE(pumpUntil([&] {
            const std::optional<pid_t> now = reader->readerOf(file);
            if (now && *now != pid) {
                pid = *now;
                taken = cpuOf(pid);
            }
            return pid != 0 && cpuOf(pid) - taken > std::chrono::milliseconds(50);
        }));
        return pid;
    }

    // Every reader the panel keeps, once `file` has shown `colour`: whichever
    // the next read takes, as seen together.
    std::vector<pid_t> keptAfterShowing(const std::string& file, const QColor& colour) {
        EXPECT_FALSE(reader->picture(file));
        EXPECT_EQ(readColour(file), colour);
        std::vector<pid_t> kept;
        EXPECT_TRUE(pumpUntil([&] {
            kept = readerProcesses();
            return kept.size() == static_cast<size_t>(ThumbnailFileReader::kIdleReaders);
        }));
        return kept;
    }

    // Gone, its exit collected.
    static bool hasGone(pid_t pid) { return pid > 0 && stateOf(pid) == 0; }

    ScratchFolder scratch;
    QtMainExecutor executor;
    SystemClock clock;
    // Outlives the runtime's workers, whose reads look at it.
    SkippableClock stallClock;
    TaskRuntime runtime{executor, clock};
    std::map<std::string, int> reads;
    std::vector<std::string> order;
    std::map<std::string, ThumbnailFileReader::Report> reports;
    std::unique_ptr<ThumbnailFileReader> reader;
};

TEST_F(ThumbnailFileReaderTest, APictureComesAfterItsFirstAskAndIsKeptByPath) {
    const std::string red = still("red.png", Qt::red);
    EXPECT_FALSE(reader->picture(red));  // never read while the caller waits
    EXPECT_FALSE(reader->picture(red));  // nor asked twice
    EXPECT_EQ(readColour(red), QColor(Qt::red));
    EXPECT_EQ(reads[red], 1);

    // Kept by path: another picture in the file is not read again.
    still("red.png", Qt::blue);
    EXPECT_EQ(reader->picture(red)->pixelColor(0, 0), QColor(Qt::red));
    // So is a file that gave none, while its rows stay.
    const std::string missing = (scratch / "missing.png").string();
    EXPECT_FALSE(reader->picture(missing));
    EXPECT_FALSE(readColour(missing));
    still("missing.png", Qt::green);
    EXPECT_FALSE(reader->picture(missing));
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(reads[missing], 1);
    EXPECT_EQ(reads[red], 1);

    // New rows look again for a file that gave none, and check the file of
    // a kept picture: one changed since shows its old picture until its new
    // one comes.
    reader->lookAgainAtFiles();
    EXPECT_EQ(reader->picture(red)->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(reader->picture(missing));
    ASSERT_TRUE(pumpUntil([&] { return reads[missing] == 2 && reads[red] == 2; }));
    EXPECT_EQ(readColour(missing), QColor(Qt::green));
    EXPECT_EQ(readColour(red), QColor(Qt::blue));
    EXPECT_FALSE(reports[red].unchanged);

    // Until everything is forgotten: both files are read anew.
    reader->clear();
    reads.clear();
    EXPECT_FALSE(reader->picture(red));
    EXPECT_FALSE(reader->picture(missing));
    EXPECT_EQ(readColour(red), QColor(Qt::blue));
    EXPECT_EQ(readColour(missing), QColor(Qt::green));

    // No path, no read.
    EXPECT_FALSE(reader->picture(""));
    pumpFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(reads.contains(""));
}

// A kept picture whose file changed between two showings (new rows) gives
// way to the file's new picture, however the file changed: rewritten in
// place at another size or at another time, or replaced by another file of
// the same size and time. One that did not change is not read again.
TEST_F(ThumbnailFileReaderTest, AStillChangedBetweenTwoShowingsShowsItsNewPicture) {
    enum class Change { None, OtherSize, OtherTime, OtherFile };
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {
        {"unchanged", Change::None},
        {"rewritten in place at another size, its time kept", Change::OtherSize},
        {"rewritten in place at the same size, at another time", Change::OtherTime},
        {"replaced by another file of the same size and time", Change::OtherFile},
    };
    // Uncompressed, so that pictures of the same size make files of the
    // same size.
    const auto save = [](const fs::path& file, QSize size, const QColor& colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "BMP"));
    };
    const auto setModified = [](const fs::path& file, const timespec& modified) {
        const timespec times[2] = {modified, modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch / (std::to_string(static_cast<int>(c.change)) + ".bmp");
        save(file, QSize(320, 180), Qt::red);
        struct stat first {};
        ASSERT_EQ(::stat(file.c_str(), &first), 0);
        EXPECT_FALSE(reader->picture(file.string()));
        ASSERT_EQ(readColour(file.string()), QColor(Qt::red));

        switch (c.change) {
        case Change::None:
            break;
        case Change::OtherSize:
            save(file, QSize(320, 200), Qt::blue);
            setModified(file, first.st_mtim);
            break;
        case Change::OtherTime:
            save(file, QSize(320, 180), Qt::blue);
            setModified(file, timespec{.tv_sec = first.st_mtim.tv_sec + 1, .tv_nsec = first.st_mtim.tv_nsec});
            break;
        case Change::OtherFile: {
            const fs::path other = scratch / "other.bmp";
            save(other, QSize(320, 180), Qt::blue);
            setModified(other, first.st_mtim);
            fs::rename(other, file);
            break;
        }
        }
        // The same showing keeps what it showed.
        EXPECT_EQ(reader->picture(file.string())->pixelColor(0, 0), QColor(Qt::red));
        pumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(reads[file.string()], 1);

        reader->lookAgainAtFiles();
        EXPECT_EQ(reader->picture(file.string())->pixelColor(0, 0), QColor(Qt::red));
        ASSERT_TRUE(pumpUntil([&] { return reads[file.string()] == 2; }));
        const QColor now = c.change == Change::None ? QColor(Qt::red) : QColor(Qt::blue);
        EXPECT_EQ(reader->picture(file.string())->pixelColor(0, 0), now);
        EXPECT_EQ(reports[file.string()].unchanged, c.change == Change::None);
        // Checked once for the showing, not on every draw.
        pumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(reader->picture(file.string())->pixelColor(0, 0), now);
        pumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(reads[file.string()], 2);
    }
}

// A kept picture whose check ends without the reader's word on its file
// stays: whether its readers ended before the check and none could start
// again, or its reader ended with the request unheard and the one that
// would take it again could not start. A file found changed gives way,
// however its new read ended.
TEST_F(ThumbnailFileReaderTest, AKeptPictureStaysWhenItsCheckGetsNoAnswer) {
    enum class Ending { ReadersEndedBefore, RequestUnheard, ChangedFileReadKilled };
    struct Case {
        const char* name;
        Ending ending;
        bool stays;
    };
    const Case cases[] = {
        {"its readers ended before the check, and none can start", Ending::ReadersEndedBefore, true},
        {"its reader ended with the request unheard, and none can start", Ending::RequestUnheard, true},
        {"the file changed, and its new read was killed", Ending::ChangedFileReadKilled, false},
    };
    // The program is reached through a link, of its name, that the test
    // points away, so that no reader can start.
    fs::create_directory(scratch / "link");
    const fs::path program = scratch / "link" / kReaderProgram.filename();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        reads.clear();
        fs::remove(program);
        fs::create_symlink(kReaderProgram, program);
        reader = made({.program = program, .ordinaryRead = std::chrono::seconds(10)});
        ASSERT_TRUE(pumpUntil([] { return noReaderLeft(); }));
        const std::string file = still("kept.png", Qt::red);
        const std::vector<pid_t> kept = keptAfterShowing(file, Qt::red);
        ASSERT_EQ(kept.size(), static_cast<size_t>(ThumbnailFileReader::kIdleReaders));
        reader->lookAgainAtFiles();
        const auto signalAll = [&](int signal, char state) {
            for (const pid_t pid : kept) {
                ::kill(pid, signal);
            }
            return pumpUntil([&] { return allAre(kept, state); });
        };
        if (c.ending != Ending::ChangedFileReadKilled) {
            // No reader can start: the link points away, and the program
            // that makes the readers ends, before its readers do, so that
            // none comes from it. This process collects the readers it left.
            fs::remove(program);
            fs::create_symlink(scratch / "no-such-reader", program);
            ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
            const std::vector<pid_t> makers = readerMakers();
            ASSERT_EQ(makers.size(), 1u);
            ::kill(makers.front(), SIGKILL);
            ASSERT_TRUE(pumpUntil([&] { return allAre(makers, 'Z'); }));
        }
        switch (c.ending) {
        case Ending::ReadersEndedBefore:
            ASSERT_TRUE(signalAll(SIGKILL, 'Z'));
            EXPECT_EQ(reader->picture(file)->pixelColor(0, 0), QColor(Qt::red));
            break;
        case Ending::RequestUnheard:
            ASSERT_TRUE(signalAll(SIGSTOP, 'T'));
            EXPECT_EQ(reader->picture(file)->pixelColor(0, 0), QColor(Qt::red));
            ASSERT_TRUE(pumpUntil([&] { return reader->readerOf(file).has_value(); }));
            ASSERT_TRUE(signalAll(SIGKILL, 'Z'));
            break;
        case Ending::ChangedFileReadKilled: {
            // Its new bytes take minutes to read, within the read's budget.
            written("kept.png", commentedJpeg());
            EXPECT_EQ(reader->picture(file)->pixelColor(0, 0), QColor(Qt::red));
            const pid_t pid = readerAtWork(file);
            ASSERT_NE(pid, 0);
            ::kill(pid, SIGKILL);
            break;
        }
        }
        if (c.ending != Ending::ChangedFileReadKilled) {
            for (const pid_t pid : kept) {
                EXPECT_TRUE(pumpUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }));
            }
            ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
        }
        ASSERT_TRUE(pumpUntil([&] { return reads[file] == 2; }));
        EXPECT_FALSE(reports[file].unchanged);
        const std::optional<QImage> now = reader->picture(file);
        if (c.stays) {
            ASSERT_TRUE(now);
            EXPECT_EQ(now->pixelColor(0, 0), QColor(Qt::red));
            EXPECT_TRUE(reports[file].shown);
        } else {
            EXPECT_FALSE(now);
            EXPECT_TRUE(reports[file].stopped);
        }
        // Not checked again on every draw.
        pumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(reads[file], 2);
    }
}

// Two strips whose pixels together cost more than everything kept may (each
// nearly all of it, the most a picture decoded in full may take), too
// narrow to be decoded smaller, in rows in view together with a small
// picture: each file is read and decoded once, kept as what its row shows,
// and none makes another go, however often the rows are drawn.
TEST_F(ThumbnailFileReaderTest, PicturesLargerThanTheWholeBudgetTogetherAreEachReadOnce) {
    // A reader's first large picture faults in its heap, which a loaded
    // machine makes dear: what is tested here is what is kept.
    reader = made({.program = kReaderProgram, .ordinaryRead = std::chrono::milliseconds(200)});
    const auto strip = [&](const std::string& name, QSize size, const QColor& colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_GT(2 * image.sizeInBytes(), ThumbnailFileReader::kKeptBytes);
        const fs::path file = scratch / name;
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
        return file.string();
    };
    const std::string tall = strip("tall.png", QSize(96, 87'000), Qt::red);
    const std::string wide = strip("wide.png", QSize(87'000, 96), Qt::green);
    const std::string small = still("small.png", Qt::blue);
    const std::vector<std::string> rows = {tall, small, wide};
    for (const std::string& file : rows) {
        EXPECT_FALSE(reader->picture(file));
    }
    ASSERT_TRUE(pumpUntil([&] { return reads.size() == rows.size(); }));

    for (int redraw = 0; redraw < 5; ++redraw) {
        for (const std::string& file : rows) {
            ASSERT_TRUE(reader->picture(file)) << file;
        }
        pumpFor(std::chrono::milliseconds(20));
    }
    for (const std::string& file : rows) {
        EXPECT_EQ(reads[file], 1) << file;
    }
    EXPECT_EQ(readColour(tall), QColor(Qt::red));
    EXPECT_EQ(readColour(wide), QColor(Qt::green));
    EXPECT_EQ(readColour(small), QColor(Qt::blue));
    // What is kept of each costs a small part of the budget.
    for (const std::string& file : {tall, wide}) {
        EXPECT_LT(reader->picture(file)->sizeInBytes(), ThumbnailFileReader::kKeptBytes / 100) << file;
    }
}

TEST_F(ThumbnailFileReaderTest, ManyFilesAreReadAFewAtATimeInTheOrderAsked) {
    std::vector<std::string> files;
    for (int i = 0; i < 3 * ThumbnailFileReader::kReadsAtOnce + 1; ++i) {
        files.push_back(still("still-" + std::to_string(i) + ".png", QColor::fromHsv(i * 25, 200, 220)));
        EXPECT_FALSE(reader->picture(files.back()));
    }
    std::vector<std::string> order;
    reader->onRead = [&](const std::string& file) { order.push_back(file); };
    ASSERT_TRUE(pumpUntil([&] { return order.size() == files.size(); }));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reader->picture(files[i])->pixel(0, 0), QColor::fromHsv(static_cast<int>(i) * 25, 200, 220).rgb());
        // Reads start in the order asked, each when an earlier one has
        // ended once kReadsAtOnce run: so no file ends before all but
        // kReadsAtOnce - 1 of those asked before it.
        const long ended = std::find(order.begin(), order.end(), files[i]) - order.begin();
        EXPECT_GE(ended, static_cast<long>(i) - (ThumbnailFileReader::kReadsAtOnce - 1));
    }
}

// Two of the worst files, asked first, hold neither lane in turn longer
// than five ordinary reads: the stills asked after them all arrive while
// the second still waits for or runs in the heavy lane, and both worst files
// end at their budgets with the placeholder.
TEST_F(ThumbnailFileReaderTest, OrdinaryStillsDoNotWaitBehindTheWorstFiles) {
    // Budgets of seconds, against the fraction of one that starting a
    // reader takes on a loaded machine.
    reader = made({.program = kReaderProgram, .ordinaryRead = std::chrono::milliseconds(100)});
    const std::string worst = commentedJpeg();
    const std::vector<std::string> slow = {written("worst-1.jpg", worst), written("worst-2.jpg", worst)};
    std::vector<std::string> stills;
    for (int i = 0; i < 3 * ThumbnailFileReader::kReadsAtOnce; ++i) {
        stills.push_back(still("still-" + std::to_string(i) + ".png", QColor::fromHsv(i * 40, 200, 220)));
    }
    for (const std::string& file : slow) {
        EXPECT_FALSE(reader->picture(file));
    }
    for (const std::string& file : stills) {
        EXPECT_FALSE(reader->picture(file));
    }
    ASSERT_TRUE(
        pumpUntil([&] { return order.size() == slow.size() + stills.size(); }));
    // The last to end is a worst file: every still came before it.
    EXPECT_TRUE(std::find(slow.begin(), slow.end(), order.back()) != slow.end());
    for (const std::string& file : stills) {
        ASSERT_TRUE(reader->picture(file));
        EXPECT_EQ(reports[file].lane, ThumbnailFileReader::Report::Lane::InTurn);
    }
    for (const std::string& file : slow) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(reader->picture(file));
        EXPECT_TRUE(reports[file].stopped);
        EXPECT_EQ(reports[file].lane, ThumbnailFileReader::Report::Lane::Heavy);
    }
}

// A read past its budget of CPU time ends its reader, and the row gets the
// placeholder; it was stopped at its budget, far before the minutes its
// decoder would take. The budget is counted in what is given, or else in
// the ordinary read as the reader measured it when it started. The next
// read takes a new reader.
TEST_F(ThumbnailFileReaderTest, AReadPastItsBudgetIsStoppedWithItsReader) {
    struct Case {
        const char* name;
        std::optional<std::chrono::nanoseconds> given;
    };
    const Case cases[] = {
        {"given", std::chrono::milliseconds(10)},
        {"the reader's own", std::nullopt},
    };
    const std::string worst = written("worst.jpg", commentedJpeg());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        reads.clear();
        reader = made({.program = kReaderProgram, .ordinaryRead = c.given});
        EXPECT_FALSE(reader->picture(worst));
        EXPECT_FALSE(readColour(worst));
        const ThumbnailFileReader::Report report = reports[worst];
        EXPECT_TRUE(report.stopped);
        EXPECT_FALSE(report.shown);
        EXPECT_EQ(report.lane, ThumbnailFileReader::Report::Lane::Heavy);
        if (c.given) {
            EXPECT_EQ(report.ordinaryRead, *c.given);
        } else {
            // A reader measures a few milliseconds, and never less than
            // budgets are counted in.
            EXPECT_GE(report.ordinaryRead, ThumbnailFileReader::kLeastOrdinaryRead);
            EXPECT_LT(report.ordinaryRead, std::chrono::seconds(1));
        }
        // Stopped at the budget, which the reader spent most of, far before
        // the minutes its decoder would take.
        EXPECT_GE(report.cpu, ThumbnailFileReader::kBudgetReads * report.ordinaryRead / 2);
        EXPECT_LT(report.cpu, std::chrono::seconds(5));
        // Its reader is gone; the next file is read by another.
        EXPECT_TRUE(pumpUntil([&] { return hasGone(report.reader); }));
        const std::string red = still("red.png", Qt::red);
        EXPECT_FALSE(reader->picture(red));
        EXPECT_EQ(readColour(red), QColor(Qt::red));
        EXPECT_NE(reports[red].reader, report.reader);
    }
}

// A read stopped at its budget ends its reader, and another starts in its
// place: that start is the stopped read's cost too, counted as what its own
// reader's start cost (the fork, and the reader's CPU time until its first
// request), up to one ordinary read. Readers that each spend 300 ms
// starting, and ordinary reads of 200 ms: a file that would spend 3.9 s of
// its budget of 4 s (twenty ordinary reads) is stopped short of that, at
// about 3.8 s; one of 1.2 s shows.
TEST_F(ThumbnailFileReaderTest, AStoppedReadCountsTheStartOfTheReaderThatTakesItsPlace) {
    const EnvironmentSetting costly("LUMRA_FAULTY_READER_START", "300");
    reader = made({.program = LUMRA_FAULTY_THUMBNAIL_READER, .ordinaryRead = std::chrono::milliseconds(200)});
    const std::string cheap = written("cheap.spin", "1200");
    const std::string dear = written("dear.spin", "3900");
    EXPECT_FALSE(reader->picture(cheap));
    EXPECT_FALSE(reader->picture(dear));
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(readColour(cheap), QColor(Qt::blue));
    EXPECT_FALSE(reports[cheap].stopped) << "spent " << reports[cheap].cpu.count() << " ns";
    const ThumbnailFileReader::Report& stopped = reports[dear];
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(readColour(dear));
    EXPECT_EQ(stopped.lane, ThumbnailFileReader::Report::Lane::Heavy);
    EXPECT_LT(stopped.cpu, std::chrono::milliseconds(3900));
    // At its budget less one ordinary read, not less the whole start (which
    // would stop it before 3.7 s).
    EXPECT_GT(stopped.cpu, std::chrono::milliseconds(3700));
}

// A read whose decoder needs more memory than a read may take (64 MB,
// twenty times its file and twice its picture, at most 512 MB) is stopped
// with its reader, and the row gets the placeholder: a progressive JPEG
// that declares 20000 × 20000 at full colour, whose decoder keeps 2.4 GB
// of coefficients, from a file of a few hundred bytes (more than the room
// the sanitizers' build is given). One of 2688 × 2688, 41 MB of
// coefficients, shows. The next read takes a new reader.
TEST_F(ThumbnailFileReaderTest, AReadPastItsMemoryIsStoppedWithItsReader) {
    // A budget of time that only the bound of memory comes before.
    reader = made({.program = kReaderProgram, .ordinaryRead = std::chrono::seconds(10)});
    const auto progressive = [](int side) {
        return FlatJpeg{.width = side, .height = side, .chroma = FlatJpeg::Chroma::Full,
                        .scans = FlatJpeg::Scans::Progressive}
            .bytes();
    };
    const std::string within = written("progressive-2688.jpg", progressive(2688));
    // The sides of a small one's frame header made larger: its decoder
    // makes room for every coefficient as it starts.
    std::string declaring = progressive(16);
    const size_t frame = declaring.find("\xFF\xC2");
    ASSERT_NE(frame, std::string::npos);
    for (const size_t side : {frame + 5, frame + 7}) {
        declaring[side] = static_cast<char>(20'000 >> 8);
        declaring[side + 1] = static_cast<char>(20'000 & 0xFF);
    }
    const std::string past = written("progressive-20000.jpg", declaring);
    EXPECT_FALSE(reader->picture(within));
    ASSERT_TRUE(readColour(within));
    EXPECT_FALSE(reports[within].stopped);

    EXPECT_FALSE(reader->picture(past));
    EXPECT_FALSE(readColour(past));
    EXPECT_TRUE(reports[past].stopped);
    EXPECT_FALSE(reports[past].shown);
    // The reader that read it is gone, and another reads the next file.
    EXPECT_TRUE(pumpUntil([&] { return hasGone(reports[past].reader); }));
    const std::string red = still("red.png", Qt::red);
    EXPECT_FALSE(reader->picture(red));
    EXPECT_EQ(readColour(red), QColor(Qt::red));
    EXPECT_NE(reports[red].reader, reports[past].reader);
}

// What a read may hold counts the heap its reader kept from earlier reads,
// which the read reuses: a file whose decoder needs a little more than its
// bound (a progressive JPEG that declares 9900 × 9900 at full colour, 588 MB
// of coefficients against the most a read may hold, 512 MB) is stopped
// after a read that grew its reader's heap (a 16-bit PNG, decoded in full),
// as it is when a new reader reads it first. The sanitizers' build, given
// more room, is shown a larger one.
TEST_F(ThumbnailFileReaderTest, AReadAfterReadsThatGrewTheReaderIsStoppedAtItsBound) {
    const int side = ThumbnailReadProtocol::kSanitized ? 20'000 : 9'900;
    std::string declaring =
        FlatJpeg{.width = 16, .height = 16, .chroma = FlatJpeg::Chroma::Full, .scans = FlatJpeg::Scans::Progressive}
            .bytes();
    const size_t frame = declaring.find("\xFF\xC2");
    ASSERT_NE(frame, std::string::npos);
    for (const size_t at : {frame + 5, frame + 7}) {
        declaring[at] = static_cast<char>(side >> 8);
        declaring[at + 1] = static_cast<char>(side & 0xFF);
    }
    QImage deep(3200, 3200, QImage::Format_RGBX64);
    deep.fill(Qt::darkCyan);
    const std::string grows = (scratch / "deep.png").string();
    ASSERT_TRUE(deep.save(QString::fromStdString(grows), "PNG"));

    enum class Before { Nothing, AGrowingRead };
    for (const Before before : {Before::Nothing, Before::AGrowingRead}) {
        SCOPED_TRACE(before == Before::Nothing ? "read first" : "read after a read that grew the reader");
        reports.clear();
        reads.clear();
        // A budget of time that only the bound of memory comes before.
        reader = made({.program = kReaderProgram, .ordinaryRead = std::chrono::seconds(10)});
        ASSERT_TRUE(pumpUntil([] { return noReaderLeft(); }, std::chrono::minutes(1)));
        if (before == Before::AGrowingRead) {
            EXPECT_FALSE(reader->picture(grows));
            ASSERT_EQ(readColour(grows), QColor(Qt::darkCyan));
        }
        const std::string past =
            written(before == Before::Nothing ? "past-first.jpg" : "past-after.jpg", declaring);
        EXPECT_FALSE(reader->picture(past));
        EXPECT_FALSE(readColour(past));
        if (before == Before::AGrowingRead) {
            // The reader that read it, kept, read the next file.
            ASSERT_NE(reports[grows].reader, 0);
            ASSERT_EQ(reports[past].reader, reports[grows].reader);
        }
        EXPECT_TRUE(reports[past].stopped);
        EXPECT_FALSE(reports[past].shown);
    }
}

// Reads that stall (their readers stopped, as a file on a stalled mount
// holds a read) hold the lanes in turn no longer than a second of spending
// nothing: the stills asked after them all show first. Then each is stopped
// with its reader once it has stalled for the time a read may, on the clock
// the reader is given, and its row gets the placeholder.
TEST_F(ThumbnailFileReaderTest, ReadsThatStallLeaveTheirLanesAndEndInThePlaceholder) {
    // Budgets of time that no stalled read comes near, and a stall that
    // only the test's clock reaches, once the stills have shown: a slow
    // machine can neither stop a stalled read before them nor keep it from
    // stopping.
    constexpr auto kStalledFor = std::chrono::hours(1);
    reader = made({.program = LUMRA_FAULTY_THUMBNAIL_READER,
                   .ordinaryRead = std::chrono::seconds(10),
                   .stalledFor = kStalledFor,
                   .clock = &stallClock});
    std::vector<std::string> stalling;
    for (int i = 0; i < ThumbnailFileReader::kReadsAtOnce; ++i) {
        stalling.push_back(still("stalling-" + std::to_string(i) + ".stall", Qt::blue));
        EXPECT_FALSE(reader->picture(stalling.back()));
    }
    // Both readers in turn have stopped under their reads.
    ASSERT_TRUE(pumpUntil(
        [&] {
            int stopped = 0;
            for (const pid_t pid : readerProcesses()) {
                std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                std::string line;
                std::getline(stat, line);
                stopped += line.find(") T ") != std::string::npos ? 1 : 0;
            }
            return stopped == ThumbnailFileReader::kReadsAtOnce;
        }));
    std::vector<std::string> stills;
    for (int i = 0; i < 3 * ThumbnailFileReader::kReadsAtOnce; ++i) {
        stills.push_back(still("still-" + std::to_string(i) + ".png", QColor::fromHsv(i * 40, 200, 220)));
        EXPECT_FALSE(reader->picture(stills.back()));
    }
    ASSERT_TRUE(pumpUntil([&] { return order.size() == stills.size(); }));
    // Every still came before either stalled read ended.
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), std::set<std::string>(stills.begin(), stills.end()));
    // Each stalled read ends after its stall, one after the other in the
    // heavy lane.
    ASSERT_TRUE(pumpUntil([&] {
        stallClock.skip(std::chrono::duration<double>(kStalledFor).count());
        return order.size() == stalling.size() + stills.size();
    }));
    for (size_t i = 0; i < stills.size(); ++i) {
        SCOPED_TRACE(i);
        const std::optional<QColor> colour = readColour(stills[i]);
        ASSERT_TRUE(colour);
        EXPECT_EQ(colour->rgb(), QColor::fromHsv(static_cast<int>(i) * 40, 200, 220).rgb());
    }
    for (const std::string& file : stalling) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(reader->picture(file));
        EXPECT_TRUE(reports[file].stopped);
        EXPECT_EQ(reports[file].lane, ThumbnailFileReader::Report::Lane::Heavy);
    }
}

// A reader that ends under a read, killed or crashing in its decoder,
// gives that file the placeholder and never ends the panel; the files after
// it are read by a new one.
TEST_F(ThumbnailFileReaderTest, AReaderThatEndsUnderAReadGivesThePlaceholder) {
    struct Case {
        const char* name;
        fs::path program;
        bool crashes;
    };
    const Case cases[] = {
        {"killed mid-read", kReaderProgram, false},
        {"a decoder that crashes", LUMRA_FAULTY_THUMBNAIL_READER, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        reads.clear();
        reader = made({.program = c.program, .ordinaryRead = std::chrono::seconds(10)});
        const std::string ending = c.crashes ? still("blue.crash", Qt::blue) : written("worst.jpg", commentedJpeg());
        EXPECT_FALSE(reader->picture(ending));
        if (!c.crashes) {
            const pid_t pid = readerAtWork(ending);
            ASSERT_NE(pid, 0);
            ::kill(pid, SIGKILL);
        }
        EXPECT_FALSE(readColour(ending));
        EXPECT_TRUE(reports[ending].stopped);
        const std::string green = still("green.png", Qt::green);
        EXPECT_FALSE(reader->picture(green));
        EXPECT_EQ(readColour(green), QColor(Qt::green));
        EXPECT_FALSE(reports[green].stopped);
    }
}

// A row that goes away ends its read: its reader ends at once, whatever its
// budget, and nothing is reported; asked again, the file is read anew.
TEST_F(ThumbnailFileReaderTest, AReadWhoseRowWentAwayEnds) {
    reader = made({.program = kReaderProgram, .ordinaryRead = std::chrono::seconds(10)});
    const std::string worst = written("worst.jpg", commentedJpeg());
    const std::string red = still("red.png", Qt::red);
    EXPECT_FALSE(reader->picture(worst));
    const pid_t pid = readerAtWork(worst);
    ASSERT_NE(pid, 0);
    reader->keepReadsOf({red});
    ASSERT_TRUE(pumpUntil([&] { return hasGone(pid); }));
    EXPECT_FALSE(reader->readerOf(worst));
    EXPECT_FALSE(reads.contains(worst));
    // The read of a file still in a row goes on.
    EXPECT_FALSE(reader->picture(red));
    reader->keepReadsOf({red});
    EXPECT_EQ(readColour(red), QColor(Qt::red));
    EXPECT_FALSE(reader->picture(worst));
    EXPECT_NE(readerAtWork(worst), 0);
    EXPECT_FALSE(reads.contains(worst));
}

// The panel's end ends its readers, one mid-read among them.
TEST_F(ThumbnailFileReaderTest, ReadsOfAReaderThatWentAwayEndQuietlyWithTheirReaders) {
    // A budget that would let the read go on for minutes.
    reader = made({.program = kReaderProgram, .ordinaryRead = std::chrono::seconds(10)});
    const std::string worst = written("worst.jpg", commentedJpeg());
    reader->picture(worst);
    ASSERT_NE(readerAtWork(worst), 0);
    for (int i = 0; i < 6; ++i) {
        reader->picture(still("still-" + std::to_string(i) + ".png", Qt::red));
    }
    reader.reset();
    ASSERT_TRUE(pumpUntil([&] { return runtime.unfinishedTasks() == 0; }));
    EXPECT_TRUE(pumpUntil([] { return noReaderLeft(); }));
    EXPECT_TRUE(reads.empty());
}

// A read cleared away while it ran is not kept: the next ask reads again.
TEST_F(ThumbnailFileReaderTest, AReadThatRanWhileEverythingWasForgottenIsNotKept) {
    const std::string file = still("still.png", Qt::red);
    reader->picture(file);
    reader->clear();
    still("still.png", Qt::blue);
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(reads.contains(file));
    EXPECT_FALSE(reader->picture(file));
    EXPECT_EQ(readColour(file), QColor(Qt::blue));
}

// A kept reader that ended between reads (the system short of memory, a
// user) takes no read: the next still is read by a new reader and shows,
// whether the kept ones were seen to have ended before the read or ended as
// its request went out.
TEST_F(ThumbnailFileReaderTest, AKeptReaderThatEndedBetweenReadsTakesNoRead) {
    enum class Ended { BeforeTheRead, AsTheRequestGoesOut };
    struct Case {
        const char* name;
        Ended ended;
    };
    const Case cases[] = {
        {"ended before the read", Ended::BeforeTheRead},
        {"ended as the request goes out", Ended::AsTheRequestGoesOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        reads.clear();
        reader = made();
        ASSERT_TRUE(pumpUntil([] { return noReaderLeft(); }, std::chrono::minutes(1)));
        const std::vector<pid_t> kept = keptAfterShowing(still("red.png", Qt::red), Qt::red);
        ASSERT_EQ(kept.size(), static_cast<size_t>(ThumbnailFileReader::kIdleReaders));
        const std::string green = still("green.png", Qt::green);
        if (c.ended == Ended::BeforeTheRead) {
            for (const pid_t pid : kept) {
                ::kill(pid, SIGKILL);
            }
            ASSERT_TRUE(pumpUntil([&] { return allAre(kept, 'Z'); }));
            EXPECT_FALSE(reader->picture(green));
        } else {
            // Held, they are alive as the read takes one, which ends with
            // the request on its way or in its input, unread.
            for (const pid_t pid : kept) {
                ::kill(pid, SIGSTOP);
            }
            ASSERT_TRUE(pumpUntil([&] { return allAre(kept, 'T'); }));
            EXPECT_FALSE(reader->picture(green));
            ASSERT_TRUE(pumpUntil([&] { return reader->readerOf(green).has_value(); }));
            EXPECT_TRUE(std::find(kept.begin(), kept.end(), *reader->readerOf(green)) != kept.end());
            for (const pid_t pid : kept) {
                ::kill(pid, SIGKILL);
            }
        }
        EXPECT_EQ(readColour(green), QColor(Qt::green));
        EXPECT_FALSE(reports[green].stopped);
        EXPECT_TRUE(std::find(kept.begin(), kept.end(), reports[green].reader) == kept.end());
    }
}

// The reader program that makes the readers may end (the system short of
// memory, a user): the next reader comes from one started again, given the
// ordinary read the panel knows, and the reads that needed it end as they
// would have.
TEST_F(ThumbnailFileReaderTest, AReaderProgramThatEndedIsStartedAgain) {
    const fs::path log = scratch / "log";
    fs::create_directories(log);
    const EnvironmentSetting logged("LUMRA_FAULTY_READER_LOG", log.string());
    reader = made({.program = LUMRA_FAULTY_THUMBNAIL_READER, .ordinaryRead = std::chrono::milliseconds(20)});
    const std::vector<pid_t> kept = keptAfterShowing(still("red.png", Qt::red), Qt::red);
    ASSERT_EQ(kept.size(), static_cast<size_t>(ThumbnailFileReader::kIdleReaders));
    const std::vector<pid_t> makers = readerMakers();
    ASSERT_EQ(makers.size(), 1u);
    // The readers first, so that their program collects their exits; then
    // the program, which the panel collects once it lets it go.
    for (const pid_t pid : kept) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(pumpUntil([&] { return std::all_of(kept.begin(), kept.end(), hasGone); }));
    ::kill(makers.front(), SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return stateOf(makers.front()) == 'Z' || hasGone(makers.front()); }));
    // Reads stopped at their budgets each end their reader, more than the
    // panel may have made before the program ended (as it made up for the
    // readers killed): the readers after them come from a program started
    // again.
    std::vector<std::string> endless;
    for (int i = 0; i < ThumbnailFileReader::kIdleReaders + 1; ++i) {
        endless.push_back(written("endless-" + std::to_string(i) + ".spin", ""));
        EXPECT_FALSE(reader->picture(endless.back()));
    }
    const std::string green = still("green.png", Qt::green);
    EXPECT_FALSE(reader->picture(green));
    EXPECT_EQ(readColour(green), QColor(Qt::green));
    EXPECT_FALSE(reports[green].stopped);
    EXPECT_TRUE(std::find(kept.begin(), kept.end(), reports[green].reader) == kept.end());
    for (const std::string& file : endless) {
        EXPECT_FALSE(readColour(file)) << file;
        EXPECT_TRUE(reports[file].stopped) << file;
    }
    // The program writes its line before it is ready; a reader still
    // starting may not have written its own yet.
    ASSERT_TRUE(pumpUntil([&] {
        const std::vector<std::string> started = startsIn(log);
        return std::count(started.begin(), started.end(), "given") == 1;
    }));
    const std::vector<std::string> started = startsIn(log);
    EXPECT_EQ(std::count(started.begin(), started.end(), "measured"), 1) << ::testing::PrintToString(started);
    // The program let go has been collected.
    EXPECT_TRUE(pumpUntil([&] { return hasGone(makers.front()); }));
}

// A reader program that cannot start, or ends before it is ready, makes no
// reader: each still asked gives the placeholder, and nothing is left.
TEST_F(ThumbnailFileReaderTest, AReaderProgramThatCannotStartGivesThePlaceholder) {
    struct Case {
        const char* name;
        fs::path program;
    };
    const Case cases[] = {
        {"missing", scratch / "no-such-reader"},
        {"ends at once", "/bin/true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        reads.clear();
        reader = made({.program = c.program});
        std::vector<std::string> stills;
        for (int i = 0; i < 3; ++i) {
            stills.push_back(still("still-" + std::to_string(i) + ".png", Qt::red));
            EXPECT_FALSE(reader->picture(stills.back()));
        }
        for (const std::string& file : stills) {
            EXPECT_FALSE(readColour(file));
            EXPECT_EQ(reports[file].reader, 0);
        }
        EXPECT_TRUE(pumpUntil([] { return noReaderLeft(); }));
    }
}

// A read that passes its time in turn goes on in the heavy lane with its
// reader and what it has done, waiting paused while the lane is taken,
// never read again from nothing: on a page of copies of a file that costs
// half a read's budget, each copy's request goes out once, to the reader
// that answers it, and every copy shows, as the file alone shows (one
// whose answer came before the panel looked past its time in turn, on a
// loaded machine, ends in turn).
TEST_F(ThumbnailFileReaderTest, APageOfCopiesOfACostlyFileShowsEveryCopy) {
    const fs::path log = scratch / "log";
    fs::create_directories(log);
    const EnvironmentSetting logged("LUMRA_FAULTY_READER_LOG", log.string());
    // Each copy spends 200 ms on the reader's own clock: half its budget of
    // twenty ordinary reads of 20 ms, twice what it may spend in turn.
    reader = made({.program = LUMRA_FAULTY_THUMBNAIL_READER, .ordinaryRead = std::chrono::milliseconds(20)});
    std::vector<std::string> copies;
    for (int i = 0; i < 8; ++i) {
        copies.push_back(written("copy-" + std::to_string(i) + ".spin", "200"));
        EXPECT_FALSE(reader->picture(copies.back()));
    }
    ASSERT_TRUE(pumpUntil([&] { return order.size() == copies.size(); }));
    int heavy = 0;
    for (const std::string& file : copies) {
        SCOPED_TRACE(file);
        EXPECT_EQ(readColour(file), QColor(Qt::blue));
        EXPECT_FALSE(reports[file].stopped) << "spent " << reports[file].cpu.count() << " ns of "
                                            << reports[file].budget << " reads of "
                                            << reports[file].ordinaryRead.count() << " ns";
        heavy += reports[file].lane == ThumbnailFileReader::Report::Lane::Heavy ? 1 : 0;
        EXPECT_EQ(linesOf(file + ".requests"), std::vector<std::string>{std::to_string(reports[file].reader)});
    }
    // What went on in the heavy lane, for the log of a run.
    RecordProperty("copiesInTheHeavyLane", heavy);
}

// Readers are made ahead, each forked by the one reader program the panel
// started, which measured the ordinary read (a minute on, a program started
// anew measures it again). A file stopped at its budget costs the one
// reader that took it in turn and went on with it in the heavy lane: the
// readers ever made are one for each file stopped and those kept ready
// once all have ended.
TEST_F(ThumbnailFileReaderTest, AFileStoppedAtItsBudgetCostsOneReaderStart) {
    const fs::path log = scratch / "log";
    fs::create_directories(log);
    const EnvironmentSetting logged("LUMRA_FAULTY_READER_LOG", log.string());
    reader = made({.program = LUMRA_FAULTY_THUMBNAIL_READER,
                   .ordinaryRead = std::chrono::milliseconds(20),
                   .clock = &stallClock});
    // Kept ready once a first picture has been asked for.
    const std::string first = still("first.png", Qt::red);
    EXPECT_FALSE(reader->picture(first));
    ASSERT_EQ(readColour(first), QColor(Qt::red));
    // Files whose reads would spend for ever.
    std::vector<std::string> endless;
    for (int i = 0; i < 2 * ThumbnailFileReader::kReadsAtOnce + 1; ++i) {
        endless.push_back(written("endless-" + std::to_string(i) + ".spin", ""));
        EXPECT_FALSE(reader->picture(endless.back()));
    }
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 1 + endless.size(); }));
    // Those kept ready once all have ended, each having written that it
    // started.
    ASSERT_TRUE(pumpUntil([&] {
        const std::vector<pid_t> kept = readerProcesses();
        return kept.size() == static_cast<size_t>(ThumbnailFileReader::kIdleReaders) &&
               std::all_of(kept.begin(), kept.end(),
                           [&](pid_t pid) { return !linesOf(log / std::to_string(pid)).empty(); });
    }));
    std::set<pid_t> stoppedBy;
    for (const std::string& file : endless) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(reports[file].stopped);
        EXPECT_EQ(reports[file].lane, ThumbnailFileReader::Report::Lane::Heavy);
        EXPECT_EQ(linesOf(file + ".requests"), std::vector<std::string>{std::to_string(reports[file].reader)});
        stoppedBy.insert(reports[file].reader);
    }
    EXPECT_EQ(stoppedBy.size(), endless.size());
    const std::vector<std::string> started = startsIn(log);
    // The first still, read by a reader just made, may pass its time in
    // turn on a loaded machine: it then went on in the heavy lane with its
    // reader, whose place was made up for at once, as any file's is; its
    // reader, back once the still was read, was kept in a later one's place
    // or ended, by how the reads fell: at most one more.
    const auto forked = std::count(started.begin(), started.end(), "forked");
    const auto least = static_cast<std::ptrdiff_t>(endless.size() + ThumbnailFileReader::kIdleReaders);
    const bool stillWentOn = reports[first].lane == ThumbnailFileReader::Report::Lane::Heavy;
    EXPECT_GE(forked, least) << ::testing::PrintToString(started);
    EXPECT_LE(forked, least + (stillWentOn ? 1 : 0)) << ::testing::PrintToString(started);
    EXPECT_EQ(std::count(started.begin(), started.end(), "measured"), 1) << ::testing::PrintToString(started);
    EXPECT_EQ(std::count(started.begin(), started.end(), "given"), 0) << ::testing::PrintToString(started);

    // A minute on, the next reader comes from a program started anew, which
    // measures it again: budgets follow the load the machine has now.
    stallClock.skip(61);
    const std::string again = written("again.spin", "");
    EXPECT_FALSE(reader->picture(again));
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 2 + endless.size(); }));
    ASSERT_TRUE(pumpUntil([&] {
        const std::vector<std::string> started = startsIn(log);
        return std::count(started.begin(), started.end(), "measured") == 2;
    }));
}

// What a reader says outside its answers is none: a picture larger than
// any kept for the covering (which would hold the panel's memory, and
// evict every other row's picture) gives the placeholder; bytes a reader
// wrote between reads, before it was asked, are not the next read's
// answer, and that reader takes no read.
TEST_F(ThumbnailFileReaderTest, WhatAReaderSaysOutsideItsAnswersIsNone) {
    const fs::path again = scratch / "again";
    const EnvironmentSetting answersAgain("LUMRA_FAULTY_READER_AGAIN", again.string());
    reader = made({.program = LUMRA_FAULTY_THUMBNAIL_READER});
    const std::string huge = still("blue.huge", Qt::blue);
    EXPECT_FALSE(reader->picture(huge));
    EXPECT_FALSE(readColour(huge));
    EXPECT_FALSE(reports[huge].shown);

    // Every reader kept writes a red picture between reads, whichever the
    // next read takes (one still starting may write it before it says it
    // is ready, and not start).
    const std::string blue = still("blue.png", Qt::blue);
    EXPECT_FALSE(reader->picture(blue));
    ASSERT_EQ(readColour(blue), QColor(Qt::blue));
    std::vector<pid_t> kept;
    ASSERT_TRUE(pumpUntil([&] {
        kept = readerProcesses();
        return kept.size() == static_cast<size_t>(ThumbnailFileReader::kIdleReaders) &&
               std::none_of(kept.begin(), kept.end(), [](pid_t pid) { return stateOf(pid) == 'Z'; });
    }));
    std::ofstream(again) << "go";
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(kept.begin(), kept.end(), [&](pid_t pid) {
            return fs::exists(again.string() + "." + std::to_string(pid)) || stateOf(pid) == 'Z' || stateOf(pid) == 0;
        });
    }));
    fs::remove(again);
    const std::string green = still("green.png", Qt::green);
    EXPECT_FALSE(reader->picture(green));
    EXPECT_EQ(readColour(green), QColor(Qt::green));
    EXPECT_TRUE(std::find(kept.begin(), kept.end(), reports[green].reader) == kept.end());
}

// The owner's end leaves nothing of its reads behind, even when the main
// thread never runs again (a program that ends while reads wait): no task
// left unfinished on the runtime, and every reader ends, its exit collected.
TEST(ThumbnailFileReaderEnd, ReadsOfAReaderThatWentAwayLeaveNothingPendingWhenTheMainThreadStops) {
    ScratchFolder scratch;
    std::vector<std::string> files;
    const fs::path worst = scratch / "worst.jpg";
    std::ofstream(worst, std::ios::binary) << commentedJpeg();
    files.push_back(worst.string());
    for (int i = 0; i < 6; ++i) {
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(Qt::red);
        const fs::path file = scratch / ("still-" + std::to_string(i) + ".png");
        ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
        files.push_back(file.string());
    }
    {
        QtMainExecutor executor;
        SystemClock clock;
        TaskRuntime runtime{executor, clock};
        auto reader = std::make_unique<ThumbnailFileReader>(
            runtime, QSize(120, 72),
            ThumbnailFileReader::Options{.program = kReaderProgram, .ordinaryRead = std::chrono::seconds(10)});
        int read = 0;
        reader->onRead = [&](const std::string&) { ++read; };
        for (const std::string& file : files) {
            reader->picture(file);
        }
        // The worst file mid-read, stills read, some waiting.
        std::chrono::nanoseconds taken{-1};
        ASSERT_TRUE(pumpUntil(
            [&] {
                const std::optional<pid_t> worker = reader->readerOf(worst.string());
                if (worker && taken.count() < 0) {
                    taken = cpuOf(*worker);
                }
                return read > 0 && worker && cpuOf(*worker) - taken > std::chrono::milliseconds(50);
            },
            std::chrono::minutes(1)));
        reader.reset();
        EXPECT_EQ(runtime.unfinishedTasks(), 0u);
    }
    // Collected apart, with no event loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!noReaderLeft() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(noReaderLeft());
}

// A reader keeps its whole heap in one piece (nothing mapped apart) and
// hands freed blocks below live ones back to the system between reads, so
// that a read reusing them takes pages its bound sees. The ordinary read's
// picture, built by the reader that measures it, must leave no such hole:
// every read of that reader would fault the hole in afresh and cost two to
// three times the ordinary read its budgets are counted in.
TEST(OrdinaryReadTest, ItsPictureLeavesNoHoleInAHeapKeptInOnePiece) {
    if (ThumbnailReadProtocol::kSanitized) {
        GTEST_SKIP() << "AddressSanitizer's heap is its own";
    }
    const auto holes = [] {
        const struct mallinfo2 heap = ::mallinfo2();
        return static_cast<int64_t>(heap.fordblks) - static_cast<int64_t>(heap.keepcost);
    };
    ::mallopt(M_MMAP_MAX, 0);
    const int64_t before = holes();
    const QByteArray jpeg = OrdinaryRead::detailedJpeg(OrdinaryRead::kSize);
    const int64_t after = holes();
    // The default again, for the tests after this one.
    ::mallopt(M_MMAP_MAX, 65536);
    ASSERT_FALSE(jpeg.isEmpty());
    // The picture is 35 MB; the encoder's growing output leaves a few.
    EXPECT_LT(after - before, 8'000'000);
}

} // namespace
} // namespace lumra::testing
