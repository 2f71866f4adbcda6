#pragma once

#include <QString>

#include <string>

namespace lumra {

// Text of the service and of the Qt-free core, which hold UTF-8, for a view.
inline QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace lumra
