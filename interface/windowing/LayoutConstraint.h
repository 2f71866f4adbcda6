#pragma once

#include <functional>

namespace lumra {

// One stored length of a hand-built layout that its owner changes later (a
// height, an inset, a gap): the layout code reads `constant()` and re-applies
// it when told. Writing the value it already holds changes nothing and is
// not counted, so an owner can prove that an idle layout pass wrote nothing.
class LayoutConstraint {
public:
    explicit LayoutConstraint(double constant, bool active = true) : m_constant(constant), m_active(active) {}

    double constant() const { return m_constant; }
    void setConstant(double constant);
    bool isActive() const { return m_active; }
    void setActive(bool active);
    // How many times the constant or the active flag changed.
    int changeCount() const { return m_changes; }

    // Runs after each change.
    std::function<void()> onChange;

private:
    double m_constant;
    bool m_active;
    int m_changes = 0;
};

} // namespace lumra
