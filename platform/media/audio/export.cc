// The export: the composition's video packets copied unchanged into a new MP4, and its
// audio mixed and encoded to AAC in chunks on a pool (aac_chunks.h), interleaved with the
// video as it goes, so memory stays flat whatever the movie's length. Runs on a thread of
// its own.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/media/audio/aac_chunks.h"
#include "platform/media/audio/audio_mixdown.h"
#include "platform/media/audio/planned_audio.h"
#include "platform/media/frames/composition.h"
#include "platform/media/media_input.h"
#include "platform/media/media_time.h"
#include "platform/media/quiet_logging.h"
#include "platform/media/status.h"
#include "platform/media/video/movie_file.h"
#include "platform/media/video/mp4_video_output.h"
#include "platform/support/ffmpeg_handles.h"

namespace media {
namespace {

constexpr double kAudioLeadSeconds = 0.5;  // audio written ahead of the video it goes with

// Tracks without edits are passed over. For video the result is the one track that gets copied;
// for audio it only tells that there is something to mix, as the mixdown is given the whole
// composition. The pointer is borrowed from the composition.
const EditTrack* firstTrackOf(const EditComposition& composition, MediaKind kind) {
  for (const auto& track : composition.tracks()) {
    if (track->kind() == kind && !track->edits().empty()) return track.get();
  }
  return nullptr;
}

// Half a second (value 1, timescale 2) in a 1/90000 base gives 90000 / 2 = 45000 ticks. The
// products are formed in 128 bits because a 64-bit value times a denominator could overflow.
std::int64_t ticksIn(MediaTime time, AVRational base) {
  // time / base, rounded to the nearest tick.
  return static_cast<std::int64_t>(
      roundedDivision(static_cast<__int128>(time.value) * base.den,
                      static_cast<__int128>(time.timescale) * base.num));
}

Error outOfMemory() { return Error{"The movie could not be exported: out of memory."}; }
Error cancelled() { return Error{"The export was cancelled."}; }
Error writeFailure(int status) {
  return Error{"The movie could not be written: " + avErrorText(status) + "."};
}
Error finishFailure(int status) {
  return Error{"The movie could not be finished: " + avErrorText(status) + "."};
}

// The source movie's video stream at `index`, opened for reading.
Expected<MediaInput> openVideoSource(const TrackSource& source) {
  Expected<MediaInput> opened = openSource(source);
  if (!opened.ok()) return opened;
  // Checked once here, so that callers may index `streams` with the source's index directly.
  if (source.streamIndex < 0 ||
      source.streamIndex >= static_cast<int>(opened.value()->nb_streams)) {
    return Error{"The movie's video track has changed."};
  }
  return opened;
}

// One export run from start to end on the calling thread; only the audio is encoded elsewhere. The
// composition, the mix and the cancel flag are held by reference and have to outlive the job.
// Video sets the pace: before each video packet the audio due by then is written, and
// finishAudio() writes the rest.
class ExportJob {
 public:
  ExportJob(const EditComposition& composition, const AudioMix& mix, std::string path, int fd,
            bool faststart, const std::atomic<bool>& cancelled)
      : composition_(composition),
        mix_(mix),
        path_(std::move(path)),
        fd_(fd),
        faststart_(faststart),
        cancelled_(cancelled) {}

  Status run() {
    video_ = firstTrackOf(composition_, MediaKind::video);
    audio_ = firstTrackOf(composition_, MediaKind::audio);
    if (video_ == nullptr && audio_ == nullptr) return Error{"The composition to export is empty."};
    if (Status status = openOutput(); !status.ok()) return status;
    if (Status status = copyVideoWithAudio(); !status.ok()) return status;
    if (Status status = finishAudio(); !status.ok()) return status;
    // The trailer completes the MP4's index, so it comes after the last packet of both streams.
    // The descriptor is flushed after it, to take in what the trailer wrote, and only then are the
    // names checked.
    int status = av_write_trailer(output_.get());
    if (status < 0) return finishFailure(status);
    status = flushDescriptor(io_.get());
    if (status < 0) return finishFailure(status);
    if (!namesFile(path_, fd_)) {
      return Error{"The movie " + quotedName(path_) +
                   " was moved or replaced by something else while it was being exported."};
    }
    return requireSourcesStillNamed();
  }

