// media_compare_mix REFERENCE TEST [JOIN-SAMPLES]: the signal-to-noise ratio of TEST
// against REFERENCE (raw 48 kHz stereo interleaved 32-bit float) in 100 ms windows: the
// worst window, the median, and with JOIN-SAMPLES the worst window centred on a multiple
// of it (the joins of a chunked encode) and the worst from the first join on. Windows where the
// reference is near silence say nothing of the coding and are left out. A tool of the soundtrack's
// quality benchmark.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kRate = 48000;
constexpr std::size_t kWindow = kRate / 10;  // 100 ms
constexpr double kSilentPower = 1e-6;        // -60 dBFS: below it a window is not scored
constexpr std::size_t kLagSearch = 2048;     // how far the test may be shifted to align
constexpr std::size_t kLagSpanSeconds = 4;   // how much of the start the alignment looks at
constexpr double kNoNoise = 1e-20;           // a perfect window scores finitely
constexpr double kUnscored = 1e9;            // above any score

std::vector<float> readPcm(const char* path) {
  std::vector<float> samples;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return samples;
  float buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, sizeof(float), 4096, file)) > 0) {
    samples.insert(samples.end(), buffer, buffer + got);
  }
  (void)std::fclose(file);
  return samples;
}

// SNR in dB of test[from + lag ...] against reference[from ...] over `count` stereo
// samples; NaN when the reference is near silence there.
double windowSnr(const std::vector<float>& reference, const std::vector<float>& test,
                 std::size_t from, std::size_t count, long lag) {
  double signal = 0, noise = 0;
  for (std::size_t i = 2 * from; i < 2 * (from + count); ++i) {
    long j = static_cast<long>(i) + 2 * lag;
    if (i >= reference.size() || j < 0 || static_cast<std::size_t>(j) >= test.size()) break;
    double r = reference[i], d = test[static_cast<std::size_t>(j)] - r;
    signal += r * r;
    noise += d * d;
  }
  if (signal / (2.0 * static_cast<double>(count)) < kSilentPower) return std::nan("");
  return 10 * std::log10(signal / std::max(noise, kNoNoise));
}

// The shift of the test that matches the reference best over its first seconds.
long bestLag(const std::vector<float>& reference, const std::vector<float>& test) {
  std::size_t span = std::min<std::size_t>(reference.size() / 2, kRate * kLagSpanSeconds);
  long best = 0;
  double bestSnr = -kUnscored;
  for (long lag = -static_cast<long>(kLagSearch); lag <= static_cast<long>(kLagSearch); ++lag) {
    double snr = windowSnr(reference, test, kLagSearch, span - 2 * kLagSearch, lag);
    if (!std::isnan(snr) && snr > bestSnr) bestSnr = snr, best = lag;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    (void)std::fprintf(stderr, "usage: media_compare_mix REFERENCE TEST [JOIN-SAMPLES]\n");
    return 2;
  }
  std::vector<float> reference = readPcm(argv[1]), test = readPcm(argv[2]);
  if (reference.size() < 4 * kWindow || test.empty()) {
    (void)std::fprintf(stderr, "the signals are missing or too short\n");
    return 1;
  }
  long lag = bestLag(reference, test);
  std::size_t frames = std::min(reference.size(), test.size()) / 2;
  std::vector<double> scores;
  double worst = kUnscored;
  std::size_t worstAt = 0;
  for (std::size_t at = 0; at + kWindow <= frames; at += kWindow / 2) {
    double snr = windowSnr(reference, test, at, kWindow, lag);
    if (std::isnan(snr)) continue;
    scores.push_back(snr);
    if (snr < worst) worst = snr, worstAt = at;
  }
  if (scores.empty()) {
    (void)std::fprintf(stderr, "the reference is silent throughout\n");
    return 1;
  }
  std::sort(scores.begin(), scores.end());
  std::printf("lag %ld samples; worst window %.2f dB at %.2f s; median %.2f dB\n", lag, worst,
              static_cast<double>(worstAt) / kRate, scores[scores.size() / 2]);
  if (argc == 4) {
    std::size_t join = std::strtoul(argv[3], nullptr, 10);
    double worstJoin = kUnscored;
    std::size_t worstJoinAt = 0;
    for (std::size_t at = join; join > 0 && at + kWindow / 2 <= frames; at += join) {
      double snr = windowSnr(reference, test, at - kWindow / 2, kWindow, lag);
      if (!std::isnan(snr) && snr < worstJoin) worstJoin = snr, worstJoinAt = at;
    }
    std::printf("worst window on a join %.2f dB at %.2f s\n", worstJoin,
                static_cast<double>(worstJoinAt) / kRate);
    // Before the first join a chunked encode is the single encoder's, byte for byte.
    double worstLater = kUnscored;
    std::size_t worstLaterAt = 0;
    const std::size_t hop = kWindow / 2;  // the grid of the scan above
    for (std::size_t at = (join + hop - 1) / hop * hop; join > 0 && at + kWindow <= frames;
         at += hop) {
      double snr = windowSnr(reference, test, at, kWindow, lag);
      if (!std::isnan(snr) && snr < worstLater) worstLater = snr, worstLaterAt = at;
    }
    std::printf("worst window from the first join on %.2f dB at %.2f s\n", worstLater,
                static_cast<double>(worstLaterAt) / kRate);
  }
  return 0;
}
