/*
 * Converts the stored ratio to a double, giving a quiet NaN when the denominator is 0.
 */
#include "assets/MediaRational.h"

#include <limits>

namespace lumra {

double MediaRational::value() const {
    if (denominator == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

} // namespace lumra
