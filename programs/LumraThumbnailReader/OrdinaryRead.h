#pragma once

#include "search/ThumbnailReadProtocol.h"

#include <QByteArray>
#include <QSize>

#include <chrono>

namespace lumra {

// The read that every thumbnail read's budget is counted in: a 4096 × 2160
// JPEG of a photograph's detail, decoded to cover what the panel asks, as
// the reader decodes any file. Measured by each reader as it starts, on its
// own CPU clock, so that budgets follow the machine it runs on and what
// loads it then.
class OrdinaryRead {
public:
    static constexpr QSize kSize{4096, 2160};
    // A reader starts cold: the least of a few tries comes near what the
    // read costs once the reader has read a while.
    static constexpr int kTries = 5;

    OrdinaryRead() = delete;

    // A JPEG of `size` with a photograph's share of detail: gradients, edges
    // and a little noise. Always the same bytes for the same arguments.
    static QByteArray detailedJpeg(QSize size, int quality = 85, bool progressive = false);
    // This process's CPU time for the ordinary read decoded to cover
    // `covering`, the least of kTries (the JPEG is built in memory and not
    // counted), with its file's bytes and its pixels.
    static ThumbnailReadProtocol::Ready measured(QSize covering);
    // Decodes a small JPEG to cover `covering`, so that what a reader loads
    // and sets up for its first picture (the image formats' code) costs its
    // start rather than its first read, as the measure does.
    static void warmUp(QSize covering);
};

} // namespace lumra
