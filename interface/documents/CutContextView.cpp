/*
 * Builds the project-context panel: a header with back and open buttons, a drop card that paints
 * its own outline and film symbol, a row with the hide switch, refresh and remove, and a footnote.
 * The panel holds no model state of its own. show() reads the snapshot, source file, loading
 * state, message and hide switch from the coordinator and rewrites every label, tint and enabled
 * state. Clicks and drops leave only through the on… callbacks, each skipped while unset. Drags
 * are judged by FCPXMLDrop with files accepted, and receive() turns a drop into bytes, a path or a
 * refusal.
 */
#include "documents/CutContextView.h"

#include "chrome/LumraFont.h"
#include "chrome/LumraPalette.h"
#include "chrome/SymbolImage.h"
#include "documents/CutContextCoordinator.h"
#include "documents/CutText.h"
#include "documents/FCPXMLCutContext.h"
#include "documents/impl/ClampedLabel.h"
#include "documents/impl/DocumentControls.h"
#include "documents/impl/FCPXMLDrop.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <chrono>
#include <variant>

namespace lumra {

namespace controls = document_controls;

namespace {

// Side of the film symbol and also of the spacer that reserves its room on the card, so the
// painted symbol fills that room exactly.
constexpr int iconSide = 28;

// Looks up the panel's text for a key through cutText and converts it to a QString.
QString text(const char* key) {
    return QString::fromStdString(cutText(key));
}

// `format` with its first `placeholder` replaced by `value`.
QString filled(QString format, const QString& placeholder, const QString& value) {
    // Only the first occurrence is replaced, and a format without the placeholder comes back
    // unchanged. For example, filled("%d ranges", "%d", "3") gives "3 ranges".
    const qsizetype at = format.indexOf(placeholder);
    if (at >= 0) {
        format.replace(at, placeholder.size(), value);
    }
    return format;
}

// The capture time in the user's short date and time formats. The C locale
// has no short forms of its own (it writes month names and seconds), so it
// falls back to English ones.
QString captureTime(FCPXMLCutContext::Clock::time_point capturedAt) {
    // Converted to milliseconds since the epoch because QDateTime::fromMSecsSinceEpoch takes that
    // unit; anything finer than a millisecond is dropped.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(capturedAt.time_since_epoch()).count();
    QLocale locale;
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    return locale.toString(QDateTime::fromMSecsSinceEpoch(milliseconds), QLocale::ShortFormat);
}

} // namespace

// The drop card: a rounded inset, dashed while no project is in force, lit
// while a drag that the view accepts is over it. It also draws the film
// symbol in the room its layout keeps for it, so that the symbol is a picture
// of the card and not a control of its own.
class CutDropCard : public QWidget {
public:
    // The spacer belongs to the card's layout. The card only reads its geometry when painting, so
    // the symbol follows wherever the layout puts that room.
    CutDropCard(QWidget* parent, QSpacerItem* iconRoom) : QWidget(parent), m_iconRoom(iconRoom) {}

