#include "windowing/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace lumra {

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr int kCallTimeoutMilliseconds = 2000;

bool showThroughSessionBus(const QUrl& url) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        return false;
    }
    const auto registered = bus.interface()->isServiceRegistered(QString::fromLatin1(kService));
    if (!registered.isValid() || !registered.value()) {
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QString::fromLatin1(kService), QStringLiteral("ShowItems"));
    call << QStringList{url.toString()} << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMilliseconds);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

void revealInFileManager(const std::filesystem::path& file) {
    const QString path = QString::fromStdString(file.string());
    if (showThroughSessionBus(QUrl::fromLocalFile(path))) {
        return;
    }
    // An argument vector, never a shell: the path is passed as it is.
    QProcess::startDetached(QStringLiteral("xdg-open"),
                            {QString::fromStdString(file.parent_path().string())});
}

} // namespace lumra
