#pragma once

#include "player/MediaPlayerObservation.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace lumra {

class MediaPlayer;
class PreviewVideoSurface;

// The panel's video preview: the player's picture without controls, a small
// play/pause button bottom left, a "Show in Final Cut" button bottom right,
// and a slate that covers the picture with a message and, when the owner
// offers one, a recovery button. The view plays nothing by itself: it shows
// the player's state and forwards the user's presses to its owner.
class ClipPreviewView : public QWidget {
    Q_OBJECT

public:
    explicit ClipPreviewView(QWidget* parent = nullptr);
    ~ClipPreviewView() override;

    // The play/pause button was pressed.
    std::function<void()> onTogglePlayback;
    // The slate's recovery button was pressed.
    std::function<void()> onRecover;
    // "Show in Final Cut" was pressed.
    std::function<void()> onShowInFinalCut;

    // The player whose picture shows; the play button follows its
    // time-control status for as long as it is set. Null for none.
    const std::shared_ptr<MediaPlayer>& player() const { return m_player; }
    void setPlayer(std::shared_ptr<MediaPlayer> player);
    // The player has a first frame ready to show; false without a player.
    bool isReadyForDisplay() const;

    // Covers the picture with `text`, shown as given (the caller translates
    // it), and a recovery button titled `action` when there is one; hides
    // the play button.
    void showMessage(const QString& text, const std::optional<QString>& action = std::nullopt);
    // Uncovers the picture and shows the play button; the slate keeps its
    // message for the next showMessage.
    void showVideo();

    // A range is ready that can be shown in Final Cut Pro.
    bool canShowInFinalCut() const { return m_canShowInFinalCut; }
    void setCanShowInFinalCut(bool can);
    // A reveal in Final Cut Pro is under way.
    bool isShowingInFinalCut() const { return m_isShowingInFinalCut; }
    void setShowingInFinalCut(bool showing);

    // The buttons' actions.
    void togglePlayback();
    void recover();
    void showInFinalCut();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updatePlayButton();
    void updateFinalCutButton();
    void layoutParts();

    PreviewVideoSurface* m_video;
    QPushButton* m_playButton;
    QPushButton* m_finalCutButton;
    QWidget* m_slate;
    QLabel* m_message;
    QPushButton* m_recovery;
    std::shared_ptr<MediaPlayer> m_player;
    std::optional<MediaPlayerObservation> m_playbackObservation;
    bool m_canShowInFinalCut = false;
    bool m_isShowingInFinalCut = false;
};

} // namespace lumra
