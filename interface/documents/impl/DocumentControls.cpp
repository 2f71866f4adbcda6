/*
 * Builds a push button for the document panels: a LumraPushButton in the system font at the given
 * size, with a symbol icon when the symbol is found, the title as its accessible name, a fixed
 * height and the given bezel colour.
 */
#include "documents/impl/DocumentControls.h"

#include "chrome/LumraFont.h"
#include "chrome/LumraPalette.h"
#include "chrome/LumraPushButton.h"
#include "chrome/LumraStyle.h"
#include "chrome/SymbolImage.h"

namespace lumra::document_controls {

QPushButton* button(const QString& title, const QString& symbol, const QColor& bezel, int fontSize,
                    QWidget* parent) {
    auto* result = new LumraPushButton(title, parent);
    result->setFont(LumraFont::system(result->font(), fontSize));
    // An unknown symbol leaves the button with its title alone.
    if (const auto image = SymbolImage::named(symbol)) {
        // Qt derives the disabled look of the symbol from this one picture.
        result->setIcon(image->icon(LumraPalette::foreground()));
        // The icon is two points larger than the font, 13 square at a font size of 11.
        result->setIconSize(QSize(fontSize + 2, fontSize + 2));
    }
    result->setAccessibleName(title);
    result->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    LumraStyle::setBezel(*result, bezel);
    return result;
}

} // namespace lumra::document_controls
