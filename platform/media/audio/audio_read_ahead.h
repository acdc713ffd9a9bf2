// One edit's audio source decoded and resampled on a thread of its own, a bounded way
// ahead of the mix that reads it, so that decoding and mixing run at once. What the source
// gives (its samples, its end, its failure) reaches the reader in the order it came, as
// if the reader had decoded it itself.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "platform/media/audio/audio_source.h"
#include "platform/support/thread_annotations.h"

namespace media {

class AudioReadAhead {
 public:
  // Reads at most `samples` mix samples of `source` from `skipSamples` on.
  AudioReadAhead(TrackSource source, std::int64_t skipSamples, std::int64_t samples);
  ~AudioReadAhead();  // stops and joins the thread
  AudioReadAhead(const AudioReadAhead&) = delete;
  AudioReadAhead& operator=(const AudioReadAhead&) = delete;

  std::int64_t skipSamples() const { return skip_; }
  Status start();
  // As AudioSource::read: fewer than `count` only at the end of the stream.
  Expected<int> read(float* left, float* right, int count);

 private:
  struct Block {
    std::vector<float> left, right;
    std::size_t used = 0;
  };

  void run();
  Status decodeAll();
  std::size_t takeLocked(float* left, float* right, std::size_t count) REQUIRES(mutex_);

  const TrackSource source_;
  const std::int64_t skip_, samples_;

  support::Mutex mutex_;
  support::ConditionVariable changed_;
  std::deque<Block> blocks_ GUARDED_BY(mutex_);
  std::size_t buffered_ GUARDED_BY(mutex_) = 0;
  bool ended_ GUARDED_BY(mutex_) = false;
  std::optional<Error> error_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;

  std::thread thread_;
};

}  // namespace media
