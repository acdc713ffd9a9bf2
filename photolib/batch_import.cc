#include "photolib/batch_import.h"

#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "photolib/commands.h"
#include "photolib/file_walk.h"
#include "photolib/import_progress.h"
#include "photolib/library.h"

namespace photos {
namespace {

// Assets recorded per transaction: large enough to make the commits cheap, small enough
// that the progress and the catalog move on steadily.
constexpr std::size_t batchLimit = 64;

// UTF-8's own bit patterns and code point limits.
// NOLINTBEGIN(readability-magic-numbers)
// Length of the well-formed UTF-8 sequence at text[i], or 0 when there is none.
std::size_t utf8SequenceAt(const std::string& text, std::size_t i) {
  unsigned char lead = text[i];
  std::size_t length = lead < 0x80         ? 1
                       : (lead >> 5) == 6  ? 2
                       : (lead >> 4) == 14 ? 3
                       : (lead >> 3) == 30 ? 4
                                           : 0;
  if (length == 0 || i + length > text.size()) return 0;
  std::uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = text[i + k];
    if ((next >> 6) != 2) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  bool overlong = code < smallest[length];
  bool surrogate = code >= 0xd800 && code <= 0xdfff;
  return overlong || surrogate || code > 0x10ffff ? 0 : length;
}
// NOLINTEND(readability-magic-numbers)

constexpr double nanosecondsPerSecond = 1e9;

// What a worker made of one file.
struct Prepared {
  enum class Kind { staged, duplicate, refused, failed } kind;
  LibraryImport::Pending pending;
  std::string message;
  // A photo's picture at the derivative's size: decoding it is what shows the photo can be
  // read, and it becomes the preview once the photo is recorded.
  std::shared_ptr<const Image> preview;
};

Prepared prepareFile(LibraryImport& import, const std::string& path, bool allowDuplicates) {
  Prepared prepared{Prepared::Kind::staged, {}, {}, nullptr};
  try {
    struct stat st;
    OwnedFd fd = openSource(path, st);
    // A duplicate is known from its name, size and digest alone: the bytes are the ones
    // the library already took, so only new files are probed and decoded.
    std::string name = originalName(path);
    if (!allowDuplicates && existingCopy(import, fd.get(), st.st_size, path, name)) {
      prepared.kind = Prepared::Kind::duplicate;
      return prepared;
    }
    MediaProbe probe = probeSource(fd.get(), path);
    if (probe.kind == MediaKind::image) prepared.preview = decodeOrRefuse(fd.get(), path);
    NewAsset& asset = prepared.pending.asset;
    static const ResourceType resourceOf[] = {ResourceType::photo, ResourceType::photo,
                                              ResourceType::video, ResourceType::audio};
    static const MediaType mediaOf[] = {MediaType::image, MediaType::image, MediaType::video,
                                        MediaType::audio};
    asset.mediaType = mediaOf[static_cast<int>(probe.kind)];
    asset.pixelWidth = probe.pixelWidth;
    asset.pixelHeight = probe.pixelHeight;
    asset.creationDate = probe.captureDate ? *probe.captureDate : modificationTime(st);
    asset.resources.push_back({resourceOf[static_cast<int>(probe.kind)], path, name});
    prepared.pending.files.push_back(import.stage(fd.get(), path));
    prepared.pending.refuseDuplicate = !allowDuplicates;
  } catch (const RefusedFile& e) {
    prepared.kind = Prepared::Kind::refused;
    prepared.message = e.what();
  } catch (const std::exception& e) {
    prepared.kind = Prepared::Kind::failed;
    prepared.message = e.what();
  }
  return prepared;
}

// Hands work between threads: prepared files from the workers to the thread that records
// them, and recorded photos back to the workers for their previews.
template <typename T>
class HandOffQueue {
 public:
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // An item if one is waiting; with wait, until one comes or the queue is closed.
  std::optional<T> take(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) ready_.wait(lock, [this] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  // Waits for at least one item (or the close), then takes up to limit of them.
  std::vector<T> takeUpTo(std::size_t limit) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty() || closed_; });
    std::vector<T> taken;
    while (!items_.empty() && taken.size() < limit) {
      taken.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    return taken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

// A photo recorded, waiting for its preview derivative: made by the workers once the
// record (and so the modification date the derivative is keyed by) exists.
struct PreviewJob {
  std::string storedName;
  Seconds modificationDate;
  std::shared_ptr<const Image> picture;
};
using PreviewJobs = HandOffQueue<PreviewJob>;

class Recorder {
 public:
  Recorder(LibraryImport& import, ImportTally& tally, ImportProgress& progress,
           PreviewJobs& previews)
      : import_(import), tally_(tally), progress_(progress), previews_(previews) {}

  void record(std::vector<Prepared>& items) {
    std::vector<LibraryImport::Pending> batch;
    std::vector<std::shared_ptr<const Image>> pictures;
    for (Prepared& item : items) {
      switch (item.kind) {
        case Prepared::Kind::staged:
          batch.push_back(std::move(item.pending));
          pictures.push_back(std::move(item.preview));
          break;
        case Prepared::Kind::duplicate:
          ++tally_.duplicates;
          break;
        case Prepared::Kind::refused:
          ++tally_.refused;
          progress_.message("photolib: " + item.message);
          break;
        case Prepared::Kind::failed:
          ++tally_.failed;
          progress_.message("photolib: " + item.message);
          break;
      }
    }
    if (batch.empty()) return;
    try {
      std::vector<LibraryImport::Outcome> outcomes = import_.commit(batch);
      for (std::size_t i = 0; i < outcomes.size(); ++i) {
        ++(outcomes[i].duplicate ? tally_.duplicates : tally_.imported);
        if (!outcomes[i].duplicate && pictures[i])
          previews_.push({batch[i].files.front().storedName, outcomes[i].modificationDate,
                          std::move(pictures[i])});
      }
    } catch (const std::exception& e) {
      tally_.failed += batch.size();
      progress_.message("photolib: " + std::string(e.what()));
    }
  }

 private:
  LibraryImport& import_;
  ImportTally& tally_;
  ImportProgress& progress_;
  PreviewJobs& previews_;
};

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Seconds modificationTime(const struct stat& st) {
  return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / nanosecondsPerSecond;
}

unsigned importWorkerCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

OwnedFd openSource(const std::string& path, struct stat& st) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) throw CommandError("Cannot read " + path + ": " + std::strerror(errno) + ".");
  if (::fstat(fd.get(), &st) != 0)
    throw CommandError("Cannot read " + path + ": " + std::strerror(errno) + ".");
  if (!S_ISREG(st.st_mode))
    throw RefusedFile("Cannot import " + path + ": it is not a regular file.");
  return fd;
}

MediaProbe probeSource(int fd, const std::string& path) {
  MediaProbe probe = probeMedia(fd);
  if (probe.kind == MediaKind::none)
    throw RefusedFile("Cannot import " + path +
                      ": it is not a photo, video or audio file that photolib can read.");
  if (!probe.beyondLimit.empty())
    throw RefusedFile("Cannot import " + path +
                      ": it is too large; photolib reads photos of at most " + probe.beyondLimit +
                      ".");
  return probe;
}

std::shared_ptr<const Image> decodeOrRefuse(int fd, const std::string& path) {
  auto picture = decodePreviewPicture(fd);
  if (!picture)
    throw RefusedFile("Cannot import " + path +
                      ": it is not a photo, video or audio file that photolib can read.");
  return picture;
}

std::string originalName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  std::string clean;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = utf8SequenceAt(name, i);
    if (length > 0) {
      clean.append(name, i, length);
      i += length;
    } else {
      clean += "\xef\xbf\xbd";
      ++i;
    }
  }
  return clean;
}

