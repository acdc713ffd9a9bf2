/*
 * Turns BGRA pictures into planar 4:2:0 with swscale, keeping one set of planes that each
 * conversion overwrites. A successful open must come before convert: it fixes the picture size,
 * makes the scaler and points the planes into a single allocation. What convert returns points
 * into the converter itself, so its content lasts only until the next conversion.
 */
#include "platform/media/frames/frame_converter.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace media {

FrameConverter::~FrameConverter() { sws_freeContext(sws_); }

bool FrameConverter::open(int width, int height) {
  width_ = width;
  height_ = height;
  sws_ = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P,
                        SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (sws_ == nullptr) return false;
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  const int fullRangeRgb = 1, limitedRangeYuv = 0;
  sws_setColorspaceDetails(sws_, bt709, fullRangeRgb, bt709, limitedRangeYuv, 0, 1 << 16, 1 << 16);
  // Rounding up gives an odd edge its own chroma sample: 5x3 takes 15 luma bytes and two 3x2
  // chroma planes of 6 bytes, 27 in all.
  int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  std::size_t lumaSize = static_cast<std::size_t>(width) * height;
  std::size_t chromaSize = static_cast<std::size_t>(chromaWidth) * chromaHeight;
  storage_.assign(lumaSize + 2 * chromaSize, 0);
  planes_.plane[0] = storage_.data();
  planes_.plane[1] = storage_.data() + lumaSize;
  planes_.plane[2] = storage_.data() + lumaSize + chromaSize;
  planes_.stride[0] = width;
  planes_.stride[1] = chromaWidth;
  planes_.stride[2] = chromaWidth;
  return true;
}

const YuvPlanes* FrameConverter::convert(PixelBuffer& buffer, PictureId picture) {
  if (samePicture(picture, converted_)) return &planes_;
  if (buffer.width() != width_ || buffer.height() != height_) return nullptr;
  if (!buffer.lock(true)) return nullptr;
  converted_ = {};  // the planes hold no whole picture until the scale is done
  const std::uint8_t* source[1] = {buffer.baseAddress()};
  const int sourceStride[1] = {static_cast<int>(buffer.bytesPerRow())};
  int rows = sws_scale(sws_, source, sourceStride, 0, height_, planes_.plane, planes_.stride);
  buffer.unlock();
  // A short scale leaves converted_ at serial 0, which matches nothing, so the next call converts
  // afresh.
  if (rows != height_) return nullptr;
  converted_ = picture;
  ++conversions_;
  return &planes_;
}

}  // namespace media
