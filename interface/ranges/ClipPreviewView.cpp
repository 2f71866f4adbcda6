#include "ranges/ClipPreviewView.h"

#include "chrome/LumraFont.h"
#include "chrome/LumraPalette.h"
#include "chrome/LumraStyle.h"
#include "chrome/SymbolImage.h"
#include "player/MediaPlayer.h"
#include "player/VideoFrameImage.h"
#include "ranges/PreviewText.h"

#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QVBoxLayout>
#include <QVideoFrame>

#include <utility>

namespace lumra {

namespace {

constexpr int kMargin = 8;
constexpr QSize kPlayButtonSize(34, 26);
constexpr QSize kFinalCutButtonSize(30, 26);
constexpr int kSlateInset = 14;
constexpr qreal kCornerRadius = 4;

// A symbol on a rounded `raised` bezel, drawn by the button itself so that it
// reads over any picture. The symbol is the button's icon, in `foreground`.
class PreviewSymbolButton : public QPushButton {
public:
    explicit PreviewSymbolButton(QWidget* parent) : QPushButton(parent) {
        setFlat(true);
        setFocusPolicy(Qt::TabFocus);
        setIconSize(QSize(16, 16));
    }

    void setSymbol(const QString& name) {
        if (const auto symbol = SymbolImage::named(name)) {
            setIcon(symbol->icon(LumraPalette::foreground()));
        } else {
            setIcon(QIcon());
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        LumraStyle::paintBezel(painter, rect(), isDown() ? LumraPalette::selected() : LumraPalette::raised(),
                               hasFocus());
        if (!isEnabled()) {
            painter.setOpacity(0.45);
        }
        const QRect square(QPoint(0, 0), iconSize());
        icon().paint(&painter, QRect(rect().center() - square.center(), iconSize()));
    }
};

// The slate's action: a small push button with a little more room around its
// title than the style gives a small font.
class RecoveryButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    QSize sizeHint() const override { return QPushButton::sizeHint() + QSize(12, 4); }
};

// The opaque cover over the player.
class PreviewSlate : public QWidget {
public:
    explicit PreviewSlate(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), LumraPalette::panel());
    }
};

} // namespace

// The player's picture, fitted inside the view on `media` black. It draws the
// last frame the player showed, converted on the CPU when painted, at the
// view's size: setting up a GPU context for Qt's own conversion blocks the
// main thread for about a second, and converting a large picture whole takes
// longer than a frame lasts.
class PreviewVideoSurface : public QWidget {
public:
    explicit PreviewVideoSurface(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

    void setPlayer(const std::shared_ptr<MediaPlayer>& player) {
        m_frames.reset();
        m_frame = QVideoFrame();
        m_image = QImage();
        if (player) {
            m_frames = player->observeVideoFrames(
                [surface = QPointer<PreviewVideoSurface>(this)](const QVideoFrame& frame) {
                    if (surface) {
                        surface->showFrame(frame);
                    }
                });
            showFrame(player->videoFrame());
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), LumraPalette::media());
        const QSize room = (QSizeF(size()) * devicePixelRatioF()).toSize();
        if (m_frame.isValid() && (m_image.isNull() || m_imageRoom != room)) {
            m_image = videoFrameImage(m_frame, room);
            m_imageRoom = room;
        }
        if (m_image.isNull()) {
            return;
        }
        const QSizeF fitted = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_image);
    }

private:
    void showFrame(const QVideoFrame& frame) {
        if (!frame.isValid()) {
            return;
        }
        // Converted when painted, so frames that no paint shows cost nothing.
        m_frame = frame;
        m_image = QImage();
        update();
    }

    std::optional<MediaPlayerObservation> m_frames;
    QVideoFrame m_frame;
    QImage m_image;
    // The room m_image was made for, in device pixels.
    QSize m_imageRoom;
};

ClipPreviewView::ClipPreviewView(QWidget* parent)
    : QWidget(parent),
      m_video(new PreviewVideoSurface(this)),
      m_playButton(new PreviewSymbolButton(this)),
      m_finalCutButton(nullptr),
      m_slate(new PreviewSlate(this)),
      m_message(new QLabel(m_slate)),
      m_recovery(new RecoveryButton(m_slate)) {
    // Children are stacked in the order made: the slate covers the play
    // button but not the "Show in Final Cut" button.
    m_finalCutButton = new PreviewSymbolButton(this);
    m_video->setObjectName("video");
    m_playButton->setObjectName("play");
    m_finalCutButton->setObjectName("showInFinalCut");
    m_slate->setObjectName("slate");
    m_message->setObjectName("message");
    m_recovery->setObjectName("recovery");

    setAttribute(Qt::WA_OpaquePaintEvent);

    connect(m_playButton, &QPushButton::clicked, this, [this] { togglePlayback(); });
    updatePlayButton();

    auto* finalCut = static_cast<PreviewSymbolButton*>(m_finalCutButton);
    finalCut->setFont(LumraFont::system(font(), 11, QFont::Medium));
    finalCut->setSymbol(QStringLiteral("arrow.up.forward.square"));
    finalCut->setToolTip(
        previewText("Open this range in the Final Cut browser. Imports into a Lumra Search event if needed."));
    connect(m_finalCutButton, &QPushButton::clicked, this, [this] { showInFinalCut(); });
    updateFinalCutButton();

    m_recovery->setFont(LumraFont::system(font(), 11, QFont::Normal));
    LumraStyle::setBezel(*m_recovery, LumraPalette::raised());
    m_recovery->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_recovery, &QPushButton::clicked, this, [this] { recover(); });

    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setFont(LumraFont::system(font(), 12, QFont::Medium));
    QPalette messagePalette = m_message->palette();
    messagePalette.setColor(QPalette::WindowText, LumraPalette::muted());
    m_message->setPalette(messagePalette);

    auto* stack = new QVBoxLayout(m_slate);
    stack->setContentsMargins(kSlateInset, 0, kSlateInset, 0);
    stack->setSpacing(8);
    stack->addStretch(1);
    stack->addWidget(m_message);
    stack->addWidget(m_recovery, 0, Qt::AlignHCenter);
    stack->addStretch(1);

    showMessage(previewText("Select a result to preview."));
}

