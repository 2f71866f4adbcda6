#pragma once

// Every payload that the panel's tests verify is handed to the viewer's check
// as well: a range the panel offers must reveal.

#include "ranges/FCPXMLDragPayload.h"
#include "ranges/SourceFrameGrid.h"
#include "reveal/FinalCutRevealRequest.h"
#include "reveal/RevealError.h"
#include "service/LumraError.h"

#include <gtest/gtest.h>

#include <string_view>

namespace lumra::testing {

// Fails the test when the viewer refuses `payload` while the panel would
// offer it: when its range lies on whole frames of its own grid. The tests'
// media mostly do not exist here; the viewer reports that only after every
// check of the document and its times has passed.
inline void expectRevealable(const FCPXMLDragPayload& payload) {
    try {
        SourceFrameGrid(payload).verifiedSelection(payload);
    } catch (const LumraError&) {
        return;
    }
    try {
        FinalCutRevealRequest(payload).selection();
    } catch (const RevealError& error) {
        EXPECT_EQ(error.errorCase(), RevealError::Case::MissingMedia)
            << error.errorDescription() << "\n" << payload.data();
    } catch (const LumraError& error) {
        ADD_FAILURE() << error.errorDescription() << "\n" << payload.data();
    }
}

// The payload of an export, which the viewer must accept as well when the
// panel would offer it.
inline FCPXMLDragPayload verifiedPayload(std::string_view exportedXML, std::string_view videoId,
                                         std::string_view expectedSourcePath,
                                         const FCPXMLDragPayload* renderedFrom = nullptr) {
    FCPXMLDragPayload payload(exportedXML, videoId, expectedSourcePath, renderedFrom);
    expectRevealable(payload);
    return payload;
}

} // namespace lumra::testing