    bool highlighted() const { return m_highlighted; }
    // Each setter calls update() so that the card repaints with the new state.
    void setHighlighted(bool highlighted) {
        m_highlighted = highlighted;
        update();
    }
    bool hasProject() const { return m_hasProject; }
    void setHasProject(bool hasProject) {
        m_hasProject = hasProject;
        update();
    }
    const QColor& iconTint() const { return m_iconTint; }
    void setIconTint(const QColor& tint) {
        m_iconTint = tint;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        // Inset by half a pixel so the 1-pixel stroke lies on whole pixels inside the widget and
        // is not cut off at its edges.
        outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(outline, m_highlighted ? LumraPalette::selected() : LumraPalette::inset());
        QPen pen(m_highlighted ? LumraPalette::active() : LumraPalette::edge(), 1);
        // The dashed edge appears only when the card is neither highlighted nor holding a project;
        // a highlight always draws a solid active edge.
        if (!m_highlighted && !m_hasProject) {
            pen.setDashPattern({4, 4});
            pen.setDashOffset(0);
        }
        painter.strokePath(outline, pen);

        // When the symbol lookup gives nothing, the card is drawn without it.
        if (const auto symbol = SymbolImage::named("film.stack")) {
            const QRect room = m_iconRoom->geometry();
            // The square is centred horizontally on the reserved room and aligned to its top. For
            // a room at x 100 with width 28, center().x() is 113, so the square starts at 113 +
            // 0.5 − 14 = 99.5.
            const QRectF square(room.center().x() + 0.5 - iconSide / 2.0, room.top(), iconSide, iconSide);
            symbol->draw(painter, square, m_iconTint);
        }
    }

private:
    QSpacerItem* m_iconRoom;
    bool m_highlighted = false;
    bool m_hasProject = false;
    QColor m_iconTint = LumraPalette::muted();
};

// Starts in the empty state: placeholder title and detail, the notice hidden, and the hide,
// refresh and remove controls disabled until show() sees a snapshot.
CutContextView::CutContextView(QWidget* parent) : QWidget(parent) {
    setPalette(LumraPalette::qtPalette());
    setAutoFillBackground(true);
    setAcceptDrops(true);
    setAccessibleName(text("Project context"));

    auto* back = controls::button(text("Search"), "chevron.left", LumraPalette::raised(), 12, this);
    back->setObjectName("back");
    auto* open = controls::button(text("Open FCPXML…"), "doc", LumraPalette::raised(), 12, this);
    open->setObjectName("open");
    auto* heading = new QLabel(text("Project context"), this);
    heading->setObjectName("heading");
    heading->setFont(LumraFont::system(font(), 17, QFont::DemiBold));
    LumraPalette::setTextColor(heading, LumraPalette::foreground());
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    header->addWidget(back, 0, Qt::AlignVCenter);
    header->addWidget(heading, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(open, 0, Qt::AlignVCenter);

    // A fixed spacer instead of an icon widget: the card paints the symbol into this room, so the
    // symbol takes no focus or clicks.
    auto* iconRoom = new QSpacerItem(iconSide, iconSide, QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_card = new CutDropCard(this, iconRoom);
    m_card->setObjectName("card");
    m_card->setMinimumHeight(130);
    m_title = new ClampedLabel(1, m_card);
    m_title->setObjectName("title");
    m_title->setFont(LumraFont::system(font(), 17, QFont::DemiBold));
    LumraPalette::setTextColor(m_title, LumraPalette::foreground());
    m_detail = new ClampedLabel(4, m_card);
    m_detail->setObjectName("detail");
    m_detail->setFont(LumraFont::system(font(), 12));
    LumraPalette::setTextColor(m_detail, LumraPalette::muted());
    m_notice = new ClampedLabel(3, m_card);
    m_notice->setObjectName("notice");
    m_notice->setFont(LumraFont::system(font(), 11));
    LumraPalette::setTextColor(m_notice, LumraPalette::warning());
    // Stays hidden until show() finds loading text, a message or unverified clips to report.
    m_notice->hide();
    for (ClampedLabel* label : {m_title, m_detail, m_notice}) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    }
    auto* cardContent = new QVBoxLayout(m_card);
    cardContent->setContentsMargins(20, 12, 20, 12);
    cardContent->setSpacing(12);
    cardContent->addStretch(1);
    cardContent->addSpacerItem(iconRoom);
    // A box layout puts no spacing next to a spacer.
    cardContent->addSpacing(12);
    cardContent->addWidget(m_title);
    cardContent->addWidget(m_detail);
    cardContent->addWidget(m_notice);
    cardContent->addStretch(1);

    m_hide = new QCheckBox(text("Hide used moments"), this);
    m_hide->setObjectName("hide");
    m_hide->setFont(LumraFont::system(font(), 12));
    m_refresh = controls::button(text("Refresh project"), "arrow.clockwise", LumraPalette::raised(), 12, this);
    m_refresh->setObjectName("refresh");
    m_remove = controls::button(text("Remove project"), "xmark", LumraPalette::raised(), 12, this);
    m_remove->setObjectName("remove");
    auto* actions = new QHBoxLayout();
    actions->setSpacing(12);
    actions->addWidget(m_hide, 0, Qt::AlignVCenter);
    actions->addWidget(m_refresh, 0, Qt::AlignVCenter);
    actions->addWidget(m_remove, 0, Qt::AlignVCenter);
    actions->addStretch(1);

    auto* footnote = new ClampedLabel(3, this);
    footnote->setObjectName("footnote");
    footnote->setText(
        text("Search still covers your whole Lumra library. Existing folder and collection filters remain optional."));
    footnote->setFont(LumraFont::system(font(), 11));
    LumraPalette::setTextColor(footnote, LumraPalette::muted());
    footnote->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(14);
    layout->addLayout(header);
    // Stretch factor 1 gives all spare height to the card, while the header, actions and footnote
    // keep their natural heights.
    layout->addWidget(m_card, 1);
    layout->addLayout(actions);
    layout->addWidget(footnote);

    connect(back, &QPushButton::clicked, this, [this] { backAction(); });
    connect(open, &QPushButton::clicked, this, [this] { openAction(); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { refreshAction(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { removeAction(); });
    // Connected to clicked and not toggled, so only user clicks reach onHide; setChecked() in
    // show() does not emit clicked and cannot echo the model back to itself.
    connect(m_hide, &QCheckBox::clicked, this, [this] { hideAction(); });

    // The same placeholder text that show() writes when there is no snapshot.
    m_title->setText(text("Drop a Final Cut project"));
    m_title->setToolTip(m_title->text());
    m_detail->setText(text("Drag a project from the Final Cut browser, or open its exported FCPXML, to see which "
                           "moments are already in your cut."));
    m_hide->setEnabled(false);
    m_refresh->setEnabled(false);
    m_remove->setEnabled(false);
}

// Each call rewrites every control from the model, so it can be called after any change in any
// order without stale state remaining.
void CutContextView::show(const CutContextCoordinator& model) {
    const std::shared_ptr<const FCPXMLCutContext>& snapshot = model.snapshot();

    const QString title = snapshot ? QString::fromStdString(snapshot->name()) : text("Drop a Final Cut project");
    m_title->setText(title);
    m_title->setToolTip(title);

    if (!snapshot) {
        m_detail->setText(text("Drag a project from the Final Cut browser, or open its exported FCPXML, to see which "
                               "moments are already in your cut."));
        m_card->setIconTint(LumraPalette::muted());
    } else {
        const QString time = captureTime(snapshot->capturedAt());
        const size_t count = snapshot->uses().size();
        // A count of exactly 1 takes the singular text. Any other count, zero included, fills "%d"
        // first and then "%@". For example, 3 ranges become "3 source ranges · Snapshot updated "
        // followed by the time.
        const QString counted =
            count == 1 ? filled(text("1 source range · Snapshot updated %@"), "%@", time)
                       : filled(filled(text("%d source ranges · Snapshot updated %@"), "%d", QString::number(count)),
                                "%@", time);
        // A snapshot that came from a file gets the re-export hint. A snapshot without a source
        // file only changes when the project is refreshed.
        const QString hint = model.sourceFile()
                                 ? text("Re-export from Final Cut to this file, then refresh the project.")
                                 : text("This snapshot changes only when you refresh the project.");
        m_detail->setText(counted + "\n" + hint);
        m_card->setIconTint(LumraPalette::active());
    }

    QString notice;
    // Only one notice shows, in this priority: loading, then the model's message, then the
    // unverified warning. An empty notice hides the label.
    if (model.isLoading()) {
        notice = text("Reading project…");
    } else if (model.message()) {
        notice = QString::fromStdString(*model.message());
    } else if (snapshot && snapshot->unverifiedCount() > 0) {
        notice = text("Some clips could not be checked. Unverified moments stay visible.");
    }
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());

    m_hide->setChecked(model.hideUsed());
    // Hide and refresh need a snapshot and no load in progress. Remove stays enabled during a
    // load, even before any snapshot exists.
    const bool canAct = snapshot && !model.isLoading();
    m_hide->setEnabled(canAct);
    m_refresh->setEnabled(canAct);
    m_remove->setEnabled(snapshot || model.isLoading());
    // This drives the dashed or solid edge in the card's paintEvent.
    m_card->setHasProject(snapshot != nullptr);
}

bool CutContextView::isHighlighted() const {
    return m_card->highlighted();
}

bool CutContextView::cardHasProject() const {
    return m_card->hasProject();
}

QColor CutContextView::iconTint() const {
    return m_card->iconTint();
}

// Each action forwards to its callback and does nothing while that callback is unset.
void CutContextView::backAction() {
    if (onBack) {
        onBack();
    }
}

void CutContextView::openAction() {
    if (onOpen) {
        onOpen();
    }
}

void CutContextView::refreshAction() {
    if (onRefresh) {
        onRefresh();
    }
}

void CutContextView::removeAction() {
    if (onRemove) {
        onRemove();
    }
}

// Passes the checkbox's state as it stands after the click.
void CutContextView::hideAction() {
    if (onHide) {
        onHide(m_hide->isChecked());
    }
}

// The card is lit only when FCPXMLDrop accepts the drag. Project files are allowed here, unlike in
// the reference clip view.
void CutContextView::dragEnterEvent(QDragEnterEvent* event) {
    if (FCPXMLDrop::answer(*event, FCPXMLDrop::Files::Accepted)) {
        m_card->setHighlighted(true);
    }
}

void CutContextView::dragMoveEvent(QDragMoveEvent* event) {
    // Answered again on each move so that the acceptance holds while the drag moves over the
    // panel; the highlight is left as it is.
    FCPXMLDrop::answer(*event, FCPXMLDrop::Files::Accepted);
}

void CutContextView::dragLeaveEvent(QDragLeaveEvent* event) {
    // Any drag that leaves clears the highlight, whether it was accepted or not.
    m_card->setHighlighted(false);
    event->accept();
}

void CutContextView::dropEvent(QDropEvent* event) {
    // A drop without MIME data counts as not taken; finish is told whether receive() took the
    // contents.
    FCPXMLDrop::finish(*event, event->mimeData() && receive(*event->mimeData()));
}

// Clears the highlight first. FCPXML bytes go to onData and a single project file or bundle goes
// to onFile; both return true even if the callback is unset. Any other contents are refused
// through onError and return false.
bool CutContextView::receive(const QMimeData& data) {
    m_card->setHighlighted(false);
    const FCPXMLDrop::Contents contents = FCPXMLDrop::read(data, FCPXMLDrop::Files::Accepted);
    if (const auto* bytes = std::get_if<FCPXMLDrop::Bytes>(&contents)) {
        if (onData) {
            onData(bytes->xml);
        }
        return true;
    }
    if (const auto* file = std::get_if<FCPXMLDrop::File>(&contents)) {
        if (onFile) {
            onFile(file->path);
        }
        return true;
    }
    refuse();
    return false;
}

void CutContextView::refuse() {
    // Reports the refusal as FCPXMLCutContext::invalid() through onError, if it is set.
    if (onError) {
        onError(FCPXMLCutContext::invalid());
    }
}

} // namespace lumra
