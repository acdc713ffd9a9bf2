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
#include "photolib/pairing.h"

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
  enum class Kind { staged, duplicate, copy, refused, failed } kind;
  std::string path;
  LibraryImport::Pending pending;
  std::string message;  // a refusal or failure; for a duplicate, the asset that holds it
  // A photo's picture at the derivative's size: decoding it is what shows the photo can be
  // read, and it becomes the preview once the photo is recorded.
  std::shared_ptr<const Image> preview;
  std::optional<Seconds> captureDate;  // the file's own, for joining pairs
  // For each resource: the photo of the library it is a renamed copy of, if any.
  std::vector<std::optional<LibraryImport::HeldFile>> copyOf;
};

Prepared prepareFile(LibraryImport& import, const std::string& path,
                     const ImportSettings& settings) {
  Prepared prepared{Prepared::Kind::staged, path, {}, {}, nullptr, std::nullopt, {}};
  bool allowDuplicates = settings.allowDuplicates;
  try {
    struct stat st;
    OwnedFd fd = openSource(path, st);
    // A duplicate is known from its name, size and digest alone: the bytes are the ones
    // the library already took, so only new files are probed and decoded.
    std::string name = originalName(path);
    std::string digest;  // of the source, once read
    if (!allowDuplicates) {
      if (auto existing = existingCopy(import, fd.get(), st.st_size, path, name, &digest)) {
        prepared.kind = Prepared::Kind::duplicate;
        prepared.message = *existing;
        return prepared;
      }
    }
    MediaProbe probe;
    if (settings.dryRun) {
      probe = probeSource(fd.get(), path);
      if (probe.kind == MediaKind::image) {
        prepared.preview = decodeOrRefuse(fd.get(), path);
        if (digest.empty()) digest = sha256OfFile(fd.get()).value_or("");
      }
    } else {
      // What is recorded and previewed is read from the copy, not the source, which may be
      // rewritten meanwhile: the preview always shows the bytes the library keeps.
      OwnedFd copy;
      prepared.pending.files.push_back(import.stage(fd.get(), path, copy));
      digest = prepared.pending.files.back().sha256;
      probe = probeSource(copy.get(), path);
      if (probe.kind == MediaKind::image) prepared.preview = decodeOrRefuse(copy.get(), path);
    }
    prepared.captureDate = probe.captureDate;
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
    prepared.pending.refuseDuplicate = !allowDuplicates;
    prepared.copyOf.push_back(probe.kind == MediaKind::image && !digest.empty()
                                  ? import.photoWithContent(digest, name)
                                  : std::nullopt);
    if (prepared.copyOf.back() && settings.skipCopies) {
      import.discard(prepared.pending.files);
      prepared.pending.files.clear();
      prepared.kind = Prepared::Kind::copy;
    }
    return prepared;
  } catch (const RefusedFile& e) {
    prepared.kind = Prepared::Kind::refused;
    prepared.message = e.what();
  } catch (const std::exception& e) {
    prepared.kind = Prepared::Kind::failed;
    prepared.message = e.what();
  }
  // A file refused or failed after it was staged leaves nothing in the library.
  import.discard(prepared.pending.files);
  prepared.pending.files.clear();
  return prepared;
}

// The files of one unit, each prepared on its own, then joined into one asset where
// their content agrees with their names.
std::vector<Prepared> prepareUnit(LibraryImport& import, const ImportUnit& unit,
                                  const ImportSettings& settings) {
  std::vector<Prepared> prepared;
  for (const ImportUnit::Member& member : unit.members)
    prepared.push_back(prepareFile(import, member.path, settings));
  if (prepared.size() == 1) return prepared;
  std::vector<PairPart> parts;
  std::vector<std::size_t> staged;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (prepared[i].kind != Prepared::Kind::staged) continue;
    parts.push_back(
        {unit.members[i].role, std::move(prepared[i].pending), prepared[i].captureDate});
    staged.push_back(i);
  }
  JoinedUnit joined = joinUnit(parts);
  std::vector<Prepared> result;
  if (joined.joined) {
    Prepared& photo = prepared[staged[joined.members.front()]];
    Prepared pair{
        Prepared::Kind::staged, photo.path, std::move(*joined.joined), {}, std::move(photo.preview),
        std::nullopt,           {}};
    for (std::size_t k : joined.members) pair.copyOf.push_back(prepared[staged[k]].copyOf.front());
    result.push_back(std::move(pair));
  }
  for (std::size_t k : joined.alone) {
    prepared[staged[k]].pending = std::move(parts[k].pending);
    result.push_back(std::move(prepared[staged[k]]));
  }
  for (Prepared& item : prepared)
    if (item.kind != Prepared::Kind::staged) result.push_back(std::move(item));
  return result;
}

