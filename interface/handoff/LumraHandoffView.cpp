/*
 * Builds the panel that lists handoffs prepared in Lumra and acts on one. The panel keeps the
 * current inbox; two table models ask it for row counts and cells at every read, so the entries
 * list on the left and the passages list in the detail column refresh by a reset. Selecting an
 * entry rebuilds the detail column: heading, explanation, the passages list or the sequence card,
 * and the primary button. That button and a double click on a passage hand copies of the chosen
 * entry and workspace id to onImport or onReview; the header buttons call onBack and onRefresh,
 * and setBusy disables the action while the owner works.
 */
#include "handoff/LumraHandoffView.h"

#include "chrome/LumraFont.h"
#include "chrome/LumraPalette.h"
#include "chrome/LumraSelectionRow.h"
#include "chrome/LumraStyle.h"
#include "chrome/SlimScrollBar.h"
#include "chrome/SymbolImage.h"
#include "handoff/HandoffDate.h"
#include "handoff/TailTruncatedLabel.h"
#include "ranges/PreviewText.h"
#include "ranges/SourceFrameGrid.h"

#include <QAbstractTableModel>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTableView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

namespace lumra {

namespace {

// Passes the UTF-8 English key to previewText and returns what it gives.
QString panelText(const char* key) {
    return previewText(QString::fromUtf8(key));
}

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Separates a header button's symbol from its label.
const QString enSpace = QStringLiteral("\u2002");
// Joins an entry's kind and count to its day in the subtitle.
const QString separator = QStringLiteral(" \u00B7 ");
// Joins a passage's start and end times in its subtitle.
const QString arrow = QStringLiteral(" \u2192 ");

// Rows are this much taller than their content; the delegate takes half of it above the cell and
// half below.
constexpr int intercellSpacing = 2;
// Rows of an inset list stand this far in from its sides.
constexpr qreal rowInset = 8;
// Radius of the rounded fill the scroll view paints behind a list.
constexpr qreal listCornerRadius = 8;

// The disabled colour is set to the same colour, so a disabled widget's text does not change.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, color);
    widget->setPalette(palette);
}

QLabel* plainLabel(const QString& text, int size, QFont::Weight weight, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(LumraFont::system(label->font(), size, weight));
    setTextColor(label, color);
    return label;
}

// The row view of both lists: a selection row without a surface of its own,
// so that only the selection shows over the list's `panel` fill, and the
// cell's symbol and two lines over that.
class HandoffRowDelegate : public LumraSelectionRow {
public:
    explicit HandoffRowDelegate(QTableView* table) : LumraSelectionRow(table), m_table(table) {
        setDrawsSurface(false);
    }

    // The selection is drawn inset by rowInset on both sides; the symbol and lines are drawn only
    // when the row has a title, so a row the model gives nothing for shows at most the selection.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem inset = option;
        const QRectF row = QRectF(option.rect).adjusted(rowInset, 0, -rowInset, 0);
        inset.rect = row.toRect();
        LumraSelectionRow::paint(painter, inset, index);
        const QVariant title = index.data(Qt::DisplayRole);
        if (title.isValid()) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            // Half the intercell spacing comes off the top and bottom: a 53-point batch row leaves
            // 51 points for its content.
            paintCell(*painter, row.adjusted(0, intercellSpacing / 2.0, 0, -intercellSpacing / 2.0), option.font,
                      title.toString(), index.data(LumraHandoffView::SubtitleRole).toString(),
                      index.data(LumraHandoffView::SymbolRole).toString());
            painter->restore();
        }
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Every row is the table's default section height, which configure sets to rowHeight plus
        // intercellSpacing.
        return QSize(option.rect.width(), m_table->verticalHeader()->defaultSectionSize());
    }

