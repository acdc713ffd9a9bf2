// Assets open lazily and load on a thread of their own; each completion comes once from
// that thread. Durations are exact: a video track's from its stream's time base, an audio
// track's from the number of samples it decodes to, because container durations of
// compressed audio (MP3 without a header, raw AAC) are estimates.
#include "platform/media/assets.h"

#include <fcntl.h>

#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/media/audio/file_state.h"
#include "platform/media/media_input.h"
#include "platform/media/status.h"
#include "platform/support/ffmpeg_handles.h"
#include "platform/support/thread_annotations.h"

namespace media {
namespace {

void runDetached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

std::optional<MediaTime> rationalDuration(std::int64_t ticks, AVRational base) {
  if (ticks == AV_NOPTS_VALUE || ticks < 0 || base.num <= 0 || base.den <= 0) return std::nullopt;
  __int128 value = static_cast<__int128>(ticks) * base.num;
  if (value > INT64_MAX) return std::nullopt;
  return MediaTime::make(static_cast<std::int64_t>(value), base.den);
}

std::optional<MediaTime> videoDuration(AVFormatContext* format, AVStream* stream) {
  if (auto exact = rationalDuration(stream->duration, stream->time_base)) return exact;
  return rationalDuration(format->duration, AVRational{1, AV_TIME_BASE});
}

// Decodes the whole stream once and counts what comes out.
Expected<MediaTime> decodedAudioDuration(AVFormatContext* format, AVStream* stream,
                                         const std::string& path) {
  Error cannot{"The audio of " + quotedName(path) + " cannot be decoded."};
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  support::CodecRef decoder(avcodec_alloc_context3(codec));
  if (codec == nullptr || !decoder ||
      avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    return cannot;
  }
  support::PacketRef packet(av_packet_alloc());
  support::FrameRef frame(av_frame_alloc());
  if (!packet || !frame) return cannot;
  std::int64_t samples = 0;
  int rate = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      if (rate == 0) rate = frame->sample_rate;
      // A change of rate inside the stream is counted at the first rate.
      samples += frame->sample_rate == rate
                     ? frame->nb_samples
                     : av_rescale(frame->nb_samples, rate, frame->sample_rate);
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(format, packet.get()) >= 0) {
    if (packet->stream_index == stream->index) {
      // A damaged packet is skipped, as a player would.
      avcodec_send_packet(decoder.get(), packet.get());
      drain();
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  if (rate <= 0) {
    if (decoder->sample_rate > 0) return MediaTime::make(0, decoder->sample_rate);
    return cannot;
  }
  return MediaTime::make(samples, rate);
}

Expected<MediaTime> trackDuration(const TrackSource& source) {
  Expected<MediaInput> opened = openSource(source);
  if (!opened.ok()) return opened.error();
  MediaInput& format = opened.value();
  if (source.streamIndex < 0 || source.streamIndex >= static_cast<int>(format->nb_streams)) {
    return Error{"The media file " + quotedName(source.path) + " has changed."};
  }
  AVStream* stream = format->streams[source.streamIndex];
  if (source.kind == MediaKind::audio) {
    return decodedAudioDuration(format.get(), stream, source.path);
  }
  std::optional<MediaTime> duration = videoDuration(format.get(), stream);
  if (!duration) {
    return Error{"The length of the video in " + quotedName(source.path) + " is not known."};
  }
  return *duration;
}

// An audio track's length costs a decode of the whole file; asked again of a file that
// has not changed (the soundtrack is measured when it is announced and when it is mixed),
// the answer is the one already found.
class AudioDurations {
 public:
  Expected<MediaTime> of(const TrackSource& source) {
    FileState before = fileStateOf(source.path);
    if (before.known) {
      support::MutexLock hold(mutex_);
      for (const Known& known : known_) {
        if (known.path == source.path && known.streamIndex == source.streamIndex &&
            known.state == before)
          return known.duration;
      }
    }
    Expected<MediaTime> duration = trackDuration(source);
    // Kept only when the file stayed the same while it was read.
    if (duration.ok() && before.known && fileStateOf(source.path) == before) {
      support::MutexLock hold(mutex_);
      if (known_.size() >= kKept) known_.erase(known_.begin());
      known_.push_back({source.path, source.streamIndex, before, duration.value()});
    }
    return duration;
  }

 private:
  static constexpr std::size_t kKept = 8;
  struct Known {
    std::string path;
    int streamIndex;
    FileState state;
    MediaTime duration;
  };
  support::Mutex mutex_;
  std::vector<Known> known_ GUARDED_BY(mutex_);
};

AudioDurations audioDurations;

Expected<MediaTime> durationOf(const TrackSource& source) {
  if (source.kind == MediaKind::audio) return audioDurations.of(source);
  return trackDuration(source);
}

class FileAsset : public Asset {
 public:
  explicit FileAsset(TrackSource file) : file_(std::move(file)) {}

  void loadTracks(MediaKind kind,
                  std::function<void(std::vector<TrackRef>, std::optional<Error>)> done) override {
    runDetached([file = file_, kind, done = std::move(done)] {
      std::vector<TrackRef> tracks;
      Status status = requireStillNamed(file);
      if (status.ok()) {
        Expected<MediaInput> format = openSource(file);
        status = format.status();
        for (unsigned i = 0; format.ok() && i < format.value()->nb_streams; ++i) {
          if (isTrackOf(format.value()->streams[i], kind)) {
            TrackSource track = file;
            track.streamIndex = static_cast<int>(i);
            track.kind = kind;
            tracks.push_back(std::make_shared<FileTrack>(std::move(track)));
          }
        }
      }
      done(std::move(tracks), status.toOptional());
    });
  }

 private:
  TrackSource file_;  // no stream chosen yet
};

}  // namespace

bool isTrackOf(const AVStream* stream, MediaKind kind) {
  switch (stream->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      return kind == MediaKind::audio;
    case AVMEDIA_TYPE_VIDEO:
      return kind == MediaKind::video && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
    default:
      return false;
  }
}

void FileTrack::loadTimeRange(
    std::function<void(std::optional<TimeRange>, std::optional<Error>)> done) {
  runDetached([source = source_, done = std::move(done)] {
    Expected<MediaTime> duration = durationOf(source);
    if (duration.ok()) {
      done(TimeRange{MediaTime::zero(), duration.value()}, std::nullopt);
    } else {
      done(std::nullopt, duration.error());
    }
  });
}

std::shared_ptr<Asset> openAsset(const std::string& path) {
  return std::make_shared<FileAsset>(TrackSource{path});
}

std::shared_ptr<Asset> openAsset(int fd, const std::string& path) {
  // A duplicate of its own, so that the asset and the tracks made of it may outlive the
  // caller's descriptor; -1 when there is none, which loading the tracks reports.
  auto file = std::make_shared<support::UniqueFd>(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  return std::make_shared<FileAsset>(TrackSource{path, -1, MediaKind::video, std::move(file)});
}

Expected<MediaInput> openSource(const TrackSource& source) {
  if (!source.file) return openMediaFile(source.path);
  if (!*source.file) {
    return Error{"The movie " + quotedName(source.path) + " could not be opened for reading."};
  }
  return openMediaDescriptor(source.file->get(), source.path);
}

Status requireStillNamed(const TrackSource& source) {
  if (!source.file || !*source.file || namesFile(source.path, source.file->get())) return {};
  return Error{"The movie " + quotedName(source.path) +
               " was moved or replaced by something else while it was being read."};
}

}  // namespace media
