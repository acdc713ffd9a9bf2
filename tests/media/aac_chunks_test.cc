// The soundtrack's chunked AAC encode: the same packets on any number of workers, the one
// encoder's times, joins that decode like the one encoder's output, and failures and
// cancellation that stop it cleanly.
#include "platform/media/audio/aac_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace {

using media::AacChunking;
using media::kAacFrameSamples;

constexpr double kRate = 48000;
constexpr std::int64_t kChunkFrames = 24;  // 0.512 s: several joins in a short signal
constexpr std::int64_t kWarmup = 16;

// A fade-in from silence as in a movie, two tones a side, a pitched kick and a sharp high
// burst at periods prime to the chunks': attacks switch the encoder to short blocks, near
// the joins too.
bool withAttacks = true;  // set by the test of the joins only
float sample(std::int64_t i, int side) {
  double t = static_cast<double>(i) / kRate;
  double fade = std::min(t / 0.5, 1.0);
  double tones = 0.15 * std::sin(2 * M_PI * (side ? 330 : 440) * t) +
                 0.1 * std::sin(2 * M_PI * (side ? 1870 : 1234) * t);
  double beat = std::fmod(t, 0.41), burst = std::fmod(t + 0.19, 0.29);
  double kick =
      0.3 * std::sin(2 * M_PI * (55 + 180 * std::exp(-25 * beat)) * t) * std::exp(-10 * beat);
  double click = 0.25 * std::sin(2 * M_PI * (side ? 3100 : 2500) * t) * std::exp(-300 * burst);
  return static_cast<float>(fade * (tones + (withAttacks ? kick + click : 0)));
}

struct Signal {
  std::int64_t total, at = 0;
  media::Expected<int> render(float* left, float* right, int count) {
    int n = static_cast<int>(std::min<std::int64_t>(count, total - at));
    for (int i = 0; i < n; ++i, ++at) {
      left[i] = sample(at, 0);
      right[i] = sample(at, 1);
    }
    return n;
  }
};

struct Packet {
  std::int64_t pts, duration;
  std::string data;
  bool operator==(const Packet&) const = default;
};

struct Encoded {
  std::vector<Packet> packets;
  std::optional<std::string> error;
};

Encoded encode(std::int64_t total, AacChunking chunking) {
  Signal signal{total};
  std::atomic<bool> cancelled{false};
  media::AacChunkEncoder encoder(
      [&signal](float* left, float* right, int count) { return signal.render(left, right, count); },
      total, chunking, cancelled);
  Encoded result;
  if (media::Status started = encoder.start(); !started.ok()) {
    result.error = started.error().description;
    return result;
  }
  support::PacketRef packet(av_packet_alloc());
  while (true) {
    media::Expected<bool> got = encoder.next(packet.get());
    if (!got.ok()) {
      result.error = got.error().description;
      return result;
    }
    if (!got.value()) return result;
    result.packets.push_back({packet->pts, packet->duration,
                              std::string(reinterpret_cast<char*>(packet->data), packet->size)});
    av_packet_unref(packet.get());
  }
}

AacChunking chunked(std::size_t workers, std::int64_t warmup = kWarmup) {
  return AacChunking{kChunkFrames, warmup, workers};
}
AacChunking single() { return AacChunking{0, 0, 1}; }

// Left then right, each without the encoder's priming: sample i is the source's sample i.
std::vector<float> decode(const std::vector<Packet>& packets, int side) {
  auto encoder = media::openAacEncoder();
  EXPECT_TRUE(encoder.ok());
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  support::CodecRef decoder(avcodec_alloc_context3(codec));
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  avcodec_parameters_from_context(parameters, encoder.value().get());
  avcodec_parameters_to_context(decoder.get(), parameters);
  avcodec_parameters_free(&parameters);
  EXPECT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);
  support::PacketRef packet(av_packet_alloc());
  support::FrameRef frame(av_frame_alloc());
  std::vector<float> out;
  for (const Packet& p : packets) {
    av_new_packet(packet.get(), static_cast<int>(p.data.size()));
    std::copy(p.data.begin(), p.data.end(), packet->data);
    EXPECT_EQ(avcodec_send_packet(decoder.get(), packet.get()), 0);
    av_packet_unref(packet.get());
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      const float* plane = reinterpret_cast<const float*>(frame->extended_data[side]);
      out.insert(out.end(), plane, plane + frame->nb_samples);
      av_frame_unref(frame.get());
    }
  }
  out.erase(out.begin(), out.begin() + std::min<std::size_t>(out.size(), kAacFrameSamples));
  return out;
}

// SNR in dB of `test` against `reference` over [from, from + count).
double snr(const std::vector<float>& reference, const std::vector<float>& test, std::int64_t from,
           std::int64_t count) {
  double signal = 0, noise = 0;
  for (std::int64_t i = std::max<std::int64_t>(from, 0); i < from + count; ++i) {
    if (i >= static_cast<std::int64_t>(std::min(reference.size(), test.size()))) break;
    double d = test[i] - reference[i];
    signal += reference[i] * reference[i];
    noise += d * d;
  }
  return 10 * std::log10(signal / std::max(noise, 1e-20));
}

std::vector<float> source(std::int64_t total, int side) {
  std::vector<float> out(total);
  for (std::int64_t i = 0; i < total; ++i) out[i] = sample(i, side);
  return out;
}

