// Image requests: the asset's photo resource decoded upright with libvips, shrunk on
// load to fit the target, and handed over as RGBA pixels on the component's threads.
// A photo that is not local (without network access) or cannot be decoded gives no image.
// A 320-pixel request is answered from the photo's preview derivative when it is current.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "galleryscout/photo_library.h"
#include "platform/imaging/decode.h"
#include "platform/photos/catalog.h"
#include "platform/photos/page_ahead.h"
#include "platform/photos/preview_cache.h"
#include "platform/photos/request_registry.h"
#include "platform/photos/work_queue.h"

namespace photos {

RequestId startImageRequest(Catalog& catalog, const std::shared_ptr<PreviewCache>& previews,
                            const std::shared_ptr<PageAhead>& ahead, WorkQueue& queue,
                            const std::shared_ptr<RequestRegistry>& registry, const AssetRef& asset,
                            const ImageRequestOptions& options, ImageHandler handler);

// Where an asset's photo bytes are and what its derivative is keyed on.
struct PhotoFile {
  std::string storedName;  // empty: no image can be made
  bool fromCloud = false;
  std::optional<Seconds> modificationDate;
  std::int64_t row = 0;  // the asset's
};

// The photo of one of this catalog's assets; none when it has no photo resource, or when
// the photo is held only in the cloud and network access is not allowed.
PhotoFile locatePhoto(Catalog& catalog, const AssetRef& asset, bool networkAccessAllowed);

// The upright sRGB RGBA image of one decode (see platform/imaging/decode.h: read through
// the descriptor, bounded, stopped when its cancel flag is set); null when the photo cannot
// be decoded or the decode was cancelled.
std::shared_ptr<const Image> decodeUpright(const imaging::DecodeRequest& request);

}  // namespace photos
