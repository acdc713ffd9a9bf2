// The mix encoded to AAC on the cores this process may use. The mix is rendered once, in
// order, and cut into chunks of a fixed number of AAC frames, so the packets do not depend
// on the number of cores. Each chunk has an encoder of its own that starts a few frames
// early, so that its window overlap, block switching and rate control have settled, and
// runs two frames past the chunk's end, so that the last packets kept see their real
// look-ahead. The packets kept carry the times one encoder for the whole mix gives them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/media/status.h"
#include "platform/support/ffmpeg_handles.h"
#include "platform/support/thread_annotations.h"

namespace media {

constexpr int kAacFrameSamples = 1024;

struct AacChunking {
  std::int64_t framesPerChunk = 0;  // 0: the whole mix in one chunk, as one encoder does it
  std::int64_t warmupFrames = 0;
  std::size_t workers = 1;  // chunks encoded at once
  int niceness = 0;         // of the encoder's threads: above 0, they yield to other work
};

// The movie's chunking, with a worker per available core.
AacChunking defaultAacChunking();

// The AAC encoder with the movie's settings (48 kHz stereo, 128 kbit/s), opened; its
// extradata is the stream's AudioSpecificConfig.
Expected<support::CodecRef> openAacEncoder();

// Writes the next `count` samples of the mix; returns how many (fewer only at its end).
using MixRender = std::function<Expected<int>(float* left, float* right, int count)>;

class AacChunkEncoder {
 public:
  // `render` is called on a thread of the encoder's, in order, until `totalSamples`.
  AacChunkEncoder(MixRender render, std::int64_t totalSamples, AacChunking chunking,
                  const std::atomic<bool>& cancelled);
  ~AacChunkEncoder();  // stops and joins the threads, whatever they were doing
  AacChunkEncoder(const AacChunkEncoder&) = delete;
  AacChunkEncoder& operator=(const AacChunkEncoder&) = delete;

  Status start();
  // More workers from now on, up to `workers` in all; the packets stay the same.
  void addWorkers(std::size_t workers);
  // The next packet (times in 1/48000 s) into `packet`; false after the last one. Waits
  // while it is being encoded. A failure of the mix or of an encoder surfaces here, in
  // the order of the mix.
  Expected<bool> next(AVPacket* packet);

 private:
  struct Chunk;
  // The producer's last samples, from `start` on, that the next chunk's warm-up needs.
  struct Carry {
    std::int64_t start = 0;
    std::vector<float> left, right;
    std::int64_t size() const { return static_cast<std::int64_t>(left.size()); }
  };

  void produce();
  std::unique_ptr<Chunk> planChunk(std::int64_t index) const;
  Status renderChunk(Chunk& chunk, Carry& carry);
  void work();
  Status encode(Chunk& chunk);
  static Status sendFrame(AVCodecContext* encoder, AVFrame* frame, const float* left,
                          const float* right, int count, std::int64_t pts, AVPacket* packet,
                          Chunk& chunk);
  static Status keepPackets(AVCodecContext* encoder, AVPacket* packet, Chunk& chunk);
  std::int64_t warmupFrames() const;
  bool halted() const;
  void stop();

  const MixRender render_;
  const std::int64_t total_;
  const AacChunking chunking_;
  const std::atomic<bool>& cancelled_;
  std::int64_t frames_ = 0, chunkFrames_ = 0, chunkCount_ = 0;  // set before the threads
  std::size_t workers_ = 0;          // started; their threads are threads_'s
  std::atomic<bool> halted_{false};  // stopping: threads leave their work at the next frame

  support::Mutex mutex_;
  support::ConditionVariable changed_;
  std::deque<std::unique_ptr<Chunk>> chunks_ GUARDED_BY(mutex_);  // from the one being handed
  std::size_t waiting_ GUARDED_BY(mutex_) = 0;  // the first chunk no worker has taken
  bool produced_ GUARDED_BY(mutex_) = false;    // the producer has ended
  Status producerStatus_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::size_t inFlight_ GUARDED_BY(mutex_) = 0;  // chunks made and not yet handed over, at most

  std::vector<std::thread> threads_;  // owned by the thread that made the encoder
};

}  // namespace media
