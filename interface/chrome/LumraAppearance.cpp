/*
 * Gives the whole application LumraStyle and then the dark palette; the palette comes second
 * because setStyle resets the application palette.
 */
#include "chrome/LumraAppearance.h"

#include "chrome/LumraPalette.h"
#include "chrome/LumraStyle.h"

#include <QApplication>

namespace lumra {

void LumraAppearance::install(QApplication& application) {
    application.setStyle(new LumraStyle());
    application.setPalette(LumraPalette::qtPalette());
}

} // namespace lumra
