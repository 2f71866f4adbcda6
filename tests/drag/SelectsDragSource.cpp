// The selects panel in a program of its own, showing a list of three moments
// from a stand-in library service that runs in this process, so that a test
// can drag a row onto another program. Argument: a file, to which it writes
// the data of the first row's drag once the list shows; it then prints
// "row <x> <y>", the middle of that row on the screen, and reports its
// drags (DragReport.h).
#include "DragReport.h"
#include "SelectsTestSupport.h"

#include "selects/LumraSelectsCoordinator.h"
#include "selects/SelectsView.h"

#include <QApplication>
#include <QFile>
#include <QMimeData>
#include <QTableWidget>
#include <QWindow>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: lumra_selects_drag_source DATA_FILE" << std::endl;
        return 2;
    }
    using lumra::testing::SelectsLibrary;
    SelectsLibrary library;
    library.seedList("Final Cut selects", {library.range("v1", {0, 25}, "Moment 1"),
                                           library.range("v2", {25, 50}, "Moment 2"),
                                           library.range("v3", {50, 75}, "Moment 3")});
    lumra::LumraSelectsCoordinator model{library.runtime, *library.defaults};
    lumra::SelectsView view;
    model.onChange = [&] { view.show(model); };
    view.setWindowTitle(QStringLiteral("Selects drag source"));
    view.setGeometry(40, 40, 440, 560);
    view.show();
    model.configure(library.client, SelectsLibrary::kWorkspace);
    if (!lumra::testing::pumpUntil([&] {
            return view.windowHandle() && view.windowHandle()->isExposed() && !model.isRefreshing() &&
                   view.detail() && view.detail()->items.size() == 3;
        })) {
        std::cerr << "the list did not show" << std::endl;
        return 1;
    }

    const std::unique_ptr<QMimeData> data = view.pasteboardItem(0);
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!data || !file.open(QIODevice::WriteOnly) || file.write(data->data(lumra::SelectsView::kDragType)) < 0) {
        std::cerr << "cannot write the first row's data" << std::endl;
        return 1;
    }
    file.close();
    auto* table = view.findChild<QTableWidget*>("table");
    const QPoint row = table->viewport()->mapToGlobal(table->visualRect(table->model()->index(0, 0)).center());
    std::cout << "row " << row.x() << " " << row.y() << std::endl;
    lumra::testing::reportDrags(*table, [&view] { return view.isDragging(); });
    const int status = application.exec();
    library.drain();
    return status;
}
