#pragma once

#include "service/LumraConnection.h"
#include "service/LumraError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace lumra::testing {

// The description of the LumraError that `make` throws; fails the test when
// it throws nothing or something else.
inline std::string errorOf(const std::function<void()>& make) {
    try {
        make();
    } catch (const LumraError& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a LumraError: " << error.what();
        return {};
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

// `text` with the first `from` replaced; fails the test when there is none.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Where this system puts ProRes editing copies.
inline std::filesystem::path editingCopyFolder() {
    return LumraConnection::accountHome() / "Movies" / "Lumra Final Cut Media";
}

inline const char* const kCopyUUID = "0B7C4D21-9E3A-4F6B-8C1D-2E5F7A9B3C4D";
inline const char* const kVideoUUID = "5f2c8e1a-3b4d-4c6e-9a7f-1d2e3f4a5b6c";

inline std::filesystem::path editingCopyPath() {
    return editingCopyFolder() / (std::string("Lumra-") + kCopyUUID + ".mov");
}

inline std::string fileURLOf(const std::filesystem::path& path) {
    std::string url = "file://";
    for (const char c : path.string()) {
        if (c == ' ') {
            url += "%20";
        } else {
            url += c;
        }
    }
    return url;
}

} // namespace lumra::testing

namespace lumra::testing {

// A project whose sequence of 100 s holds `spine`, with `resources` beside
// the sources a.mov (id a1, 100 s from 0 s) and interview.mov (id a2, 100 s
// from 3600 s).
inline std::string projectDocument(const std::string& spine, const std::string& resources = "",
                                   const std::string& name = "Rough cut") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
    <resources>
        <format id="r1" frameDuration="1/25s"/>
        <asset id="a1" start="0s" duration="100s" hasVideo="1"><media-rep kind="original-media" src="file:///media/a.mov"/></asset>
        <asset id="a2" start="3600s" duration="100s" hasVideo="1"><media-rep kind="original-media" src="file:///media/clips/interview.mov"/></asset>
        )" + resources + R"(
    </resources>
    <library>
        <event name="Edit">
            <project name=")" + name + R"(">
                <sequence format="r1" duration="100s">
                    <spine>
                        )" + spine + R"(
                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)";
}

inline std::string assetClip(const std::string& ref, const std::string& offset, const std::string& start,
                             const std::string& duration, const std::string& children = "") {
    return R"(<asset-clip ref=")" + ref + R"(" offset=")" + offset + R"(" start=")" + start + R"(" duration=")" +
           duration + "\">" + children + "</asset-clip>";
}

} // namespace lumra::testing
