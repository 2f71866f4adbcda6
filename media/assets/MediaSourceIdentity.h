#pragma once

#include "tasks/CancellationToken.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumra {

// Which bytes a media location holds now: a local file's device, inode, size
// and modification time, or what a stream's server says of the body it would
// send (its size, entity tag and modification date). A file renamed over,
// rewritten or cut short reads as another identity, and none reads as the
// one before it again; a server that gives neither tag nor date tells
// versions apart by their size only.
struct MediaSourceIdentity {
    uint64_t size = 0;
    std::optional<uint64_t> device;
    std::optional<uint64_t> inode;
    std::optional<int64_t> modifiedNanoseconds;
    std::string entityTag;
    std::string lastModified;

    bool operator==(const MediaSourceIdentity&) const = default;

    // Reads the identity of `url` (a location that MediaAsset accepts),
    // blocking; a stream is asked for its first byte, and a stream with none
    // (416 with its size) reads as what its server names. nullopt when its
    // server does not answer within a few seconds. Throws
    // MediaError(Unreadable) when the file or the stream is gone or the
    // server answers with an error, MediaError(UnsupportedLocation) for any
    // other location, CancellationError once `request` is cancelled and
    // MediaError(Cancelled) once `scope` is.
    static std::optional<MediaSourceIdentity> read(const std::string& url, const CancellationToken& request,
                                                   const CancellationToken& scope = CancellationToken());
};

// Reads the identity of one location again and again, as MediaSourceIdentity::read
// does, keeping the connection to a stream's server open between reads when
// the server allows: a watch that asks twice a second should not open a
// connection each time. One thread at a time.
class MediaSourceIdentityReader {
public:
    explicit MediaSourceIdentityReader(std::string url);
    ~MediaSourceIdentityReader();
    MediaSourceIdentityReader(const MediaSourceIdentityReader&) = delete;
    MediaSourceIdentityReader& operator=(const MediaSourceIdentityReader&) = delete;

    // As MediaSourceIdentity::read of the url given.
    std::optional<MediaSourceIdentity> read(const CancellationToken& request,
                                            const CancellationToken& scope = CancellationToken());

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumra
