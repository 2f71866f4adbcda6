/*
 * Paints a flat toolbar button or tab by hand and sizes it from its title font and optional parts.
 * The setters only store state, and those that change what is drawn schedule a repaint; sizeHint,
 * the colour getters and the rect getters work everything out from that state on each call.
 * paintEvent reads the same getters in a fixed order: bezel, symbol, title, chevron, and last the
 * current-tab bar, which therefore lies over the rest. The insets that place the title leave at
 * least its measured width inside a button at its hinted width.
 */
#include "chrome/LumraChromeButton.h"

#include "chrome/LumraPalette.h"
#include "chrome/LumraStyle.h"
#include "chrome/SymbolImage.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace lumra {

namespace {

// The symbol is 16 square; symbolAdvance leaves 7 more before the title, and chevronRoom is the
// width sizeHint keeps for the chevron.
constexpr qreal symbolSide = 16;
constexpr qreal symbolAdvance = 23;
constexpr qreal chevronRoom = 23;

} // namespace

LumraChromeButton::LumraChromeButton(QWidget* parent) : LumraChromeButton(QString(), parent) {}

LumraChromeButton::LumraChromeButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    setFlat(true);
    QFont titleFont = font();
    titleFont.setPixelSize(13);
    setFont(titleFont);
    // hasFocus() is passed to paintBezel, so keyboard and click focus both show in the bezel.
    setFocusPolicy(Qt::StrongFocus);
}

void LumraChromeButton::setSymbol(std::optional<QString> symbol) {
    m_symbol = std::move(symbol);
    update();
}

void LumraChromeButton::setShowsChevron(bool showsChevron) {
    m_showsChevron = showsChevron;
}

void LumraChromeButton::setTab(bool isTab) {
    m_isTab = isTab;
}

void LumraChromeButton::setCurrent(bool isCurrent) {
    m_isCurrent = isCurrent;
    update();
}

void LumraChromeButton::setElideMode(Qt::TextElideMode mode) {
    m_elideMode = mode;
    update();
}

void LumraChromeButton::setActive(bool isActive) {
    m_isActive = isActive;
    update();
}

QSize LumraChromeButton::sizeHint() const {
    // Example: a title 60 wide with a symbol and a chevron on a plain button hints 60 + 23 + 23 +
    // 24 = 130 by 28; the same title as a bare tab hints 72 by 30.
    qreal width = std::ceil(QFontMetricsF(font()).horizontalAdvance(text()));
    if (m_symbol) {
        width += symbolAdvance;
    }
    if (m_showsChevron) {
        width += chevronRoom;
    }
    // The padding covers both insets: a plain button without a chevron leaves 130 − 12 − 10, two
    // more than the title needs, so it is not cut at the hinted width.
    width += m_isTab ? 12 : 24;
    return QSize(static_cast<int>(width), m_isTab ? 30 : 28);
}

QSize LumraChromeButton::minimumSizeHint() const {
    return sizeHint();
}

QColor LumraChromeButton::textColor() const {
    if (!isEnabled()) {
        // Disabled buttons and tabs share one dimmed colour, whatever their current state.
        return LumraPalette::withAlpha(LumraPalette::muted(), 0.5);
    }
    // Plain buttons always use foreground; tabs use it only while current, so the other tabs read
    // muted.
    return (!m_isTab || m_isCurrent) ? LumraPalette::foreground() : LumraPalette::muted();
}

QColor LumraChromeButton::titleColor() const {
    return m_isActive ? LumraPalette::active() : textColor();
}

std::optional<QColor> LumraChromeButton::fillColor() const {
    if (m_isTab) {
        return std::nullopt;
    }
    // A pressed button is filled with the selected colour instead of raised.
    return isDown() ? LumraPalette::selected() : LumraPalette::raised();
}

qreal LumraChromeButton::leadingInset() const {
    return m_isTab ? 6 : 12;
}

qreal LumraChromeButton::trailingInset() const {
    if (m_showsChevron) {
        // The chevron's points reach 12 from the right edge; 28 keeps the title clear of them and
        // their stroke.
        return 28;
    }
    return m_isTab ? 6 : 10;
}

bool LumraChromeButton::hasDrawableSymbol() const {
    // An unknown name makes this false, so no symbol is drawn and the title starts at the leading
    // inset.
    return m_symbol && SymbolImage::named(*m_symbol).has_value();
}

std::optional<QRectF> LumraChromeButton::symbolRect() const {
    if (!hasDrawableSymbol()) {
        return std::nullopt;
    }
    const QRectF bounds = rect();
    return QRectF(leadingInset(), bounds.center().y() - symbolSide / 2, symbolSide, symbolSide);
}

QRectF LumraChromeButton::titleRect() const {
    const QRectF bounds = rect();
    qreal x = leadingInset();
    if (hasDrawableSymbol()) {
        x += symbolAdvance;
    }
    const qreal height = QFontMetricsF(font()).height();
    // A button narrower than its insets gets a zero-wide title area rather than a negative one.
    const qreal width = std::max<qreal>(0, bounds.width() - x - trailingInset());
    return QRectF(x, bounds.center().y() - height / 2, width, height);
}

QString LumraChromeButton::displayedTitle() const {
    const QRectF titleArea = titleRect();
    // With no room the title is empty, and paintEvent then draws no text.
    if (titleArea.width() <= 0) {
        return QString();
    }
    return QFontMetricsF(font()).elidedText(text(), m_elideMode, titleArea.width());
}

std::optional<QRectF> LumraChromeButton::currentBarRect() const {
    if (!m_isTab || !m_isCurrent) {
        return std::nullopt;
    }
    // A strip 1.5 high along the bottom edge, full width.
    return QRectF(0, height() - 1.5, width(), 1.5);
}

void LumraChromeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const QColor text = textColor();

    LumraStyle::paintBezel(painter, bounds, fillColor(), hasFocus());

    if (const auto symbolArea = symbolRect()) {
        painter.save();
        // The symbol is drawn slightly translucent, and more so while disabled.
        painter.setOpacity(isEnabled() ? 0.9 : 0.4);
        // The symbol uses textColor, not titleColor, so an active button tints only its title.
        SymbolImage::named(*m_symbol)->draw(painter, *symbolArea, text);
        painter.restore();
    }

    const QString title = displayedTitle();
    if (!title.isEmpty()) {
        painter.setPen(titleColor());
        painter.setFont(font());
        painter.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    }

    if (m_showsChevron) {
        // A downward chevron: the middle point lies lowest on screen.
        QPainterPath chevron;
        // Three points 4 apart, from 20 to 12 left of the right edge, inside the trailing inset.
        chevron.moveTo(bounds.right() - 20, bounds.center().y() - 2);
        chevron.lineTo(bounds.right() - 16, bounds.center().y() + 2);
        chevron.lineTo(bounds.right() - 12, bounds.center().y() - 2);
        painter.strokePath(chevron, QPen(text, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }

    if (const auto bar = currentBarRect()) {
        painter.fillRect(*bar, LumraPalette::active());
    }
}

} // namespace lumra
