/*
 * Decodes one audio stream with FFmpeg, converts it to planar float at the mix rate and hands it
 * out in whatever counts the reader asks for. open() has to succeed first; read() then has fill()
 * run decodePacket() until the FIFO holds enough, and decoded frames pass through resample() into
 * that FIFO. The FIFO joins the two sides, since packets and frames come in sizes unrelated to the
 * reader's counts. At the end of the input the decoder and then the resampler are emptied before
 * ended_ is set, so their last samples still reach the reader.
 */
#include "platform/media/audio/audio_source.h"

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

// Samples per side that open() skips at a time, and the FIFO's first capacity; av_audio_fifo_write
// enlarges the FIFO when a write needs more.
constexpr int kSkipChunk = 4096;

// The resampler to the mix format; with `matrix` (output channels x input channels), that
// mix instead of the one the resampler builds from the layouts.
support::ResamplerRef makeResampler(AVChannelLayout& in, AVSampleFormat format, int rate,
                                    AVChannelLayout& out, const std::vector<double>* matrix) {
  SwrContext* made = nullptr;
  if (swr_alloc_set_opts2(&made, &out, AV_SAMPLE_FMT_FLTP, kMixRate, &in, format, rate, 0,
                          nullptr) < 0) {
    return nullptr;
  }
  // Owned from here on, so the failing returns below free the context.
  support::ResamplerRef resampler(made);
  // A custom matrix only counts if it is set before swr_init, which fixes the mixing.
  if (matrix != nullptr && swr_set_matrix(made, matrix->data(), in.nb_channels) < 0) return nullptr;
  if (swr_init(made) < 0) return nullptr;
  return resampler;
}

// For a layout the resampler cannot mix down itself (more channels than any standard
// layout, or speakers without their pair), the channels taken as alternating left and
// right, each side the average of its channels.
std::vector<double> evenStereoMatrix(int inputs) {
  // Row 0 is the left output, row 1 starts at index `inputs`. With 5 inputs, indices 0, 2 and 4
  // get 1/3 and indices 6 and 8 (inputs 1 and 3) get 1/2, so each side's weights add up to 1.
  std::vector<double> matrix(2 * static_cast<std::size_t>(inputs), 0.0);
  int lefts = (inputs + 1) / 2, rights = inputs / 2;
  for (int i = 0; i < inputs; ++i) {
    if (i % 2 == 0) {
      matrix[i] = 1.0 / lefts;
    } else {
      matrix[inputs + i] = 1.0 / rights;
    }
  }
  return matrix;
}

}  // namespace

Status AudioSource::open(const TrackSource& source, std::int64_t skipSamples) {
  path_ = source.path;
  Expected<MediaInput> opened = openSource(source);
  if (!opened.ok()) return opened.error();
  format_ = std::move(opened.value());
  Error cannot{"The audio of " + quotedName(source.path) + " cannot be decoded."};
  if (source.streamIndex < 0 || source.streamIndex >= static_cast<int>(format_->nb_streams)) {
    return cannot;
  }
  streamIndex_ = source.streamIndex;
  AVStream* stream = format_->streams[streamIndex_];
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  decoder_.reset(avcodec_alloc_context3(codec));
  if (codec == nullptr || !decoder_ ||
      avcodec_parameters_to_context(decoder_.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder_.get(), codec, nullptr) < 0 || decoder_->ch_layout.nb_channels < 1) {
    return cannot;
  }
  if (!openResampler()) return cannot;
  fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels_, kSkipChunk));
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!fifo_ || !packet_ || !frame_) return cannot;
  // Skipping by decoding keeps the start exact to the sample.
  std::vector<float> scratch(std::size_t{2} * kSkipChunk);
  // Skipping 10000 samples reads 4096, 4096 and 1808. A stream shorter than the skip is no error:
  // the loop stops at 0 and later reads return 0 too.
  while (skipSamples > 0) {
    int chunk = static_cast<int>(std::min<std::int64_t>(skipSamples, kSkipChunk));
    Expected<int> got = read(scratch.data(), scratch.data() + kSkipChunk, chunk);
    if (!got.ok()) return got.error();
    if (got.value() == 0) break;
    skipSamples -= got.value();
  }
  return {};
}