private:
    // Symbol 7 in from the leading edge in a 22-wide slot; the two lines 8
    // after it, 7 short of the trailing edge, 3 apart, centred as a pair.
    static void paintCell(QPainter& painter, const QRectF& cell, const QFont& base, const QString& title,
                          const QString& subtitle, const QString& symbol) {
        // The 22-point slot is centred vertically; the symbol is drawn 3 in on each side of it, so
        // 16 square.
        const QRectF slot(cell.left() + 7, cell.center().y() - 11, 22, 22);
        if (const auto image = SymbolImage::named(symbol)) {
            image->draw(painter, slot.adjusted(3, 3, -3, -3), LumraPalette::muted());
        }
        const QFont titleFont = LumraFont::system(base, 12, QFont::DemiBold);
        const QFont subtitleFont = LumraFont::system(base, 10, QFont::Normal);
        const QFontMetricsF titleMetrics(titleFont);
        const QFontMetricsF subtitleMetrics(subtitleFont);
        const qreal left = slot.right() + 8;
        // The text width never goes below 0, so a narrow row elides to nothing instead of drawing
        // backwards.
        const qreal width = std::max<qreal>(0, cell.right() - 7 - left);
        const qreal height = titleMetrics.height() + 3 + subtitleMetrics.height();
        // The two lines are centred as a pair: top is the cell's middle minus half of title height
        // plus 3 plus subtitle height.
        const qreal top = cell.center().y() - height / 2;

        painter.setFont(titleFont);
        painter.setPen(LumraPalette::foreground());
        painter.drawText(QRectF(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::TextSingleLine,
                         titleMetrics.elidedText(title, Qt::ElideRight, width));
        painter.setFont(subtitleFont);
        painter.setPen(LumraPalette::muted());
        painter.drawText(QRectF(left, top + titleMetrics.height() + 3, width, subtitleMetrics.height()),
                         Qt::AlignLeft | Qt::TextSingleLine, subtitleMetrics.elidedText(subtitle, Qt::ElideRight, width));
    }

    QTableView* m_table;
};

