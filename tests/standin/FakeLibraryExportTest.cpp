#include "FakeLibraryMethods.h"
#include "FakeLibraryService.h"
#include "FakeMediaFacts.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lumra::standin {
namespace {

using nlohmann::json;

const std::string kWorkspace = "workspace-1";
const std::string kPAL = "/media/clips/pal.mov";    // 25 fps, 50 frames: 2 s
const std::string kNTSC = "/media/clips/ntsc.mov";  // 29.97 fps, 300 frames: 10.01 s
const std::string kFilm = "/media/clips/film.mov";  // 24 fps, 48 frames: 2 s
constexpr double kPALFrame = 0.04;
constexpr double kNTSCFrame = 1001.0 / 30000.0;

// The library's export methods over HTTP, for media that the library knows
// by its facts alone.
class FakeLibraryExportTest : public ::testing::Test {
protected:
    FakeLibraryExportTest() : client("127.0.0.1", service.port()) {
        client.set_read_timeout(5, 0);
        library.addWorkspace(kWorkspace);
        library.addVideo(kWorkspace, FakeVideo{.id = "pal",
                                               .filePath = kPAL,
                                               .duration = 2.0,
                                               .media = FakeMediaFacts{.frameRateNumerator = 25, .frameCount = 50}});
        library.addVideo(kWorkspace, FakeVideo{.id = "ntsc",
                                               .filePath = kNTSC,
                                               .duration = 10.01,
                                               .media = FakeMediaFacts{.frameRateNumerator = 30000,
                                                                       .frameRateDenominator = 1001,
                                                                       .frameCount = 300}});
        library.addVideo(kWorkspace, FakeVideo{.id = "film",
                                               .filePath = kFilm,
                                               .duration = 2.0,
                                               .media = FakeMediaFacts{.frameRateNumerator = 24, .frameCount = 48}});
        library.install(service);
    }

    static json clip(const std::string& path, double start, double end, double duration) {
        return {{"name", "moment"},        {"filePath", path},        {"sourceFilePath", path},
                {"sourceFileIsProxy", false}, {"durationSeconds", duration}, {"startSeconds", start},
                {"endSeconds", end},       {"frameRate", 25}};
    }

    // The FCPXML answered, or the refusal's message.
    struct Answer {
        std::optional<std::string> xml;
        std::string refusal;
    };
    Answer exportFCPXML(const std::string& title, const json& clips) {
        const json envelope = {{"kind", "request"},
                               {"id", 1},
                               {"method", "export.export_fcpxml"},
                               {"params", {{"title", title}, {"clips", clips}}}};
        const auto reply = client.Post("/v1/rpc-json", {{"Authorization", "Bearer " + service.token()}},
                                       envelope.dump(), "application/json");
        if (!reply || reply->status != 200) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        const json answer = json::parse(reply->body);
        if (answer.at("ok") == true) {
            return {answer.at("data").get<std::string>(), {}};
        }
        return {std::nullopt, answer.at("data").at("message").get<std::string>()};
    }

