/*
 * Stores the failure kind and moves in the detail text that what() returns.
 */
#include "assets/MediaError.h"

#include <utility>

namespace lumra {

MediaError::MediaError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

} // namespace lumra