// The entries list and the detail column side by side, top-aligned, 14 apart:
// the list takes 0.4 of the row, the column the rest (0.6 of it minus 14).
class BodyRow : public QWidget {
public:
    BodyRow(QWidget* list, QWidget* column, QWidget* parent) : QWidget(parent), m_list(list), m_column(column) {
        // Both children are reparented here and placed by hand in place; no layout manages them.
        list->setParent(this);
        column->setParent(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    QSize sizeHint() const override { return rowSize(m_column->sizeHint()); }
    QSize minimumSizeHint() const override { return rowSize(m_column->minimumSizeHint()); }

protected:
    bool event(QEvent* event) override {
        // The column's contents changed their size: the panel's layout asks
        // again, and the two are placed anew.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            // place runs even when the row's own size does not change, so the column follows its
            // contents at once.
            place();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    // The row that gives the column this size.
    static QSize rowSize(QSize column) {
        // The inverse of place: a column c wide needs a row of (c + 14) / 0.6, rounded up; c = 286
        // gives 500, which place splits into a 200 list, 14 gap and 286 column.
        return QSize(static_cast<int>(std::ceil((std::max(0, column.width()) + 14) / 0.6)), column.height());
    }

    void place() {
        const int width = this->width();
        // The list's width is rounded; the column takes what is left after it and the gap, never
        // less than 0.
        const int listWidth = static_cast<int>(std::lround(0.4 * width));
        const int columnLeft = listWidth + 14;
        m_list->setGeometry(0, 0, listWidth, height());
        m_column->setGeometry(columnLeft, 0, std::max(0, width - columnLeft), height());
    }

    QWidget* m_list;
    QWidget* m_column;
};

// The card that stands for a sequence: the document symbol over "FCPXML" and
// a line that says what it is, centred on a rounded `panel` fill. The symbol
// is painted, not a child, so that assistive technology skips it.
class SequenceCard : public QWidget {
public:
    explicit SequenceCard(QWidget* parent) : QWidget(parent) {
        m_stack = new QWidget(this);
        auto* stack = new QVBoxLayout(m_stack);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        // A fixed 27 by 29 empty slot reserves the symbol's place in the stack; paintEvent draws
        // the symbol over its geometry.
        m_symbolSlot = new QSpacerItem(27, 29, QSizePolicy::Fixed, QSizePolicy::Fixed);
        stack->addItem(m_symbolSlot);
        QLabel* format =
            plainLabel(QStringLiteral("FCPXML"), 13, QFont::DemiBold, LumraPalette::foreground(), m_stack);
        format->setObjectName("cardFormat");
        QLabel* purpose =
            plainLabel(panelText("Sequence for Final Cut Pro"), 11, QFont::Normal, LumraPalette::muted(), m_stack);
        purpose->setObjectName("cardPurpose");
        stack->addWidget(format, 0, Qt::AlignHCenter);
        stack->addWidget(purpose, 0, Qt::AlignHCenter);

        auto* layout = new QGridLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The stack is centred in the card at its own size, whatever size the card is given.
        layout->addWidget(m_stack, 0, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, LumraPalette::panel());
        // When the symbol is not found the card shows only its fill and text.
        if (const auto image = SymbolImage::named(QStringLiteral("doc.richtext"))) {
            const QRect slot = m_symbolSlot->geometry();
            // The slot's geometry is relative to the stack, so the stack's position is added; 13.5
            // is half the symbol's width, centring it on the stack.
            const QRectF area(m_stack->x() + m_stack->width() / 2.0 - 13.5, m_stack->y() + slot.y(), 27, 29);
            image->draw(painter, area, LumraPalette::muted());
        }
    }

private:
    QWidget* m_stack;
    QSpacerItem* m_symbolSlot;
};

} // namespace

// A self-drawn button: the label in white 12-point semibold on a rounded fill,
// `action` for the primary button and `raised` for the header's; a header
// button puts its symbol and an EN SPACE before the label.
class HandoffButton : public QPushButton {
public:
    enum class Prominence {
        Primary,
        Secondary,
    };

    // Flat, and focusable by both Tab and click, so it can show the focus ring paintEvent draws.
    explicit HandoffButton(QWidget* parent) : QPushButton(parent) {
        setFlat(true);
        setFocusPolicy(Qt::StrongFocus);
    }

    // The look of every button of the panel; `label` is an English key.
    void setLook(const char* label, Prominence prominence) {
        // The looked-up title serves as both the text and the accessible name.
        const QString title = panelText(label);
        setText(title);
        setAccessibleName(title);
        m_prominence = prominence;
        update();
    }

    void setSymbol(const QString& symbol) {
        // An unknown symbol name leaves m_symbol empty and the button lays out as text only;
        // updateGeometry is needed because composedWidth changes.
        m_symbol = SymbolImage::named(symbol);
        updateGeometry();
    }

    // The symbol, its space and the title, as laid out on one line.
    qreal composedWidth() const {
        // The title is measured in 12-point semibold; a symbol adds its 11 points and an en space
        // in 12-point regular.
        qreal width = QFontMetricsF(titleFont()).horizontalAdvance(text());
        if (m_symbol) {
            width += 11 + QFontMetricsF(LumraFont::system(font(), 12, QFont::Normal)).horizontalAdvance(enSpace);
        }
        return width;
    }

    QSize sizeHint() const override {
        // Twelve points of padding on each side of the composed content, 25 tall.
        return QSize(static_cast<int>(std::ceil(composedWidth())) + 24, 25);
    }
    // Only the explicit minimums count: the header buttons keep the width toolbarButton sets, and
    // the action button, which sets none, may shrink to any width.
    QSize minimumSizeHint() const override { return QSize(minimumWidth(), minimumHeight()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        QPainterPath shape;
        shape.addRoundedRect(bounds, 7, 7);
        const QColor fill = m_prominence == Prominence::Primary ? LumraPalette::action() : LumraPalette::raised();
        // A pressed button gets the down bezel of the same fill.
        const auto state = isDown() ? LumraStyle::BezelState::Down : LumraStyle::BezelState::Normal;
        painter.fillPath(shape, LumraStyle::bezelFill(fill, state));

        const QFont font = titleFont();
        const QFontMetricsF metrics(font);
        // The composed content is centred within the width less 4 on each side; when it does not
        // fit it starts 4 in and the title is elided to end 4 short of the right edge.
        const qreal room = std::max<qreal>(0, bounds.width() - 8);
        const qreal width = std::min(composedWidth(), room);
        qreal left = bounds.center().x() - width / 2;
        // The baseline centres the span from ascent to descent on the button's middle.
        const qreal baseline = bounds.center().y() + (metrics.ascent() - metrics.descent()) / 2;
        if (m_symbol) {
            // The symbol's box sits one point below the baseline, 11 square.
            m_symbol->draw(painter, QRectF(left, baseline + 1 - 11, 11, 11), LumraPalette::muted());
            left += 11 + QFontMetricsF(LumraFont::system(this->font(), 12, QFont::Normal)).horizontalAdvance(enSpace);
        }
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(left, baseline),
                         metrics.elidedText(text(), Qt::ElideRight, std::max<qreal>(0, bounds.right() - 4 - left)));

        if (hasFocus()) {
            // Qt clips a widget to its bounds, so the keyboard ring lies just inside.
            QPainterPath ring;
            ring.addRoundedRect(bounds.adjusted(1, 1, -1, -1), 7, 7);
            painter.strokePath(ring, QPen(LumraPalette::withAlpha(LumraPalette::active(), 0.8), 2));
        }
    }

private:
    // The title font: the widget's font as 12-point semibold, shared by measuring and painting.
    QFont titleFont() const { return LumraFont::system(font(), 12, QFont::DemiBold); }

    // Secondary until setLook sets the prominence.
    Prominence m_prominence = Prominence::Secondary;
    std::optional<SymbolImage> m_symbol;
};

// The rows of one list, asked of the panel at every read, so that a reload
// needs nothing but a reset.
class HandoffTableModel : public QAbstractTableModel {
public:
    using Rows = std::function<int()>;
    using Cell = std::function<std::optional<LumraHandoffView::Cell>(int row)>;

    HandoffTableModel(Rows rows, Cell cell, QObject* parent)
        : QAbstractTableModel(parent), m_rows(std::move(rows)), m_cell(std::move(cell)) {}

    void reload() {
        // A reset with no change of its own: views then ask the callbacks again for the count and
        // every cell.
        beginResetModel();
        endResetModel();
    }

    // One flat column: any valid parent has no rows or columns.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_rows(); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1; }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // Each read runs the cell callback, which builds the whole cell; a row without a cell gives an
    // empty value for every role.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.column() != 0) {
            return {};
        }
        const auto cell = m_cell(index.row());
        if (!cell) {
            return {};
        }
        switch (role) {
        // The title also serves as tooltip and accessible text; the subtitle also serves as the
        // accessible description.
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
        case Qt::AccessibleTextRole:
            return cell->title;
        case LumraHandoffView::SubtitleRole:
        case Qt::AccessibleDescriptionRole:
            return cell->subtitle;
        case LumraHandoffView::SymbolRole:
            return cell->symbol;
        default:
            return {};
        }
    }

private:
    Rows m_rows;
    Cell m_cell;
};