    FakeLibraryService service;
    FakeLibraryMethods library;
    httplib::Client client;
};

// An assembly pulls the end of a clip that ends on its media's last frame
// back into that frame and gives the full length as its duration; every
// other clip's duration is its end less its start.
TEST_F(FakeLibraryExportTest, AClipIsARangeOrEndsWithinItsMediasLastFrame) {
    struct Case {
        const char* name;
        json clip;
        std::optional<std::string> clipDuration;  // of the clip exported; nothing: refused
    };
    const Case cases[] = {
        {"a range inside the media", clip(kPAL, 0.4, 1.0, 0.6), "15/25s"},
        {"a range to the media's end", clip(kPAL, 1.0, 2.0, 1.0), "25/25s"},
        {"the end pulled back 0.499 of a frame", clip(kPAL, 1.0, 2.0 - 0.499 * kPALFrame, 1.0), "25/25s"},
        {"the end pulled back just under a frame", clip(kPAL, 1.0, 2.0 - 0.999 * kPALFrame, 1.0), "25/25s"},
        {"the whole media, pulled back", clip(kPAL, 0.0, 2.0 - 0.499 * kPALFrame, 2.0), "50/25s"},
        {"29.97 fps, pulled back", clip(kNTSC, 0.0, 300 * kNTSCFrame - 0.499 * kNTSCFrame, 300 * kNTSCFrame),
         "300300/30000s"},
        {"the end before the start", clip(kPAL, 1.0, 0.5, -0.5), std::nullopt},
        {"an empty range", clip(kPAL, 1.0, 1.0, 0.0), std::nullopt},
        {"a negative start", clip(kPAL, -0.04, 1.0, 1.04), std::nullopt},
        {"the duration of another range", clip(kPAL, 0.4, 1.0, 0.8), std::nullopt},
        {"the full length, the end pulled back a whole frame", clip(kPAL, 1.0, 2.0 - kPALFrame, 1.0), std::nullopt},
        {"the full length, the end a frame and a half back", clip(kPAL, 1.0, 2.0 - 1.5 * kPALFrame, 1.0),
         std::nullopt},
        {"pulled back, with another duration", clip(kPAL, 1.0, 2.0 - 0.499 * kPALFrame, 0.5), std::nullopt},
        {"past the media's end, with the full length", clip(kPAL, 1.0, 2.0 + 0.499 * kPALFrame, 1.0), std::nullopt},
        {"pulled back from a frame inside the media", clip(kPAL, 0.4, 1.0 - 0.499 * kPALFrame, 0.6), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Alone, as the range of one clip…
        const Answer alone = exportFCPXML("Lumra selection", json::array({c.clip}));
        // …and second in an assembly.
        const Answer second = exportFCPXML("Cut", json::array({clip(kPAL, 0.0, 0.4, 0.4), c.clip}));
        if (!c.clipDuration) {
            EXPECT_EQ(alone.refusal, "Invalid params: clips[0] is not a range");
            EXPECT_EQ(second.refusal, "Invalid params: clips[1] is not a range");
            continue;
        }
        ASSERT_TRUE(alone.xml) << alone.refusal;
        ASSERT_TRUE(second.xml) << second.refusal;
        const std::string duration = "duration=\"" + *c.clipDuration + "\" format=";
        EXPECT_NE(alone.xml->find(duration), std::string::npos) << *alone.xml;
        EXPECT_NE(second.xml->find(duration), std::string::npos) << *second.xml;
    }
}

// Whether an end lies inside the media's last frame is told alike at every
// rate: pulled back less than a frame it is the media's end, pulled back a
// whole frame it is no longer (the duration then claims a frame too many).
TEST_F(FakeLibraryExportTest, TheLastFrameIsTheSameAtEveryRate) {
    struct Media {
        const char* path;
        int64_t frames;
        double frame;
        const char* wholeLength;  // of a clip from the first frame to the end
    };
    const Media media[] = {
        {kFilm.c_str(), 48, 1.0 / 24, "48/24s"},
        {kPAL.c_str(), 50, kPALFrame, "50/25s"},
        {kNTSC.c_str(), 300, kNTSCFrame, "300300/30000s"},
    };
    for (const Media& m : media) {
        SCOPED_TRACE(m.path);
        const double end = double(m.frames) * m.frame;
        for (const double back : {0.001, 0.499, 0.999}) {
            SCOPED_TRACE(back);
            const Answer answer = exportFCPXML("Cut", json::array({clip(m.path, 0.0, end - back * m.frame, end),
                                                                  clip(m.path, 0.0, m.frame, m.frame)}));
            ASSERT_TRUE(answer.xml) << answer.refusal;
            EXPECT_NE(answer.xml->find(std::string("duration=\"") + m.wholeLength + "\" format="), std::string::npos);
        }
        for (const double back : {1.0, 1.001, 2.0}) {
            SCOPED_TRACE(back);
            const Answer answer = exportFCPXML("Lumra selection", json::array({clip(m.path, 0.0, end - back * m.frame, end)}));
            EXPECT_EQ(answer.refusal, "Invalid params: clips[0] is not a range");
        }
        // A frame back with its own length is a range that ends there.
        const double shorter = end - m.frame;
        EXPECT_TRUE(exportFCPXML("Lumra selection", json::array({clip(m.path, 0.0, shorter, shorter)})).xml);
    }
}

} // namespace
} // namespace lumra::standin
