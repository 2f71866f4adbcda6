// Another program on the desktop: a plain Qt window that takes drops, with
// nothing of the panel in it. Arguments: a folder, then the types to read.
// It takes every drag that carries one of the types, with the action that
// the drag proposes. On each drop it reads every type it was given, in
// order, writes the bytes of the i-th (from 1) to "<folder>/<drop>-<i>" and
// the formats the drop offered, one a line, to "<folder>/<drop>-formats",
// then prints "dropped <drop>" on its standard output; drops count from 1.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QWidget>

#include <iostream>

namespace {

class DropTarget : public QWidget {
public:
    DropTarget(QString folder, QStringList types) : m_folder(std::move(folder)), m_types(std::move(types)) {
        setAcceptDrops(true);
        setWindowTitle(QStringLiteral("Drop target"));
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { offer(*event); }
    void dragMoveEvent(QDragMoveEvent* event) override { offer(*event); }

    void dropEvent(QDropEvent* event) override {
        ++m_drops;
        const QString prefix = m_folder + QLatin1Char('/') + QString::number(m_drops) + QLatin1Char('-');
        const QMimeData* data = event->mimeData();
        write(prefix + QStringLiteral("formats"), data->formats().join(QLatin1Char('\n')).toUtf8());
        for (qsizetype i = 0; i < m_types.size(); ++i) {
            write(prefix + QString::number(i + 1), data->data(m_types[i]));
        }
        event->acceptProposedAction();
        std::cout << "dropped " << m_drops << std::endl;
    }

private:
    void offer(QDragMoveEvent& event) const {
        for (const QString& type : m_types) {
            if (event.mimeData()->hasFormat(type)) {
                event.acceptProposedAction();
                return;
            }
        }
        event.ignore();
    }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::cerr << "cannot write " << path.toStdString() << std::endl;
        }
    }

    QString m_folder;
    QStringList m_types;
    int m_drops = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments();
    if (arguments.size() < 3) {
        std::cerr << "usage: lumra_drop_target FOLDER TYPE..." << std::endl;
        return 2;
    }
    arguments.removeFirst();
    const QString folder = arguments.takeFirst();
    DropTarget target(folder, arguments);
    target.setGeometry(700, 300, 400, 300);
    target.show();
    return application.exec();
}
