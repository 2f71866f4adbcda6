#pragma once

#include <QImage>
#include <QSize>

class QVideoFrame;

namespace lumra {

// The picture of a decoded frame, converted on the calling thread's CPU.
// Qt's own conversion first sets up a GPU context when the display has one,
// which blocks the thread for about a second; on the main thread that is
// long enough for the player's backend to drop the frame of a paused seek,
// which it hands over with a timeout. Honours the frame's colour space,
// range, rotation and mirroring. A null image for an invalid or unmappable
// frame; formats without a CPU path go through Qt's conversion.
// The upright picture is scaled down to fit `fitting`, keeping its aspect,
// in the same pass as the conversion, never up; an empty size keeps the
// frame's own. A view converts at its own size: a full 1080p conversion
// alone takes about 25 ms.
QImage videoFrameImage(const QVideoFrame& frame, QSize fitting = QSize());

} // namespace lumra
