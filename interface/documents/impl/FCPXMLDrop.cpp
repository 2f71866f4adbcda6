/*
 * Reads a drag as Final Cut documents. types() gives the format names in order of preference;
 * isOffered and answer decide during the drag whether it is accepted, read turns the dropped data
 * into one Contents alternative, and finish accepts or ignores the drop once the panel knows
 * whether it used it. Files count only where the caller passes Files::Accepted.
 */
#include "documents/impl/FCPXMLDrop.h"

#include "documents/FCPXMLReferenceClip.h"

#include <QDir>
#include <QDragMoveEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <vector>

namespace lumra {

namespace {

// Only local-file URLs are kept; any other URL is dropped from the list.
std::vector<QUrl> localFiles(const QMimeData& data) {
    std::vector<QUrl> files;
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            if (url.isLocalFile()) {
                files.push_back(url);
            }
        }
    }
    return files;
}

FCPXMLDrop::Contents projectFile(const QMimeData& data) {
    const std::vector<QUrl> files = localFiles(data);
    // No file or several files give Nothing: exactly one is taken.
    if (files.size() != 1) {
        return FCPXMLDrop::Nothing{};
    }
    // A bundle may come with a trailing slash, which hides its extension.
    const QString path = QDir::cleanPath(files.front().toLocalFile());
    // The suffix is lowered, so "Cut.FCPXML" matches as well.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != "fcpxml" && suffix != "fcpxmld") {
        return FCPXMLDrop::Nothing{};
    }
    // encodeName turns the path into the file system's 8-bit encoding before the std::filesystem
    // path is built.
    return FCPXMLDrop::File{std::filesystem::path(QFile::encodeName(path).toStdString())};
}

} // namespace

const QStringList& FCPXMLDrop::types() {
    // Built once: the versioned names from v1-30 down to v1-8, then the unversioned name last.
    static const QStringList types = [] {
        QStringList list;
        for (int version = 30; version >= 8; --version) {
            list.append(QStringLiteral("com.apple.finalcutpro.xml.v1-%1").arg(version));
        }
        list.append(QStringLiteral("com.apple.finalcutpro.xml"));
        return list;
    }();
    return types;
}

bool FCPXMLDrop::isOffered(const QMimeData& data, Files files) {
    for (const QString& type : types()) {
        if (data.hasFormat(type)) {
            return true;
        }
    }
    // Any local file satisfies the drag here; its kind is checked only in read, so a drag can be
    // accepted and still read as Nothing.
    return files == Files::Accepted && !localFiles(data).empty();
}

bool FCPXMLDrop::answer(QDragMoveEvent& event, Files files) {
    if (!event.mimeData() || !isOffered(*event.mimeData(), files)) {
        event.ignore();
        return false;
    }
    event.setDropAction(Qt::CopyAction);
    event.accept();
    return true;
}

FCPXMLDrop::Contents FCPXMLDrop::read(const QMimeData& data, Files files) {
    for (const QString& type : types()) {
        if (!data.hasFormat(type)) {
            continue;
        }
        const QByteArray bytes = data.data(type);
        if (!bytes.isEmpty()) {
            // The limit is inclusive: exactly sizeLimit bytes are still read.
            if (static_cast<size_t>(bytes.size()) > FCPXMLReferenceClip::sizeLimit) {
                return TooLarge{};
            }
            return Bytes{bytes.toStdString()};
        }
        // An offered format that is empty ends the search; lower versions are not tried, and the
        // drop falls back to its files.
        break;
    }
    return files == Files::Accepted ? projectFile(data) : Nothing{};
}

void FCPXMLDrop::finish(QDropEvent& event, bool received) {
    if (received) {
        event.setDropAction(Qt::CopyAction);
        event.accept();
    } else {
        event.ignore();
    }
}

} // namespace lumra
