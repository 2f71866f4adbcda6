/*
 * Builds the reference-clip panel: a header bar with back and open buttons around a centred title,
 * a card with the clip's picture, heading, metadata and optional quote, and a centred row of four
 * actions. show() rewrites the card and the enabled states from a Content value, and showEmpty()
 * fills it with the drop prompt. Drags are judged by FCPXMLDrop with files refused, so only FCPXML
 * bytes are taken. receive() reports oversized drops through onError and hands the bytes to
 * onReceive. The buttons forward to the on… callbacks, which are skipped while unset.
 */
#include "documents/ReferenceClipView.h"

#include "chrome/LumraFont.h"
#include "chrome/LumraPalette.h"
#include "chrome/SymbolImage.h"
#include "documents/impl/ClampedLabel.h"
#include "documents/impl/DocumentControls.h"
#include "documents/impl/FCPXMLDrop.h"
#include "documents/ReferenceText.h"
#include "ranges/RangeDragView.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <variant>

namespace lumra {

namespace controls = document_controls;

namespace {

// Side in points of the fallback symbol shown when there is no thumbnail.
constexpr int symbolSide = 30;

// Looks up the panel's text for a key through referenceText and converts it to a QString.
QString text(const char* key) {
    return QString::fromStdString(referenceText(key));
}

// The header row: one button at each end and the title centred on the whole
// width, as far as the buttons leave room; in a narrow panel the title gives
// way first, then the buttons' titles.
class HeaderBar : public QWidget {
public:
    // Takes the three parts as its children and places them by hand in resizeEvent, with no
    // layout. The bar's height is fixed.
    HeaderBar(QWidget* leading, QLabel* title, QWidget* trailing, QWidget* parent)
        : QWidget(parent), m_leading(leading), m_title(title), m_trailing(trailing) {
        for (QWidget* part : {leading, static_cast<QWidget*>(title), trailing}) {
            part->setParent(this);
        }
        setFixedHeight(height);
    }

    QSize sizeHint() const override {
        // Reserves the wider button's width on both sides, so the title can sit at the true
        // centre. For buttons 80 and 100 wide and a title 120 wide: 2×100 + 2×8 + 120 = 336.
        const int side = std::max(m_leading->sizeHint().width(), m_trailing->sizeHint().width());
        return QSize(2 * side + 2 * gap + m_title->sizeHint().width(), height);
    }
    QSize minimumSizeHint() const override {
        // The minimum only fits both buttons and one gap; the title may vanish at that width.
        return QSize(m_leading->minimumSizeHint().width() + m_trailing->minimumSizeHint().width() + gap, height);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // For example, at width 300 with hints 80, 100 and 120: half is 146, so the buttons keep
        // 80 and 100, room is 300 − 2×108 = 84, and the title gets 84 at x 108. At width 200, room
        // is negative, so it becomes 0 and the title is hidden.
        const int width = this->width();
        const int half = std::max(0, (width - gap) / 2);
        const int leading = std::min(m_leading->sizeHint().width(), half);
        const int trailing = std::min(m_trailing->sizeHint().width(), half);
        place(m_leading, 0, leading);
        place(m_trailing, width - trailing, trailing);
        const int room = std::max(0, width - 2 * (std::max(leading, trailing) + gap));
        const int title = std::min(m_title->sizeHint().width(), room);
        place(m_title, (width - title) / 2, title);
        m_title->setVisible(title > 0);
    }

private:
    static constexpr int height = 26;
    static constexpr int gap = 8;

    void place(QWidget* part, int x, int partWidth) {
        // Each part is centred vertically in the fixed bar height, and no part is taller than the
        // bar.
        const int partHeight = std::min(height, part->sizeHint().height());
        part->setGeometry(x, (height - partHeight) / 2, partWidth, partHeight);
    }

    QWidget* m_leading;
    QLabel* m_title;
    QWidget* m_trailing;
};

} // namespace

// The card behind the clip's facts: a rounded panel, dashed while it waits for
// a drop, lit while a drag that the view accepts is over it.
class ReferenceCard : public QWidget {
public:
    explicit ReferenceCard(QWidget* parent) : QWidget(parent) {}

    bool highlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted) {
        m_highlighted = highlighted;
        update();
    }
    bool hasSource() const { return m_hasSource; }
    void setHasSource(bool hasSource) {
        m_hasSource = hasSource;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // With a source the card is filled with the panel colour, otherwise with the inset colour.
        // A highlight paints the selected colour over either fill.
        painter.fillPath(outline, m_hasSource ? LumraPalette::panel() : LumraPalette::inset());
        if (m_highlighted) {
            painter.fillPath(outline, LumraPalette::selected());
        }
        QPen pen(m_highlighted ? LumraPalette::active() : LumraPalette::edge(), 1);
        // The dashed edge appears only when there is no source and no highlight.
        if (!m_hasSource && !m_highlighted) {
            pen.setDashPattern({4, 4});
            pen.setDashOffset(0);
        }
        painter.strokePath(outline, pen);
    }

private:
    bool m_highlighted = false;
    bool m_hasSource = false;
};

