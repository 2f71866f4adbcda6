#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

namespace lumra {

class WelcomeFilmstrip;
class WelcomeStill;

// The first-run screen shown while the Lumra application is not installed: a
// text column with a trial button and "I've installed Lumra", a divider, and
// an illustration column with a still and a filmstrip. Below 700 wide or 350
// high it switches to a compact layout with smaller type and margins. The
// view only calls back; it holds no connection state.
class LumraWelcomeView : public QWidget {
    Q_OBJECT

public:
    enum class Layout {
        Regular,
        Compact,
    };

    // `size` is the size the view starts with and picks the first layout.
    explicit LumraWelcomeView(QWidget* parent = nullptr, QSize size = QSize(0, 0));

    // The trial button was pressed; the owner opens the page that offers Lumra.
    std::function<void()> onTrial;
    // "I've installed Lumra" was pressed; the owner checks again, silently.
    std::function<void()> onRetry;

    // While a check runs the retry button is disabled; the trial button never is.
    void setChecking(bool checking);
    // A line under the buttons that tells what became of the user's last
    // press, such as a page that could not be opened; hidden while empty.
    void showNotice(const QString& text);
    // The layout last applied.
    Layout appliedLayout() const { return m_appliedLayout.value_or(Layout::Regular); }

    // The buttons' actions.
    void startTrial();
    void checkInstall();

    // Loads one of the welcome pictures by name; a null picture when it is
    // missing or unreadable.
    static QPixmap sampleImage(const QString& name);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static Layout layoutFor(QSize size);
    void updateTypography(Layout layout);
    void layoutParts();

    QLabel* m_title;
    QLabel* m_description;
    QLabel* m_requirement;
    QPushButton* m_trial;
    QPushButton* m_retry;
    QLabel* m_notice;
    QLabel* m_example;
    QLabel* m_quote;
    QWidget* m_copy;
    QWidget* m_preview;
    QWidget* m_divider;
    WelcomeStill* m_still;
    WelcomeFilmstrip* m_filmstrip;
    QVBoxLayout* m_copyLayout;
    QVBoxLayout* m_previewLayout;
    QSpacerItem* m_afterTitle;
    QSpacerItem* m_afterDescription;
    QSpacerItem* m_afterRequirement;
    QSpacerItem* m_afterTrial;
    QSpacerItem* m_afterRetry;
    std::optional<Layout> m_appliedLayout;
    double m_trialWidthFraction = 0.86;
    bool m_placing = false;
};

} // namespace lumra
