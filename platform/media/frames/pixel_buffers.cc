/*
 * Allocates pixel buffers and recycles them through a pool. createPixelBuffer takes a free buffer
 * or makes a new one, and the shared pointer's deleter brings it back when the last holder lets
 * go. A recycled buffer keeps its old pixels, its serial and its running change count, so it takes
 * a lock for writing to make it count as a new picture. The free list has its own mutex, so a
 * buffer may be released on a different thread from the one that asked for it.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/media/frames/frame_buffer.h"

namespace media {
namespace {

constexpr std::size_t kRowAlignment = 64;
// Enough for the picture being drawn plus the one waiting for the encoder
// (EncoderSettings::maxQueuedPictures); the picture pool gives buffers back as it converts.
constexpr std::size_t kKeptBuffers = 2;

std::atomic<std::uint64_t> nextSerial{1};

// Rounds a row up to a multiple of 64 bytes: width 100 needs 400 and gets 448, width 16 needs 64
// and stays there.
std::size_t alignedRow(int width) {
  std::size_t row = static_cast<std::size_t>(width) * 4;
  return (row + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

class FramePool : public PixelBufferPool, public std::enable_shared_from_this<FramePool> {
 public:
  FramePool(int width, int height) : width_(width), height_(height) {}

  std::shared_ptr<PixelBuffer> createPixelBuffer() override {
    std::unique_ptr<FrameBuffer> buffer = takeFree();
    if (!buffer) {
      buffer = std::make_unique<FrameBuffer>(width_, height_);
      if (!buffer->valid()) return nullptr;
    }
    // Held weakly so that a buffer may outlive its pool; it is then freed instead of given back.
    // weak_from_this needs a pool owned by a shared_ptr, as createFramePool makes it.
    std::weak_ptr<FramePool> pool = weak_from_this();
    return std::shared_ptr<PixelBuffer>(buffer.release(), [pool](PixelBuffer* released) {
      std::unique_ptr<FrameBuffer> owned(static_cast<FrameBuffer*>(released));
      if (auto alive = pool.lock()) alive->giveBack(std::move(owned));
    });
  }

 private:
  std::unique_ptr<FrameBuffer> takeFree() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (free_.empty()) return nullptr;
    std::unique_ptr<FrameBuffer> buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }

  void giveBack(std::unique_ptr<FrameBuffer> buffer) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (free_.size() < kKeptBuffers) free_.push_back(std::move(buffer));
  }

  int width_, height_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<FrameBuffer>> free_;
};

}  // namespace

FrameBuffer::FrameBuffer(int width, int height)
    : width_(width),
      height_(height),
      bytesPerRow_(alignedRow(width)),
      data_(nullptr),
      serial_(nextSerial.fetch_add(1)) {
  if (width <= 0 || height <= 0) return;
  // aligned_alloc wants a size that is a multiple of the alignment, which the padded rows
  // guarantee.
  std::size_t size = bytesPerRow_ * static_cast<std::size_t>(height);
  data_ = static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, size));
  if (data_ != nullptr) std::memset(data_, 0, size);
}

FrameBuffer::~FrameBuffer() { std::free(data_); }

bool FrameBuffer::lock(bool readOnly) {
  if (!readOnly) changes_.fetch_add(1);
  return data_ != nullptr;
}

PictureId pictureIdOf(const PixelBuffer& buffer) {
  // Only the component's own buffers count their changes.
  auto* frame = dynamic_cast<const FrameBuffer*>(&buffer);
  if (frame == nullptr) return {};
  return {frame->serial(), frame->changeCount()};
}

bool samePicture(PictureId a, PictureId b) {
  return a.serial != 0 && a.serial == b.serial && a.changeCount == b.changeCount;
}

std::shared_ptr<PixelBufferPool> createFramePool(int width, int height) {
  return std::make_shared<FramePool>(width, height);
}

}  // namespace media
