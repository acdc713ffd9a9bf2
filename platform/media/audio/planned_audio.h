// An export's audio encoded ahead, from the plan the caller announced, while the caller
// renders the pictures; handed to the export whose own audio turns out the same. Until
// then it is encoded on a few of the cores, so that the pictures keep the rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/audio/aac_chunks.h"
#include "platform/media/audio/audio_mixdown.h"
#include "platform/media/audio/file_state.h"
#include "platform/media/frames/composition.h"
#include "platform/media/status.h"
#include "platform/support/ffmpeg_handles.h"
#include "platform/support/thread_annotations.h"

namespace media {

// Everything the mixdown reads of a composition and its mix, in samples, and the state of
// each source file: two mixes with equal signatures sound the same.
struct MixSignature {
  struct Source {
    std::string path;
    int streamIndex = -1;
    FileState state;
    bool operator==(const Source&) const = default;
  };
  struct Piece {
    Source source;
    std::int64_t first = 0, end = 0, skip = 0;  // on the timeline; into the source
    bool operator==(const Piece&) const = default;
  };
  struct Track {
    std::vector<Piece> pieces;
    std::vector<SampleRamp> ramps;
    bool operator==(const Track&) const = default;
  };
  std::vector<Track> tracks;
  std::int64_t totalSamples = 0;
  bool operator==(const MixSignature&) const = default;
  // Every source's state could be read and trusted: only then can a later look match.
  bool sourcesKnown() const;
};

MixSignature signatureOf(const EditComposition& composition, const AudioMix& mix);

// The packets of one planned mix, as the export's own encoder would give them.
class PlannedAudio {
 public:
  PlannedAudio(std::shared_ptr<EditComposition> composition, AudioMix mix);
  ~PlannedAudio();  // stops the encoding and joins its threads
  PlannedAudio(const PlannedAudio&) = delete;
  PlannedAudio& operator=(const PlannedAudio&) = delete;

  const MixSignature& signature() const { return signature_; }
  // Starts encoding on a few workers.
  bool start();
  // From now on the export waits for it: every core may work on it.
  void hurry();
  // As AacChunkEncoder::next; waits while the packet is being encoded, until `cancelled`.
  Expected<bool> next(AVPacket* packet, const std::atomic<bool>& cancelled) EXCLUDES(mutex_);

 private:
  void drain() EXCLUDES(mutex_);

  const std::shared_ptr<EditComposition> composition_;  // the mix refers to its tracks
  const AudioMix mix_;
  const MixSignature signature_;
  std::atomic<bool> stopped_{false};
  AudioMixdown mixdown_;
  AacChunkEncoder encoder_;  // renders through mixdown_

  support::Mutex mutex_;
  support::ConditionVariable changed_;
  std::deque<support::PacketRef> packets_ GUARDED_BY(mutex_);
  bool ended_ GUARDED_BY(mutex_) = false;
  Status status_ GUARDED_BY(mutex_);

  std::thread drainer_;  // started by start(), joined by the destructor
};

// Keeps the plan and starts on it; a new plan stops the one before.
void planAudio(std::shared_ptr<EditComposition> composition, const AudioMix& mix);

// The planned audio when `composition` under `mix` sounds the same as the plan and its
// sources have not changed since it was made; null otherwise. A plan is taken once.
std::unique_ptr<PlannedAudio> takePlannedAudio(const EditComposition& composition,
                                               const AudioMix& mix);

}  // namespace media
