// The audio of a composition as one 48 kHz stereo signal: every audio track's edits laid
// out sample-exactly on the timeline, silence in the gaps, each track scaled by its volume
// envelope, the tracks summed. Produced block by block so memory does not grow with length;
// each edit's source is decoded a little ahead on a thread of its own (audio_read_ahead.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/audio/audio_read_ahead.h"
#include "platform/media/audio/audio_source.h"
#include "platform/media/frames/composition.h"

namespace media {

class AudioMixdown {
 public:
  AudioMixdown(const EditComposition& composition, const AudioMix& mix, std::int64_t totalSamples);
  ~AudioMixdown();

  std::int64_t position() const { return position_; }
  bool done() const { return position_ >= total_; }
  // Writes the next min(count, remaining) samples; returns how many.
  Expected<int> render(float* left, float* right, int count);

 private:
  struct TrackState {
    const EditTrack* track;
    std::vector<SampleRamp> ramps;
    std::size_t edit = 0;                    // the edit being played or next
    std::unique_ptr<AudioReadAhead> source;  // open while inside `edit`
    std::unique_ptr<AudioReadAhead> next;    // the edit after it, decoding from its start
  };

  Status addTrack(TrackState& state, float* left, float* right, int count);
  Status openSource(TrackState& state, std::int64_t at);

  std::vector<TrackState> tracks_;
  std::int64_t position_ = 0, total_;
  std::vector<float> left_, right_;
};

}  // namespace media
