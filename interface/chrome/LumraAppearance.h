#pragma once

class QApplication;

namespace lumra {

// The look of every program's interface: Qt's Fusion style with flat bezels
// (LumraStyle) in the dark palette, so that controls the views do not paint
// themselves match the ones they do.
class LumraAppearance {
public:
    LumraAppearance() = delete;

    static void install(QApplication& application);
};

} // namespace lumra
