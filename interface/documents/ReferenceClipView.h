#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QMimeData;
class QPushButton;

namespace lumra {

class ClampedLabel;
class ReferenceCard;

// The reference panel: a drop target for one clip dragged out of Final Cut
// Pro and the card that shows the reference clip (the drop prompt, progress,
// or the resolved clip with its picture, facts and dialogue), with the
// actions that use it. It only presents and reports: dropped bytes and button
// presses go to the owner through the on… callbacks, and it never reads the
// FCPXML itself. Files are not accepted by drop; they come in through
// "Open FCPXML…".
class ReferenceClipView : public QWidget {
    Q_OBJECT

public:
    // What the card shows.
    struct Content {
        QString title;
        QString detail;
        // Nothing hides the dialogue line; an empty text keeps it, empty.
        std::optional<QString> quote;
        // A null image shows the film symbol with a source, the tray without.
        QImage thumbnail;
        // Offers "Find similar shots", "Preview original" and "Open in Lumra".
        bool hasSource = false;
        // Offers "Find another take".
        bool canSearch = false;
    };

    // The picture's place on the card.
    static constexpr QSize kPictureSize{120, 72};

    explicit ReferenceClipView(QWidget* parent = nullptr);

    // The dropped FCPXML bytes, at most FCPXMLReferenceClip::sizeLimit.
    std::function<void(std::string)> onReceive;
    // A drop was refused, with the sentence to show.
    std::function<void(QString)> onError;
    std::function<void()> onBack;
    std::function<void()> onOpenXML;
    std::function<void()> onFindTake;
    std::function<void()> onFindSimilar;
    std::function<void()> onFindSource;
    std::function<void()> onOpenLumra;

    using QWidget::show;
    void show(const Content& content);
    // The drop prompt, with `message` (shown as given) or the drag hint.
    void showEmpty(const std::optional<QString>& message = std::nullopt);
    // Replaces the picture of the card that shows and keeps the rest; a null
    // image shows the film symbol with a source, the tray without.
    void showThumbnail(const QImage& thumbnail);

    // Whether a drag that the view accepts is over it.
    bool isHighlighted() const;

    // The buttons' actions.
    void goBack();
    void chooseFile();
    void searchDialogue();
    void searchImage();
    void previewSource();
    void openSource();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool receive(const QMimeData& data);
    void showPicture(const QImage& thumbnail, bool hasSource);

    ReferenceCard* m_card;
    QLabel* m_image;
    ClampedLabel* m_heading;
    ClampedLabel* m_metadata;
    ClampedLabel* m_dialogue;
    QPushButton* m_back;
    QPushButton* m_chooseXML;
    QPushButton* m_findTake;
    QPushButton* m_findSimilar;
    QPushButton* m_findSource;
    QPushButton* m_openLumra;
    bool m_hasSource = false;
};

} // namespace lumra
