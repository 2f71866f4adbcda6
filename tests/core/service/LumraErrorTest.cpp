/*
 * Checks the user-facing text of every LumraError kind and its two flags, retry and connection
 * issue, each against a table of cases. Every case is checked through both errorDescription and
 * what(), so the two must give the same text.
 */
#include "service/LumraError.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumra {
namespace {

TEST(LumraErrorDescription, UserTextsOfEveryCase) {
    struct Case {
        LumraError error;
        const char* text;
    };
    // A message error keeps its text as given, except for the exact code
    // LIBRARY_NLE_SOURCE_CHANGED, which is replaced by user text. The lowercase spelling is not
    // matched and stays as written, and an empty message stays empty.
    const std::vector<Case> cases = {
        {LumraError::message("Invalid Lumra port."), "Invalid Lumra port."},
        {LumraError::message(""), ""},
        {LumraError::message("LIBRARY_NLE_SOURCE_CHANGED"),
         "The original is unavailable or its media information changed. Relink or refresh this source in Lumra, "
         "then search again."},
        {LumraError::message("library_nle_source_changed"), "library_nle_source_changed"},
        {LumraError::credentialsRejected(59666),
         "The local service on port 59666 refused access to this Lumra library."},
        {LumraError::authorizationRequired(), "Connect to Lumra once to allow access. Your choice will be remembered."},
        {LumraError::serviceUnavailable(), "The local Lumra service is unavailable."},
        {LumraError::serviceStarting(), "Lumra is starting. Your library will be available shortly."},
        {LumraError::invalidAuthentication(), "The Lumra library credentials are invalid."},
        {LumraError::incompatibleService(), "Update Lumra to use this extension."},
        {LumraError::differentProfile(),
         "The running Lumra service uses a different profile. Choose its folder in the connection menu."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

TEST(LumraErrorClassification, RetryAndConnectionIssue) {
    struct Case {
        LumraError error;
        bool canRetry;
        bool isConnectionIssue;
    };
    // In this table, only authorization required, service unavailable and service starting allow a
    // retry. Every kind except the plain message counts as a connection issue.
    const std::vector<Case> cases = {
        {LumraError::message("x"), false, false},
        {LumraError::credentialsRejected(1), false, true},
        {LumraError::authorizationRequired(), true, true},
        {LumraError::serviceUnavailable(), true, true},
        {LumraError::serviceStarting(), true, true},
        {LumraError::invalidAuthentication(), false, true},
        {LumraError::incompatibleService(), false, true},
        {LumraError::differentProfile(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.errorDescription());
        EXPECT_EQ(c.error.canRetryConnection(), c.canRetry);
        EXPECT_EQ(c.error.isConnectionIssue(), c.isConnectionIssue);
    }
}

} // namespace
} // namespace lumra
