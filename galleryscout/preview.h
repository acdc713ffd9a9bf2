// The "thumbnail" command: a JPEG preview of one asset of the current results.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>

#include "galleryscout/json_fields.h"
#include "galleryscout/photo_library.h"
#include "galleryscout/semaphore.h"
#include "galleryscout/service_state.h"

namespace galleryscout {

using photos::previewSide;  // declared with the library, whose previews are made for it
constexpr auto previewTimeout = std::chrono::seconds(15);
constexpr double previewQuality = 0.75;  // JPEG compression factor: libjpeg quality 75
constexpr std::size_t maxPreviewBytes = 524288;

// The pending reply, shared by the request and the image handler, which may outlive it.
struct PreviewCell {
  std::mutex lock;
  Json reply = Json{{"success", true}, {"unavailable", true}};
};

// Image callback: a degraded image is ignored; a final delivery fills the cell when it
// encodes, then signals.
void previewResultHandler(PreviewCell& cell, Semaphore& delivered,
                          const std::shared_ptr<const photos::Image>& image, bool degraded);

Json thumbnail(photos::PhotoLibrary& library, const ServiceState& state, const Json& request,
               std::chrono::steady_clock::duration timeout);

}  // namespace galleryscout
