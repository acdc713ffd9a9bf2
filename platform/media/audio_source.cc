/*
 * Decodes one audio stream of a media file and hands it out as left and right float samples at
 * kMixRate. open() sets up the file, decoder, resampler and FIFO, then decodes past the samples to
 * skip. After that read() pulls: fill() decodes packet by packet until the FIFO holds enough, and
 * resample() puts each decoded frame in there. ended_ stops the pulling once the file has run out
 * and the decoder and resampler are drained. read() needs an open() that got as far as creating
 * the FIFO.
 */
#include "platform/media/audio_source.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace media {
namespace {

constexpr int kSkipChunk = 4096;

}  // namespace

AudioSource::~AudioSource() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  if (fifo_ != nullptr) av_audio_fifo_free(fifo_);
  swr_free(&resampler_);
  avcodec_free_context(&decoder_);
}

bool AudioSource::open(const TrackSource& source, std::int64_t skipSamples,
                       std::optional<Error>* error) {
  path_ = source.path;
  format_ = openMediaFile(source.path, error);
  if (!format_) return false;
  std::string cannot = "The audio of " + quotedName(source.path) + " cannot be decoded.";
  if (source.streamIndex < 0 || source.streamIndex >= static_cast<int>(format_->nb_streams)) {
    *error = Error{cannot};
    return false;
  }
  streamIndex_ = source.streamIndex;
  AVStream* stream = format_->streams[streamIndex_];
  // The demuxer may drop packets of the other streams, which saves work; decodePacket() still
  // checks the index.
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  decoder_ = avcodec_alloc_context3(codec);
  if (codec == nullptr || decoder_ == nullptr ||
      avcodec_parameters_to_context(decoder_, stream->codecpar) < 0 ||
      avcodec_open2(decoder_, codec, nullptr) < 0) {
    *error = Error{cannot};
    return false;
  }
  AVChannelLayout in = decoder_->ch_layout;
  // A stream may give a channel count without saying which channels they are; the resampler then
  // gets the default layout for that count.
  if (in.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, in.nb_channels);
  // Mono stays one channel, which read() copies to both sides; anything else is mixed to stereo,
  // so six channels become two.
  channels_ = in.nb_channels == 1 ? 1 : 2;
  AVChannelLayout out;
  av_channel_layout_default(&out, channels_);
  if (swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_FLTP, kMixRate, &in,
                          decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr) < 0 ||
      swr_init(resampler_) < 0) {
    *error = Error{cannot};
    return false;
  }
  fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels_, kSkipChunk);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (fifo_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
    *error = Error{cannot};
    return false;
  }
  // Skipping by decoding keeps the start exact to the sample.
  std::vector<float> scratch(2 * kSkipChunk);
  // Skipping 10000 samples reads 4096, 4096 and 1808. A source shorter than the skip ends the loop
  // with 0 and still opens; later reads then give 0.
  while (skipSamples > 0) {
    int chunk = static_cast<int>(std::min<std::int64_t>(skipSamples, kSkipChunk));
    int got = read(scratch.data(), scratch.data() + kSkipChunk, chunk, error);
    if (*error) return false;
    if (got == 0) break;
    skipSamples -= got;
  }
  return true;
}

bool AudioSource::resample(AVFrame* frame) {
  // An upper bound that includes what the resampler holds back; a null frame adds no input and
  // drains that remainder.
  int capacity = swr_get_out_samples(resampler_, frame ? frame->nb_samples : 0);
  if (capacity <= 0) return true;
  std::vector<float> left(capacity), right(capacity);
  std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(left.data()),
                          reinterpret_cast<std::uint8_t*>(right.data())};
  int made = swr_convert(resampler_, out, capacity,
                         frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                         frame ? frame->nb_samples : 0);
  if (made < 0) return false;
  if (made > 0) av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out), made);
  return true;
}

bool AudioSource::decodePacket(std::optional<Error>* error) {
  int status = av_read_frame(format_.get(), packet_);
  if (status < 0) {
    // A null packet starts draining, so the loop below also gets the frames the decoder was
    // holding. Any read failure counts as the end.
    avcodec_send_packet(decoder_, nullptr);
  } else if (packet_->stream_index == streamIndex_) {
    // A damaged packet is skipped, as a player would.
    avcodec_send_packet(decoder_, packet_);
  }
  av_packet_unref(packet_);
  while (avcodec_receive_frame(decoder_, frame_) == 0) {
    bool converted = resample(frame_);
    av_frame_unref(frame_);
    if (!converted) {
      *error = Error{"The audio of " + quotedName(path_) + " cannot be converted."};
      return false;
    }
  }
  if (status < 0) {
    resample(nullptr);  // what the resampler still holds
    ended_ = true;
  }
  return true;
}

bool AudioSource::fill(int wanted, std::optional<Error>* error) {
  while (!ended_ && av_audio_fifo_size(fifo_) < wanted) {
    if (!decodePacket(error)) return false;
  }
  return true;
}

// Gives fewer than `count` samples only at the end of the source or on failure; 0 can mean either,
// and `error` tells them apart.
int AudioSource::read(float* left, float* right, int count, std::optional<Error>* error) {
  if (!fill(count, error)) return 0;
  int available = std::min(count, av_audio_fifo_size(fifo_));
  if (available <= 0) return 0;
  std::vector<float> l(available), r(available);
  void* planes[2] = {l.data(), r.data()};
  av_audio_fifo_read(fifo_, planes, available);
  const std::vector<float>& rightSide = channels_ == 1 ? l : r;
  std::copy(l.begin(), l.end(), left);
  std::copy(rightSide.begin(), rightSide.end(), right);
  return available;
}

}  // namespace media
