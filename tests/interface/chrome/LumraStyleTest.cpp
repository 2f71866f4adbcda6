#include "chrome/LumraStyle.h"

#include "chrome/LumraPalette.h"
#include "chrome/SymbolImage.h"

#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace lumra {
namespace {

void expectNear(const QColor& actual, const QColor& expected, int tolerance = 2) {
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << actual.name().toStdString();
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << actual.name().toStdString();
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << actual.name().toStdString();
}

double contrast(const QColor& a, const QColor& b) {
    return LumraPalette::contrast(a, b);
}

// The strongest contrast any pixel of the title's row band has with `fill`:
// the title's own colour where its strokes are solid.
double titleContrast(const QImage& image, const QColor& fill) {
    double best = 1;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
        for (int x = 8; x < image.width() - 8; ++x) {
            best = std::max(best, contrast(image.pixelColor(x, y), fill));
        }
    }
    return best;
}

// Left of the title, clear of the rounded corners and the focus ring.
QColor fillOf(QWidget& control) {
    return control.grab().toImage().pixelColor(4, control.height() / 2);
}

TEST(LumraStyle, BezelsShowTheirOwnColourFlat) {
    struct Case {
        const char* name;
        QColor bezel;
        bool enabled;
        bool down;
        LumraStyle::BezelState state;
    };
    const Case cases[] = {
        {"primary", LumraPalette::action(), true, false, LumraStyle::BezelState::Normal},
        {"primary pressed", LumraPalette::action(), true, true, LumraStyle::BezelState::Down},
        {"primary disabled", LumraPalette::action(), false, false, LumraStyle::BezelState::Disabled},
        {"raised", LumraPalette::raised(), true, false, LumraStyle::BezelState::Normal},
        {"raised disabled", LumraPalette::raised(), false, false, LumraStyle::BezelState::Disabled},
    };
    double enabledContrast = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton button("Create assembly");
        button.setIcon(SymbolImage::named("film.stack")->icon(LumraPalette::foreground()));
        LumraStyle::setBezel(button, c.bezel);
        button.setEnabled(c.enabled);
        button.setDown(c.down);
        button.resize(180, 30);
        const QColor expected = LumraStyle::bezelFill(c.bezel, c.state);
        const QImage image = button.grab().toImage();
        // Top, middle and bottom of the same column: one colour, no gradient.
        for (const int y : {7, 15, 22}) {
            expectNear(image.pixelColor(4, y), expected);
        }
        const double titleOnFill = titleContrast(image, expected);
        if (c.enabled) {
            // Readable: at least the 4.5:1 of body text.
            EXPECT_GE(titleOnFill, 4.5);
            enabledContrast = titleOnFill;
        } else {
            // Reads as switched off: a title and symbol that stand out much
            // less than the enabled case before it, on a fill that recedes.
            EXPECT_LT(titleOnFill, enabledContrast * 0.75);
            EXPECT_LT(contrast(expected, LumraPalette::background()),
                      contrast(c.bezel, LumraPalette::background()));
        }
    }
}

TEST(LumraStyle, TheDisabledLookIgnoresThePalettesOwnDisabledColours) {
    QPushButton plain("Cancel");
    QPushButton repainted("Cancel");
    QPalette palette = repainted.palette();
    palette.setColor(QPalette::Button, LumraPalette::action());
    palette.setColor(QPalette::Disabled, QPalette::Button, Qt::red);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::yellow);
    repainted.setPalette(palette);
    for (QPushButton* button : {&plain, &repainted}) {
        button->setEnabled(false);
        button->resize(100, 30);
    }
    expectNear(fillOf(plain), LumraStyle::bezelFill(LumraPalette::raised(), LumraStyle::BezelState::Disabled));
    const QColor fill = LumraStyle::bezelFill(LumraPalette::action(), LumraStyle::BezelState::Disabled);
    expectNear(fillOf(repainted), fill);
    const QImage image = repainted.grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            ASSERT_FALSE(pixel.red() > 200 && pixel.green() > 200 && pixel.blue() < 80) << x << "," << y;
        }
    }
}

TEST(LumraStyle, PopUpsShareTheBezel) {
    QComboBox popup;
    popup.addItems({"All folders", "Interviews"});
    LumraStyle::setBezel(popup, LumraPalette::raised());
    popup.resize(160, 26);
    expectNear(fillOf(popup), LumraPalette::raised());
}

TEST(LumraStyle, KeyboardFocusShowsARingInside) {
    QPushButton button("Search this frame");
    LumraStyle::setBezel(button, LumraPalette::action());
    QStyleOptionButton option;
    option.initFrom(&button);
    option.rect = QRect(0, 0, 160, 30);
    const auto draw = [&](QStyle::State state) {
        option.state = QStyle::State_Enabled | state;
        QImage image(160, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(LumraPalette::background());
        QPainter painter(&image);
        button.style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, &button);
        return image;
    };
    // Focus that the keyboard moved: the ring runs just inside the edge; the
    // fill lies further in.
    const QImage keyboard = draw(QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange);
    const QColor ring = keyboard.pixelColor(1, 15);
    EXPECT_GT(ring.blue(), 200);
    EXPECT_GT(ring.green(), LumraPalette::action().green() + 20);
    expectNear(keyboard.pixelColor(5, 15), LumraPalette::action());
    // Focus from a click or a new window's first control: no ring.
    expectNear(draw(QStyle::State_HasFocus).pixelColor(1, 15), LumraPalette::action(), 12);
}

} // namespace
} // namespace lumra
