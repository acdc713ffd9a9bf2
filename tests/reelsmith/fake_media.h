// A stand-in media component for the movie maker's unit tests: photos, text, writer,
// assets and export behave as the test sets them up, and every call is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reelsmith/media.h"

namespace fake {

struct DrawnText {
  std::string text;
  double size = 0;
  double x = 0, y = 0;
};

struct PhotoSpec {
  int width = 0;
  int height = 0;
};

struct AssetSpec {
  std::optional<media::Error> loadError;
  std::optional<media::TimeRange> video;  // a video track with this range
  std::optional<media::TimeRange> audio;  // an audio track with this range
  std::optional<media::Error> rangeError;
};

struct Insertion {
  media::MediaKind kind;
  media::TimeRange range;
  media::MediaTime at;
};

struct Ramp {
  float startVolume, endVolume;
  media::TimeRange range;
};

struct Media {
  // Photos: paths not listed cannot be decoded.
  std::map<std::string, PhotoSpec> photos;
  // Every plan of photos announced, and what was asked for afterwards, in order.
  std::vector<std::vector<std::string>> plannedPhotos;
  std::vector<std::string> thumbnailRequests;
  // Text: a line is this many units wide per scalar value and point of size.
  double widthPerCharacterPoint = 0.5;
  bool truncationAvailable = true;

  // Buffers and drawing.
  bool poolGivesBuffers = true;
  bool contextsAvailable = true;
  int buffersTaken = 0;
  int buffersLocked = 0;  // currently locked
  std::vector<media::Color> fillColors;
  std::vector<media::Rect> fills;
  std::vector<media::Rect> drawnImages;
  std::vector<DrawnText> drawnTexts;
  bool highInterpolation = false;

  // Writer.
  std::optional<media::Error> creationError;
  bool canAddInput = true;
  bool startWritingSucceeds = true;
  bool hasPool = true;
  int busyPolls = 0;                           // readiness answers "no" this many times
  bool failWhileBusy = false;                  // status failed instead of writing while busy
  std::optional<std::int64_t> refuseAppendAt;  // frame index whose append returns false
  media::WriterStatus finishStatus = media::WriterStatus::completed;
  std::optional<media::Error> writerError;  // reported after a failure
  int readinessPolls = 0;
  std::vector<std::chrono::steady_clock::time_point> busyAnswers;  // when "not ready" was said
  std::vector<media::MediaTime> appendTimes;
  std::vector<const void*> appendedBuffers;
  std::optional<media::MediaTime> sessionStart, sessionEnd;
  bool finished = false;
  std::string writerPath;

  // Assets, composition, export.
  std::map<std::string, AssetSpec> assets;  // paths not listed fail to load
  // What the movie the stand-in writer made loads as: a 4-second video.
  AssetSpec writtenMovie{
      std::nullopt, media::TimeRange{media::MediaTime::zero(), media::MediaTime::make(120, 30)},
      std::nullopt, std::nullopt};
  bool compositionTracksAvailable = true;
  std::vector<Insertion> insertions;
  std::optional<media::Error> insertionError;  // refuses every music insertion
  std::vector<Ramp> ramps;
  bool exportAvailable = true;
  media::ExportStatus exportStatus = media::ExportStatus::completed;
  std::optional<media::Error> exportError;
  std::string exportPath;
  std::string exportPreset;
  bool exportOptimized = false;
  int exportMixInputs = 0;
  std::vector<int> plannedMixInputs;  // each audio plan announced: its mix's inputs
};

// The one stand-in of a test; reset() at the start of each test.
Media& media();
void reset();

}  // namespace fake
