#pragma once

#include "ranges/SourceFrameGrid.h"
#include "HangBound.h"

#include <QImage>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumra::testing {

// The grid of a clip of `mediaDuration` whose frames last `frameDuration`
// (Final Cut time values such as "1/24s" and "100s"), as an export of its
// first frame gives it.
SourceFrameGrid timelineGrid(const std::string& frameDuration, const std::string& mediaDuration);

// A clip made by the ffmpeg program: `seconds` long at `rate` frames per
// second, 160 × 90, H.264 with a key frame every 10 frames. Eight blocks along
// the top edge carry each frame's index in binary (block i white for bit i),
// so a thumbnail tells which frame it is. Turned clips carry a display
// rotation of a quarter turn and show upright as 90 × 160. Made on first use
// and kept beside the test program, since every test runs in a process of
// its own; never modify it.
enum class ClipTurn { Upright, QuarterTurn };
std::filesystem::path indexedClip(int rate, int seconds, ClipTurn turn = ClipTurn::Upright);

// The index an indexed frame shows, read from an upright picture of it at any
// size; nullopt when a block is neither clearly black nor clearly white.
std::optional<int> indexShownIn(const QImage& image);

// Processes Qt events until `done` holds or `timeout` passes; whether it holds.
bool timelineWait(const std::function<bool()>& done, std::chrono::milliseconds timeout = kHangBound);

} // namespace lumra::testing
