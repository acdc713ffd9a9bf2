// BGRA pictures to planar 4:2:0 BT.709 (limited range) for the encoder. A picture that is
// appended again unchanged is converted only once.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/frames/frame_buffer.h"
#include "platform/media/video/h264_encoder.h"
#include "reelsmith/media.h"

struct SwsContext;

namespace media {

class FrameConverter {
 public:
  FrameConverter() = default;
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  bool open(int width, int height);
  // `picture` is what the buffer held when it was appended; null on failure.
  const YuvPlanes* convert(PixelBuffer& buffer, PictureId picture);
  std::uint64_t conversions() const { return conversions_; }

 private:
  int width_ = 0, height_ = 0;
  SwsContext* sws_ = nullptr;
  std::vector<std::uint8_t> storage_;
  YuvPlanes planes_{};
  PictureId converted_;  // the picture the planes hold
  std::uint64_t conversions_ = 0;
};

}  // namespace media
