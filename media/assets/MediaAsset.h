#pragma once

#include "assets/MediaAssetProperties.h"
#include "tasks/CancellationToken.h"
#include "tasks/Task.h"

#include <memory>
#include <optional>
#include <string>

namespace lumra {

// A stream to preview: an http URL on 127.0.0.1 (the library service's
// stream) or a local file. Loading reads its container and learns its tracks;
// it can be cancelled from any thread. Shared: the loader, the player, the
// timeline and the thumbnail jobs all use one asset.
class MediaAsset : public std::enable_shared_from_this<MediaAsset> {
public:
    // Accepts "http://127.0.0.1[:port]/…", a "file:" URL and an absolute path;
    // throws MediaError(UnsupportedLocation) for anything else. Reads nothing.
    static std::shared_ptr<MediaAsset> create(std::string url);

    MediaAsset(const MediaAsset&) = delete;
    MediaAsset& operator=(const MediaAsset&) = delete;
    ~MediaAsset();

    const std::string& url() const { return m_url; }

    // Reads the container, blocking (for a worker thread); the first success
    // is kept and later calls return it at once. Throws CancellationError when
    // `token` is cancelled, MediaError(Cancelled) when cancelLoading() stopped
    // it, MediaError(Unreadable) when the stream cannot be read.
    MediaAssetProperties loadNow(const CancellationToken& token) const;
    // loadNow on the worker pool, with the task's token.
    Task<MediaAssetProperties> load() const;
    // What a finished load learnt; nullopt before one has succeeded.
    std::optional<MediaAssetProperties> loadedProperties() const;

    // Stops every load of this asset that runs now; each ends with
    // MediaError(Cancelled) within a fraction of a second. Later loads start
    // afresh.
    void cancelLoading() const;

private:
    struct PrivateTag {};
    struct State;

public:
    MediaAsset(PrivateTag, std::string url);

private:
    const std::string m_url;
    const std::unique_ptr<State> m_state;
};

} // namespace lumra