ClipPreviewView::~ClipPreviewView() {
    m_playbackObservation.reset();
    m_video->setPlayer(nullptr);
}

void ClipPreviewView::setPlayer(std::shared_ptr<MediaPlayer> player) {
    m_playbackObservation.reset();
    m_player = std::move(player);
    m_video->setPlayer(m_player);
    updatePlayButton();
    if (!m_player) {
        return;
    }
    // Reports are applied later on the main thread, and only while that
    // player is still the one shown: a late report of a replaced player
    // changes nothing.
    const std::weak_ptr<MediaPlayer> observed = m_player;
    m_playbackObservation = m_player->observeTimeControlStatus(
        [view = QPointer<ClipPreviewView>(this), observed](MediaTimeControlStatus) {
            if (!view) {
                return;
            }
            QMetaObject::invokeMethod(
                view.data(),
                [view, observed] {
                    const std::shared_ptr<MediaPlayer> player = observed.lock();
                    if (!view || !player || view->m_player != player) {
                        return;
                    }
                    view->updatePlayButton();
                },
                Qt::QueuedConnection);
        });
}

bool ClipPreviewView::isReadyForDisplay() const {
    return m_player && m_player->isReadyForDisplay();
}

void ClipPreviewView::showMessage(const QString& text, const std::optional<QString>& action) {
    m_message->setText(text);
    m_recovery->setText(action.value_or(QString()));
    m_recovery->setAccessibleName(action.value_or(QString()));
    m_recovery->setVisible(action.has_value());
    m_playButton->hide();
    m_slate->show();
}

void ClipPreviewView::showVideo() {
    m_slate->hide();
    m_playButton->show();
}

void ClipPreviewView::setCanShowInFinalCut(bool can) {
    m_canShowInFinalCut = can;
    updateFinalCutButton();
}

void ClipPreviewView::setShowingInFinalCut(bool showing) {
    m_isShowingInFinalCut = showing;
    updateFinalCutButton();
}

void ClipPreviewView::togglePlayback() {
    if (onTogglePlayback) {
        onTogglePlayback();
    }
}

void ClipPreviewView::recover() {
    if (onRecover) {
        onRecover();
    }
}

void ClipPreviewView::showInFinalCut() {
    if (onShowInFinalCut) {
        onShowInFinalCut();
    }
}

void ClipPreviewView::updatePlayButton() {
    // Waiting to play counts as playing: the user asked for it.
    const bool playing = m_player && m_player->timeControlStatus() != MediaTimeControlStatus::Paused;
    const QString label = playing ? previewText("Pause preview") : previewText("Play preview");
    static_cast<PreviewSymbolButton*>(m_playButton)
        ->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    m_playButton->setAccessibleName(label);
    m_playButton->setToolTip(label);
}

void ClipPreviewView::updateFinalCutButton() {
    m_finalCutButton->setVisible(m_canShowInFinalCut || m_isShowingInFinalCut);
    m_finalCutButton->setEnabled(m_canShowInFinalCut && !m_isShowingInFinalCut);
    m_finalCutButton->setText(QString());
    m_finalCutButton->setAccessibleName(m_isShowingInFinalCut ? previewText("Opening in Final Cut…")
                                                              : previewText("Show in Final Cut"));
}

void ClipPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutParts();
}

void ClipPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), LumraPalette::media());
}

void ClipPreviewView::layoutParts() {
    const QRect bounds = rect();
    m_video->setGeometry(bounds);
    m_slate->setGeometry(bounds);
    m_playButton->setGeometry(QRect(QPoint(kMargin, bounds.height() - kMargin - kPlayButtonSize.height()),
                                    kPlayButtonSize));
    m_finalCutButton->setGeometry(QRect(QPoint(bounds.width() - kMargin - kFinalCutButtonSize.width(),
                                               bounds.height() - kMargin - kFinalCutButtonSize.height()),
                                        kFinalCutButtonSize));
    // Rounded corners that clip every part. A window of its own (only ever
    // in a test or a tool) keeps its square shape: window masks are the
    // platform's business and not every platform has them.
    if (isWindow()) {
        clearMask();
        return;
    }
    QPainterPath corners;
    corners.addRoundedRect(QRectF(bounds), kCornerRadius, kCornerRadius);
    setMask(QRegion(corners.toFillPolygon().toPolygon()));
}

} // namespace lumra
