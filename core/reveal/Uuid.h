#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumra {

// A 128-bit universally unique identifier.
class Uuid {
public:
    // A new version 4 identifier from the system's secure random source;
    // throws std::runtime_error when that source fails.
    static Uuid random();
    // The 8-4-4-4-12 hexadecimal form, upper or lower case (36 characters);
    // nullopt for anything else, braces and missing hyphens included.
    static std::optional<Uuid> parse(std::string_view text);

    explicit Uuid(const std::array<uint8_t, 16>& bytes) : m_bytes(bytes) {}

    // The canonical text: upper-case hexadecimal, 8-4-4-4-12.
    std::string text() const;
    const std::array<uint8_t, 16>& bytes() const { return m_bytes; }

    bool operator==(const Uuid&) const = default;

private:
    std::array<uint8_t, 16> m_bytes;
};

} // namespace lumra
