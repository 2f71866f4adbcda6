/*
 * Builds the first-run welcome screen from two hand-placed columns: a text column of labels and
 * two self-painted buttons stacked with fixed spacers in a vertical layout, and an illustration
 * column of an example still, a filmstrip and a quote. Neither column sits in a layout of this
 * view; layoutParts computes their geometry on every resize and every layout request, splitting
 * the width between them and centring each vertically. The view's size picks a regular or compact
 * layout, and updateTypography swaps the headline's line break, the fonts, the spacer heights and
 * the trial button's width fraction to match. Button presses reach the owner only through onTrial
 * and onRetry.
 */
#include "welcome/LumraWelcomeView.h"

#include "chrome/LumraFont.h"
#include "chrome/LumraPalette.h"
#include "chrome/LumraStyle.h"
#include "chrome/SymbolImage.h"
#include "ranges/PreviewText.h"
#include "welcome/WelcomeFilmstrip.h"
#include "welcome/WelcomeStill.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

// Resources of a static library stay out of the program unless code names them.
static void initInterfaceResources() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this helper stands at file scope;
    // sampleImage calls it once.
    Q_INIT_RESOURCE(lumra_interface);
}

namespace lumra {

namespace {

// The welcome view's texts share the preview area's translations.
QString welcomeText(const char* key) {
    return previewText(QString::fromUtf8(key));
}

// The compact layout shows the one-line headline and the regular layout the two-line one; both are
// translated through the same lookup.
const char* const headlineOneLine = "Find the right moment in Final Cut";
const char* const headlineTwoLines = "Find the right moment\nin Final Cut";
const char* const trialTitle = "Try Lumra for free";
const char* const retryTitle = "I’ve installed Lumra";

// Margins left of the text column, each side of the divider, right of the
// illustration.
constexpr std::array<int, 4> regularInsets = {32, 26, 26, 26};
// layoutParts subtracts all four and the 1-pixel divider from the view's width to get the room the
// columns share; regular at 800 wide leaves 800 - 32 - 26 - 1 - 26 - 26 = 689.
constexpr std::array<int, 4> compactInsets = {22, 16, 16, 20};

// Pixel sizes of each text, then spacer heights: copySpacing follows the description and the trial
// button, afterTitle follows the title and, while a notice shows, the retry button,
// afterRequirement follows the requirement, and previewSpacing separates the illustration column's
// items.
struct Typography {
    int title, description, requirement, example, quote, trial, retry;
    int copySpacing, afterTitle, afterRequirement, previewSpacing;
};
constexpr Typography regularType = {30, 17, 15, 17, 15, 17, 14, 14, 17, 24, 11};
constexpr Typography compactType = {24, 14, 13, 14, 13, 13, 12, 10, 12, 16, 8};

// The ignored horizontal policy keeps a long text from widening its column, so the width comes
// only from layoutParts; plain text format means no markup in a translation is interpreted.
QLabel* label(const QString& text, const QColor& color, QWidget* parent) {
    auto* result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    LumraPalette::setTextColor(result, color);
    result->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return result;
}

// Word wrap gives the label a height for its width, which the copy column's heightForWidth in
// layoutParts depends on.
QLabel* wrappingLabel(const QString& text, const QColor& color, QWidget* parent) {
    QLabel* result = label(text, color, parent);
    result->setWordWrap(true);
    return result;
}

// The filled button: the download symbol, two spaces and the title in white
// semibold, centred on an `action` fill with rounded corners.
class TrialButton : public QPushButton {
public:
    // The height is fixed; the width is set by layoutParts as a fraction of the copy column.
    TrialButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
        setFlat(true);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        QPainterPath shape;
        shape.addRoundedRect(bounds, 8, 8);
        const auto state = isDown() ? LumraStyle::BezelState::Down : LumraStyle::BezelState::Normal;
        painter.fillPath(shape, LumraStyle::bezelFill(LumraPalette::action(), state));

