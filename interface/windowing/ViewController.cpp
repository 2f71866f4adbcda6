/*
 * The flag is set before loadView(), so a view() call from inside it does not build again.
 */
#include "windowing/ViewController.h"

namespace lumra {

ViewController::ViewController() = default;

ViewController::~ViewController() {
    // The guarded pointer is null once a host has deleted the view, so this does nothing then.
    delete m_view.data();
}

QWidget* ViewController::view() {
    if (!m_loaded) {
        m_loaded = true;
        loadView();
    }
    return m_view;
}

void ViewController::setView(QWidget* view) {
    m_view = view;
}

} // namespace lumra
