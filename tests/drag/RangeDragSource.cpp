// The panel's drag view in a program of its own, holding one range, so that
// a test can drag it onto another program. Arguments: a file holding the
// service's export of the range, the video's id and the media's path, from
// which the view's payload is made. It shows one window that the view
// fills and reports its drags (DragReport.h).
#include "DragReport.h"

#include "ranges/FCPXMLDragPayload.h"
#include "ranges/RangeDragView.h"
#include "service/LumraError.h"

#include <QApplication>
#include <QVBoxLayout>

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 4) {
        std::cerr << "usage: lumra_range_drag_source EXPORT_FILE VIDEO_ID MEDIA_PATH" << std::endl;
        return 2;
    }
    std::ifstream stream(argv[1], std::ios::binary);
    const std::string exported{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    std::optional<lumra::FCPXMLDragPayload> payload;
    try {
        payload.emplace(exported, argv[2], argv[3], nullptr);
    } catch (const lumra::LumraError& error) {
        std::cerr << error.errorDescription() << std::endl;
        return 1;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Range drag source"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new lumra::RangeDragView(&window);
    layout->addWidget(view);
    view->setPayload(std::move(payload));
    view->setFrameCount(48);
    window.setGeometry(40, 40, 360, 60);
    window.show();
    lumra::testing::reportDrags(*view, [view] { return view->activePayload().has_value(); });
    return application.exec();
}