 private:
  Status openOutput() {
    AVFormatContext* format = nullptr;
    // The name given here is nominal. The bytes go to the descriptor attached below, which the
    // session has already created. Both streams have to exist before the header is written, since
    // the header fixes the set of streams.
    if (avformat_alloc_output_context2(&format, nullptr, "mp4", "movie.mp4") < 0) {
      return Error{"The movie could not be exported."};
    }
    output_.reset(format);
    if (video_ != nullptr) {
      if (Status status = addVideoStream(); !status.ok()) return status;
    }
    if (audio_ != nullptr) {
      if (Status status = addAudioStream(); !status.ok()) return status;
    }
    io_ = attachDescriptor(format, fd_);
    if (!io_) return outOfMemory();
    AVDictionary* options = nullptr;
    if (faststart_) av_dict_set(&options, "movflags", "+faststart", 0);
    int status = avformat_write_header(output_.get(), &options);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed
    // whether or not the header succeeded.
    av_dict_free(&options);
    if (status < 0) return writeFailure(status);
    return {};
  }

  Status addVideoStream() {
    // The first edit's stream describes the whole output stream: its codec parameters go into the
    // header before any packet is copied.
    const TrackSource& source = video_->edits().front().source;
    Expected<MediaInput> opened = openVideoSource(source);
    if (!opened.ok()) return opened.error();
    AVStream* in = opened.value()->streams[source.streamIndex];
    videoStream_ = avformat_new_stream(output_.get(), nullptr);
    if (videoStream_ == nullptr ||
        avcodec_parameters_copy(videoStream_->codecpar, in->codecpar) < 0) {
      return Error{"The movie could not be exported."};
    }
    // A tag belongs to the container it came from. Zero lets the MP4 muxer choose its own for this
    // codec.
    videoStream_->codecpar->codec_tag = 0;
    // Only a request: the muxer may pick another time base when it writes the header, which is why
    // packets are rescaled to the stream's base as they are written.
    videoStream_->time_base = in->time_base;
    videoStream_->avg_frame_rate = in->avg_frame_rate;
    firstSource_ = std::move(opened.value());
    return {};
  }

  // What was copied is what the sources' names still hold.
  Status requireSourcesStillNamed() const {
    if (video_ == nullptr) return {};
    for (const Edit& edit : video_->edits()) {
      if (Status status = requireStillNamed(edit.source); !status.ok()) return status;
    }
    return {};
  }

  Status addAudioStream() {
    // This encoder is opened for its parameters alone, which the header needs before any audio is
    // encoded, and is closed when the function returns.
    Expected<support::CodecRef> encoder = openAacEncoder();
    if (!encoder.ok()) return encoder.error();
    audioStream_ = avformat_new_stream(output_.get(), nullptr);
    if (audioStream_ == nullptr ||
        avcodec_parameters_from_context(audioStream_->codecpar, encoder.value().get()) < 0) {
      return Error{"The movie could not be exported."};
    }
    audioStream_->time_base = AVRational{1, kMixRate};
    audioPacket_.reset(av_packet_alloc());
    if (!audioPacket_) return outOfMemory();
    // Encoded ahead while the pictures rendered, when that was this very audio.
    planned_ = takePlannedAudio(composition_, mix_);
    // With a plan taken over, neither mixdown_ nor aac_ is made, and writeAudioUntil() draws its
    // packets from the plan instead.
    if (planned_) return {};
    std::int64_t total = sampleIndex(composition_.duration(), kMixRate);
    mixdown_ = std::make_unique<AudioMixdown>(composition_, mix_, total);
    AudioMixdown* mixdown = mixdown_.get();
    aac_ = std::make_unique<AacChunkEncoder>(
        [mixdown](float* left, float* right, int count) {
          return mixdown->render(left, right, count);
        },
        total, defaultAacChunking(), cancelled_);
    return aac_->start();
  }