// Holds one list and keeps the table exactly as wide as the visible content,
// and at least as tall as it, so that the list's fill reaches the bottom.
class HandoffTableScrollView : public QScrollArea {
public:
    explicit HandoffTableScrollView(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        // Keys go to the table inside, not to the scroll view.
        setFocusPolicy(Qt::NoFocus);
        // The table is not resized by the scroll area; fitDocument sizes it.
        setWidgetResizable(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setAutoFillBackground(false);
        // A slim scroller that shows only while the list overflows.
        SlimScrollBar::apply(*verticalScrollBar());
    }

    // m_fitting stops reentry: resizing the table can show or hide the scroller, which resizes the
    // viewport and calls fitDocument again.
    void fitDocument() {
        auto* table = qobject_cast<QTableView*>(widget());
        if (table == nullptr || m_fitting) {
            return;
        }
        m_fitting = true;
        // The table is as tall as the larger of the viewport and its rows, so the fill reaches the
        // bottom: three 53-point rows (159) in a 300-point viewport give 300.
        const int height = std::max(viewport()->height(), table->verticalHeader()->length());
        if (table->height() != height) {
            table->resize(table->width(), height);
        }
        // The column rule: a content width above 20 that differs by more than
        // one point from the table, or from its first column, is given to it.
        const int width = viewport()->width();
        if (table->model() != nullptr && table->model()->columnCount() >= 1 && width > 20) {
            if (std::abs(table->width() - width) > 1) {
                table->resize(width, table->height());
            }
            // The headers are fixed with no stretch, so the single column is sized here along with
            // the table.
            if (std::abs(table->columnWidth(0) - width) > 1) {
                table->setColumnWidth(0, width);
            }
        }
        m_fitting = false;
    }

    // The table shows every row and has nothing to scroll; the wheel over it
    // scrolls this view instead.
    void takeTable(QTableView* table) {
        setWidget(table);
        table->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The scroll view also watches its own scrollers; only the table's
        // wheel is taken over.
        const auto* table = qobject_cast<QTableView*>(widget());
        // Returning true keeps the wheel from the table, which has no scrollers of its own to use
        // it.
        if (event->type() == QEvent::Wheel && table != nullptr && watched == table->viewport()) {
            wheelEvent(static_cast<QWheelEvent*>(event));
            return true;
        }
        return QScrollArea::eventFilter(watched, event);
    }

    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // Both the scroll view's resize and the viewport's lead to fitDocument, since either can
        // change the room the table must fill.
        fitDocument();
    }

    bool viewportEvent(QEvent* event) override {
        const bool handled = QScrollArea::viewportEvent(event);
        if (event->type() == QEvent::Resize) {
            fitDocument();
        }
        return handled;
    }

