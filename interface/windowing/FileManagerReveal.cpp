#include "windowing/FileManagerReveal.h"

#include "apps/DesktopOpener.h"

#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

namespace lumra {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");

bool answered(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Asked before the call: a service that is not running would otherwise be
// started by the bus, which may take longer than the time-out and then show
// the file after its folder has been opened anyway.
bool fileManagerRuns(QDBusConnection& bus, int timeout) {
    QDBusMessage question = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    question << kService;
    const QDBusMessage reply = bus.call(question, QDBus::Block, timeout);
    return answered(reply) && !reply.arguments().isEmpty() && reply.arguments().first().toBool();
}

bool showThroughBus(QDBusConnection bus, const QUrl& url, int timeout) {
    if (!bus.isConnected() || !fileManagerRuns(bus, timeout)) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                       kService, QStringLiteral("ShowItems"));
    // A URI, encoded as such: a space in a path is "%20".
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    return answered(bus.call(call, QDBus::Block, timeout));
}

} // namespace

void FileManagerReveal::show(const std::filesystem::path& file, const Options& options) {
    const QString path = QString::fromStdString(file.string());
    const int timeout = static_cast<int>(options.timeout.count());
    const QDBusConnection bus = options.bus ? options.bus() : QDBusConnection::sessionBus();
    if (showThroughBus(bus, QUrl::fromLocalFile(path), timeout)) {
        return;
    }
    if (options.openFolder) {
        options.openFolder(file.parent_path());
        return;
    }
    DesktopOpener::open(file.parent_path().string());
}

} // namespace lumra
