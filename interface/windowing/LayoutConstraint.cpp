/*
 * Both setters return early on an unchanged value, so only real changes raise the count and call
 * onChange, which may be empty.
 */
#include "windowing/LayoutConstraint.h"

namespace lumra {

void LayoutConstraint::setConstant(double constant) {
    if (constant == m_constant) {
        return;
    }
    m_constant = constant;
    ++m_changes;
    if (onChange) {
        onChange();
    }
}

void LayoutConstraint::setActive(bool active) {
    if (active == m_active) {
        return;
    }
    m_active = active;
    ++m_changes;
    if (onChange) {
        onChange();
    }
}

} // namespace lumra