    bool event(QEvent* event) override {
        // The rounded `panel` fill lies under the viewport and the scroller
        // alike, so the slim scroller floats on the list as an overlay would.
        if (event->type() == QEvent::Paint) {
            // The fill is painted on the scroll view itself before QScrollArea handles the paint,
            // so it lies under the viewport and the scroller.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), listCornerRadius, listCornerRadius);
            painter.fillPath(shape, LumraPalette::panel());
        }
        return QScrollArea::event(event);
    }

private:
    bool m_fitting = false;
};

namespace {

HandoffButton* toolbarButton(const char* title, const QString& symbol, QWidget* parent) {
    auto* button = new HandoffButton(parent);
    button->setLook(title, HandoffButton::Prominence::Secondary);
    button->setSymbol(symbol);
    // The minimum width is the full composed width plus padding, so a header button's title is
    // never elided.
    button->setMinimumWidth(static_cast<int>(std::ceil(button->composedWidth())) + 24);
    button->setFixedHeight(25);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return button;
}

// Sets up a list table and hands it to its scroll view; setModel comes first because it creates
// the selection model the connection below uses.
void configure(QTableView* table, HandoffTableModel* model, HandoffTableScrollView* scroll, int rowHeight,
               const char* label) {
    table->setModel(model);
    table->setItemDelegate(new HandoffRowDelegate(table));
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setMinimumSectionSize(1);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setStretchLastSection(false);
    table->verticalHeader()->setMinimumSectionSize(1);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A batch row of 51 is 53 tall, a passage row of 45 is 47.
    table->verticalHeader()->setDefaultSectionSize(rowHeight + intercellSpacing);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setWordWrap(false);
    // Tab leaves the list for the next control instead of walking its cells.
    table->setTabKeyNavigation(false);
    table->setFocusPolicy(Qt::StrongFocus);
    table->setFrameShape(QFrame::NoFrame);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The table never scrolls itself; the scroll view around it does.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = table->palette();
    palette.setColor(QPalette::Base, LumraPalette::panel());
    table->setPalette(palette);
    table->setAccessibleName(previewText(QString::fromUtf8(label)));

    scroll->takeTable(table);
    // The scroll view paints the rounded `panel` fill behind the rows.
    table->setAutoFillBackground(false);
    table->viewport()->setAutoFillBackground(false);
    // A reset changes the row count and so the rows' length, so the table is fitted again.
    QObject::connect(model, &QAbstractItemModel::modelReset, scroll, [scroll] { scroll->fitDocument(); });
    // Keys move the selection inside the table; the scroll view follows it.
    QObject::connect(table->selectionModel(), &QItemSelectionModel::currentChanged, scroll,
                     [table, scroll](const QModelIndex& current) {
                         if (current.isValid()) {
                             const QRect row = table->visualRect(current);
                             // The row's middle with a vertical margin of half its height, rounded
                             // up, brings the whole row into view: a 53-point row at y 400 asks
                             // for 426 with a margin of 27.
                             scroll->ensureVisible(row.x(), row.y() + row.height() / 2, 0, (row.height() + 1) / 2);
                         }
                     });
}

} // namespace

