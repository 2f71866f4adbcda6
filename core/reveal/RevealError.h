#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace lumra {

// The failures of a reveal in Final Cut that reach the user. Two errors are
// equal when their cases are.
class RevealError : public std::exception {
public:
    // In this order; the order is the case's code in the log.
    enum class Case {
        InvalidRequest,
        MissingMedia,
        NoFinalCut,
        UnsupportedBrowser,
        RangeNotVerified,
        PermissionRequired,
    };

    static RevealError invalidRequest() { return RevealError(Case::InvalidRequest); }
    static RevealError missingMedia() { return RevealError(Case::MissingMedia); }
    static RevealError noFinalCut() { return RevealError(Case::NoFinalCut); }
    static RevealError unsupportedBrowser() { return RevealError(Case::UnsupportedBrowser); }
    static RevealError rangeNotVerified() { return RevealError(Case::RangeNotVerified); }
    static RevealError permissionRequired() { return RevealError(Case::PermissionRequired); }

    explicit RevealError(Case errorCase);

    Case errorCase() const { return m_case; }
    // The English sentence of a case, before translation.
    static const char* englishText(Case errorCase);
    // The user's sentence, translated.
    const std::string& errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const RevealError& other) const { return m_case == other.m_case; }
    size_t hash() const { return static_cast<size_t>(m_case); }

private:
    Case m_case;
    std::string m_description;
};

} // namespace lumra
