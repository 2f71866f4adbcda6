#pragma once

#include "tasks/Task.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumra {

class TaskRuntime;

// The pictures that the library service names by path, for the results'
// rows and the reference clip: each file read and decoded by
// ResultThumbnailFile on the worker pool, never on the main thread, and kept
// by path, so that rows drawn again after a reload show their pictures at
// once. At most kReadsAtOnce files are read at a time, in the order asked,
// besides kHeavyReadsAtOnce decoded apart: a stalled mount holds no more
// workers than that, and the other files wait their turn. A file whose
// decoding is priced heavy (ResultThumbnailFile::isHeavy(): a few ordinary
// stills' work or more, or a header that only its decoder can read) leaves
// its place in turn once opened and is decoded apart, one heavy file after
// another: the files read in turn wait only for what ordinary stills take,
// whatever was asked before them.
// Main thread only.
class ThumbnailFileReader {
public:
    static constexpr int kReadsAtOnce = 2;
    static constexpr int kHeavyReadsAtOnce = 1;
    // Decoded pictures are kept up to this many bytes, those asked for least
    // recently going first. Each is reduced to what its view shows
    // (ResultThumbnailFile::read), so that the pictures of every row in view
    // fit many times over; one larger still, for a covering no screen needs,
    // is kept alone.
    static constexpr qint64 kKeptBytes = 32LL * 1024 * 1024;

    // Pictures are decoded to cover `covering`, in device pixels.
    ThumbnailFileReader(TaskRuntime& runtime, QSize covering);
    // A read that still runs ends on its worker, and nothing is done with it.
    ~ThumbnailFileReader();
    ThumbnailFileReader(const ThumbnailFileReader&) = delete;
    ThumbnailFileReader& operator=(const ThumbnailFileReader&) = delete;

    // The picture of `file` once it has been read. Until then nothing, and
    // the first ask starts its read; a file that gave no picture gives none
    // again without being read again (a FIFO is not opened on every redraw). Nothing, and no read, for an empty path.
    std::optional<QImage> picture(const std::string& file);

    // Forgets the files that gave no picture, so that the next ask reads
    // them again (the library may have written a picture since); pictures
    // stay kept.
    void forgetFilesWithoutPicture();

    // Forgets every picture and every file that gave none: the next ask reads
    // the file again, and a read that runs now is not kept.
    void clear();

    // On the main thread, when the read of `file` has ended, with a picture
    // or without one; picture() then answers at once.
    std::function<void(const std::string& file)> onRead;

private:
    struct State;
    enum class Lane { InTurn, Heavy };
    static Task<void> readFile(std::weak_ptr<State> weak, std::string file, uint64_t generation, QSize covering,
                               Lane lane);

    std::shared_ptr<State> m_state;
};

} // namespace lumra