        const QFontMetricsF metrics(font());
        // The symbol is drawn as a square as wide as the font's pixel size.
        const qreal pointSize = font().pixelSize();
        const auto symbol = SymbolImage::named("arrow.down.to.line");
        // iconRoom is the symbol plus the advance of two spaces; without the symbol it is zero and
        // the title alone is centred.
        const qreal iconRoom = symbol ? pointSize + metrics.horizontalAdvance(QStringLiteral("  ")) : 0;
        // The title gets at most what is left after the symbol, and is elided on the right rather
        // than drawn past the edge.
        const qreal textWidth = std::min(metrics.horizontalAdvance(text()), std::max<qreal>(0, bounds.width() - iconRoom));
        // Symbol and title are centred as one group: width 300, iconRoom 20 and text 120 give left
        // = 150 - 70 = 80, so the text starts at 100.
        const qreal left = bounds.center().x() - (iconRoom + textWidth) / 2;
        // Centres the span from ascent to descent on the button's middle line.
        const qreal baseline = bounds.center().y() + (metrics.ascent() - metrics.descent()) / 2;
        if (symbol) {
            // The symbol sits 3 points below the text's baseline, as tall as the type.
            symbol->draw(painter, QRectF(left, baseline + 3 - pointSize, pointSize, pointSize), Qt::white);
        }
        painter.setFont(font());
        painter.setPen(Qt::white);
        painter.drawText(QPointF(left + iconRoom, baseline), metrics.elidedText(text(), Qt::ElideRight, textWidth));

        // The button is flat and paints itself, so keyboard focus shows only through this ring
        // drawn just inside the edge.
        if (hasFocus()) {
            QPainterPath ring;
            ring.addRoundedRect(bounds.adjusted(1, 1, -1, -1), 8, 8);
            painter.strokePath(ring, QPen(LumraPalette::withAlpha(Qt::white, 0.7), 2));
        }
    }
};

// The text button: the title underlined in `muted`, left-aligned.
class RetryButton : public QPushButton {
public:
    RetryButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
        setFlat(true);
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(24);
    }

    // The title's width plus 4 pixels and at least 24 high; layoutParts uses this width as the
    // narrowest the text column may become.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 4,
                     std::max(24, static_cast<int>(std::ceil(metrics.height()))));
    }
    // Equal to sizeHint so the layout never squeezes the title below its full width.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = LumraPalette::muted();
        // Disabled, as setChecking does during a check, halves the muted colour's opacity; pressed
        // draws in the foreground colour.
        if (!isEnabled()) {
            color = LumraPalette::withAlpha(color, 0.5);
        } else if (isDown()) {
            color = LumraPalette::foreground();
        }
        painter.setPen(color);
        painter.setFont(font());
        painter.drawText(QRectF(rect()).adjusted(1, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         text());
        if (hasFocus()) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
            painter.strokePath(ring, QPen(LumraPalette::withAlpha(LumraPalette::active(), 0.8), 2));
        }
    }
};

// The one-pixel rule between the columns.
class Divider : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), LumraPalette::edge());
    }
};

} // namespace