std::optional<std::string> existingCopy(LibraryImport& import, int fd, long long size,
                                        const std::string& path, const std::string& name) {
  // Only a known name and size needs the content read before it is staged.
  if (!import.nameAndSizeKnown(name, size)) return std::nullopt;
  auto digest = sha256OfFile(fd);
  if (!digest) throw CommandError("Cannot read " + path + ": " + std::strerror(errno) + ".");
  return import.duplicateOf(name, *digest);
}

ImportTally importMany(LibraryEditor& editor, const std::vector<std::string>& paths,
                       const ImportSettings& settings, std::ostream& err) {
  WalkResult walk = walkImportPaths(paths);
  ImportTally tally;
  tally.skipped = walk.skipped;
  ImportProgress progress(err, settings.showProgress, walk.files.size());
  for (const WalkProblem& problem : walk.problems) {
    ++(problem.refused ? tally.refused : tally.failed);
    progress.message("photolib: " + problem.message);
  }
  if (walk.files.empty()) return tally;

  std::unique_ptr<LibraryImport> import = editor.beginImport();
  HandOffQueue<Prepared> queue;
  PreviewJobs previews;
  std::atomic<std::size_t> next{0};
  const std::string& folder = editor.folder();
  // Previews first, so they follow the records closely; then the next file.
  auto work = [&] {
    for (;;) {
      if (auto job = previews.take(false)) {
        storePreview(folder, job->storedName, job->modificationDate, *job->picture);
        continue;
      }
      std::size_t i = next.fetch_add(1);
      if (i >= walk.files.size()) break;
      queue.push(prepareFile(*import, walk.files[i], settings.allowDuplicates));
    }
    while (auto job = previews.take(true))
      storePreview(folder, job->storedName, job->modificationDate, *job->picture);
  };
  unsigned count = std::min<std::size_t>(importWorkerCount(), walk.files.size());
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);

  Recorder recorder(*import, tally, progress, previews);
  for (std::size_t done = 0; done < walk.files.size();) {
    std::vector<Prepared> items = queue.takeUpTo(batchLimit);
    done += items.size();
    recorder.record(items);
    progress.advance(done);
  }
  previews.close();
  for (std::thread& worker : workers) worker.join();
  progress.finish();
  return tally;
}

std::string tallyLine(const ImportTally& tally) {
  std::string line = "Imported " + counted(tally.imported, "file", "files") + ", skipped " +
                     counted(tally.duplicates, "duplicate", "duplicates") + ", refused " +
                     std::to_string(tally.refused) + ", failed " + std::to_string(tally.failed);
  if (tally.skipped > 0)
    line += "; ignored " +
            counted(tally.skipped, "hidden or non-media file", "hidden or non-media files");
  return line + ".";
}

}  // namespace photos