  Status writePacket(AVPacket* packet) {
    // av_interleaved_write_frame takes over the packet's reference and leaves the packet blank,
    // even on failure, so callers can fill the same AVPacket again.
    int status = av_interleaved_write_frame(output_.get(), packet);
    if (status < 0) return writeFailure(status);
    return {};
  }

  // Writes the encoded mix's packets that start before `untilSample` (all: INT64_MAX).
  Status writeAudioUntil(std::int64_t untilSample) {
    if (!aac_ && !planned_) return {};
    while (true) {
      if (cancelled_.load()) return cancelled();
      if (!audioPending_) {
        if (audioEnded_) return {};
        Expected<bool> got = planned_ ? planned_->next(audioPacket_.get(), cancelled_)
                                      : aac_->next(audioPacket_.get());
        // Looked at before the result, because a cancelled wait also returns false, which would
        // otherwise be taken for the end of the audio.
        if (cancelled_.load()) return cancelled();
        if (!got.ok()) return got.error();
        audioEnded_ = !got.value();
        audioPending_ = got.value();
        continue;
      }
      // A packet that is not due stays pending for the next call. Its times are still in samples
      // then, as they are rescaled only on the way out, so no packet is rescaled twice.
      if (audioPacket_->pts >= untilSample) return {};
      av_packet_rescale_ts(audioPacket_.get(), AVRational{1, kMixRate}, audioStream_->time_base);
      audioPacket_->stream_index = audioStream_->index;
      // Cleared before the write, which empties the packet whatever its outcome.
      audioPending_ = false;
      if (Status status = writePacket(audioPacket_.get()); !status.ok()) return status;
    }
  }

  Status finishAudio() { return writeAudioUntil(INT64_MAX); }

  Status copyVideoWithAudio() {
    if (video_ == nullptr) return {};
    for (const Edit& edit : video_->edits()) {
      if (Status status = copyEdit(edit); !status.ok()) return status;
    }
    return {};
  }

  // Copies the packets shown within the edit's source range, moved to its place.
  Status copyEdit(const Edit& edit) {
    Expected<MediaInput> opened = sourceOf(edit);
    if (!opened.ok()) return opened.error();
    MediaInput& source = opened.value();
    int index = edit.source.streamIndex;
    AVStream* in = source->streams[index];
    for (unsigned i = 0; i < source->nb_streams; ++i) {
      if (static_cast<int>(i) != index) source->streams[i]->discard = AVDISCARD_ALL;
    }
    AVRational base = in->time_base;
    std::int64_t first = ticksIn(edit.sourceStart, base);
    std::int64_t end = ticksIn(add(edit.sourceStart, edit.duration), base);
    // An edit placed at 10 s that starts at 4 s in its source has, in a 1/90000 base, first =
    // 360000 and shift = 900000 - 360000 = 540000. A packet at 450000 (5 s) then lands at 990000
    // (11 s).
    std::int64_t shift = ticksIn(edit.at, base) - first;
    // Lands on a key frame at or before the start. Packets ahead of `first` are dropped by the
    // range test below, so an early landing costs only reading.
    if (first > 0) av_seek_frame(source.get(), index, first, AVSEEK_FLAG_BACKWARD);
    support::PacketRef packet(av_packet_alloc());
    if (!packet) return outOfMemory();
    bool started = false;
    while (av_read_frame(source.get(), packet.get()) >= 0) {
      if (cancelled_.load()) return cancelled();
      // The range is half open: a packet exactly at `end` belongs to whatever follows. Packets
      // arrive in decoding order, where pts can step back, so each one is tested by itself instead
      // of stopping at the first one past the end.
      bool inside = packet->stream_index == index && packet->pts != AV_NOPTS_VALUE &&
                    packet->pts >= first && packet->pts < end;
      if (inside) {
        // A decoder needs a key frame to begin with, so the first packet kept from each edit has
        // to be one. Later packets of the edit are not tested.
        if (!started && !(packet->flags & AV_PKT_FLAG_KEY)) {
          return Error{"The movie's video can only be copied from a key frame."};
        }
        started = true;
        if (Status status = writeVideoPacket(packet.get(), base, shift); !status.ok()) {
          return status;
        }
      }
      av_packet_unref(packet.get());
    }
    return {};
  }

