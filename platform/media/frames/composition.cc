/*
 * Holds the edit list of each track and the volume ramps of a mix, and turns their times into
 * sample positions. insertTimeRange() keeps a track's edits sorted by start and free of overlap.
 * Ramps are kept sorted by start too; sampleRamps() converts them for one sample rate, and
 * gainAt() relies on their order to find the volume at a sample.
 */
#include "platform/media/frames/composition.h"

#include <algorithm>

#include "platform/media/media_time.h"

namespace media {
namespace {

bool isNonNegative(MediaTime t) { return t.isNumeric() && compare(t, MediaTime::zero()) >= 0; }

const char* kindName(MediaKind kind) { return kind == MediaKind::video ? "video" : "audio"; }

}  // namespace

std::int64_t sampleIndex(MediaTime time, int rate) {
  if (!time.isNumeric()) return 0;
  // The product is taken in 128 bits, as a large value times the rate can exceed 64. Value 1 with
  // timescale 2 at rate 48000 gives 24000.
  return static_cast<std::int64_t>(
      roundedDivision(static_cast<__int128>(time.value) * rate, time.timescale));
}

std::optional<Error> EditTrack::insertTimeRange(TimeRange range, const TrackRef& source,
                                                MediaTime at) {
  auto* file = dynamic_cast<FileTrack*>(source.get());
  // A null source ends here too, since casting null gives null.
  if (file == nullptr) return Error{"The track to insert does not come from a media file."};
  if (file->kind() != kind_) {
    return Error{std::string("An ") + kindName(file->kind()) + " track cannot be inserted into " +
                 (kind_ == MediaKind::video ? "a video" : "an audio") + " track."};
  }
  if (!isNonNegative(range.start) || !isNonNegative(range.duration) || !isNonNegative(at)) {
    return Error{"The time range to insert is not valid."};
  }
  if (compare(range.duration, MediaTime::zero()) == 0) return std::nullopt;
  // Inserting pushes everything at or after `at` later; an edit that spans it is split.
  std::vector<Edit> shifted;
  // An edit at 0 lasting 10 from source time 5, with 4 inserted at 6, becomes a head at 0 lasting
  // 6 and a tail at 10 lasting 4 from source time 11. An edit ending exactly at `at` stays whole
  // and unmoved.
  for (const Edit& edit : edits_) {
    MediaTime editEnd = add(edit.at, edit.duration);
    if (compare(edit.at, at) >= 0) {
      Edit later = edit;
      later.at = add(edit.at, range.duration);
      shifted.push_back(later);
    } else if (compare(editEnd, at) > 0) {
      Edit head = edit;
      head.duration = subtract(at, edit.at);
      Edit tail = edit;
      tail.sourceStart = add(edit.sourceStart, head.duration);
      tail.duration = subtract(edit.duration, head.duration);
      tail.at = add(at, range.duration);
      shifted.push_back(head);
      shifted.push_back(tail);
    } else {
      shifted.push_back(edit);
    }
  }
  shifted.push_back(Edit{file->source(), range.start, range.duration, at});
  std::sort(shifted.begin(), shifted.end(),
            [](const Edit& a, const Edit& b) { return compare(a.at, b.at) < 0; });
  edits_ = std::move(shifted);
  return std::nullopt;
}

MediaTime EditTrack::end() const {
  MediaTime end = MediaTime::zero();
  for (const Edit& edit : edits_) {
    MediaTime editEnd = add(edit.at, edit.duration);
    if (compare(editEnd, end) > 0) end = editEnd;
  }
  return end;
}

CompositionTrack* EditComposition::addTrack(MediaKind kind) {
  // Tracks are held by pointer, so the one returned stays valid when the list grows.
  tracks_.push_back(std::make_unique<EditTrack>(kind));
  return tracks_.back().get();
}

MediaTime EditComposition::duration() const {
  MediaTime longest = MediaTime::zero();
  for (const auto& track : tracks_) {
    if (compare(track->end(), longest) > 0) longest = track->end();
  }
  return longest;
}

void VolumeEnvelope::setVolumeRamp(float startVolume, float endVolume, TimeRange range) {
  if (!range.start.isNumeric() || !range.duration.isNumeric()) return;
  ramps_.push_back(VolumeRamp{startVolume, endVolume, range});
  // A stable sort keeps ramps with the same start in the order they were set; gainAt() takes the
  // first that covers the sample.
  std::stable_sort(ramps_.begin(), ramps_.end(), [](const VolumeRamp& a, const VolumeRamp& b) {
    return compare(a.range.start, b.range.start) < 0;
  });
}

std::vector<SampleRamp> sampleRamps(const std::vector<VolumeRamp>& ramps, int rate) {
  std::vector<SampleRamp> result;
  result.reserve(ramps.size());
  for (const VolumeRamp& ramp : ramps) {
    // The end is converted as a point in time, not as a rounded length, so a ramp that begins
    // where this one ends gets the same sample index.
    result.push_back(SampleRamp{sampleIndex(ramp.range.start, rate),
                                sampleIndex(add(ramp.range.start, ramp.range.duration), rate),
                                ramp.startVolume, ramp.endVolume});
  }
  return result;
}

// The volume is 1 before the first ramp and holds the last end volume between and after ramps. For
// a ramp from 1 to 0 over samples 0 to 100, sample 25 gives 0.75 and sample 100 gives 0. A ramp of
// no samples skips the division and only sets the level.
float gainAt(const std::vector<SampleRamp>& ramps, std::int64_t index) {
  float level = 1.0f;
  for (const SampleRamp& ramp : ramps) {
    if (index < ramp.first) break;
    if (index < ramp.end) {
      double progress =
          static_cast<double>(index - ramp.first) / static_cast<double>(ramp.end - ramp.first);
      return static_cast<float>(ramp.startVolume + (ramp.endVolume - ramp.startVolume) * progress);
    }
    level = ramp.endVolume;
  }
  return level;
}

std::unique_ptr<Composition> createComposition() { return std::make_unique<EditComposition>(); }

std::shared_ptr<AudioMixInputParameters> createAudioMixInputParameters(CompositionTrack* track) {
  return std::make_shared<VolumeEnvelope>(track);
}

}  // namespace media