// How many files an item stands for: more than one for a pair.
std::size_t fileCount(const Prepared& item) {
  return item.kind == Prepared::Kind::staged ? item.pending.asset.resources.size() : 1;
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

// Records prepared files in the catalog (or, in a dry run, only counts them), tallies
// them and, with --verbose, names each one.
class Recorder {
 public:
  Recorder(LibraryImport& import, const ImportSettings& settings, ImportTally& tally,
           ImportProgress& progress, PreviewJobs& previews)
      : import_(import),
        settings_(settings),
        tally_(tally),
        progress_(progress),
        previews_(previews) {}

  void record(std::vector<Prepared>& items) {
    std::vector<Prepared> batch;
    for (Prepared& item : items) {
      switch (item.kind) {
        case Prepared::Kind::staged:
          batch.push_back(std::move(item));
          break;
        case Prepared::Kind::duplicate:
          ++tally_.duplicates;
          say("skipped " + item.path + ": a duplicate of " + item.message);
          break;
        case Prepared::Kind::copy:
          ++tally_.skippedCopies;
          say("skipped " + item.path + ": " + copyText(*item.copyOf.front()));
          break;
        case Prepared::Kind::refused:
          ++tally_.refused;
          progress_.message("photolib: " + item.message);
          say("refused " + item.path);
          break;
        case Prepared::Kind::failed:
          ++tally_.failed;
          progress_.message("photolib: " + item.message);
          say("failed " + item.path);
          break;
      }
    }
    if (batch.empty()) return;
    if (settings_.dryRun) {
      for (const Prepared& item : batch) imported(item);
      return;
    }
    std::vector<LibraryImport::Pending> pending;
    pending.reserve(batch.size());
    for (Prepared& item : batch) pending.push_back(std::move(item.pending));
    try {
      std::vector<LibraryImport::Outcome> outcomes = import_.commit(pending);
      for (std::size_t i = 0; i < outcomes.size(); ++i) {
        batch[i].pending = std::move(pending[i]);
        if (outcomes[i].duplicate) {
          duplicateAtCommit(batch[i], outcomes[i].identifier);
          continue;
        }
        imported(batch[i]);
        if (batch[i].preview)
          previews_.push({batch[i].pending.files.front().storedName, outcomes[i].modificationDate,
                          std::move(batch[i].preview)});
      }
    } catch (const std::exception& e) {
      for (const LibraryImport::Pending& p : pending) tally_.failed += p.asset.resources.size();
      progress_.message("photolib: " + std::string(e.what()));
    }
  }

 private:
  static std::string copyText(const LibraryImport::HeldFile& held) {
    return "a copy of " + held.originalFilename + " in " + held.identifier;
  }

  void say(const std::string& line) {
    if (settings_.listing) *settings_.listing << line << "\n";
  }

  void imported(const Prepared& item) {
    const NewAsset& asset = item.pending.asset;
    tally_.imported += asset.resources.size();
    ++tally_.assets;
    bool raw = false;
    for (std::size_t i = 0; i < asset.resources.size(); ++i) {
      const NewResource& resource = asset.resources[i];
      raw = raw || resource.type == ResourceType::alternatePhoto;
      std::string line = "imported " + resource.sourcePath;
      if (resource.type == ResourceType::alternatePhoto)
        line += " (raw of " + asset.resources.front().originalFilename + ")";
      if (resource.type == ResourceType::pairedVideo)
        line += " (video of " + asset.resources.front().originalFilename + ")";
      if (i < item.copyOf.size() && item.copyOf[i]) {
        ++tally_.copies;
        line += ": " + copyText(*item.copyOf[i]);
      }
      say(line);
    }
    if (raw) ++tally_.rawPairs;
    if (asset.mediaSubtypes & liveSubtypeBit) ++tally_.livePhotos;
  }

  // Another import recorded the same file meanwhile.
  void duplicateAtCommit(const Prepared& item, const std::string& identifier) {
    for (const NewResource& resource : item.pending.asset.resources) {
      ++tally_.duplicates;
      say("skipped " + resource.sourcePath + ": a duplicate of " + identifier);
    }
  }

  LibraryImport& import_;
  const ImportSettings& settings_;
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
                                        const std::string& path, const std::string& name,
                                        std::string* digest) {
  // Only a known name and size needs the content read before it is staged.
  if (!import.nameAndSizeKnown(name, size)) return std::nullopt;
  auto content = sha256OfFile(fd);
  if (!content) throw CommandError("Cannot read " + path + ": " + std::strerror(errno) + ".");
  if (digest) *digest = *content;
  return import.duplicateOf(name, *content);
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
    if (settings.listing)
      *settings.listing << (problem.refused ? "refused " : "failed ") << problem.path << "\n";
  }
  if (settings.listing)
    for (const std::string& path : walk.ignored) *settings.listing << "ignored " << path << "\n";
  if (walk.files.empty()) return tally;

  std::vector<ImportUnit> units = groupPairs(walk.files);
  std::unique_ptr<LibraryImport> import =
      settings.dryRun ? editor.beginLookingOnly() : editor.beginImport();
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
      if (i >= units.size()) break;
      for (Prepared& item : prepareUnit(*import, units[i], settings)) queue.push(std::move(item));
    }
    while (auto job = previews.take(true))
      storePreview(folder, job->storedName, job->modificationDate, *job->picture);
  };
  unsigned count = std::min<std::size_t>(importWorkerCount(), units.size());
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);

  Recorder recorder(*import, settings, tally, progress, previews);
  for (std::size_t done = 0; done < walk.files.size();) {
    std::vector<Prepared> items = queue.takeUpTo(batchLimit);
    for (const Prepared& item : items) done += fileCount(item);
    recorder.record(items);
    progress.advance(done);
  }
  previews.close();
  for (std::thread& worker : workers) worker.join();
  progress.finish();
  return tally;
}

