#include "platform/media/photos/photo_prefetch.h"

#include <algorithm>

namespace media {

namespace {

// Decodes started before any has finished: what a decode takes is known only afterwards.
// Three of the usual photos (12 to 24 MB each for 12 megapixels) fit the budget well; a
// larger one is the exception that the budget corrects from its end on.
constexpr std::size_t kFirstDecodesAtOnce = 3;

}  // namespace

PhotoPrefetcher::PhotoPrefetcher(std::vector<std::string> paths, Decode decode, std::size_t workers,
                                 std::size_t extraAhead, std::size_t budgetBytes,
                                 std::size_t expectedPeakBytes)
    : decode_(std::move(decode)),
      workers_(std::max<std::size_t>(workers, 1)),
      extraAhead_(extraAhead),
      budget_(budgetBytes),
      expectedPeak_(expectedPeakBytes) {
  std::size_t count = std::min(workers_, paths.size());
  {
    support::MutexLock hold(mutex_);
    entries_.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) entries_[i].path = std::move(paths[i]);
  }
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
}

PhotoPrefetcher::~PhotoPrefetcher() {
  {
    support::MutexLock hold(mutex_);
    stopping_ = true;
  }
  changed_.notifyAll();
  for (std::thread& thread : threads_) thread.join();
}

std::size_t PhotoPrefetcher::peakLocked() const {
  return largestPeak_ > 0 ? largestPeak_ : expectedPeak_;
}

std::size_t PhotoPrefetcher::decodesAtOnceLocked() const {
  std::size_t atOnce = kFirstDecodesAtOnce;
  if (peakLocked() > 0) atOnce = std::max<std::size_t>(budget_ / peakLocked(), 1);
  return std::min(atOnce, workers_);
}

bool PhotoPrefetcher::mayStartLocked() const {
  std::size_t atOnce = decodesAtOnceLocked();
  if (decoding_ >= atOnce || started_ >= next_ + atOnce + extraAhead_) return false;
  // Results waiting to be drawn take their share of the budget; the first decode always
  // may start, so the caller's next photo is never held up by nothing.
  if (decoding_ == 0 && heldBytes_ == 0) return true;
  return heldBytes_ + (decoding_ + 1) * peakLocked() <= budget_;
}

std::shared_ptr<Image> PhotoPrefetcher::handOverLocked(Entry& entry) {
  heldBytes_ -= entry.heldBytes;
  entry.heldBytes = 0;
  return std::move(entry.image);
}

void PhotoPrefetcher::work() {
  for (;;) {
    std::size_t index;
    std::string path;
    {
      support::MutexLock hold(mutex_);
      while (!stopping_ && started_ < entries_.size() && !mayStartLocked()) changed_.wait(mutex_);
      if (stopping_ || started_ >= entries_.size()) return;
      index = started_++;
      entries_[index].started = true;
      path = entries_[index].path;
      ++decoding_;
    }
    Decoded decoded = decode_(path);
    {
      support::MutexLock hold(mutex_);
      --decoding_;
      largestPeak_ = std::max(largestPeak_, decoded.peakBytes);
      // A photo the caller went past is not kept.
      if (index >= next_) {
        entries_[index].image = std::move(decoded.image);
        entries_[index].heldBytes = decoded.heldBytes;
        heldBytes_ += decoded.heldBytes;
      }
      entries_[index].done = true;
    }
    changed_.notifyAll();
  }
}

std::optional<std::shared_ptr<Image>> PhotoPrefetcher::take(const std::string& path) {
  std::shared_ptr<Image> image;
  bool decodeHere = false;
  {
    support::MutexLock hold(mutex_);
    std::size_t index = next_;
    while (index < entries_.size() && entries_[index].path != path) ++index;
    if (index == entries_.size()) return std::nullopt;
    for (std::size_t skipped = next_; skipped < index; ++skipped) handOverLocked(entries_[skipped]);
    Entry& entry = entries_[index];
    if (entry.started) {
      next_ = index;  // keeps what the pool hands in for it
      while (!entry.done) changed_.wait(mutex_);
      image = handOverLocked(entry);
      next_ = index + 1;
    } else {
      next_ = index + 1;
      // Nobody has begun it: the caller decodes it itself, within the same bound, and the
      // pool moves on past it.
      entry.started = true;
      started_ = index + 1;
      while (decoding_ >= decodesAtOnceLocked()) changed_.wait(mutex_);
      ++decoding_;
      decodeHere = true;
    }
  }
  changed_.notifyAll();  // one more photo may be decoded ahead
  if (!decodeHere) return image;
  Decoded decoded = decode_(path);
  {
    support::MutexLock hold(mutex_);
    --decoding_;
    largestPeak_ = std::max(largestPeak_, decoded.peakBytes);
  }
  changed_.notifyAll();
  return decoded.image;
}

}  // namespace media
