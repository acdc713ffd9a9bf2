/*
 * Mixes and encodes an export's audio before the export asks for it, and hands the packets over if
 * the export turns out to want the same audio. planExportAudio() starts a plan, whose drainer
 * thread moves packets from the encoder into a queue; takePlannedAudio() takes the plan out and
 * compares signatures, and next() then empties the queue. There is one plan at a time, shared
 * under planMutex, while each plan's queue has a lock of its own.
 */
#include "platform/media/audio/planned_audio.h"

#include <chrono>
#include <system_error>

#include "platform/media/cores.h"
#include "platform/media/quiet_logging.h"
#include "platform/support/cores.h"
#include "reelsmith/media.h"

namespace media {
namespace {

// While the pictures render, the music takes a few cores; the rest are theirs.
constexpr std::size_t kCoresPerPlanningWorker = 6;
constexpr int kPlanningNiceness = 10;
// How often a wait for the next packet looks at the export's cancellation.
constexpr std::chrono::milliseconds kCancelCheck{20};

MixSignature::Source sourceState(const TrackSource& track) {
  return {track.path, track.streamIndex, fileStateOf(track.path)};
}

// With 24 cores this gives 4 workers; with fewer than 6 the division gives 0, so at least one is
// kept.
AacChunking planningChunking() {
  AacChunking chunking = defaultAacChunking();
  chunking.workers = std::max<std::size_t>(1, support::availableCores() / kCoresPerPlanningWorker);
  chunking.niceness = kPlanningNiceness;
  return chunking;
}

support::Mutex planMutex;
std::unique_ptr<PlannedAudio> currentPlan GUARDED_BY(planMutex);

}  // namespace

// Two unknown file states compare equal, since both hold only defaults. A signature with one in it
// could match without saying anything about the content.
bool MixSignature::sourcesKnown() const {
  for (const Track& track : tracks) {
    for (const Piece& piece : track.pieces) {
      if (!piece.source.state.known) return false;
    }
  }
  return true;
}

// As the mixdown reads them (audio_mixdown.cc): every audio track, the ramps of the last
// input that names it, and the export's length.
MixSignature signatureOf(const EditComposition& composition, const AudioMix& mix) {
  MixSignature signature;
  for (const auto& track : composition.tracks()) {
    if (track->kind() != MediaKind::audio) continue;
    MixSignature::Track laid;
    for (const Edit& edit : track->edits()) {
      laid.pieces.push_back({sourceState(edit.source), sampleIndex(edit.at, kMixRate),
                             sampleIndex(add(edit.at, edit.duration), kMixRate),
                             sampleIndex(edit.sourceStart, kMixRate)});
    }
    for (const auto& parameters : mix.inputParameters) {
      auto* envelope = dynamic_cast<const VolumeEnvelope*>(parameters.get());
      if (envelope != nullptr && envelope->track() == track.get())
        laid.ramps = sampleRamps(envelope->ramps(), kMixRate);
    }
    signature.tracks.push_back(std::move(laid));
  }
  signature.totalSamples = sampleIndex(composition.duration(), kMixRate);
  return signature;
}

// The signature, file states included, is taken before encoding begins, so a source changed while
// the plan runs no longer matches at the export.
PlannedAudio::PlannedAudio(std::shared_ptr<EditComposition> composition, AudioMix mix)
    : composition_(std::move(composition)),
      mix_(std::move(mix)),
      signature_(signatureOf(*composition_, mix_)),
      mixdown_(*composition_, mix_, signature_.totalSamples),
      encoder_([this](float* left, float* right,
                      int count) { return mixdown_.render(left, right, count); },
               signature_.totalSamples, planningChunking(), stopped_) {}

// The flag has to be set before the join: the drainer takes packets until the encoder ends, so the
// join would otherwise last for the rest of the mix.
PlannedAudio::~PlannedAudio() {
  stopped_ = true;
  if (drainer_.joinable()) drainer_.join();
}

bool PlannedAudio::start() {
  if (!signature_.sourcesKnown()) return false;  // it could never be taken
  if (!encoder_.start().ok()) return false;
  try {
    drainer_ = std::thread([this] { drain(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void PlannedAudio::hurry() { encoder_.addWorkers(support::availableCores()); }

// The encoder is waited on without the lock, so next() can take queued packets meanwhile. The
// queue has no limit: the plan runs to its end even if nobody reads.
void PlannedAudio::drain() {
  yieldToOtherWork(kPlanningNiceness);
  for (;;) {
    support::PacketRef packet(av_packet_alloc());
    Expected<bool> got = packet ? encoder_.next(packet.get())
                                : Expected<bool>(Error{"The audio could not be encoded."});
    support::MutexLock hold(mutex_);
    if (!got.ok() || !got.value()) {
      if (!got.ok()) status_ = got.error();
      ended_ = true;
      changed_.notifyAll();
      return;
    }
    packets_.push_back(std::move(packet));
    changed_.notifyAll();
  }
}

// Queued packets go out before an error is reported, so the reader gets everything encoded ahead
// of the failure. The wait is timed because nothing signals changed_ when the export is cancelled.
Expected<bool> PlannedAudio::next(AVPacket* packet, const std::atomic<bool>& cancelled) {
  support::MutexLock hold(mutex_);
  while (packets_.empty() && !ended_ && !cancelled.load()) changed_.waitFor(mutex_, kCancelCheck);
  if (!packets_.empty()) {
    av_packet_move_ref(packet, packets_.front().get());
    packets_.pop_front();
    return true;
  }
  if (!status_.ok()) return status_.error();
  return false;  // the end, or cancelled: the caller looks at its own flag
}

void planAudio(std::shared_ptr<EditComposition> composition, const AudioMix& mix) {
  auto planned = std::make_unique<PlannedAudio>(std::move(composition), mix);
  if (!planned->start()) planned.reset();
  // Declared after `planned`, so the lock is released first and the old plan's thread is joined
  // outside it. A plan that failed to start still displaces the old one, with null.
  support::MutexLock hold(planMutex);
  std::swap(currentPlan, planned);  // the plan before stops as `planned` goes
}

void planExportAudio(const std::shared_ptr<Composition>& composition, const AudioMix& mix) {
  silenceLibraryLogging();
  if (auto edits = std::dynamic_pointer_cast<EditComposition>(composition)) planAudio(edits, mix);
}

std::unique_ptr<PlannedAudio> takePlannedAudio(const EditComposition& composition,
                                               const AudioMix& mix) {
  std::unique_ptr<PlannedAudio> planned;
  {
    // The plan leaves the shared slot whether or not it matches, so it is used at most once; a
    // mismatch is stopped and dropped on return. The signature is computed after unlocking, as it
    // looks at the source files.
    support::MutexLock hold(planMutex);
    std::swap(currentPlan, planned);
  }
  if (!planned) return nullptr;
  // A plan is started only from known sources, so an equal signature's are known too.
  if (!(signatureOf(composition, mix) == planned->signature())) return nullptr;
  planned->hurry();
  return planned;
}

}  // namespace media
