// BGRA pictures to planar 4:2:0 BT.709 (limited range) for the encoder. A picture that is
// appended again unchanged is converted only once.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/h264_encoder.h"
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
  // `changeCount` is the buffer's count when it was appended; null on failure.
  const YuvPlanes* convert(PixelBuffer& buffer, std::uint64_t serial, std::uint64_t changeCount);
  std::uint64_t conversions() const { return conversions_; }

 private:
  int width_ = 0, height_ = 0;
  SwsContext* sws_ = nullptr;
  std::vector<std::uint8_t> storage_;
  YuvPlanes planes_{};
  bool haveLast_ = false;
  std::uint64_t lastSerial_ = 0, lastChangeCount_ = 0;
  std::uint64_t conversions_ = 0;
};

}  // namespace media