// The columns are children placed by hand, without a layout of this view around them; the size
// passed in picks the first layout before the view is ever laid out.
LumraWelcomeView::LumraWelcomeView(QWidget* parent, QSize size) : QWidget(parent) {
    // The dark palette's window colour is the `background` backdrop.
    setPalette(LumraPalette::qtPalette());
    setAutoFillBackground(true);

    m_copy = new QWidget(this);
    m_copy->setObjectName("copy");
    m_preview = new QWidget(this);
    m_preview->setObjectName("preview");
    m_divider = new Divider(this);
    m_divider->setObjectName("divider");

    m_title = wrappingLabel(welcomeText(headlineOneLine), LumraPalette::foreground(), m_copy);
    m_title->setObjectName("title");
    m_description = wrappingLabel(
        welcomeText("Search your footage on your Mac.\nFind a shot, a line, or a scene and drag the right moment into "
                    "your edit."),
        LumraPalette::foreground(), m_copy);
    m_description->setObjectName("descriptionLabel");
    m_requirement =
        wrappingLabel(welcomeText("Lumra needs to be installed on this Mac."), LumraPalette::muted(), m_copy);
    m_requirement->setObjectName("requirement");
    m_trial = new TrialButton(welcomeText(trialTitle), m_copy);
    m_trial->setObjectName("trial");
    m_trial->setAccessibleName(welcomeText(trialTitle));
    m_retry = new RetryButton(welcomeText(retryTitle), m_copy);
    m_retry->setObjectName("retry");
    // Tab moves from the trial button to the retry button.
    QWidget::setTabOrder(m_trial, m_retry);
    // The notice starts hidden and empty; showNotice reveals it together with the gap above it.
    m_notice = wrappingLabel(QString(), LumraPalette::muted(), m_copy);
    m_notice->setObjectName("notice");
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice->hide();
    connect(m_trial, &QPushButton::clicked, this, [this] { startTrial(); });
    connect(m_retry, &QPushButton::clicked, this, [this] { checkInstall(); });

    m_copyLayout = new QVBoxLayout(m_copy);
    m_copyLayout->setContentsMargins(0, 0, 0, 0);
    m_copyLayout->setSpacing(0);
    // Each spacer starts empty; updateTypography gives it the height of the current layout.
    m_afterTitle = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_afterDescription = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_afterRequirement = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_afterTrial = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_afterRetry = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_copyLayout->addWidget(m_title);
    m_copyLayout->addItem(m_afterTitle);
    m_copyLayout->addWidget(m_description);
    m_copyLayout->addItem(m_afterDescription);
    m_copyLayout->addWidget(m_requirement);
    m_copyLayout->addItem(m_afterRequirement);
    // Left-aligned so the button sits at the column's left edge at the fixed width layoutParts
    // gives it.
    m_copyLayout->addWidget(m_trial, 0, Qt::AlignLeft);
    m_copyLayout->addItem(m_afterTrial);
    m_copyLayout->addWidget(m_retry, 0, Qt::AlignLeft);
    m_copyLayout->addItem(m_afterRetry);
    m_copyLayout->addWidget(m_notice);

    m_example = label(welcomeText("Example"), LumraPalette::foreground(), m_preview);
    m_example->setObjectName("example");
    // The example picture is loaded once and shown twice.
    const QPixmap example = sampleImage("WelcomeExample");
    m_still = new WelcomeStill(example, 8, m_preview);
    m_still->setObjectName("still");
    m_still->setAspectRatio(0.526);
    m_filmstrip =
        new WelcomeFilmstrip({sampleImage("WelcomeBefore"), example, sampleImage("WelcomeAfter")}, m_preview);
    m_filmstrip->setObjectName("filmstrip");
    m_quote = wrappingLabel(welcomeText("We arrived before sunrise."), LumraPalette::foreground(), m_preview);
    m_quote->setObjectName("quote");

    m_previewLayout = new QVBoxLayout(m_preview);
    m_previewLayout->setContentsMargins(0, 0, 0, 0);
    m_previewLayout->addWidget(m_example);
    m_previewLayout->addWidget(m_still);
    m_previewLayout->addWidget(m_filmstrip);
    m_previewLayout->addWidget(m_quote);

    // The starting size decides the first typography, so fonts and spacing already match it before
    // any resize event arrives.
    resize(size);
    updateTypography(layoutFor(size));
}

LumraWelcomeView::Layout LumraWelcomeView::layoutFor(QSize size) {
    // Compact when either side is under its threshold: 800 × 340 is compact by its height, 699 ×
    // 600 by its width.
    return (size.width() < 700 || size.height() < 350) ? Layout::Compact : Layout::Regular;
}

void LumraWelcomeView::setChecking(bool checking) {
    m_retry->setEnabled(!checking);
}

void LumraWelcomeView::showNotice(const QString& text) {
    m_notice->setText(text);
    m_notice->setHidden(text.isEmpty());
    // The gap above it comes and goes with it.
    updateTypography(appliedLayout());
}

void LumraWelcomeView::startTrial() {
    if (onTrial) {
        onTrial();
    }
}

void LumraWelcomeView::checkInstall() {
    if (onRetry) {
        onRetry();
    }
}

QPixmap LumraWelcomeView::sampleImage(const QString& name) {
    // The library's resources are registered the first time any picture is requested, once even if
    // several threads ask at the same time.
    static std::once_flag resourcesLoaded;
    std::call_once(resourcesLoaded, initInterfaceResources);
    // A name with no matching resource yields a null pixmap.
    return QPixmap(QStringLiteral(":/lumra/welcome/") + name + QStringLiteral(".jpg"), "JPG");
}

