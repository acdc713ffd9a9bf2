// media_encode_mix PCM OUTPUT [FRAMES-PER-CHUNK [WARMUP [WORKERS]]]: encodes PCM (raw
// 48 kHz stereo interleaved 32-bit float) to AAC in an MP4 the way the export encodes its
// mix. FRAMES-PER-CHUNK 0 is one encoder for the whole mix; without the numbers, the
// export's own chunking. A driver for the soundtrack's quality benchmark.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/audio/aac_chunks.h"
#include "platform/media/audio/audio_source.h"

namespace {

// Holds the open file and a scratch buffer that is kept between reads. It does not close the file;
// main opens and closes it.
struct PcmFile {
  std::FILE* file = nullptr;
  std::vector<float> interleaved;

  // `count` is in stereo samples, one left and one right value each. Returns how many were read,
  // which is less than `count` when the data runs out and 0 from then on.
  media::Expected<int> read(float* left, float* right, int count) {
    interleaved.resize(2 * static_cast<std::size_t>(count));
    // With a pair of floats as the item size, fread counts whole pairs, so a stray half pair at
    // the end of the file is not returned.
    std::size_t got = std::fread(interleaved.data(), 2 * sizeof(float), count, file);
    for (std::size_t i = 0; i < got; ++i) {
      left[i] = interleaved[2 * i];
      right[i] = interleaved[2 * i + 1];
    }
    return static_cast<int>(got);
  }
};

// Stereo samples in the file, from its length at 8 bytes a pair: 384000 bytes give 48000, one
// second. Returns -1 when the file cannot be sought or measured, as with a pipe. The rewind
// matters, since PcmFile reads on from the current position.
std::int64_t samplesIn(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  long bytes = std::ftell(file);
  std::rewind(file);
  return bytes < 0 ? -1 : bytes / static_cast<long>(2 * sizeof(float));
}

int fail(const std::string& what) {
  (void)std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

// `otherwise` stands in for an argument that was not given: with argc 4, index 3 is read from the
// command line while 4 and 5 fall back.
std::int64_t numberArgument(int argc, char** argv, int index, std::int64_t otherwise) {
  return argc > index ? std::strtoll(argv[index], nullptr, 10) : otherwise;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kLeastArguments = 3, kMostArguments = 6;
  if (argc < kLeastArguments || argc > kMostArguments) {
    (void)std::fprintf(
        stderr, "usage: media_encode_mix PCM OUTPUT [FRAMES-PER-CHUNK [WARMUP [WORKERS]]]\n");
    return 2;
  }
  PcmFile pcm;
  pcm.file = std::fopen(argv[1], "rb");
  if (pcm.file == nullptr) return fail("cannot open the PCM file");
  std::int64_t total = samplesIn(pcm.file);
  if (total < 0) return fail("cannot size the PCM file");
  media::AacChunking chunking = media::defaultAacChunking();
  // The optional arguments after the two files, in their order.
  constexpr int kChunkArgument = 3, kWarmupArgument = 4, kWorkersArgument = 5;
  // Each default is passed as its own fallback, so giving only the chunk size leaves the warm-up
  // and workers as the export has them.
  chunking.framesPerChunk = numberArgument(argc, argv, kChunkArgument, chunking.framesPerChunk);
  chunking.warmupFrames = numberArgument(argc, argv, kWarmupArgument, chunking.warmupFrames);
  chunking.workers = static_cast<std::size_t>(
      numberArgument(argc, argv, kWorkersArgument, static_cast<std::int64_t>(chunking.workers)));

  std::printf("chunks of %lld frames, warm-up %lld frames, %zu workers\n",
              static_cast<long long>(chunking.framesPerChunk),
              static_cast<long long>(chunking.warmupFrames), chunking.workers);
  AVFormatContext* format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, "mp4", argv[2]) < 0) {
    return fail("cannot make the MP4 muxer");
  }
  support::OutputFormatRef output(format);
  // This encoder only describes the stream to the muxer; the packets come from the AacChunkEncoder
  // below. The codec parameters must be in the stream before the header is written.
  auto parameters = media::openAacEncoder();
  if (!parameters.ok()) return fail(parameters.error().description);
  AVStream* stream = avformat_new_stream(format, nullptr);
  if (stream == nullptr ||
      avcodec_parameters_from_context(stream->codecpar, parameters.value().get()) < 0) {
    return fail("cannot add the audio stream");
  }
  // Only a request: avformat_write_header may choose another time base, which is why every packet
  // is rescaled below to the one the stream then has.
  stream->time_base = AVRational{1, media::kMixRate};
  if (avio_open(&format->pb, argv[2], AVIO_FLAG_WRITE) < 0) return fail("cannot create OUTPUT");
  if (avformat_write_header(format, nullptr) < 0) return fail("cannot write the header");

  std::atomic<bool> cancelled{false};
  // The callback refers to `pcm`, which therefore has to outlive the encoder; being declared
  // earlier, it is destroyed later. `cancelled` stays false for the whole run.
  media::AacChunkEncoder encoder(
      [&pcm](float* left, float* right, int count) { return pcm.read(left, right, count); }, total,
      chunking, cancelled);
  if (media::Status started = encoder.start(); !started.ok()) {
    return fail(started.error().description);
  }
  support::PacketRef packet(av_packet_alloc());
  while (true) {
    // An error ends the run, false means that the mix is finished, and true means that `packet`
    // holds the next piece to write.
    media::Expected<bool> got = encoder.next(packet.get());
    if (!got.ok()) return fail(got.error().description);
    if (!got.value()) break;
    av_packet_rescale_ts(packet.get(), AVRational{1, media::kMixRate}, stream->time_base);
    packet->stream_index = stream->index;
    // The muxer takes over the packet's data and leaves it blank, so the same packet can be filled
    // again on the next turn.
    if (av_interleaved_write_frame(format, packet.get()) < 0) return fail("cannot write");
  }
  // The trailer goes first because the MP4 index is written with it, through the still open file.
  // Closing flushes what is buffered, so a late write failure shows up here.
  if (av_write_trailer(format) < 0 || avio_closep(&format->pb) < 0) {
    return fail("cannot finish OUTPUT");
  }
  (void)std::fclose(pcm.file);
  return 0;
}
