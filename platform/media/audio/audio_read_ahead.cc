/*
 * Decodes a stretch of a source on its own thread into a queue of blocks that a reader empties in
 * order. After start, decodeAll fills blocks_ until the samples are out, the stream ends, decoding
 * fails or the destructor stops it, while read waits for what it needs. One mutex guards the queue
 * and the end state; one condition variable wakes both sides.
 */
#include "platform/media/audio/audio_read_ahead.h"

#include <algorithm>
#include <system_error>

namespace media {
namespace {

constexpr std::int64_t kBlockSamples = 4096;
constexpr std::size_t kMostAhead = 48000;  // a second: the mix never waits, memory stays small

}  // namespace

AudioReadAhead::AudioReadAhead(TrackSource source, std::int64_t skipSamples, std::int64_t samples)
    : source_(std::move(source)), skip_(skipSamples), samples_(samples) {}

AudioReadAhead::~AudioReadAhead() {
  {
    // Set under the lock so that the decoder cannot miss it between its check and its wait.
    support::MutexLock hold(mutex_);
    stopping_ = true;
  }
  changed_.notifyAll();
  if (thread_.joinable()) thread_.join();
}

Status AudioReadAhead::start() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return Error{"The movie could not be exported."};
  }
  return {};
}

void AudioReadAhead::run() {
  Status status;
  try {
    status = decodeAll();
  } catch (const std::bad_alloc&) {
    status = Error{"The movie could not be exported: out of memory."};
  }
  {
    // Error and end are set together, so a reader that sees ended_ also sees why.
    support::MutexLock hold(mutex_);
    if (!status.ok()) error_ = status.error();
    ended_ = true;
  }
  changed_.notifyAll();
}

Status AudioReadAhead::decodeAll() {
  AudioSource source;
  if (Status opened = source.open(source_, skip_); !opened.ok()) return opened;
  for (std::int64_t left = samples_; left > 0;) {
    {
      // The limit is checked before a block is decoded: at 47999 buffered another 4096 still go
      // in, so up to 52095 can be held.
      support::MutexLock hold(mutex_);
      while (!stopping_ && buffered_ >= kMostAhead) changed_.wait(mutex_);
      if (stopping_) return {};
    }
    int count = static_cast<int>(std::min(kBlockSamples, left));
    Block block;
    block.left.resize(count);
    block.right.resize(count);
    Expected<int> got = source.read(block.left.data(), block.right.data(), count);
    if (!got.ok()) return got.error();
    block.left.resize(got.value());
    block.right.resize(got.value());
    left -= got.value();
    {
      support::MutexLock hold(mutex_);
      buffered_ += block.left.size();
      if (got.value() > 0) blocks_.push_back(std::move(block));
    }
    changed_.notifyAll();
    if (got.value() < count) return {};  // the stream ended
  }
  return {};
}

std::size_t AudioReadAhead::takeLocked(float* left, float* right, std::size_t count) {
  std::size_t taken = 0;
  while (taken < count && !blocks_.empty()) {
    Block& block = blocks_.front();
    // A request for 5000 takes 4096 from one full block and 904 from the next, which stays queued
    // with used = 904.
    std::size_t n = std::min(count - taken, block.left.size() - block.used);
    std::copy_n(block.left.begin() + block.used, n, left + taken);
    std::copy_n(block.right.begin() + block.used, n, right + taken);
    block.used += n;
    taken += n;
    if (block.used == block.left.size()) blocks_.pop_front();
  }
  buffered_ -= taken;
  return taken;
}

Expected<int> AudioReadAhead::read(float* left, float* right, int count) {
  std::size_t wanted = static_cast<std::size_t>(std::max(count, 0)), taken = 0;
  support::MutexLock hold(mutex_);
  while (true) {
    // Taking on each pass frees room, so even a request for more than kMostAhead is met. A failure
    // surfaces only once the queue is empty and the request still short.
    taken += takeLocked(left + taken, right + taken, wanted - taken);
    changed_.notifyAll();  // room to decode further
    if (taken == wanted) break;
    if (ended_ && blocks_.empty()) {
      if (error_) return *error_;
      break;
    }
    changed_.wait(mutex_);
  }
  return static_cast<int>(taken);
}

}  // namespace media