LumraHandoffView::LumraHandoffView(QWidget* parent)
    : QWidget(parent),
      m_batches(new QTableView(this)),
      m_passages(new QTableView(this)),
      m_batchModel(new HandoffTableModel([this] { return numberOfRows(Table::Batches); },
                                         [this](int row) { return cell(Table::Batches, row); }, this)),
      m_passageModel(new HandoffTableModel([this] { return numberOfRows(Table::Passages); },
                                           [this](int row) { return cell(Table::Passages, row); }, this)),
      m_passageScroll(new HandoffTableScrollView(this)),
      m_mediaArea(new QWidget(this)),
      m_sequenceCard(new SequenceCard(m_mediaArea)),
      m_heading(new TailTruncatedLabel(this)),
      m_detail(new QLabel(this)),
      m_notice(new TailTruncatedLabel(this)),
      m_action(new HandoffButton(this)),
      m_actionFade(new QGraphicsOpacityEffect(m_action)) {
    setPalette(LumraPalette::qtPalette());
    setAutoFillBackground(true);

    // The children are named so they can be found by name.
    m_batches->setObjectName("batches");
    m_passages->setObjectName("passages");
    m_passageScroll->setObjectName("passageScroll");
    m_mediaArea->setObjectName("mediaArea");
    m_sequenceCard->setObjectName("sequenceCard");
    m_heading->setObjectName("heading");
    m_detail->setObjectName("detail");
    m_notice->setObjectName("notice");
    m_action->setObjectName("action");

    // Header row.
    HandoffButton* back = toolbarButton("Search", QStringLiteral("chevron.left"), this);
    back->setObjectName("back");
    connect(back, &QPushButton::clicked, this, [this] { backToSearch(); });
    QLabel* title = plainLabel(panelText("From Lumra"), 17, QFont::DemiBold, LumraPalette::foreground(), this);
    title->setObjectName("title");
    HandoffButton* refresh = toolbarButton("Refresh", QStringLiteral("arrow.clockwise"), this);
    refresh->setObjectName("refresh");
    connect(refresh, &QPushButton::clicked, this, [this] { refreshInbox(); });
    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(10);
    header->addWidget(back, 0, Qt::AlignVCenter);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(refresh, 0, Qt::AlignVCenter);

    // Lists.
    auto* batchScroll = new HandoffTableScrollView(this);
    batchScroll->setObjectName("batchScroll");
    // Entries get 51-point rows, passages 45-point rows.
    configure(m_batches, m_batchModel, batchScroll, 51, "Prepared handoffs");
    configure(m_passages, m_passageModel, m_passageScroll, 45, "Prepared passages");
    // A double click on a passage does what the action button does, under the same checks.
    connect(m_passages, &QAbstractItemView::doubleClicked, this, [this] { performAction(); });
    // An entry the editor picks starts at its first passage.
    connect(m_batches->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateDetail(std::nullopt); });

    // Detail column.
    m_heading->setFont(LumraFont::system(m_heading->font(), 16, QFont::DemiBold));
    setTextColor(m_heading, LumraPalette::foreground());
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    m_detail->setFont(LumraFont::system(m_detail->font(), 12, QFont::Normal));
    setTextColor(m_detail, LumraPalette::muted());
    // The explanation shows at most three lines of its font.
    m_detail->setMaximumHeight(static_cast<int>(std::ceil(3 * QFontMetricsF(m_detail->font()).lineSpacing())));
    QSizePolicy detailPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    detailPolicy.setHeightForWidth(true);
    // Ignored width keeps a long text from widening the column; height-for-width lets the wrapped
    // text get its height.
    m_detail->setSizePolicy(detailPolicy);
    m_action->setFixedHeight(32);
    // The action button's own width is ignored, so it takes the column's width.
    m_action->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(m_action, &QPushButton::clicked, this, [this] { performAction(); });
    m_actionFade->setOpacity(1.0);
    // The opacity effect dims the button when disabled; updateActionState sets it.
    m_action->setGraphicsEffect(m_actionFade);

    auto* media = new QGridLayout(m_mediaArea);
    media->setContentsMargins(0, 0, 0, 0);
    m_passageScroll->setParent(m_mediaArea);
    media->addWidget(m_passageScroll, 0, 0);
    // Both share one grid cell; updateDetail shows the passages list only for a passage entry and
    // the card only for a sequence, so at most one shows.
    media->addWidget(m_sequenceCard, 0, 0);
    // Ignored width keeps the media area from widening the column; it takes the extra height.
    m_mediaArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);

    auto* column = new QWidget(this);
    column->setObjectName("detailColumn");
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(8);
    m_heading->setParent(column);
    m_detail->setParent(column);
    m_mediaArea->setParent(column);
    m_action->setParent(column);
    columnLayout->addWidget(m_heading);
    columnLayout->addWidget(m_detail);
    columnLayout->addWidget(m_mediaArea, 1);
    columnLayout->addWidget(m_action);

    // BodyRow reparents the entries list and the column and places them itself.
    auto* body = new BodyRow(batchScroll, column, this);
    body->setObjectName("body");

    m_notice->setFont(LumraFont::system(m_notice->font(), 11, QFont::Normal));
    setTextColor(m_notice, LumraPalette::muted());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 12, 14, 12);
    outer->setSpacing(10);
    outer->addLayout(header);
    outer->addWidget(body, 1);
    outer->addWidget(m_notice);

    // Tab runs through the header buttons, both lists and the action button in that order.
    setTabOrder(back, refresh);
    setTabOrder(refresh, m_batches);
    setTabOrder(m_batches, m_passages);
    setTabOrder(m_passages, m_action);

    // With no inbox yet: the placeholder heading and explanation, no list, no card, a hidden
    // action button.
    updateDetail(std::nullopt);
}