void LumraWelcomeView::updateTypography(Layout layout) {
    // Recorded first so layoutParts can tell whether a new size wants a different layout and skip
    // re-applying otherwise.
    m_appliedLayout = layout;
    const bool compact = layout == Layout::Compact;
    const Typography& type = compact ? compactType : regularType;
    m_title->setText(welcomeText(compact ? headlineOneLine : headlineTwoLines));
    // The compact trial button spans the whole text column, the regular one 86 % of it.
    m_trialWidthFraction = compact ? 1.0 : 0.86;

    // Every font derives from the view's own font, with the size and weight from the chosen
    // typography; the notice reuses the requirement's size.
    const QFont base = font();
    m_title->setFont(LumraFont::system(base, type.title, QFont::Bold));
    m_description->setFont(LumraFont::system(base, type.description, QFont::Normal));
    m_requirement->setFont(LumraFont::system(base, type.requirement, QFont::Normal));
    m_notice->setFont(LumraFont::system(base, type.requirement, QFont::Normal));
    m_example->setFont(LumraFont::system(base, type.example, QFont::DemiBold));
    m_quote->setFont(LumraFont::system(base, type.quote, QFont::Normal));
    m_trial->setFont(LumraFont::system(base, type.trial, QFont::DemiBold));
    QFont retryFont = LumraFont::system(base, type.retry, QFont::Normal);
    retryFont.setUnderline(true);
    m_retry->setFont(retryFont);

    m_afterTitle->changeSize(0, type.afterTitle, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_afterDescription->changeSize(0, type.copySpacing, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_afterRequirement->changeSize(0, type.afterRequirement, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_afterTrial->changeSize(0, type.copySpacing, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // The gap after the retry button exists only while the notice shows, so a hidden notice leaves
    // no trailing space that would shift the vertically centred column.
    m_afterRetry->changeSize(0, m_notice->isHidden() ? 0 : type.afterTitle, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Resizing spacers does not tell the layout by itself; invalidate makes it recompute with the
    // new heights.
    m_copyLayout->invalidate();
    m_previewLayout->setSpacing(type.previewSpacing);
}

bool LumraWelcomeView::event(QEvent* event) {
    // A column whose content changed asks its parent to lay out again.
    if (event->type() == QEvent::LayoutRequest) {
        // The columns are not in a layout of this view, so a change in their content reaches it
        // only as this request, and layoutParts places them again.
        layoutParts();
    }
    return QWidget::event(event);
}

void LumraWelcomeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

// m_placing stops re-entry, since changing fonts and geometries inside this method can lead back
// here through layout requests and resizes.
void LumraWelcomeView::layoutParts() {
    if (m_placing) {
        return;
    }
    m_placing = true;
    const Layout wanted = layoutFor(size());
    // Typography is re-applied only when the size crosses a threshold.
    if (m_appliedLayout != wanted) {
        updateTypography(wanted);
    }
    const std::array<int, 4>& insets = appliedLayout() == Layout::Compact ? compactInsets : regularInsets;
    const qreal width = this->width();
    const qreal height = this->height();

    // The illustration takes 40 % of the width up to 320, and gives way first
    // when the text column would get narrower than its retry button.
    const qreal room = width - insets[0] - insets[1] - 1 - insets[2] - insets[3];
    // Regular at 800 wide: room 689, preview min(320, 320) = 320, copy 369. Compact at 500 wide:
    // room 500 - 22 - 16 - 1 - 16 - 20 = 425, preview starts at 200, and with a retry button 230
    // wide shrinks to 425 - 230 = 195.
    const qreal narrowestCopy = m_retry->sizeHint().width();
    qreal previewWidth = std::min(0.4 * width, 320.0);
    if (room - previewWidth < narrowestCopy) {
        previewWidth = std::max<qreal>(0, room - narrowestCopy);
    }
    const int copyWidth = static_cast<int>(std::lround(std::max<qreal>(0, room - previewWidth)));
    const int illustrationWidth = static_cast<int>(std::lround(previewWidth));

    // The fixed width is set only when it differs, avoiding a further layout pass when nothing
    // changed.
    const int trialWidth = static_cast<int>(std::lround(m_trialWidthFraction * copyWidth));
    if (m_trial->width() != trialWidth || m_trial->minimumWidth() != trialWidth) {
        m_trial->setFixedWidth(trialWidth);
    }
    // Activated first so heightForWidth reflects the new fonts, spacers and trial width.
    m_copyLayout->activate();
    const int copyHeight = m_copy->heightForWidth(copyWidth);
    // Centred 2 pixels above the middle: height 400 and a column 200 high give a top of 98.
    const int copyTop = static_cast<int>(std::lround(height / 2 - 2 - copyHeight / 2.0));
    m_copy->setGeometry(insets[0], copyTop, copyWidth, copyHeight);

    const int dividerLeft = insets[0] + copyWidth + insets[1];
    // The divider spans the height less 26 at top and bottom, never a negative height.
    m_divider->setGeometry(dividerLeft, 26, 1, std::max(0, static_cast<int>(height) - 52));

    const int previewHeight = m_preview->heightForWidth(illustrationWidth);
    // The illustration is centred 10 pixels above the middle; its height follows from its items,
    // the filmstrip among them at a fifth of the width.
    const int previewTop = static_cast<int>(std::lround(height / 2 - 10 - previewHeight / 2.0));
    m_preview->setGeometry(dividerLeft + 1 + insets[2], previewTop, illustrationWidth, previewHeight);
    m_placing = false;
}

} // namespace lumra
