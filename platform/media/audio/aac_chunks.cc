#include "platform/media/audio/aac_chunks.h"

#include <algorithm>
#include <cstring>
#include <system_error>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "platform/media/audio/audio_source.h"
#include "platform/media/cores.h"
#include "platform/support/cores.h"

namespace media {
namespace {

// 128 kbit/s stereo AAC; FFmpeg's encoder turns several times slower above 160.
constexpr int kAudioBitRate = 128000;
// 5.12 s: enough chunks to keep every core busy while the mix is still being rendered.
constexpr std::int64_t kFramesPerChunk = 240;
// 341 ms: the window overlap, block switching and rate control settle well within it
// (measured: longer warm-ups bring the joins no closer to the one encoder's output).
constexpr std::int64_t kWarmupFrames = 16;
// The frames past a chunk's end that its last packet looks ahead into.
constexpr std::int64_t kLookaheadFrames = 2;

Error outOfMemory() { return Error{"The movie could not be exported: out of memory."}; }
Error encodeFailure() { return Error{"The audio could not be encoded."}; }
// Never shown: whoever stops the encoder reports why.
Error stopped() { return Error{"The audio encoding was stopped."}; }

support::FrameRef makeFrame() {
  support::FrameRef frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->nb_samples = kAacFrameSamples;
  frame->sample_rate = kMixRate;
  av_channel_layout_default(&frame->ch_layout, 2);
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  return frame;
}

}  // namespace

// Made by the producer; then the worker's alone until `done`, then the consumer's. The
// mutex guards `done` and the hand-over.
struct AacChunkEncoder::Chunk {
  std::int64_t firstFrame = 0;               // the first frame fed, warm-up included
  std::int64_t keepFrom = 0, keepUntil = 0;  // the packet times kept
  bool flush = false;                        // the mix ends within: the encoder is drained
  std::vector<float> left, right;            // the samples fed, from firstFrame on
  bool done = false;
  Status status;
  std::vector<support::PacketRef> packets;
  std::size_t handed = 0;
};

AacChunking defaultAacChunking() {
  return AacChunking{kFramesPerChunk, kWarmupFrames, support::availableCores()};
}

Expected<support::CodecRef> openAacEncoder() {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return Error{"The audio encoder is not available."};
  support::CodecRef encoder(avcodec_alloc_context3(codec));
  AVCodecContext* c = encoder.get();
  if (c == nullptr) return Error{"The audio encoder is not available."};
  c->sample_rate = kMixRate;
  av_channel_layout_default(&c->ch_layout, 2);
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->bit_rate = kAudioBitRate;
  c->time_base = AVRational{1, kMixRate};
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // MP4 keeps the configuration out of band
  if (avcodec_open2(c, codec, nullptr) < 0) {
    return Error{"The audio encoder could not be started."};
  }
  return encoder;
}

AacChunkEncoder::AacChunkEncoder(MixRender render, std::int64_t totalSamples, AacChunking chunking,
                                 const std::atomic<bool>& cancelled)
    : render_(std::move(render)),
      total_(std::max<std::int64_t>(totalSamples, 0)),
      chunking_(chunking),
      cancelled_(cancelled) {
  frames_ = (total_ + kAacFrameSamples - 1) / kAacFrameSamples;
  chunkFrames_ = chunking.framesPerChunk > 0 ? chunking.framesPerChunk : frames_;
  chunkCount_ = chunkFrames_ > 0 ? (frames_ + chunkFrames_ - 1) / chunkFrames_ : 0;
}

AacChunkEncoder::~AacChunkEncoder() { stop(); }

void AacChunkEncoder::stop() {
  halted_ = true;
  {
    support::MutexLock hold(mutex_);
    stopping_ = true;
  }
  changed_.notifyAll();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

Status AacChunkEncoder::start() {
  {
    // One chunk being handed over, one per worker, one being rendered.
    support::MutexLock hold(mutex_);
    inFlight_ = 2;
  }
  try {
    threads_.emplace_back([this] { produce(); });
  } catch (const std::system_error&) {
    stop();
    return Error{"The audio encoder could not be started."};
  }
  addWorkers(chunking_.workers);
  if (workers_ == 0) {
    stop();
    return Error{"The audio encoder could not be started."};
  }
  return {};
}

void AacChunkEncoder::addWorkers(std::size_t workers) {
  workers = std::clamp<std::size_t>(workers, 1, std::max<std::int64_t>(chunkCount_, 1));
  for (; workers_ < workers; ++workers_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      return;  // the workers there are still finish the mix
    }
    support::MutexLock hold(mutex_);
    ++inFlight_;
  }
  changed_.notifyAll();
}

// No longer than a chunk: the producer carries only the chunk before over.
std::int64_t AacChunkEncoder::warmupFrames() const {
  return std::clamp<std::int64_t>(chunking_.warmupFrames, 0, chunkFrames_);
}

bool AacChunkEncoder::halted() const { return halted_.load() || cancelled_.load(); }

void AacChunkEncoder::produce() {
  yieldToOtherWork(chunking_.niceness);
  Carry carry;
  Status status;
  for (std::int64_t index = 0; index < chunkCount_ && status.ok(); ++index) {
    {
      support::MutexLock hold(mutex_);
      while (!stopping_ && chunks_.size() >= inFlight_) changed_.wait(mutex_);
      if (stopping_) break;
    }
    std::unique_ptr<Chunk> chunk;
    try {
      chunk = planChunk(index);
      status = renderChunk(*chunk, carry);
    } catch (const std::bad_alloc&) {
      status = outOfMemory();
    }
    if (!status.ok()) break;
    support::MutexLock hold(mutex_);
    chunks_.push_back(std::move(chunk));
    changed_.notifyAll();
  }
  support::MutexLock hold(mutex_);
  produced_ = true;
  producerStatus_ = status;
  changed_.notifyAll();
}

std::unique_ptr<AacChunkEncoder::Chunk> AacChunkEncoder::planChunk(std::int64_t index) const {
  auto chunk = std::make_unique<Chunk>();
  std::int64_t start = index * chunkFrames_;
  std::int64_t end = std::min(start + chunkFrames_, frames_);
  std::int64_t warmup = warmupFrames();
  chunk->firstFrame = std::max<std::int64_t>(start - warmup, 0);
  std::int64_t fedEnd = std::min(end + kLookaheadFrames, frames_);
  chunk->flush = fedEnd == frames_;
  chunk->keepFrom = index == 0 ? INT64_MIN : start * kAacFrameSamples;
  chunk->keepUntil = index == chunkCount_ - 1 ? INT64_MAX : end * kAacFrameSamples;
  std::int64_t samples =
      std::min(fedEnd * kAacFrameSamples, total_) - chunk->firstFrame * kAacFrameSamples;
  chunk->left.resize(static_cast<std::size_t>(samples));
  chunk->right.resize(static_cast<std::size_t>(samples));
  return chunk;
}

// Fills the chunk: what the previous chunk rendered past its own warm-up start is carried
// over, the rest is rendered now. Keeps what the next chunk will need.
Status AacChunkEncoder::renderChunk(Chunk& chunk, Carry& carry) {
  std::int64_t first = chunk.firstFrame * kAacFrameSamples;
  std::int64_t end = first + static_cast<std::int64_t>(chunk.left.size());
  std::int64_t carried = std::max<std::int64_t>(carry.start + carry.size() - first, 0);
  carried = std::min(carried, end - first);
  if (carried > 0) {
    std::size_t from = static_cast<std::size_t>(first - carry.start);
    std::copy_n(carry.left.begin() + from, carried, chunk.left.begin());
    std::copy_n(carry.right.begin() + from, carried, chunk.right.begin());
  }
  for (std::int64_t at = first + carried; at < end; at += kAacFrameSamples) {
    if (halted()) return stopped();
    int count = static_cast<int>(std::min<std::int64_t>(kAacFrameSamples, end - at));
    std::size_t offset = static_cast<std::size_t>(at - first);
    Expected<int> made = render_(chunk.left.data() + offset, chunk.right.data() + offset, count);
    if (!made.ok()) return made.error();
    if (made.value() != count) return encodeFailure();
  }
  // The next chunk's warm-up starts that many frames before this chunk's end.
  std::int64_t keepEnd = chunk.keepUntil == INT64_MAX ? end : chunk.keepUntil;
  std::int64_t warmup = warmupFrames() * kAacFrameSamples;
  std::int64_t from = std::max(keepEnd - warmup, first);
  carry.start = from;
  carry.left.assign(chunk.left.begin() + (from - first), chunk.left.end());
  carry.right.assign(chunk.right.begin() + (from - first), chunk.right.end());
  return {};
}

void AacChunkEncoder::work() {
  yieldToOtherWork(chunking_.niceness);
  while (true) {
    Chunk* chunk = nullptr;
    {
      support::MutexLock hold(mutex_);
      while (!stopping_ && waiting_ >= chunks_.size() && !produced_) changed_.wait(mutex_);
      if (stopping_ || waiting_ >= chunks_.size()) return;
      chunk = chunks_[waiting_++].get();
    }
    Status status;
    try {
      status = encode(*chunk);
    } catch (const std::bad_alloc&) {
      status = outOfMemory();
    }
    std::vector<float>().swap(chunk->left);  // the samples are done with
    std::vector<float>().swap(chunk->right);
    {
      support::MutexLock hold(mutex_);
      chunk->status = status;
      chunk->done = true;
    }
    changed_.notifyAll();
  }
}

Status AacChunkEncoder::encode(Chunk& chunk) {
  Expected<support::CodecRef> opened = openAacEncoder();
  if (!opened.ok()) return opened.error();
  AVCodecContext* encoder = opened.value().get();
  support::FrameRef frame = makeFrame();
  support::PacketRef packet(av_packet_alloc());
  if (!frame || !packet) return outOfMemory();
  std::int64_t first = chunk.firstFrame * kAacFrameSamples;
  // The one encoder met the movie's silent start. Its psychoacoustic model spends bits by
  // where a frame falls between the quietest and busiest frames it has seen, and forgets
  // the quietest only over many seconds: without a silent frame first, a chunk's encoder
  // codes steady tones some 17 dB worse, and two and a half times slower.
  if (first > 0) {
    Status sent = sendFrame(encoder, frame.get(), nullptr, nullptr, kAacFrameSamples,
                            first - kAacFrameSamples, packet.get(), chunk);
    if (!sent.ok()) return sent;
  }
  std::int64_t samples = static_cast<std::int64_t>(chunk.left.size());
  for (std::int64_t offset = 0; offset < samples; offset += kAacFrameSamples) {
    if (halted()) return stopped();
    int count = static_cast<int>(std::min<std::int64_t>(kAacFrameSamples, samples - offset));
    std::size_t from = static_cast<std::size_t>(offset);
    Status sent = sendFrame(encoder, frame.get(), chunk.left.data() + from,
                            chunk.right.data() + from, count, first + offset, packet.get(), chunk);
    if (!sent.ok()) return sent;
  }
  if (!chunk.flush) return {};
  if (avcodec_send_frame(encoder, nullptr) < 0) return encodeFailure();
  return keepPackets(encoder, packet.get(), chunk);
}

// Encodes `count` samples (silence when `left` is null) starting at sample `pts`.
Status AacChunkEncoder::sendFrame(AVCodecContext* encoder, AVFrame* frame, const float* left,
                                  const float* right, int count, std::int64_t pts, AVPacket* packet,
                                  Chunk& chunk) {
  if (av_frame_make_writable(frame) < 0) return outOfMemory();
  std::size_t bytes = sizeof(float) * static_cast<std::size_t>(count);
  if (left == nullptr) {
    std::memset(frame->data[0], 0, bytes);
    std::memset(frame->data[1], 0, bytes);
  } else {
    std::memcpy(frame->data[0], left, bytes);
    std::memcpy(frame->data[1], right, bytes);
  }
  frame->nb_samples = count;
  frame->pts = pts;
  if (avcodec_send_frame(encoder, frame) < 0) return encodeFailure();
  return keepPackets(encoder, packet, chunk);
}

// Takes the packets the encoder has ready, keeping those of the chunk's own frames.
Status AacChunkEncoder::keepPackets(AVCodecContext* encoder, AVPacket* packet, Chunk& chunk) {
  while (avcodec_receive_packet(encoder, packet) == 0) {
    if (packet->pts < chunk.keepFrom || packet->pts >= chunk.keepUntil) {
      av_packet_unref(packet);
      continue;
    }
    support::PacketRef kept(av_packet_alloc());
    if (!kept) return outOfMemory();
    av_packet_move_ref(kept.get(), packet);
    chunk.packets.push_back(std::move(kept));
  }
  return {};
}

Expected<bool> AacChunkEncoder::next(AVPacket* packet) {
  support::MutexLock hold(mutex_);
  while (true) {
    while (!stopping_ && (chunks_.empty() ? !produced_ : !chunks_.front()->done)) {
      changed_.wait(mutex_);
    }
    if (stopping_) return stopped();
    if (chunks_.empty()) {
      if (!producerStatus_.ok()) return producerStatus_.error();
      return false;
    }
    Chunk& front = *chunks_.front();
    if (!front.status.ok()) return front.status.error();
    if (front.handed < front.packets.size()) {
      av_packet_move_ref(packet, front.packets[front.handed++].get());
      return true;
    }
    chunks_.pop_front();
    --waiting_;
    changed_.notifyAll();  // room for one more chunk
  }
}

}  // namespace media
