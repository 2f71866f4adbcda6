#pragma once

#include <QColor>
#include <QComboBox>
#include <QVariant>

#include <optional>

namespace lumra {

// A pop-up of the scope row. Its entries carry a title, a symbol name, an
// optional represented value, a tooltip and an optional tag; its face is drawn
// in the content tint with the title cut in the middle, and its size hint is
// never wider than 180.
class SearchScopePopup : public QComboBox {
    Q_OBJECT

public:
    // Item data roles of the entries, besides the title and the tooltip.
    enum Role {
        RepresentedValueRole = Qt::UserRole + 1,
        TagRole,
        SymbolRole,
    };

    using QComboBox::QComboBox;

    // Appends an entry. A symbol the symbol set lacks shows no image.
    void addEntry(const QString& title, const std::optional<QString>& symbol, const QVariant& representedValue = {},
                  const QString& toolTip = {}, std::optional<int> tag = std::nullopt);
    void addSeparatorEntry();
    bool isSeparator(int index) const;
    QVariant representedValue(int index) const;
    std::optional<int> tag(int index) const;
    std::optional<QString> symbolName(int index) const;

    const QColor& contentTint() const { return m_contentTint; }
    void setContentTint(const QColor& tint);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A pop-up changes only when the user picks from its menu: scrolling over
    // it in the filters popover must not change the search.
    void wheelEvent(QWheelEvent* event) override;
    // For the same reason the arrow, page, Home and End keys open the closed
    // menu rather than step through its entries, and typed letters do not
    // jump to an entry.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QColor m_contentTint;
};

} // namespace lumra
