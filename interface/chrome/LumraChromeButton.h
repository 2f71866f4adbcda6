#pragma once

#include <QColor>
#include <QPushButton>
#include <QRectF>
#include <QString>

#include <optional>

namespace lumra {

// The compact toolbar button the panel draws itself: a rounded fill, an
// optional symbol, the title and an optional chevron, or a borderless tab with
// a bar under the current one. There is no hover state.
//
// Setting a field never changes the size hint on its own: an owner that changes
// the symbol, the chevron, the tab style or the title after layout calls
// updateGeometry() itself.
class LumraChromeButton : public QPushButton {
    Q_OBJECT

public:
    explicit LumraChromeButton(QWidget* parent = nullptr);
    explicit LumraChromeButton(const QString& title, QWidget* parent = nullptr);

    // The name of a symbol drawn 16 × 16 left of the title; a name the symbol
    // set lacks draws nothing but still reserves its room in the size hint.
    const std::optional<QString>& symbol() const { return m_symbol; }
    void setSymbol(std::optional<QString> symbol);
    bool showsChevron() const { return m_showsChevron; }
    void setShowsChevron(bool showsChevron);
    // Tab style: no fill, 30 high instead of 28, narrower insets.
    bool isTab() const { return m_isTab; }
    void setTab(bool isTab);
    // The tab that is showing (tabs only).
    bool isCurrent() const { return m_isCurrent; }
    void setCurrent(bool isCurrent);
    // Where a title too long for the button is cut; at its end unless set.
    Qt::TextElideMode elideMode() const { return m_elideMode; }
    void setElideMode(Qt::TextElideMode mode);
    // Something the button controls is in force: the title turns `active`.
    bool isActive() const { return m_isActive; }
    void setActive(bool isActive);

    // The measured title plus room for the symbol, the chevron and the insets.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // What a paint draws, in widget coordinates, for the current state.
    QColor textColor() const;          // symbol and chevron; the title unless active
    QColor titleColor() const;         // `active` when isActive, else textColor()
    std::optional<QColor> fillColor() const; // nothing for a tab
    // The symbol's square, or nothing when no symbol is set or its name is unknown.
    std::optional<QRectF> symbolRect() const;
    QRectF titleRect() const;          // never of negative width
    QString displayedTitle() const;    // the title, cut with an ellipsis to fit as elideMode() says
    std::optional<QRectF> currentBarRect() const; // the current tab's bar only

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal leadingInset() const;
    qreal trailingInset() const;
    bool hasDrawableSymbol() const;

    std::optional<QString> m_symbol;
    bool m_showsChevron = false;
    bool m_isTab = false;
    bool m_isCurrent = false;
    bool m_isActive = false;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
};

} // namespace lumra
