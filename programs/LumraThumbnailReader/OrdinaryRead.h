#pragma once

#include "search/ThumbnailReadProtocol.h"

#include <QByteArray>
#include <QSize>

#include <chrono>
#include <functional>

namespace lumra {

// The read that every thumbnail read's budget is counted in: a 4096 × 2160
// JPEG of a photograph's detail, read from a file, decoded to cover what
// the panel asks and answered, as the reader reads any file. Measured by a
// reader as it starts, on its own CPU clock, so that budgets follow the
// machine it runs on and what loads it then.
class OrdinaryRead {
public:
    static constexpr QSize kSize{4096, 2160};
    // Tries, of which the middle one is taken: a reader starts cold, and a
    // moment's load or calm weighs on one try alone.
    static constexpr int kTries = 5;

    OrdinaryRead() = delete;

    // A JPEG of `size` with a photograph's share of detail: gradients, edges
    // and a little noise. Always the same bytes for the same arguments.
    static QByteArray detailedJpeg(QSize size, int quality = 85, bool progressive = false);
    // This process's CPU time for the ordinary read decoded to cover
    // `covering`, the middle of kTries, each after `betweenReads` (what the
    // reader does between its reads) as a read comes after it; the JPEG is
    // built and written to its file uncounted. With its file's bytes and
    // its pixels.
    static ThumbnailReadProtocol::Ready measured(QSize covering, const std::function<void()>& betweenReads = {});
    // Decodes a small JPEG to cover `covering`, so that what a reader loads
    // and sets up for its first picture (the image formats' code) costs its
    // start rather than its first read, as the measure does.
    static void warmUp(QSize covering);
};

} // namespace lumra
