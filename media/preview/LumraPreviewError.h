/*
 * The preview's error value holds one case, made only through the three named factories. Equality
 * and hashing both go by that case alone, so errors can be compared and kept in hashed containers.
 */
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace lumra {

// The preview's own failures; what() is the user text, shown as it is.
class LumraPreviewError : public std::exception {
public:
    enum class Case { NoVideo, Timeout, SeekFailed };

    static LumraPreviewError noVideo() { return LumraPreviewError(Case::NoVideo); }
    static LumraPreviewError timeout() { return LumraPreviewError(Case::Timeout); }
    static LumraPreviewError seekFailed() { return LumraPreviewError(Case::SeekFailed); }

    Case errorCase() const { return m_case; }
    // A std::string copy of what(), for callers that want owned text.
    std::string errorDescription() const { return what(); }
    const char* what() const noexcept override;

    bool operator==(const LumraPreviewError& other) const { return m_case == other.m_case; }

private:
    explicit LumraPreviewError(Case errorCase) : m_case(errorCase) {}

    Case m_case;
};

} // namespace lumra

template <>
struct std::hash<lumra::LumraPreviewError> {
    size_t operator()(const lumra::LumraPreviewError& error) const noexcept {
        // Hashes the case's integer value, so equal errors hash equally.
        return std::hash<int>()(static_cast<int>(error.errorCase()));
    }
};
