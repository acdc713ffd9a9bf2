#include "reelsmith/created_movie.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "reelsmith/file_path.h"
#include "reelsmith/removal.h"

namespace reelsmith {
namespace {

// What the watcher removes. Never destroyed: a signal may come while the process exits.
struct Registry {
  std::recursive_mutex mutex;
  std::vector<CreatedMovie*> movies;
};

// Set on a movie file from its creation until the run has finished it. Only reelsmith
// sets it, so a file that carries it and that no run holds locked is a killed run's.
constexpr char unfinishedMark[] = "user.reelsmith.unfinished";

Registry& registry() {
  static Registry* shared = new Registry;
  return *shared;
}

sigset_t stoppingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
  return set;
}

bool sameFile(const struct stat& info, media::FileIdentity identity) {
  return static_cast<std::uint64_t>(info.st_dev) == identity.device &&
         static_cast<std::uint64_t>(info.st_ino) == identity.inode;
}

// Removes `name` in `folder` when it is the file `identity`. Fails only when another file
// stood under the name and had to be left under another one.
Status removeIfSameFile(int folder, const std::string& name, media::FileIdentity identity) {
  Removal removal = removeFileByIdentity(folder, name, identity);
  if (removal.leftAs.empty()) return {};
  return PlatformError{leftAsideMessage(name, removal.leftAs)};
}

[[noreturn]] void removeMoviesAndStop(int signal) {
  Registry& shared = registry();
  // Held to the end: a creation in progress finishes its registration first, and nothing
  // is created afterwards.
  shared.mutex.lock();
  for (CreatedMovie* movie : shared.movies) {
    // The one message of a run that ends here: where another file had to be left.
    std::string left = movie->removeIfOurs().description();
    if (!left.empty()) (void)!::write(STDERR_FILENO, left.data(), left.size());
  }
  // End the way the signal would have ended the process.
  (void)std::signal(signal, SIG_DFL);
  sigset_t set = stoppingSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  (void)::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace

CreationScope::CreationScope() { registry().mutex.lock(); }
CreationScope::~CreationScope() { registry().mutex.unlock(); }

CreatedMovie::CreatedMovie(std::string path) : path_(std::move(path)) {}

CreatedMovie::~CreatedMovie() {
  std::lock_guard<std::recursive_mutex> hold(registry().mutex);
  (void)removeIfOurs();
  auto& movies = registry().movies;
  movies.erase(std::remove(movies.begin(), movies.end(), this), movies.end());
}

Status CreatedMovie::created(media::FileIdentity identity) {
  std::lock_guard<std::recursive_mutex> hold(registry().mutex);
  identity_ = identity;
  registered_ = true;
  registry().movies.push_back(this);
  // Held so that the removal goes to this folder whatever its path names by then (a path
  // descriptor: a folder the user may write but not list still takes movies).
  folder_.reset(::open(containingFolder(path_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder_.valid()) return RenderError::destination();
  // The media component keeps its own descriptor; this one carries the lock, and the
  // soundtrack's export reads the silent movie through it.
  lock_.reset(::openat(folder_.get(), lastPathComponent(path_).c_str(),
                       O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!lock_.valid()) {
    // A umask that leaves the owner no reading: the movie goes without the lock.
    if (errno == EACCES) return {};
    return RenderError::destination();
  }
  // Held exclusively only by a later run that is removing a stale movie. A file system
  // without locks leaves the movie unlocked; nothing else depends on it.
  if (::flock(lock_.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return RenderError::destination();
  }
  struct stat info;
  if (::fstat(lock_.get(), &info) != 0 || !sameFile(info, identity) || info.st_nlink == 0) {
    lock_.reset();  // not the movie: nothing may read it as one
    return RenderError::destination();
  }
  // A file system without user attributes leaves the movie unmarked: what a killed run
  // leaves there then stays for the caller to remove.
  marked_ = ::fsetxattr(lock_.get(), unfinishedMark, "1", 1, XATTR_CREATE) == 0;
  return {};
}

Status CreatedMovie::keep() {
  std::lock_guard<std::recursive_mutex> hold(registry().mutex);
  if (marked_ && ::fremovexattr(lock_.get(), unfinishedMark) != 0 && errno != ENODATA) {
    return RenderError::destination();
  }
  marked_ = false;
  kept_ = true;
  return {};
}

Status CreatedMovie::removeIfOurs() {
  std::lock_guard<std::recursive_mutex> hold(registry().mutex);
  if (!registered_ || kept_ || !folder_.valid()) return {};
  registered_ = false;
  return removeIfSameFile(folder_.get(), lastPathComponent(path_), identity_);
}

Status removeIfAbandoned(int folder, const char* name, bool markRequired) {
  OwnedFd file(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat opened;
  if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return {};
  if (markRequired && ::fgetxattr(file.get(), unfinishedMark, nullptr, 0) < 0) return {};
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return {};  // a live run's
  media::FileIdentity identity{static_cast<std::uint64_t>(opened.st_dev),
                               static_cast<std::uint64_t>(opened.st_ino)};
  return removeIfSameFile(folder, name, identity);
}

Status removeAbandonedMovie(const std::string& path) {
  std::string name = lastPathComponent(path);
  if (name.empty() || name == "." || name == ".." || path.back() == '/') return {};
  OwnedFd folder(::open(containingFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return {};
  return removeIfAbandoned(folder.get(), name.c_str(), true);
}

void watchStoppingSignals() {
  sigset_t set = stoppingSignals();
  // Blocked here, so in every thread started later; only the watcher takes them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    removeMoviesAndStop(signal);
  }).detach();
}

}  // namespace reelsmith