  // The first edit's source is still open from reading its stream; the others open now.
  Expected<MediaInput> sourceOf(const Edit& edit) {
    // Moving it out empties firstSource_, so it is handed over once; asking again for the first
    // edit would open the file anew.
    if (&edit == &video_->edits().front() && firstSource_.get() != nullptr) {
      return std::move(firstSource_);
    }
    return openVideoSource(edit.source);
  }

  Status writeVideoPacket(AVPacket* packet, AVRational base, std::int64_t shift) {
    packet->pts += shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
    // Decoding time is preferred because the muxer interleaves by it. A dts of 180000 in a 1/90000
    // base is 2 s, so audio starting before sample (2 + 0.5) * 48000 = 120000 is written first.
    double seconds =
        static_cast<double>(packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts) * base.num /
        base.den;
    Status audio =
        writeAudioUntil(static_cast<std::int64_t>((seconds + kAudioLeadSeconds) * kMixRate));
    if (!audio.ok()) return audio;
    av_packet_rescale_ts(packet, base, videoStream_->time_base);
    packet->stream_index = videoStream_->index;
    // The byte position referred to the source file and means nothing in the output, so it is
    // marked unknown.
    packet->pos = -1;
    return writePacket(packet);
  }

  const EditComposition& composition_;
  const AudioMix& mix_;
  std::string path_;
  int fd_;
  bool faststart_;
  const std::atomic<bool>& cancelled_;
  const EditTrack* video_ = nullptr;
  const EditTrack* audio_ = nullptr;
  support::OutputFormatRef output_;
  DescriptorIoRef io_;
  MediaInput firstSource_;  // until its edit is copied
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  std::unique_ptr<AudioMixdown> mixdown_;  // rendered on the encoder's thread
  std::unique_ptr<PlannedAudio> planned_;  // or the mix encoded here:
  std::unique_ptr<AacChunkEncoder> aac_;   // joined before the mixdown goes
  support::PacketRef audioPacket_;
  bool audioPending_ = false;  // audioPacket_ holds the next packet, not yet written
  bool audioEnded_ = false;
};

// The output is taken now, exclusively, so that an existing file is never replaced.
Status createOutput(const std::string& path, MovieFile* file) {
  std::string name = quotedName(path);
  if (path.empty()) return Error{"The movie could not be exported: no output file was given."};
  int code = createMovieFile(path, file);
  if (code == 0) return {};
  if (code == EEXIST)
    return Error{"The movie could not be exported because " + name + " already exists."};
  return Error{"The movie " + name + " could not be created: " + std::strerror(code) + "."};
}

// Runs a single ExportJob on its own thread and reports on it. The status goes from unknown to
// waiting, exporting and then one of the three final states, never back. mutex_ guards the
// settings, status and error; cancelled_ is atomic so that the job can poll it without the lock.
class Mp4ExportSession : public ExportSession {
 public:
  explicit Mp4ExportSession(std::shared_ptr<EditComposition> composition)
      : composition_(std::move(composition)) {}

