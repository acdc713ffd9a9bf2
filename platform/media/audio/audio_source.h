// One source audio stream decoded and resampled to the mix format (48 kHz, two channels,
// float), read sequentially from a chosen start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/media/assets.h"
#include "platform/media/media_input.h"
#include "platform/media/status.h"
#include "platform/support/ffmpeg_handles.h"

namespace media {

constexpr int kMixRate = 48000;

class AudioSource {
 public:
  AudioSource() = default;
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  // Opens the stream and skips `skipSamples` mix samples from its start.
  Status open(const TrackSource& source, std::int64_t skipSamples);
  // Copies up to `count` samples into left and right; returns how many there were (fewer
  // at the end of the stream).
  Expected<int> read(float* left, float* right, int count);

 private:
  bool openResampler();
  Status fill(int wanted);
  Status decodePacket();
  bool resample(AVFrame* frame);

  std::string path_;
  MediaInput format_;
  int streamIndex_ = -1;
  support::CodecRef decoder_;
  support::ResamplerRef resampler_;
  support::AudioFifoRef fifo_;
  support::PacketRef packet_;
  support::FrameRef frame_;
  int channels_ = 2;  // 1 when the source is mono: copied to both sides at full level
  bool ended_ = false;
};

}  // namespace media
