/*
 * Checks the small records a reveal exchanges: Uuid parsing and generation, the JSON of
 * FinalCutRevealRequest and FinalCutRevealStatus, and the localized texts of RevealError. Each
 * record is written with json() and read back with decoded(). The tests expect decoded() to throw
 * RevealDecodingError for any malformed or incomplete input rather than fill in defaults. The
 * texts test installs a localization table and then installs an empty one, so no table is left
 * behind for later tests.
 */
#include "reveal/FinalCutRevealRequest.h"
#include "reveal/FinalCutRevealStatus.h"
#include "reveal/RevealDecodingError.h"
#include "reveal/RevealError.h"
#include "reveal/RevealText.h"
#include "reveal/Uuid.h"

#include "localization/Localization.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lumra {
namespace {

// Shared id for every test here; later expectations compare texts against this exact upper-case
// spelling.
const Uuid kId = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
using State = FinalCutRevealStatus::State;

TEST(RevealUuid, ReadsBothCasesAndWritesUpperCase) {
    const std::optional<Uuid> lower = Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    ASSERT_TRUE(lower);
    EXPECT_EQ(*lower, kId);
    EXPECT_EQ(lower->text(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // Each rejected text breaks one rule of the hyphenated 8-4-4-4-12 form: empty, no hyphens,
    // braces, a non-hex digit, one digit short, one digit long, and a wrong separator.
    for (const char* bad : {"", "6F9619FF8B86D011B42D00C04FC964FF", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
                            "6F9619FF-8B86-D011-B42D-00C04FC964FG", "6F9619FF-8B86-D011-B42D-00C04FC964F",
                            "6F9619FF-8B86-D011-B42D-00C04FC964FF0", "6F9619FF+8B86-D011-B42D-00C04FC964FF"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Uuid::parse(bad));
    }
    std::set<std::string> seen;
    // In the hyphenated text, index 14 is the version digit and index 19 the variant digit. Each
    // random id must read as version 4 with variant 8, 9, A or B, and the fifty texts must all
    // differ.
    for (int i = 0; i < 50; ++i) {
        const Uuid id = Uuid::random();
        EXPECT_EQ(id.text()[14], '4');
        EXPECT_TRUE(std::string("89AB").find(id.text()[19]) != std::string::npos);
        seen.insert(id.text());
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(RevealRequestJson, WritesTheCompactFormWithEscapedSlashes) {
    // "\xFF\xFF\xFF" is "////" in Base64.
    const FinalCutRevealRequest request(kId, 0, "\xFF\xFF\xFF<x/>");
    // Keys come out in alphabetical order, createdAt is written as a double even when whole, and
    // each slash is escaped, so the Base64 of the xml bytes shows escaped slashes.
    EXPECT_EQ(request.json(),
              R"({"createdAt":0.0,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","xml":"\/\/\/\/PHgvPg=="})");
    EXPECT_EQ(FinalCutRevealRequest::decoded(request.json()), request);

    // A time with nine decimal digits must come back as the same double, so json() must write
    // enough digits to recover it exactly.
    const FinalCutRevealRequest fractional(kId, 726'000'000.123456789, "");
    EXPECT_EQ(FinalCutRevealRequest::decoded(fractional.json()).createdAt(), 726'000'000.123456789);
}

TEST(RevealRequestJson, ReadsWhatAnyWriterOfTheFormWrites) {
    struct Case {
        const char* what;
        std::string json;
    };
    // Both texts decode to the same request: any key order, a lower-case id, an integer time,
    // unescaped slashes, white space and an unknown key are all accepted.
    const Case cases[] = {
        {"plain slashes, lower-case id, whole number",
         R"({"xml":"////PHgvPg==","id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","createdAt":0})"},
        {"spaces and an extra key",
         R"( { "extra" : [1, 2], "createdAt" : 0.0 , "id" : "6F9619FF-8B86-D011-B42D-00C04FC964FF", "xml" : "\/\/\/\/PHgvPg==" } )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FinalCutRevealRequest request = FinalCutRevealRequest::decoded(c.json);
        EXPECT_EQ(request, FinalCutRevealRequest(kId, 0, "\xFF\xFF\xFF<x/>"));
    }
}

TEST(RevealRequestJson, RefusesAnyViolationAsAWhole) {
    const std::string id = R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF")";
    // Each case is not an object, lacks the id or spoils it; decoding must throw rather than
    // return a partial request.
    const char* cases[] = {
        "",
        "[]",
        R"({"createdAt":0,"xml":"AA=="})",
        R"({"id":"not a uuid","createdAt":0,"xml":"AA=="})",
        R"({"id":null,"createdAt":0,"xml":"AA=="})",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        EXPECT_THROW(FinalCutRevealRequest::decoded(json), RevealDecodingError);
    }
    // With a valid id, each case breaks createdAt or xml: a key missing, a wrong JSON type, or
    // Base64 with a line break, padding in the middle, too few characters, or a character outside
    // the alphabet.
    const std::string withId[] = {
        "{" + id + R"(,"xml":"AA=="})",
        "{" + id + R"(,"createdAt":"0","xml":"AA=="})",
        "{" + id + R"(,"createdAt":0})",
        "{" + id + R"(,"createdAt":0,"xml":"AA==\n"})",
        "{" + id + R"(,"createdAt":0,"xml":"AA=A"})",
        "{" + id + R"(,"createdAt":0,"xml":"A"})",
        "{" + id + R"(,"createdAt":0,"xml":"A-=="})",
        "{" + id + R"(,"createdAt":0,"xml":3})",
    };
    for (const std::string& json : withId) {
        SCOPED_TRACE(json);
        EXPECT_THROW(FinalCutRevealRequest::decoded(json), RevealDecodingError);
    }
}

TEST(RevealStatusJson, RoundTripsEveryState) {
    // Writes and reads back each of the five listed states with no message; the trace shows the
    // JSON of any state that fails.
    for (const State state : {State::Permission, State::Importing, State::Revealing, State::Complete, State::Failed}) {
        const FinalCutRevealStatus status{.id = kId, .state = state, .message = std::nullopt};
        SCOPED_TRACE(status.json());
        EXPECT_EQ(FinalCutRevealStatus::decoded(status.json()), status);
    }
    // A set message is written as its own key between id and state, with its slash escaped; the
    // complete case below shows that a nullopt message leaves the key out entirely.
    const FinalCutRevealStatus failed{.id = kId, .state = State::Failed, .message = "Try again in a moment / later."};
    EXPECT_EQ(failed.json(),
              R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","message":"Try again in a moment \/ later.","state":"failed"})");
    EXPECT_EQ(FinalCutRevealStatus::decoded(failed.json()), failed);
    const FinalCutRevealStatus complete{.id = kId, .state = State::Complete, .message = std::nullopt};
    EXPECT_EQ(complete.json(), R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","state":"complete"})");
}

TEST(RevealStatusJson, ReadsMessagesAndRefusesUnknownStates) {
    struct Case {
        std::string json;
        std::optional<std::string> message;
    };
    // Each readable case is failed: an unknown key is skipped, a lower-case id still equals kId, a
    // null message reads as nullopt, and an empty string stays an empty string.
    const Case readable[] = {
        {R"({"state":"failed","id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","extra":true})", std::nullopt},
        {R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","state":"failed","message":null})", std::nullopt},
        {R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","state":"failed","message":""})", ""},
    };
    for (const Case& c : readable) {
        SCOPED_TRACE(c.json);
        const FinalCutRevealStatus status = FinalCutRevealStatus::decoded(c.json);
        EXPECT_EQ(status.id, kId);
        EXPECT_EQ(status.state, State::Failed);
        EXPECT_EQ(status.message, c.message);
    }
    // State names match case-sensitively and only from a fixed set. A missing state or id, a short
    // id, a numeric message and truncated JSON each throw.
    for (const char* json : {
             R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","state":"Complete"})",
             R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","state":"done"})",
             R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
             R"({"id":"6F9619FF","state":"complete"})",
             R"({"state":"complete"})",
             R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","state":"failed","message":3})",
             R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","state":"comp)",
         }) {
        SCOPED_TRACE(json);
        EXPECT_THROW(FinalCutRevealStatus::decoded(json), RevealDecodingError);
    }
}

TEST(RevealTexts, GoThroughTheRevealAreaAndFallBackToTheKey) {
    // A text with no translation comes back as its own key.
    EXPECT_EQ(revealText("No translation for this."), "No translation for this.");
    // errorDescription() and what() both give the English text of their case.
    EXPECT_EQ(RevealError::noFinalCut().errorDescription(), "Open Final Cut Pro, then try again.");
    EXPECT_STREQ(RevealError::rangeNotVerified().what(),
                 "Final Cut did not confirm the selected range. You can still drag it from Lumra.");
    // Errors compare and hash by their case alone.
    EXPECT_EQ(RevealError::invalidRequest(), RevealError(RevealError::Case::InvalidRequest));
    EXPECT_FALSE(RevealError::invalidRequest() == RevealError::missingMedia());
    EXPECT_EQ(RevealError::missingMedia().hash(), RevealError(RevealError::Case::MissingMedia).hash());

    // The outer key names the area the reveal texts are looked up in. Once the table is installed,
    // the error's description and revealText both return the translation; the empty install that
    // follows clears the table for later tests.
    Localization::install({{"Show source range in Final Cut", {{"Open Final Cut Pro, then try again.", "Ouvrez Final Cut Pro."}}}});
    EXPECT_EQ(RevealError::noFinalCut().errorDescription(), "Ouvrez Final Cut Pro.");
    EXPECT_EQ(revealText("Open Final Cut Pro, then try again."), "Ouvrez Final Cut Pro.");
    Localization::install({});
}

} // namespace
} // namespace lumra
