/*
 * Tests FileManagerReveal against a D-Bus daemon launched for each test, listening in a scratch
 * folder, with a scripted fake of the org.freedesktop.FileManager1 service registered on its own
 * connection. Each reveal runs on a worker thread through a connection it opens itself. Meanwhile
 * the test thread pumps events so the fake can reply, fail or stay silent. The folders the reveal
 * opens instead are gathered through the openFolder callback and compared case by case.
 */
#include "ChildProcess.h"
#include "EventLoopPump.h"
#include "ScratchFolder.h"
#include "windowing/FileManagerReveal.h"
#include "HangBound.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program `name` as the shell would find it.
fs::path onPath(const std::string& name) {
    // When PATH is unset the search falls back to /usr/bin:/bin.
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    // The <= lets the segment after the last colon be tried, and end > start skips empty segments
    // such as the one in "a::b". With PATH "/x:/y" the candidates are /x/name, then /y/name.
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    // When no executable is found, the bare name is returned unchanged.
    return name;
}

// A message bus of the test's own, which starts no services by itself.
class PrivateBus {
public:
    explicit PrivateBus(const ScratchFolder& scratch) {
        const fs::path config = scratch / "bus.conf";
        // The bus listens on a fresh socket in the scratch directory, and its policy lets any
        // connection own any name and send to any destination.
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << scratch.path().string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        // --nofork keeps the daemon in the foreground as the launched process, and --print-address
        // makes it print its listening address as a line of output.
        m_daemon.emplace(ChildProcess::Options{
            .arguments = {onPath("dbus-daemon").string(), "--config-file=" + config.string(), "--nofork", "--print-address"}});
        // If no line arrives within the hang bound the address stays empty, which the first test
        // asserts against before using it.
        if (const std::optional<std::string> line = m_daemon->readLine(kHangBound)) {
            m_address = QString::fromStdString(*line);
        }
    }

    const QString& address() const { return m_address; }

private:
    std::optional<ChildProcess> m_daemon;
    QString m_address;
};

// The file manager's service as the test scripts it: it keeps what it was
// asked, and answers, fails or keeps silent.
class FakeFileManager : public QDBusVirtualObject {
public:
    enum class Answer { Reply, Error, Silence };

    Answer answer = Answer::Reply;
    std::vector<QDBusMessage> calls;

    // Records every call made on the registered path, whatever its interface or member. Silence
    // sends nothing back, so the caller has to give up on its own timeout; returning true marks
    // the message as handled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls.push_back(message);
        if (answer == Answer::Reply) {
            connection.send(message.createReply());
        } else if (answer == Answer::Error) {
            connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("No window")));
        }
        return true;
    }
    QString introspect(const QString&) const override { return QString(); }
};

class FileManagerRevealTest : public ::testing::Test {
protected:
    // Connects under the name file-manager and registers the fake at the standard path; the
    // service name itself is claimed or released per case by the test.
    FileManagerRevealTest() {
        fileManagerBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("file-manager"));
        fileManagerBus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager);
    }
    // Dropping both named connections, including the reveal connection opened by the worker, lets
    // the next test connect under the same names to its own new bus.
    ~FileManagerRevealTest() override {
        fileManagerBus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
        QDBusConnection::disconnectFromBus(QStringLiteral("reveal"));
    }

    // Shows `file` as the window does, on a thread of its own, while this
    // thread answers for the file manager; the folders opened instead.
    std::vector<fs::path> show(const fs::path& file, const QString& address) {
        // opened is written by the worker through openFolder and read here afterwards, hence the
        // mutex; done tells this thread that the reveal has returned.
        std::mutex mutex;
        std::vector<fs::path> opened;
        std::atomic<bool> done = false;
        const FileManagerReveal::Options options{
            .bus = [address] { return QDBusConnection::connectToBus(address, QStringLiteral("reveal")); },
            .openFolder =
                [&](const fs::path& folder) {
                    const std::lock_guard lock(mutex);
                    opened.push_back(folder);
                },
            .timeout = 300ms,
        };
        std::thread worker([&] {
            FileManagerReveal::show(file, options);
            done = true;
        });
        // The fake's answers come from this thread's event processing, so the thread must keep
        // pumping rather than block in join while the worker's call is in flight.
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        worker.join();
        return opened;
    }

    ScratchFolder scratch;
    PrivateBus bus{scratch};
    FakeFileManager fileManager;
    // Starts unconnected; the constructor replaces it with a real connection.
    QDBusConnection fileManagerBus{QString()};
};

TEST_F(FileManagerRevealTest, TheFileManagerShowsTheFileOrItsFolderOpens) {
    ASSERT_FALSE(bus.address().isEmpty());
    ASSERT_TRUE(fileManagerBus.isConnected());
    const fs::path file = scratch / "Lumra Final Cut Media" / "Lumra copy.mov";
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    struct Case {
        const char* name;
        std::optional<FakeFileManager::Answer> answer;  // nothing: no file manager on the bus
        bool folderOpens;
    };
    const Case cases[] = {
        {"the file manager shows it", FakeFileManager::Answer::Reply, false},
        {"the file manager fails", FakeFileManager::Answer::Error, true},
        {"the file manager does not answer", FakeFileManager::Answer::Silence, true},
        {"no file manager", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls from the previous case are cleared so the count checked below covers this case
        // only.
        fileManager.calls.clear();
        if (c.answer) {
            // The name is claimed for every case that has a file manager, and released for the
            // last case so that nothing answers at it.
            ASSERT_TRUE(fileManagerBus.registerService(service));
            fileManager.answer = *c.answer;
        } else {
            fileManagerBus.unregisterService(service);
        }
        const std::vector<fs::path> opened = show(file, bus.address());
        // The fallback opens the file's parent folder, while a successful ShowItems opens nothing.
        EXPECT_EQ(opened, c.folderOpens ? std::vector<fs::path>{file.parent_path()} : std::vector<fs::path>{});
        ASSERT_EQ(fileManager.calls.size(), c.answer ? 1u : 0u);
        if (c.answer) {
            const QDBusMessage& call = fileManager.calls.front();
            EXPECT_EQ(call.interface(), service);
            EXPECT_EQ(call.member(), QStringLiteral("ShowItems"));
            ASSERT_EQ(call.arguments().size(), 2);
            // ShowItems receives one file URI with its spaces percent-encoded as %20, followed by
            // an empty string as the second argument.
            EXPECT_EQ(call.arguments().at(0).toStringList(),
                      QStringList{QStringLiteral("file://%1").arg(
                          QString::fromStdString((scratch / "Lumra%20Final%20Cut%20Media/Lumra%20copy.mov").string()))});
            EXPECT_EQ(call.arguments().at(1).toString(), QString());
        }
    }
}

TEST_F(FileManagerRevealTest, WithoutABusTheFolderOpens) {
    const fs::path file = scratch / "copy.mov";
    // A socket path under scratch where no bus listens, so connecting fails.
    const QString nowhere = QStringLiteral("unix:path=") + QString::fromStdString((scratch / "no-bus").string());
    // The folder that opens is scratch itself, the parent of copy.mov.
    EXPECT_EQ(show(file, nowhere), std::vector<fs::path>{scratch.path()});
}

} // namespace
} // namespace lumra::testing
