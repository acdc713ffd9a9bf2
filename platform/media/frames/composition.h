// An edit list per track: pieces of source tracks placed on the composition's timeline,
// and the volume envelope that an audio mix sets on a track.
#pragma once

#include <memory>
#include <vector>

#include "platform/media/assets.h"
#include "reelsmith/media.h"

namespace media {

struct Edit {
  TrackSource source;
  MediaTime sourceStart;
  MediaTime duration;
  MediaTime at;  // on the composition's timeline
};

class EditTrack : public CompositionTrack {
 public:
  explicit EditTrack(MediaKind kind) : kind_(kind) {}
  std::optional<Error> insertTimeRange(TimeRange range, const TrackRef& source,
                                       MediaTime at) override;
  MediaKind kind() const { return kind_; }
  const std::vector<Edit>& edits() const { return edits_; }  // in timeline order
  MediaTime end() const;

 private:
  MediaKind kind_;
  std::vector<Edit> edits_;
};

class EditComposition : public Composition {
 public:
  CompositionTrack* addTrack(MediaKind kind) override;
  const std::vector<std::unique_ptr<EditTrack>>& tracks() const { return tracks_; }
  MediaTime duration() const;

 private:
  std::vector<std::unique_ptr<EditTrack>> tracks_;
};

struct VolumeRamp {
  float startVolume, endVolume;
  TimeRange range;
};

class VolumeEnvelope : public AudioMixInputParameters {
 public:
  explicit VolumeEnvelope(CompositionTrack* track) : track_(track) {}
  void setVolumeRamp(float startVolume, float endVolume, TimeRange range) override;
  const CompositionTrack* track() const { return track_; }
  const std::vector<VolumeRamp>& ramps() const { return ramps_; }

 private:
  CompositionTrack* track_;
  std::vector<VolumeRamp> ramps_;  // by start time
};

// A ramp in samples: [first, end) at one rate.
struct SampleRamp {
  std::int64_t first, end;
  float startVolume, endVolume;
  bool operator==(const SampleRamp&) const = default;
};
std::vector<SampleRamp> sampleRamps(const std::vector<VolumeRamp>& ramps, int rate);
// Linear inside a ramp, the last ramp's end level after it and between ramps, 1 before
// the first.
float gainAt(const std::vector<SampleRamp>& ramps, std::int64_t index);

// The sample index of `time` at `rate`, rounded to the nearest sample.
std::int64_t sampleIndex(MediaTime time, int rate);

}  // namespace media