TEST(MediaAacChunks, TheSamePacketsOnOneWorkerAndOnMany) {
  std::int64_t total = 150 * kAacFrameSamples + 300;
  Encoded one = encode(total, chunked(1)), many = encode(total, chunked(5));
  ASSERT_FALSE(one.error.has_value()) << *one.error;
  ASSERT_FALSE(many.error.has_value()) << *many.error;
  EXPECT_EQ(one.packets.size(), many.packets.size());
  EXPECT_TRUE(one.packets == many.packets);
}

// The times a single encoder gives: the priming packet at -1024, whole frames on, the last
// one as long as what is left; for lengths that end on a join, just past one, within the
// last chunk's look-ahead, inside the first chunk and inside the first frame.
TEST(MediaAacChunks, PacketTimesAreTheSingleEncodersForAnyLength) {
  const std::int64_t chunk = kChunkFrames * kAacFrameSamples;
  for (std::int64_t total : {3 * chunk, 3 * chunk + 1, 3 * chunk + kAacFrameSamples + 5,
                             chunk / 2 + 17, std::int64_t{700}}) {
    SCOPED_TRACE(total);
    Encoded reference = encode(total, single()), split = encode(total, chunked(3));
    ASSERT_FALSE(split.error.has_value()) << *split.error;
    ASSERT_EQ(split.packets.size(), reference.packets.size());
    std::int64_t expected = -kAacFrameSamples;
    for (std::size_t i = 0; i < split.packets.size(); ++i) {
      EXPECT_EQ(split.packets[i].pts, reference.packets[i].pts) << i;
      EXPECT_EQ(split.packets[i].duration, reference.packets[i].duration) << i;
      EXPECT_EQ(split.packets[i].pts, expected) << i;
      expected += split.packets[i].duration;
    }
    EXPECT_EQ(expected, total);  // the durations add up to the priming and the mix
  }
  EXPECT_TRUE(encode(0, chunked(2)).packets.empty());
}

// At the joins the chunked encode decodes about as close to the source as the single
// encoder's output does there, on steady tones and on attacks. Without the warm-up the
// first frames after each join lose some 5 dB, and this fails.
TEST(MediaAacChunks, JoinsAreCodedAsWellAsByTheSingleEncoder) {
  const std::int64_t chunk = kChunkFrames * kAacFrameSamples, total = 6 * chunk;
  const std::int64_t window = 4800;  // 100 ms, centred on the join
  for (bool attacks : {false, true}) {
    withAttacks = attacks;
    Encoded reference = encode(total, single()), split = encode(total, chunked(4));
    ASSERT_FALSE(split.error.has_value()) << *split.error;
    for (int side : {0, 1}) {
      std::vector<float> original = source(total, side);
      std::vector<float> one = decode(reference.packets, side);
      std::vector<float> many = decode(split.packets, side);
      ASSERT_GE(many.size(), static_cast<std::size_t>(total));
      double worstOne = 1e9, worstMany = 1e9;
      for (std::int64_t join = chunk; join < total; join += chunk) {
        worstOne = std::min(worstOne, snr(original, one, join - window / 2, window));
        worstMany = std::min(worstMany, snr(original, many, join - window / 2, window));
      }
      EXPECT_GT(worstMany, worstOne - 2.0) << (attacks ? "attacks" : "tones") << " side " << side;
    }
  }
  withAttacks = true;
}

TEST(MediaAacChunks, AFailureOfTheMixSurfacesAfterThePacketsBeforeIt) {
  std::int64_t total = 100 * kAacFrameSamples, failAt = 60 * kAacFrameSamples;
  std::atomic<bool> cancelled{false};
  std::int64_t at = 0;
  media::AacChunkEncoder encoder(
      [&](float* left, float* right, int count) -> media::Expected<int> {
        if (at >= failAt) return media::Error{"The music is gone."};
        std::fill(left, left + count, 0.1f);
        std::fill(right, right + count, 0.1f);
        at += count;
        return count;
      },
      total, chunked(3), cancelled);
  ASSERT_TRUE(encoder.start().ok());
  support::PacketRef packet(av_packet_alloc());
  std::int64_t lastPts = INT64_MIN;
  media::Expected<bool> got = true;
  while ((got = encoder.next(packet.get())).ok() && got.value()) {
    lastPts = packet->pts;
    av_packet_unref(packet.get());
  }
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().description, "The music is gone.");
  // Every whole chunk before the one that could not be rendered was handed over.
  EXPECT_EQ(lastPts, (2 * kChunkFrames - 1) * kAacFrameSamples);
}

// Cancelled in the middle, the encoder stops its threads at the next frame; destroyed at
// any point, it joins them (a hang or a crash here is the failure).
TEST(MediaAacChunks, StopsWhenCancelledOrDestroyedMidway) {
  std::int64_t total = 2000 * kAacFrameSamples;  // far more than is ever encoded here
  for (int handed : {0, 1, 30}) {
    std::atomic<bool> cancelled{false};
    Signal signal{total};
    auto encoder = std::make_unique<media::AacChunkEncoder>(
        [&signal](float* left, float* right, int count) {
          return signal.render(left, right, count);
        },
        total, chunked(4), cancelled);
    ASSERT_TRUE(encoder->start().ok());
    support::PacketRef packet(av_packet_alloc());
    for (int i = 0; i < handed; ++i) {
      ASSERT_TRUE(encoder->next(packet.get()).ok());
      av_packet_unref(packet.get());
    }
    if (handed == 30) {
      cancelled = true;
      media::Expected<bool> got = true;
      while ((got = encoder->next(packet.get())).ok() && got.value()) av_packet_unref(packet.get());
      EXPECT_FALSE(got.ok());  // the cancelled encode never ends as if complete
    }
    encoder.reset();
    EXPECT_LT(signal.at, total);
  }
}

}  // namespace
