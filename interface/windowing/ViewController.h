#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace lumra {

// The owner of one view tree, built on first use: what a host (a window of
// the container application, the extension's panel) shows. The controller
// owns its view until a host takes it in; whichever goes first, the other
// never deletes it twice.
class ViewController : public QObject {
    Q_OBJECT

public:
    ViewController();
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // Builds the view with loadView() on the first call; null only when
    // loadView() set none, or the host deleted it.
    QWidget* view();
    bool isViewLoaded() const { return m_loaded; }
    // The size the controller asks its host for; hosts may give another.
    QSize preferredContentSize() const { return m_preferredContentSize; }

protected:
    // Builds the tree and hands its root to setView(). Called once.
    virtual void loadView() = 0;
    void setView(QWidget* view);
    void setPreferredContentSize(QSize size) { m_preferredContentSize = size; }
    // The view as it is, without building it.
    QWidget* loadedView() const { return m_view; }

private:
    QPointer<QWidget> m_view;
    QSize m_preferredContentSize;
    bool m_loaded = false;
};

} // namespace lumra
