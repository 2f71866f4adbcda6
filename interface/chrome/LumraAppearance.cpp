#include "chrome/LumraAppearance.h"

#include "chrome/LumraPalette.h"

#include <QApplication>
#include <QStyleFactory>

namespace lumra {

void LumraAppearance::install(QApplication& application) {
    if (QStyle* fusion = QStyleFactory::create("Fusion")) {
        application.setStyle(fusion);
    }
    application.setPalette(LumraPalette::qtPalette());
}

} // namespace lumra