// "as 5 assets (2 raw pairs, 1 live photo)" when pairs joined.
std::string pairsText(const ImportTally& tally) {
  if (tally.assets == tally.imported) return "";
  std::string pairs;
  if (tally.rawPairs > 0) pairs = counted(tally.rawPairs, "raw pair", "raw pairs");
  if (tally.livePhotos > 0)
    pairs += (pairs.empty() ? "" : ", ") + counted(tally.livePhotos, "live photo", "live photos");
  return " as " + counted(tally.assets, "asset", "assets") + " (" + pairs + ")";
}

std::string tallyLine(const ImportTally& tally) {
  std::string line = "Imported " + counted(tally.imported, "file", "files") + pairsText(tally) +
                     ", skipped " + counted(tally.duplicates, "duplicate", "duplicates");
  if (tally.skippedCopies > 0)
    line += " and " + counted(tally.skippedCopies, "copy of a photo", "copies of photos") +
            " already in the library";
  line += ", refused " + std::to_string(tally.refused) + ", failed " + std::to_string(tally.failed);
  if (tally.copies > 0)
    line += tally.copies == 1 ? "; 1 file imported is a copy of a photo already in the library"
                              : "; " + std::to_string(tally.copies) +
                                    " files imported are copies of photos already in the library";
  if (tally.skipped > 0)
    line += "; ignored " +
            counted(tally.skipped, "hidden or non-media file", "hidden or non-media files");
  return line + ".";
}

}  // namespace photos