void LumraHandoffView::show(std::optional<LumraHandoffInbox> inbox) {
    // The same workspace means both inboxes absent, or both present with equal workspaceId; only
    // then is the selected entry kept by id.
    const bool sameWorkspace =
        m_inbox.has_value() == inbox.has_value() && (!m_inbox || m_inbox->workspaceId == inbox->workspaceId);
    std::optional<std::string> keptId;
    if (const LumraHandoffEntry* entry = selected(); sameWorkspace && entry != nullptr) {
        keptId = entry->id;
    }
    // Read before the reload below, which clears the selection.
    const int keptPassage = selectedRow(m_passages);

    m_inbox = std::move(inbox);
    // A new inbox ends any busy state.
    m_busy = false;
    // The entries are reloaded before selecting, so the row index exists; selecting then fires
    // selectionChanged, which runs updateDetail(std::nullopt).
    m_batchModel->reload();
    if (m_inbox && !m_inbox->entries.empty()) {
        const auto& entries = m_inbox->entries;
        const auto kept = std::find_if(entries.begin(), entries.end(),
                                       [&](const LumraHandoffEntry& entry) { return keptId && entry.id == *keptId; });
        // The kept entry at its new row, wherever it moved to; row 0 when it is gone, or nothing
        // was kept.
        selectOnly(m_batches, kept == entries.end() ? 0 : static_cast<int>(kept - entries.begin()));
    } else {
        m_batches->selectionModel()->clearSelection();
    }

    // Runs after the selection change above, so it decides the passage row.
    const LumraHandoffEntry* now = selected();
    const std::optional<std::string> nowId = now != nullptr ? std::optional(now->id) : std::nullopt;
    // When the same entry is selected again its passage row is restored, clamped by updateDetail;
    // otherwise the first passage is selected.
    updateDetail(nowId == keptId ? std::optional(keptPassage) : std::nullopt);
    setNotice(m_inbox ? QStringLiteral("Showing handoffs for the active Lumra library.")
                      : QStringLiteral("Update Lumra to use handoffs in this panel."));
}

void LumraHandoffView::setNotice(const QString& text) {
    // The same text goes to the tooltip.
    const QString shown = previewText(text);
    m_notice->setText(shown);
    m_notice->setToolTip(shown);
}

void LumraHandoffView::setBusy(bool busy, const QString& notice) {
    // While busy the action button is disabled and performAction does nothing.
    m_busy = busy;
    updateActionState();
    setNotice(notice);
}

void LumraHandoffView::backToSearch() {
    // Nothing happens when no callback is set.
    if (onBack) {
        onBack();
    }
}

void LumraHandoffView::refreshInbox() {
    if (onRefresh) {
        onRefresh();
    }
}

void LumraHandoffView::performAction() {
    const LumraHandoffEntry* entry = selected();
    // Nothing happens while busy, with no entry selected, or with no inbox.
    if (m_busy || entry == nullptr || !m_inbox) {
        return;
    }
    // Copies: the owner may install a new inbox from inside its callback.
    const LumraHandoffEntry chosen = *entry;
    const std::string workspaceId = m_inbox->workspaceId;
    if (chosen.kind == LumraHandoffEntry::Kind::Sequence) {
        // The callback is copied into a local, so it still runs whole if the owner replaces
        // onImport during the call.
        if (auto callback = onImport) {
            callback(chosen, workspaceId);
        }
        return;
    }
    const int passage = selectedRow(m_passages);
    // A passage entry needs a selected passage; with none nothing is sent.
    if (passage < 0) {
        return;
    }
    if (auto callback = onReview) {
        callback(chosen, passage, workspaceId);
    }
}

const LumraHandoffEntry* LumraHandoffView::selected() const {
    const int row = selectedRow(m_batches);
    // The pointer points into m_inbox's entries and stays valid only until show installs another
    // inbox.
    if (!m_inbox || row < 0 || row >= static_cast<int>(m_inbox->entries.size())) {
        return nullptr;
    }
    return &m_inbox->entries[static_cast<size_t>(row)];
}

