/*
 * Tests LumraConnectionRecovery, which turns a LumraError and the application's state into what
 * the user sees: a title, a detail text, an action and an optional port. The first test runs each
 * listed error through every state it names and compares all four fields. Further tests check
 * displayedDetail, which fills the first %d of the detail only when a port is set, and the fixed
 * titles for actions and connection progress steps.
 */
#include "service/LumraConnectionRecovery.h"

#include "service/LumraApplicationState.h"
#include "service/LumraConnectionProgress.h"
#include "service/LumraError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumra {
namespace {

using Action = LumraConnectionRecovery::Action;
using State = LumraApplicationState;

// All four states. Rows whose result does not depend on the state run through this list.
const std::vector<State> kAllStates = {State::Closed, State::Open, State::NotInstalled, State::ExternalProfile};

// Label for SCOPED_TRACE. The return after the switch covers values that match none of the four
// enumerators.
const char* stateName(State state) {
    switch (state) {
    case State::Closed:
        return "closed";
    case State::Open:
        return "open";
    case State::NotInstalled:
        return "not installed";
    case State::ExternalProfile:
        return "external profile";
    }
    return "?";
}

TEST(LumraConnectionRecoveryForError, EveryErrorInEveryState) {
    // Detail templates still holding %d, as forError stores them. The port is substituted only by
    // displayedDetail.
    const std::string refusedWhileClosed =
        "Lumra is closed. The service on port %d refused this library. If another Lumra instance uses that port, "
        "close it and retry.";
    const std::string refusedOtherwise =
        "The service on port %d refused this library. Check which Lumra instance uses that port, then retry.";
    // The sentence that the service's LIBRARY_NLE_SOURCE_CHANGED code word becomes.
    const std::string relink =
        "The original is unavailable or its media information changed. Relink or refresh this source in Lumra, "
        "then search again.";

    // One error, the states it is checked in, and the expected result, built in the order title,
    // detail, action, port.
    struct Row {
        LumraError error;
        std::vector<State> states;
        LumraConnectionRecovery expected;
    };
    // In this table only credentialsRejected and serviceUnavailable change with the state. Every
    // other error expects one result for all four states, and only credentialsRejected carries a
    // port.
    const std::vector<Row> rows = {
        {LumraError::message("Invalid Lumra port."), kAllStates,
         {"Lumra connection unavailable", "Invalid Lumra port.", Action::Retry, std::nullopt}},
        // The service's code word reaches the user as its sentence.
        {LumraError::message("LIBRARY_NLE_SOURCE_CHANGED"), kAllStates,
         {"Lumra connection unavailable", relink, Action::Retry, std::nullopt}},
        {LumraError::message(""), kAllStates, {"Lumra connection unavailable", "", Action::Retry, std::nullopt}},
        {LumraError::credentialsRejected(59666), {State::Closed},
         {"Connection refused", refusedWhileClosed, Action::Retry, 59666}},
        {LumraError::credentialsRejected(59666), {State::Open, State::NotInstalled, State::ExternalProfile},
         {"Connection refused", refusedOtherwise, Action::Retry, 59666}},
        {LumraError::authorizationRequired(), kAllStates,
         {"Library access required", "Allow Lumra Search to read the Lumra library folder.", Action::AllowAccess,
          std::nullopt}},
        {LumraError::serviceUnavailable(), {State::Closed},
         {"Lumra is closed", "Open Lumra to use your library in Final Cut.", Action::Open, std::nullopt}},
        {LumraError::serviceUnavailable(), {State::Open},
         {"Lumra service unavailable", "Lumra is open, but its library service is unavailable.", Action::Retry,
          std::nullopt}},
        {LumraError::serviceUnavailable(), {State::NotInstalled},
         {"Lumra not found", "Install Lumra in Applications, then check the connection.", Action::Install,
          std::nullopt}},
        {LumraError::serviceUnavailable(), {State::ExternalProfile},
         {"Lumra profile offline", "Open the Lumra instance for this profile, then check the connection.",
          Action::Retry, std::nullopt}},
        {LumraError::serviceStarting(), kAllStates,
         {"Lumra is starting", "The library is still loading. Check again when Lumra is ready.", Action::Retry,
          std::nullopt}},
        {LumraError::invalidAuthentication(), kAllStates,
         {"Invalid library access", "Choose the Lumra folder for the library you want to use.",
          Action::ChooseFolder, std::nullopt}},
        {LumraError::incompatibleService(), kAllStates,
         {"Update Lumra", "This extension needs a newer version of Lumra.", Action::Retry, std::nullopt}},
        {LumraError::differentProfile(), kAllStates,
         {"Different Lumra profile", "The running Lumra instance uses a different library folder.",
          Action::ChooseFolder, std::nullopt}},
    };
    for (const Row& row : rows) {
        for (const State state : row.states) {
            // Failures name both the error and the state, because one row covers several states.
            SCOPED_TRACE(row.error.errorDescription() + " / " + stateName(state));
            const LumraConnectionRecovery recovery = LumraConnectionRecovery::forError(row.error, state);
            EXPECT_EQ(recovery.title, row.expected.title);
            EXPECT_EQ(recovery.detail, row.expected.detail);
            EXPECT_EQ(recovery.action, row.expected.action);
            EXPECT_EQ(recovery.port, row.expected.port);
        }
    }
}

// displayedDetail puts the port into the stored template. Ports 1 and 65535 are the two ends of
// the range.
TEST(LumraConnectionRecoveryForError, DisplayedDetailNamesThePort) {
    struct Case {
        LumraError error;
        State state;
        std::string displayed;
    };
    // A message error keeps its text verbatim even when it contains %d, because its port is
    // nullopt.
    const std::vector<Case> cases = {
        {LumraError::credentialsRejected(59666), State::Closed,
         "Lumra is closed. The service on port 59666 refused this library. If another Lumra instance uses that "
         "port, close it and retry."},
        {LumraError::credentialsRejected(1), State::Open,
         "The service on port 1 refused this library. Check which Lumra instance uses that port, then retry."},
        {LumraError::credentialsRejected(65535), State::ExternalProfile,
         "The service on port 65535 refused this library. Check which Lumra instance uses that port, then retry."},
        // Without a port a "%d" in a message is text, not a placeholder.
        {LumraError::message("Code %d failed."), State::Open, "Code %d failed."},
        {LumraError::serviceStarting(), State::Open, "The library is still loading. Check again when Lumra is ready."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.displayed);
        EXPECT_EQ(LumraConnectionRecovery::forError(c.error, c.state).displayedDetail(), c.displayed);
    }
}

TEST(LumraConnectionRecoveryDetail, PortIsFilledInOnlyWhenSet) {
    // With no port, both %d stay as written.
    LumraConnectionRecovery recovery{"Title", "Port %d, not %d.", Action::Retry, std::nullopt};
    EXPECT_EQ(recovery.displayedDetail(), "Port %d, not %d.");
    // Port 0 still counts as set, since only nullopt means unset. Only the first %d is replaced,
    // giving "Port 0, not %d.".
    recovery.port = 0;
    EXPECT_EQ(recovery.displayedDetail(), "Port 0, not %d.");
}

TEST(LumraConnectionTitles, ActionsAndProgress) {
    // Button title for each action, and actionTitle must return it exactly.
    const std::vector<std::pair<Action, std::string>> actions = {
        {Action::Open, "Open Lumra"},
        {Action::Retry, "Check connection"},
        {Action::AllowAccess, "Allow library access"},
        {Action::ChooseFolder, "Choose Lumra folder\xE2\x80\xA6"},
        {Action::Install, "Try Lumra for free"},
    };
    for (const auto& [action, title] : actions) {
        SCOPED_TRACE(title);
        EXPECT_EQ(LumraConnectionRecovery::actionTitle(action), title);
    }

    // The Authorizing step uses the same title as the AllowAccess action.
    const std::vector<std::pair<LumraConnectionProgress, std::string>> steps = {
        {LumraConnectionProgress::Checking, "Checking Lumra\xE2\x80\xA6"},
        {LumraConnectionProgress::Opening, "Opening Lumra\xE2\x80\xA6"},
        {LumraConnectionProgress::Waiting, "Waiting for Lumra\xE2\x80\xA6"},
        {LumraConnectionProgress::Authorizing, "Allow library access"},
    };
    for (const auto& [step, title] : steps) {
        SCOPED_TRACE(title);
        EXPECT_EQ(connectionProgressTitle(step), title);
    }
}

} // namespace
} // namespace lumra