// Any channel count: a file without a layout gets the standard one for its count.
bool AudioSource::openResampler() {
  const AVChannelLayout& given = decoder_->ch_layout;
  AVChannelLayout in;
  if (given.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in, given.nb_channels);
  } else if (av_channel_layout_copy(&in, &given) < 0) {
    return false;
  }
  // Mono stays a single channel through the resampler and the FIFO, and read() duplicates it;
  // everything else is mixed to stereo.
  channels_ = in.nb_channels == 1 ? 1 : 2;
  AVChannelLayout out;
  av_channel_layout_default(&out, channels_);
  AVSampleFormat format = decoder_->sample_fmt;
  int rate = decoder_->sample_rate;
  resampler_ = makeResampler(in, format, rate, out, nullptr);
  if (!resampler_ && channels_ == 2) {
    std::vector<double> matrix = evenStereoMatrix(in.nb_channels);
    resampler_ = makeResampler(in, format, rate, out, &matrix);
  }
  av_channel_layout_uninit(&in);
  return resampler_ != nullptr;
}

// Converts one frame into the FIFO; a null frame passes no input and so draws out what the
// resampler has buffered. Two planes are offered even for mono, which fills only the first.
bool AudioSource::resample(AVFrame* frame) {
  int capacity = swr_get_out_samples(resampler_.get(), frame ? frame->nb_samples : 0);
  if (capacity <= 0) return true;
  std::vector<float> left(capacity), right(capacity);
  std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(left.data()),
                          reinterpret_cast<std::uint8_t*>(right.data())};
  int made = swr_convert(resampler_.get(), out, capacity,
                         frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                         frame ? frame->nb_samples : 0);
  if (made < 0) return false;
  if (made > 0) av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(out), made);
  return true;
}

Status AudioSource::decodePacket() {
  int status = av_read_frame(format_.get(), packet_.get());
  if (status < 0) {
    // A null packet switches the decoder to draining, so the loop below also receives the frames
    // it was holding back.
    avcodec_send_packet(decoder_.get(), nullptr);
  } else if (packet_->stream_index == streamIndex_) {
    // A damaged packet is skipped, as a player would.
    avcodec_send_packet(decoder_.get(), packet_.get());
  }
  av_packet_unref(packet_.get());
  while (avcodec_receive_frame(decoder_.get(), frame_.get()) == 0) {
    bool converted = resample(frame_.get());
    av_frame_unref(frame_.get());
    if (!converted) return Error{"The audio of " + quotedName(path_) + " cannot be converted."};
  }
  if (status < 0) {
    resample(nullptr);  // what the resampler still holds
    ended_ = true;
  }
  return {};
}

// One packet may yield no frame or more samples than wanted, hence the loop; any surplus stays in
// the FIFO for the next read.
Status AudioSource::fill(int wanted) {
  while (!ended_ && av_audio_fifo_size(fifo_.get()) < wanted) {
    if (Status status = decodePacket(); !status.ok()) return status;
  }
  return {};
}

Expected<int> AudioSource::read(float* left, float* right, int count) {
  if (Status status = fill(count); !status.ok()) return status.error();
  int available = std::min(count, av_audio_fifo_size(fifo_.get()));
  if (available <= 0) return 0;
  std::vector<float> l(available), r(available);
  void* planes[2] = {l.data(), r.data()};
  av_audio_fifo_read(fifo_.get(), planes, available);
  // For mono only the first plane was filled, so the right side is taken from the left buffer.
  const std::vector<float>& rightSide = channels_ == 1 ? l : r;
  std::copy(l.begin(), l.end(), left);
  std::copy(rightSide.begin(), rightSide.end(), right);
  return available;
}

}  // namespace media
