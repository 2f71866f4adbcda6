/*
 * Implements the scope pop-up on top of QComboBox. Each entry's extra data lives in custom item
 * roles; a role that was never set reads back as nullopt. Painting redraws the closed face in the
 * content tint, with a middle-elided title and the icon re-tinted to match. The wheel and most
 * keys are stopped from changing the selection.
 */
#include "scope/SearchScopePopup.h"

#include "chrome/LumraPalette.h"
#include "chrome/SymbolImage.h"

#include <QKeyEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QWheelEvent>

#include <algorithm>

namespace lumra {

namespace {

// The width cap of sizeHint. A narrower natural hint is kept.
constexpr int widestHint = 180;

} // namespace

void SearchScopePopup::addEntry(const QString& title, const std::optional<QString>& symbol,
                                const QVariant& representedValue, const QString& toolTip, std::optional<int> tag) {
    QIcon icon;
    if (symbol) {
        if (const auto image = SymbolImage::named(*symbol)) {
            // The menu's icon is tinted in the foreground colour; paintEvent re-tints the face's
            // icon separately.
            icon = image->icon(LumraPalette::foreground());
        }
    }
    addItem(icon, title);
    // The entry just appended.
    const int index = count() - 1;
    setItemData(index, representedValue, RepresentedValueRole);
    // An empty tooltip, no tag and no symbol leave their roles unset, so tag() and symbolName()
    // return nullopt for that entry.
    if (!toolTip.isEmpty()) {
        setItemData(index, toolTip, Qt::ToolTipRole);
    }
    if (tag) {
        setItemData(index, *tag, TagRole);
    }
    if (symbol) {
        setItemData(index, *symbol, SymbolRole);
    }
}

void SearchScopePopup::addSeparatorEntry() {
    // Inserting at count() appends the separator after the last entry.
    insertSeparator(count());
}

bool SearchScopePopup::isSeparator(int index) const {
    // How QComboBox marks its separators.
    return itemData(index, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
}

QVariant SearchScopePopup::representedValue(int index) const {
    return itemData(index, RepresentedValueRole);
}

std::optional<int> SearchScopePopup::tag(int index) const {
    const QVariant value = itemData(index, TagRole);
    // An invalid variant means the entry has no tag.
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toInt();
}

std::optional<QString> SearchScopePopup::symbolName(int index) const {
    const QVariant value = itemData(index, SymbolRole);
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

void SearchScopePopup::setContentTint(const QColor& tint) {
    m_contentTint = tint;
    // The face is drawn with the tint, so it must repaint.
    update();
}

QSize SearchScopePopup::sizeHint() const {
    QSize hint = QComboBox::sizeHint();
    hint.setWidth(std::min(hint.width(), widestHint));
    return hint;
}

QSize SearchScopePopup::minimumSizeHint() const {
    // Long names are cut in the middle, so they never widen the row.
    QSize hint = QComboBox::minimumSizeHint();
    // Capped at the widget's own minimum width, so the row may shrink to that width however long
    // the titles are.
    hint.setWidth(std::min(hint.width(), minimumWidth()));
    return hint;
}

void SearchScopePopup::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // A default, invalid tint falls back to the foreground colour. The disabled text uses the same
    // tint at half alpha.
    const QColor tint = m_contentTint.isValid() ? m_contentTint : LumraPalette::foreground();
    option.palette.setColor(QPalette::ButtonText, tint);
    option.palette.setColor(QPalette::Disabled, QPalette::ButtonText, LumraPalette::withAlpha(tint, 0.5));
    // Draws the frame and the arrow. The label is drawn after it, once its text fits.
    painter.drawComplexControl(QStyle::CC_ComboBox, option);

    const std::optional<QString> symbol = symbolName(currentIndex());
    // The icon is rebuilt from the current entry's symbol in the face tint, replacing the
    // foreground-tinted menu icon. A missing symbol gives no icon.
    const auto image = symbol ? SymbolImage::named(*symbol) : std::nullopt;
    option.currentIcon =
        image ? image->icon(isEnabled() ? tint : LumraPalette::withAlpha(tint, 0.5)) : QIcon();
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The icon's width plus a 4-point gap is taken from the text room: a 14-point icon leaves the
    // field width − 18. The max keeps the room from going negative.
    const int iconRoom = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideMiddle,
                                                  std::max(0, field.width() - iconRoom));
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void SearchScopePopup::wheelEvent(QWheelEvent* event) {
    // Ignoring the event leaves it to the parent, which can still scroll.
    event->ignore();
}

void SearchScopePopup::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        showPopup();
        event->accept();
        return;
    default:
        break;
    }
    // Space still opens the menu, as the base class does.
    const QString text = event->text();
    // Printable text other than a space is ignored, so it reaches the parent. Space and
    // non-printing keys such as Escape or Return go to QComboBox.
    if (event->key() != Qt::Key_Space && !text.isEmpty() && text.front().isPrint()) {
        event->ignore();
        return;
    }
    QComboBox::keyPressEvent(event);
}

} // namespace lumra
