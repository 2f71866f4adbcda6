#pragma once

#include <QStringList>

#include <filesystem>
#include <string>
#include <variant>

class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace lumra {

// How the two document panels read a drop of Final Cut documents: FCPXML
// bytes under the highest version offered, within the reader's size limit,
// or, where a panel takes files, one exported project file or bundle.
class FCPXMLDrop {
public:
    FCPXMLDrop() = delete;

    // Whether one dropped file may stand in for FCPXML bytes.
    enum class Files { Refused, Accepted };

    struct Bytes {
        std::string xml;
    };
    // FCPXML bytes over FCPXMLReferenceClip::sizeLimit.
    struct TooLarge {};
    // One local file named .fcpxml or .fcpxmld (a bundle's trailing slash
    // removed); its size is not checked.
    struct File {
        std::filesystem::path path;
    };
    // Nothing the panel can read: no offered format, an offered format
    // without bytes and no file to fall back to, or files of another kind.
    struct Nothing {};
    using Contents = std::variant<Nothing, TooLarge, Bytes, File>;

    // The formats under which Final Cut Pro offers FCPXML, highest version
    // first: the order of preference when a drag offers several.
    static const QStringList& types();

    // Whether a drag carrying `data` is taken in: it offers one of types(),
    // or any local file when files are accepted.
    static bool isOffered(const QMimeData& data, Files files);
    // Accepts `event` as a copy when it is offered, else ignores it; returns
    // whether it was accepted.
    static bool answer(QDragMoveEvent& event, Files files);
    // Only the preferred offered format counts; without bytes the drop falls
    // back to its files, where they are accepted.
    static Contents read(const QMimeData& data, Files files);
    // Accepts `event` as a copy when `received`, else ignores it.
    static void finish(QDropEvent& event, bool received);
};

} // namespace lumra
