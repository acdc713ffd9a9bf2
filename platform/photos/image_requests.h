// Image requests: the asset's photo resource decoded upright with libvips, shrunk on
// load to fit the target, and handed over as RGBA pixels on the component's threads.
// A photo that is not local (without network access) or cannot be decoded gives no image.
#pragma once

#include <memory>
#include <string>

#include "galleryscout/photo_library.h"
#include "platform/photos/catalog.h"
#include "platform/photos/request_registry.h"
#include "platform/photos/work_queue.h"

namespace photos {

RequestId startImageRequest(Catalog& catalog, WorkQueue& queue,
                            const std::shared_ptr<RequestRegistry>& registry, const AssetRef& asset,
                            const ImageRequestOptions& options, ImageHandler handler);

// The upright image at path, fitting (or, without aspectFit, filling) width x height; it is
// never enlarged. Null when the file cannot be decoded.
std::shared_ptr<const Image> decodeUpright(const std::string& path, int width, int height,
                                           bool aspectFit);

}  // namespace photos
