// Image requests: the asset's photo resource decoded upright with libvips, shrunk on
// load to fit the target, and handed over as RGBA pixels on the component's threads.
// A photo that is not local (without network access) or cannot be decoded gives no image.
// A 320-pixel request is answered from the photo's preview derivative when it is current.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "galleryscout/photo_library.h"
#include "platform/imaging/decode.h"
#include "platform/photos/catalog.h"
#include "platform/photos/preview_cache.h"
#include "platform/photos/request_registry.h"
#include "platform/photos/work_queue.h"

namespace photos {

RequestId startImageRequest(Catalog& catalog, const std::shared_ptr<PreviewCache>& previews,
                            WorkQueue& queue, const std::shared_ptr<RequestRegistry>& registry,
                            const AssetRef& asset, const ImageRequestOptions& options,
                            ImageHandler handler);

// The upright sRGB RGBA image of one decode (see platform/imaging/decode.h: read through
// the descriptor, bounded, stopped when its cancel flag is set); null when the photo cannot
// be decoded or the decode was cancelled.
std::shared_ptr<const Image> decodeUpright(const imaging::DecodeRequest& request);

}  // namespace photos