  ~Mp4ExportSession() override {
    cancelled_ = true;
    if (thread_.joinable()) {
      // When the completion callback destroys the session, this runs on the export thread itself.
      // A thread cannot join itself, so it is let go; the callback is its last step and lives in
      // the thread's own closure, not in the session.
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }

  void setAudioMix(const AudioMix& mix) override {
    std::lock_guard<std::mutex> hold(mutex_);
    mix_ = mix;
  }
  void setOutputPath(const std::string& path) override {
    std::lock_guard<std::mutex> hold(mutex_);
    path_ = path;
  }
  // Nothing to choose, as the job always writes MP4.
  void setOutputFileTypeMPEG4() override {}
  void setShouldOptimizeForNetworkUse(bool optimize) override {
    std::lock_guard<std::mutex> hold(mutex_);
    faststart_ = optimize;
  }

  void exportAsynchronously(std::function<void()> completion) override {
    std::lock_guard<std::mutex> hold(mutex_);
    // A session exports once. A second call returns without starting anything, and its completion
    // is not called.
    if (status_ != ExportStatus::unknown) return;
    status_ = ExportStatus::waiting;
    // A failure here is not returned to the caller. The thread starts all the same, finds error_
    // set, and reports it through the status and the completion.
    error_ = createOutput(path_, &file_).toOptional();
    // Started with the lock held: run() needs the same lock, so it cannot get as far as the
    // completion before thread_ has been assigned. The destructor relies on that when it compares
    // thread ids.
    thread_ = std::thread([this, completion = std::move(completion)] {
      run();
      // Last: the callback may destroy this session.
      if (completion) completion();
    });
  }

  ExportStatus status() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return status_;
  }

  std::optional<Error> error() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return error_;
  }

  std::optional<FileIdentity> outputIdentity() override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!file_.fd) return std::nullopt;
    return file_.identity;
  }

 private:
  void run() {
    std::string path;
    AudioMix mix;
    bool faststart;
    std::optional<Error> failure;
    {
      // The job works on copies taken under the lock, so the setters never have to wait for an
      // export in progress.
      std::lock_guard<std::mutex> hold(mutex_);
      status_ = ExportStatus::exporting;
      path = path_;
      mix = mix_;
      faststart = faststart_;
      failure = error_;
    }
    // If the output could not be created, the job and the removal below are both skipped: the file
    // of that name may be one that existed before.
    if (!failure) {
      try {
        ExportJob job(*composition_, mix, path, file_.fd.get(), faststart, cancelled_);
        failure = job.run().toOptional();
      } catch (const std::exception&) {
        // Only the standard library throws here (a buffer of the mix that cannot grow).
        failure = Error{"The movie could not be exported."};
      }
      // Ours, made exclusively above: never someone else's file.
      if (failure) {
        std::string leftAs = removeMovieFile(file_);
        if (!leftAs.empty()) failure->description += " " + leftAsideMessage(file_.name, leftAs);
      }
    }
    std::lock_guard<std::mutex> hold(mutex_);
    error_ = failure;
    // The flag only tells the two kinds of failure apart; a job that finished before noticing it
    // counts as completed. Error and status change under one lock, so nobody sees a final status
    // with an old error.
    status_ = failure ? (cancelled_ ? ExportStatus::cancelled : ExportStatus::failed)
                      : ExportStatus::completed;
  }

  std::shared_ptr<EditComposition> composition_;
  std::mutex mutex_;
  AudioMix mix_;
  std::string path_;
  bool faststart_ = false;
  ExportStatus status_ = ExportStatus::unknown;
  std::optional<Error> error_;
  MovieFile file_;  // written only by the export thread once it runs
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ExportSession> createExportSession(const std::shared_ptr<Composition>& composition,
                                                   const std::string& preset) {
  silenceLibraryLogging();
  auto edits = std::dynamic_pointer_cast<EditComposition>(composition);
  // The preset is only checked, not passed on: video is copied packet by packet and is not scaled.
  // Any other preset, or a composition of another kind, gives null.
  if (!edits || preset != "1920x1080") return nullptr;
  return std::make_unique<Mp4ExportSession>(std::move(edits));
}

}  // namespace media