int LumraHandoffView::selectedRow(const QTableView* table) {
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    // Single selection gives at most one row; -1 stands for none.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void LumraHandoffView::selectOnly(QTableView* table, int row) {
    // Setting the current index moves the scroll view to the row through the currentChanged
    // connection, and ClearAndSelect with Rows selects the whole row alone.
    table->selectionModel()->setCurrentIndex(table->model()->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int LumraHandoffView::numberOfRows(Table table) const {
    if (table == Table::Batches) {
        return m_inbox ? static_cast<int>(m_inbox->entries.size()) : 0;
    }
    const LumraHandoffEntry* entry = selected();
    // The passages follow the selected entry; no entry or no clips give 0 rows.
    return entry != nullptr && entry->clips ? static_cast<int>(entry->clips->size()) : 0;
}

std::optional<LumraHandoffView::Cell> LumraHandoffView::cell(Table table, int row) const {
    if (row < 0) {
        return std::nullopt;
    }
    if (table == Table::Batches) {
        if (!m_inbox || row >= static_cast<int>(m_inbox->entries.size())) {
            return std::nullopt;
        }
        const LumraHandoffEntry& entry = m_inbox->entries[static_cast<size_t>(row)];
        const bool isSequence = entry.kind == LumraHandoffEntry::Kind::Sequence;
        QString subtitle;
        if (isSequence) {
            subtitle = panelText("Sequence · FCPXML");
        } else {
            const size_t count = entry.clips ? entry.clips->size() : 0;
            // One gives "1 passage"; any other count replaces "%d": 0 gives "0 passages", 3 gives
            // "3 passages".
            subtitle = count == 1 ? panelText("1 passage")
                                  : panelText("%d passages").replace(QStringLiteral("%d"), QString::number(count));
        }
        // The day is added only when createdAt reads in either form, e.g. "Sequence · FCPXML · May
        // 1", in the default locale.
        if (const auto created = HandoffDate::parseEither(qt(entry.createdAt))) {
            subtitle += separator + HandoffDate::dayText(*created, QLocale());
        }
        return Cell{qt(entry.title), subtitle,
                    isSequence ? QStringLiteral("timeline.selection") : QStringLiteral("film.stack")};
    }
    const LumraHandoffEntry* entry = selected();
    if (entry == nullptr || !entry->clips || row >= static_cast<int>(entry->clips->size())) {
        return std::nullopt;
    }
    const LumraHandoffClip& clip = (*entry->clips)[static_cast<size_t>(row)];
    const std::optional<FrameRange> range = clip.range();
    // A clip without a range gives no cell; its row is still counted and shows no title.
    if (!range) {
        return std::nullopt;
    }
    const double frameDuration = clip.frameDuration();
    // Frame numbers are multiplied by frameDuration: with 0.04, frames 50 to 100 give
    // displayTime(2) and displayTime(4).
    const QString subtitle =
        qt(SourceFrameGrid::displayTime(static_cast<double>(range->start) * frameDuration)) + arrow +
        qt(SourceFrameGrid::displayTime(static_cast<double>(range->endExclusive) * frameDuration));
    return Cell{qt(clip.name), subtitle, QStringLiteral("film")};
}

void LumraHandoffView::updateDetail(std::optional<int> preservePassage) {
    const LumraHandoffEntry* entry = selected();
    m_heading->setText(entry != nullptr ? qt(entry->title) : panelText("Nothing from Lumra yet"));
    m_heading->setToolTip(entry != nullptr ? qt(entry->title) : QString());
    // With no entry, isSequence is false, so neither the passages list nor the card shows.
    const bool isSequence = entry != nullptr && entry->kind == LumraHandoffEntry::Kind::Sequence;
    if (entry == nullptr) {
        m_detail->setText(panelText("In Lumra, choose Prepare in Final Cut on a passage, a set of selections, or a "
                                    "sequence."));
    } else if (isSequence) {
        m_detail->setText(panelText(
            "Import the FCPXML into a Final Cut library to keep the order and cuts prepared in Lumra."));
    } else {
        m_detail->setText(panelText("Choose a passage to preview its range and drag it into Final Cut."));
    }
    m_passageScroll->setVisible(entry != nullptr && !isSequence);
    m_sequenceCard->setVisible(isSequence);

    // The passages are reloaded for the newly selected entry; the reset clears their selection,
    // which is then set again.
    m_passageModel->reload();
    if (entry != nullptr && entry->clips && !entry->clips->empty()) {
        const int last = static_cast<int>(entry->clips->size()) - 1;
        // The preserved row is clamped to the passages there are: row 7 of 3 passages becomes row
        // 2; without one the first passage is selected.
        selectOnly(m_passages, std::clamp(preservePassage.value_or(0), 0, last));
    }

    // With no entry the button is hidden, though its look is still set for the non-sequence case.
    m_action->setVisible(entry != nullptr);
    m_action->setLook(isSequence ? "Import FCPXML in Final Cut" : "Preview selected passage",
                    HandoffButton::Prominence::Primary);
    updateActionState();
}

void LumraHandoffView::updateActionState() {
    // Enabled only when not busy and an entry is selected; disabled, the button is drawn at 0.55
    // opacity.
    const bool enabled = !m_busy && selected() != nullptr;
    m_action->setEnabled(enabled);
    m_actionFade->setOpacity(enabled ? 1.0 : 0.55);
}

} // namespace lumra
