/*
 * Turns the library's asynchronous image delivery into a blocking command: thumbnail requests the
 * image and waits on a semaphore, which previewResultHandler signals after the final delivery. The
 * reply travels in a shared cell that starts out as "unavailable" and is replaced only once a JPEG
 * has been encoded, so a missing image or a failed encoding still answers with success.
 */
#include "galleryscout/preview.h"
#include "galleryscout/request_keys.h"

#include "galleryscout/jpeg_encoder.h"

namespace galleryscout {

namespace {

void fillCell(PreviewCell& cell, const std::shared_ptr<const photos::Image>& image) {
  if (!image) return;
  // Encoding runs before the lock is taken, so the lock covers only the move of the finished
  // reply.
  const auto jpeg = encodeJpeg(*image, static_cast<int>(previewQuality * 100), maxPreviewBytes);
  if (!jpeg) return;
  Json reply = {{"success", true}, {"dataUrl", "data:image/jpeg;base64," + base64(*jpeg)}};
  std::lock_guard<std::mutex> hold(cell.lock);
  cell.reply = std::move(reply);
}

}  // namespace

void previewResultHandler(PreviewCell& cell, Semaphore& delivered,
                          const std::shared_ptr<const photos::Image>& image, bool degraded) {
  if (degraded) return;
  try {
    fillCell(cell, image);
  } catch (...) {
    // Out of memory while encoding: the preview is unavailable.
  }
  // Reached after an exception too; without the signal, thumbnail would wait out its whole time
  // limit.
  delivered.signal();
}

Json thumbnail(photos::PhotoLibrary& library, const ServiceState& state, const Json& request,
               std::chrono::steady_clock::duration timeout) {
  const auto id = stringField(request, requestKey::id);
  const photos::AssetRef asset = id ? state.currentAssets.find(*id) : nullptr;
  if (!asset) return failureReply("Refresh Apple Photos before requesting this preview.");

  // The handler captures both pointers by value, which keeps cell and semaphore alive if it runs
  // after a timeout has returned.
  auto cell = std::make_shared<PreviewCell>();
  auto delivered = std::make_shared<Semaphore>();
  const photos::RequestId requestId = library.requestImage(
      asset, photos::previewRequestOptions(),
      [cell, delivered](const std::shared_ptr<const photos::Image>& image, bool degraded) {
        previewResultHandler(*cell, *delivered, image, degraded);
      });
  if (!delivered->waitFor(timeout)) {
    library.cancelImageRequest(requestId);
    return failureReply("Preview timed out. Refresh and retry.");
  }
  std::lock_guard<std::mutex> hold(cell->lock);
  return cell->reply;
}

}  // namespace galleryscout