// The card's child labels are created here, and their layout is added in the body below.
ReferenceClipView::ReferenceClipView(QWidget* parent)
    : QWidget(parent),
      m_card(new ReferenceCard(this)),
      m_image(new QLabel(m_card)),
      m_heading(new ClampedLabel(1, m_card)),
      m_metadata(new ClampedLabel(2, m_card)),
      m_dialogue(new ClampedLabel(2, m_card)),
      m_back(controls::button(text("Search"), "chevron.left", LumraPalette::raised(), 13, this)),
      m_chooseXML(controls::button(text("Open FCPXML…"), "doc", LumraPalette::raised(), 13, this)),
      m_findTake(controls::button(text("Find another take"), "text.magnifyingglass", LumraPalette::raised(), 12, this)),
      m_findSimilar(
          controls::button(text("Find similar shots"), "photo.on.rectangle", LumraPalette::action(), 12, this)),
      m_findSource(controls::button(text("Preview original"), "film", LumraPalette::raised(), 12, this)),
      m_openLumra(controls::button(text("Open in Lumra"), "arrow.up.forward.app", LumraPalette::raised(), 12, this)) {
    setPalette(LumraPalette::qtPalette());
    setAutoFillBackground(true);
    setAcceptDrops(true);
    setAccessibleName(text("Reference clip"));

    m_card->setObjectName("card");
    m_image->setObjectName("image");
    m_heading->setObjectName("heading");
    m_metadata->setObjectName("metadata");
    m_dialogue->setObjectName("dialogue");
    m_back->setObjectName("back");
    m_chooseXML->setObjectName("chooseXML");
    m_findTake->setObjectName("findTake");
    m_findSimilar->setObjectName("findSimilar");
    m_findSource->setObjectName("findSource");
    m_openLumra->setObjectName("openLumra");

    auto* title = new ClampedLabel(1, this);
    title->setObjectName("title");
    title->setText(text("Reference clip"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(LumraFont::system(title->font(), 13, QFont::DemiBold));
    LumraPalette::setTextColor(title, LumraPalette::foreground());
    auto* header = new HeaderBar(m_back, title, m_chooseXML, this);

    // Facts, centred in the card and 32 narrower than it.
    m_image->setFixedSize(kPictureSize);
    m_image->setAlignment(Qt::AlignCenter);
    m_heading->setFont(LumraFont::system(font(), 16, QFont::DemiBold));
    LumraPalette::setTextColor(m_heading, LumraPalette::foreground());
    m_metadata->setFont(LumraFont::system(font(), 11));
    LumraPalette::setTextColor(m_metadata, LumraPalette::muted());
    m_dialogue->setFont(LumraFont::system(font(), 13, QFont::Medium));
    LumraPalette::setTextColor(m_dialogue, LumraPalette::foreground());
    for (ClampedLabel* label : {m_heading, m_metadata, m_dialogue}) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    auto* facts = new QVBoxLayout(m_card);
    facts->setContentsMargins(16, 12, 16, 12);
    facts->setSpacing(7);
    facts->addStretch(1);
    facts->addWidget(m_image, 0, Qt::AlignHCenter);
    facts->addWidget(m_heading);
    facts->addWidget(m_metadata);
    facts->addWidget(m_dialogue);
    facts->addStretch(1);

    // Actions, centred under the card.
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addStretch(1);
    for (QPushButton* button : {m_findSimilar, m_findTake, m_findSource, m_openLumra}) {
        actions->addWidget(button, 0, Qt::AlignVCenter);
    }
    actions->addStretch(1);
    // Return asks for other takes while the panel shows and the button is on.
    m_findTake->setShortcut(QKeySequence(Qt::Key_Return));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(12);
    layout->addWidget(header);
    layout->addWidget(m_card, 1);
    layout->addLayout(actions);

    connect(m_back, &QPushButton::clicked, this, [this] { goBack(); });
    connect(m_chooseXML, &QPushButton::clicked, this, [this] { chooseFile(); });
    connect(m_findTake, &QPushButton::clicked, this, [this] { searchDialogue(); });
    connect(m_findSimilar, &QPushButton::clicked, this, [this] { searchImage(); });
    connect(m_findSource, &QPushButton::clicked, this, [this] { previewSource(); });
    connect(m_openLumra, &QPushButton::clicked, this, [this] { openSource(); });

    // Starts with the drop prompt and every action disabled except back and open.
    showEmpty();
}

// Find another take depends on canSearch; the other three actions and the card's fill depend on
// hasSource.
void ReferenceClipView::show(const Content& content) {
    m_heading->setText(content.title);
    m_heading->setToolTip(content.title);
    m_metadata->setText(content.detail);
    m_dialogue->setText(content.quote.value_or(QString()));
    // A missing quote hides the dialogue line instead of leaving an empty gap.
    m_dialogue->setVisible(content.quote.has_value());
    showPicture(content.thumbnail, content.hasSource);

    m_findTake->setEnabled(content.canSearch);
    m_findSimilar->setEnabled(content.hasSource);
    m_findSource->setEnabled(content.hasSource);
    m_openLumra->setEnabled(content.hasSource);
    m_card->setHasSource(content.hasSource);
    // Kept so that a later showThumbnail() picks the right fallback symbol.
    m_hasSource = content.hasSource;
}

// For a thumbnail that arrives after show(); it reuses the hasSource value from the last show().
void ReferenceClipView::showThumbnail(const QImage& thumbnail) {
    showPicture(thumbnail, m_hasSource);
}

void ReferenceClipView::showPicture(const QImage& thumbnail, bool hasSource) {
    const qreal ratio = devicePixelRatioF();
    if (!thumbnail.isNull()) {
        // The pixmap is built at device resolution and tagged with the ratio. At ratio 2 it has
        // twice kPictureSize in pixels but lays out at kPictureSize.
        QPixmap picture(kPictureSize * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath corners;
        corners.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(kPictureSize)), 5, 5);
        // Clipping to 5-point rounded corners before drawing gives the thumbnail rounded edges on
        // a transparent background.
        painter.setClipPath(corners);
        drawFilling(painter, thumbnail, QRectF(QPointF(0, 0), QSizeF(kPictureSize)));
        painter.end();
        m_image->setPixmap(picture);
    } else if (const auto symbol = SymbolImage::named(hasSource ? "film" : "tray.and.arrow.down")) {
        m_image->setPixmap(symbol->pixmap(symbolSide, LumraPalette::muted(), ratio));
    } else {
        m_image->clear();
    }
}

// A given message replaces the default drop prompt in the detail line.
void ReferenceClipView::showEmpty(const std::optional<QString>& message) {
    show(Content{
        .title = text("Drop a clip from Final Cut"),
        .detail = message.value_or(
            text("Drag one clip from the browser to find its original, similar shots or related dialogue.")),
        .quote = std::nullopt,
        .thumbnail = QImage(),
        .hasSource = false,
        .canSearch = false,
    });
}

bool ReferenceClipView::isHighlighted() const {
    return m_card->highlighted();
}

void ReferenceClipView::goBack() {
    if (onBack) {
        onBack();
    }
}

void ReferenceClipView::chooseFile() {
    if (onOpenXML) {
        onOpenXML();
    }
}

void ReferenceClipView::searchDialogue() {
    if (onFindTake) {
        onFindTake();
    }
}

void ReferenceClipView::searchImage() {
    if (onFindSimilar) {
        onFindSimilar();
    }
}

void ReferenceClipView::previewSource() {
    if (onFindSource) {
        onFindSource();
    }
}

void ReferenceClipView::openSource() {
    if (onOpenLumra) {
        onOpenLumra();
    }
}

void ReferenceClipView::dragEnterEvent(QDragEnterEvent* event) {
    // Files are refused, so only drags that carry FCPXML data light the card.
    if (FCPXMLDrop::answer(*event, FCPXMLDrop::Files::Refused)) {
        m_card->setHighlighted(true);
    }
}

void ReferenceClipView::dragMoveEvent(QDragMoveEvent* event) {
    FCPXMLDrop::answer(*event, FCPXMLDrop::Files::Refused);
}

void ReferenceClipView::dragLeaveEvent(QDragLeaveEvent* event) {
    m_card->setHighlighted(false);
    event->accept();
}

void ReferenceClipView::dropEvent(QDropEvent* event) {
    // The highlight is cleared before the contents are read, whether or not the drop is taken.
    m_card->setHighlighted(false);
    FCPXMLDrop::finish(*event, event->mimeData() && receive(*event->mimeData()));
}

bool ReferenceClipView::receive(const QMimeData& data) {
    // An offered format without bytes is a drag that promised more than it had.
    const FCPXMLDrop::Contents contents = FCPXMLDrop::read(data, FCPXMLDrop::Files::Refused);
    // An oversized drop reports its error and is refused.
    if (std::holds_alternative<FCPXMLDrop::TooLarge>(contents)) {
        if (onError) {
            onError(text("This Final Cut document is too large to open."));
        }
        return false;
    }
    const auto* bytes = std::get_if<FCPXMLDrop::Bytes>(&contents);
    // Any other contents that are not bytes are refused without an error.
    if (!bytes) {
        return false;
    }
    if (onReceive) {
        onReceive(bytes->xml);
    }
    // Returns true once bytes arrive, even when onReceive is unset.
    return true;
}

} // namespace lumra
