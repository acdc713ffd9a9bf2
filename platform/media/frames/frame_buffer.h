// The component's pixel buffer. Each buffer has a serial number that no other buffer
// shares and a change count that grows with every lock for writing, so the writer can
// tell a picture appended again unchanged from a new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "reelsmith/media.h"

namespace media {

class FrameBuffer : public PixelBuffer {
 public:
  FrameBuffer(int width, int height);
  ~FrameBuffer() override;
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  int width() const override { return width_; }
  int height() const override { return height_; }
  bool lock(bool readOnly) override;
  void unlock() override {}
  std::uint8_t* baseAddress() override { return data_; }
  std::size_t bytesPerRow() const override { return bytesPerRow_; }

  bool valid() const { return data_ != nullptr; }
  std::uint64_t serial() const { return serial_; }
  std::uint64_t changeCount() const { return changes_.load(); }

 private:
  int width_, height_;
  std::size_t bytesPerRow_;
  std::uint8_t* data_;
  std::uint64_t serial_;
  std::atomic<std::uint64_t> changes_{0};
};

// Which picture a buffer holds: the buffer and the number of times it had been locked for
// writing. The writer takes it when a buffer is appended and tells a picture appended
// again unchanged from a new one with samePicture, nowhere else.
struct PictureId {
  std::uint64_t serial = 0;  // 0: a buffer that cannot tell its changes
  std::uint64_t changeCount = 0;
};
PictureId pictureIdOf(const PixelBuffer& buffer);
// Never true for serial 0: such a buffer may have changed unseen.
bool samePicture(PictureId a, PictureId b);

// A pool of width x height BGRA buffers; released buffers are reused.
std::shared_ptr<PixelBufferPool> createFramePool(int width, int height);

}  // namespace media
