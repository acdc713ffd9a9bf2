// A photo resampled ahead of time to the size it takes when fitted into a frame, so that
// drawing it there is a copy. The pool that decodes photos ahead does the resampling too.
#pragma once

#include <memory>
#include <optional>

#include "platform/media/photos/photo_image.h"
#include "reelsmith/media.h"

namespace media {

class FittedPhoto : public Image {
 public:
  FittedPhoto(int width, int height, std::shared_ptr<PhotoImage> fitted)
      : width_(width), height_(height), fitted_(std::move(fitted)) {}

  // The photo's own bounded size, as the decoder reported it.
  int width() const override { return width_; }
  int height() const override { return height_; }
  // The pixels at the fitted size. Drawn at another size they are resampled again.
  const PhotoImage& fitted() const { return *fitted_; }

 private:
  int width_, height_;
  std::shared_ptr<PhotoImage> fitted_;
};

// The whole pixels, counted from the top-left corner, that a draw into `rect` (origin at
// the bottom left, y up) covers once its edges are rounded; none when that leaves the
// frame or is empty.
struct PixelRect {
  int left = 0, top = 0, width = 0, height = 0;
};
std::optional<PixelRect> roundedPixelRect(Rect rect, int frameWidth, int frameHeight);

// The pixels a photo of the bounded size `width` x `height` covers when the movie maker
// draws it at fitAndCentre (media.h).
std::optional<PixelRect> placeInFrame(int width, int height, int frameWidth, int frameHeight);

bool isOpaque(const PhotoImage& photo);

// The photo resampled for its place fitted and centred in the frame; the photo itself when
// it cannot be (not opaque, not decoded here, no memory).
std::shared_ptr<Image> fitForFrame(std::shared_ptr<Image> photo, int frameWidth, int frameHeight);

}  // namespace media
