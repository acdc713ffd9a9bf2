// Data requests: a resource's bytes streamed in order, in chunks, on the component's
// threads, then one completion. Only local bytes are read; an offloaded or unreadable
// resource completes with an error, and so does a cancelled request.
#pragma once

#include <memory>

#include "galleryscout/photo_library.h"
#include "platform/photos/catalog.h"
#include "platform/photos/request_registry.h"
#include "platform/photos/work_queue.h"

namespace photos {

// Size of each chunk handed to the data handler.
constexpr std::size_t dataChunkSize = 256 * 1024;

RequestId startDataRequest(Catalog& catalog, WorkQueue& queue,
                           const std::shared_ptr<RequestRegistry>& registry,
                           const ResourceRef& resource, DataHandler onData,
                           DataCompletion onComplete);

}  // namespace photos
