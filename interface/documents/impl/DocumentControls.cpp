#include "documents/impl/DocumentControls.h"

#include "chrome/LumraPalette.h"
#include "chrome/SymbolImage.h"

#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace lumra::document_controls {

namespace {

// A push button that a narrow panel may squeeze: below its natural width the
// title ends in an ellipsis, down to the symbol alone.
class CompactButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    QSize minimumSizeHint() const override {
        const int height = sizeHint().height();
        return QSize(std::max(height, chromeWidth()), height);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const int room = std::max(0, width() - chromeWidth());
        if (fontMetrics().horizontalAdvance(option.text) > room) {
            option.text = fontMetrics().elidedText(option.text, Qt::ElideRight, room);
        }
        painter.drawControl(QStyle::CE_PushButton, option);
    }

private:
    // The width of everything but the title: frame, margins and symbol. The
    // style's least width for titled buttons is left out, so that a short
    // title is never cut.
    int chromeWidth() const {
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        const int symbol = icon().isNull() ? 0 : iconSize().width() + 4;
        return style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(symbol, fontMetrics().height()), this)
            .width();
    }
};

// `color` mixed with the panel backdrop, for a fill that is switched off.
QColor dimmed(const QColor& color) {
    const QColor& backdrop = LumraPalette::background();
    const auto mix = [](float a, float b) { return a * 0.45f + b * 0.55f; };
    return QColor::fromRgbF(mix(color.redF(), backdrop.redF()), mix(color.greenF(), backdrop.greenF()),
                            mix(color.blueF(), backdrop.blueF()));
}

} // namespace

QPushButton* button(const QString& title, const QString& symbol, const QColor& bezel, int fontSize,
                    QWidget* parent) {
    auto* result = new CompactButton(title, parent);
    result->setFont(systemFont(result->font(), fontSize));
    if (const auto image = SymbolImage::named(symbol)) {
        // Qt derives the disabled look of the symbol from this one picture.
        result->setIcon(image->icon(LumraPalette::foreground()));
        result->setIconSize(QSize(fontSize + 2, fontSize + 2));
    }
    result->setAccessibleName(title);
    result->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setBezel(result, bezel);
    return result;
}

void setBezel(QPushButton* button, const QColor& bezel) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, bezel);
    palette.setColor(QPalette::ButtonText, LumraPalette::foreground());
    palette.setColor(QPalette::Disabled, QPalette::Button, dimmed(bezel));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, LumraPalette::withAlpha(LumraPalette::foreground(), 0.4));
    button->setPalette(palette);
}

QFont systemFont(const QFont& base, int pixelSize, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace lumra::document_controls
