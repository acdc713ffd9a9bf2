/*
 * Mixes a composition's audio tracks into consecutive stereo blocks. The constructor pairs each
 * audio track with its volume ramps; render then has addTrack walk each track's edits across the
 * block, and openSource supplies a decoder whenever an edit is entered. Progress lives in
 * position_ and in each track's current edit, both of which only move forward, so blocks come in
 * order and cannot be rendered again.
 */
#include "platform/media/audio/audio_mixdown.h"

#include <algorithm>

namespace media {

AudioMixdown::AudioMixdown(const EditComposition& composition, const AudioMix& mix,
                           std::int64_t totalSamples)
    : total_(totalSamples) {
  for (const auto& track : composition.tracks()) {
    if (track->kind() != MediaKind::audio) continue;
    // Holds a bare pointer to the track, so the composition's tracks must outlive the mixdown. If
    // several envelopes name the track, the last one's ramps are used.
    TrackState state{track.get(), {}, 0, nullptr, nullptr};
    for (const auto& parameters : mix.inputParameters) {
      auto* envelope = dynamic_cast<const VolumeEnvelope*>(parameters.get());
      if (envelope != nullptr && envelope->track() == track.get()) {
        state.ramps = sampleRamps(envelope->ramps(), kMixRate);
      }
    }
    tracks_.push_back(std::move(state));
  }
}

AudioMixdown::~AudioMixdown() = default;

namespace {

// The edit's source read ahead from `at` on the timeline, started.
Expected<std::unique_ptr<AudioReadAhead>> readAhead(const Edit& edit, std::int64_t at) {
  std::int64_t first = sampleIndex(edit.at, kMixRate);
  std::int64_t end = sampleIndex(add(edit.at, edit.duration), kMixRate);
  // An edit placed at 2 s that plays its source from 1 s has first = 96000; entered at sample
  // 96480, it skips 48000 + 480 = 48480 source samples.
  std::int64_t skip = sampleIndex(edit.sourceStart, kMixRate) + (at - first);
  auto source = std::make_unique<AudioReadAhead>(edit.source, skip, end - at);
  if (Status started = source->start(); !started.ok()) return started.error();
  return source;
}

}  // namespace

// Takes the edit's source decoded ahead when it starts where the mix is, and starts the
// next edit's, so that its opening and first packets are done by the time it plays.
Status AudioMixdown::openSource(TrackState& state, std::int64_t at) {
  const std::vector<Edit>& edits = state.track->edits();
  const Edit& edit = edits[state.edit];
  std::int64_t skip =
      sampleIndex(edit.sourceStart, kMixRate) + (at - sampleIndex(edit.at, kMixRate));
  // A running read-ahead cannot change where it starts, so one with another skip is dropped and
  // the edit is opened afresh at `at`.
  if (state.next && state.next->skipSamples() == skip) {
    state.source = std::move(state.next);
  } else {
    state.next.reset();
    Expected<std::unique_ptr<AudioReadAhead>> opened = readAhead(edit, at);
    if (!opened.ok()) return opened.error();
    state.source = std::move(opened.value());
  }
  if (state.edit + 1 < edits.size()) {
    const Edit& following = edits[state.edit + 1];
    Expected<std::unique_ptr<AudioReadAhead>> opened =
        readAhead(following, sampleIndex(following.at, kMixRate));
    if (!opened.ok()) return opened.error();
    state.next = std::move(opened.value());
  }
  return {};
}

// Adds `count` samples of one track from position_ on.
Status AudioMixdown::addTrack(TrackState& state, float* left, float* right, int count) {
  const std::vector<Edit>& edits = state.track->edits();
  std::int64_t at = position_;
  std::int64_t stop = position_ + count;
  while (at < stop && state.edit < edits.size()) {
    const Edit& edit = edits[state.edit];
    std::int64_t first = sampleIndex(edit.at, kMixRate);
    std::int64_t end = sampleIndex(add(edit.at, edit.duration), kMixRate);
    if (at >= end) {
      state.source.reset();
      ++state.edit;
      continue;
    }
    if (at < first) {  // a gap: silence
      at = std::min(first, stop);
      continue;
    }
    if (!state.source) {
      if (Status opened = openSource(state, at); !opened.ok()) return opened;
    }
    // With position_ 1000, a count of 1024 and an edit over samples 1500 to 4000, `at` has jumped
    // to 1500, 524 samples are wanted and they land at offset 500.
    int wanted = static_cast<int>(std::min(stop, end) - at);
    std::fill(left_.begin(), left_.begin() + wanted, 0.0f);
    std::fill(right_.begin(), right_.begin() + wanted, 0.0f);
    // A source shorter than its edit leaves silence for the rest.
    Expected<int> read = state.source->read(left_.data(), right_.data(), wanted);
    if (!read.ok()) return read.error();
    std::size_t offset = static_cast<std::size_t>(at - position_);
    for (int i = 0; i < wanted; ++i) {
      float gain = gainAt(state.ramps, at + i);
      left[offset + i] += left_[i] * gain;
      right[offset + i] += right_[i] * gain;
    }
    at += wanted;
  }
  return {};
}

Expected<int> AudioMixdown::render(float* left, float* right, int count) {
  int n = static_cast<int>(std::min<std::int64_t>(count, total_ - position_));
  if (n <= 0) return 0;
  std::fill(left, left + n, 0.0f);
  std::fill(right, right + n, 0.0f);
  if (left_.size() < static_cast<std::size_t>(n)) {
    left_.resize(n);
    right_.resize(n);
  }
  for (TrackState& state : tracks_) {
    if (Status added = addTrack(state, left, right, n); !added.ok()) return added.error();
  }
  // Clamped only after the last track: 0.8 + 0.7 - 0.6 comes out as 0.9, while clamping in between
  // would give 0.4.
  for (int i = 0; i < n; ++i) {
    left[i] = std::clamp(left[i], -1.0f, 1.0f);
    right[i] = std::clamp(right[i], -1.0f, 1.0f);
  }
  // Moved once every track is in, since addTrack takes position_ as the start of the block for
  // each of them.
  position_ += n;
  return n;
}

}  // namespace media
