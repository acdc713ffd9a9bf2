// Small media files made on the spot for the tests: photos drawn with libvips (two
// coloured halves, so orientation shows), movie and audio containers by their signatures.
#pragma once

#include <optional>
#include <string>

namespace fixtures {

struct PhotoSpec {
  int width = 64;
  int height = 48;
  std::optional<std::string> exifDate;    // "YYYY:MM:DD HH:MM:SS"
  std::optional<std::string> exifOffset;  // "+02:00"
  int orientation = 1;                    // EXIF orientation tag
  int seed = 0;                           // varies the pixels, so files differ in content
};

PhotoSpec sized(int width, int height, int orientation = 1);
PhotoSpec takenAt(const std::string& exifDate, std::optional<std::string> exifOffset = {});

// Writes a photo; the format follows the extension (.jpg, .png, .heic). Left half red,
// right half blue.
void writePhoto(const std::string& path, const PhotoSpec& spec = {});

// A file that starts like a QuickTime movie.
void writeMovie(const std::string& path, const std::string& payload = "movie");

// A real QuickTime clip of a few frames, made by ffmpeg, whose container records
// creationTime ("2022-05-06T07:08:09Z") when one is given.
void writeClip(const std::string& path, const std::string& creationTime = {});

// Bytes that are neither an image nor a movie.
void writeAudio(const std::string& path, const std::string& payload = "audio");

// A PNG of 8000 x 8000 that is small on disk and slow to decode (a PNG cannot shrink while
// it loads): a decode that runs long enough to be cancelled or joined.
void writeLargePng(const std::string& path);

// The process's processor time in seconds, which a busy machine does not stretch.
double processorSeconds();

}  // namespace fixtures
