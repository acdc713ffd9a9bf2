#include "reelsmith/created_movie.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace reelsmith {
namespace {

// What the watcher removes. Never destroyed: a signal may come while the process exits.
struct Registry {
  std::recursive_mutex mutex;
  std::vector<CreatedMovie*> movies;
};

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

[[noreturn]] void removeMoviesAndStop(int signal) {
  Registry& shared = registry();
  // Held to the end: a creation in progress finishes its registration first, and nothing
  // is created afterwards.
  shared.mutex.lock();
  for (CreatedMovie* movie : shared.movies) movie->removeIfOurs();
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
  removeIfOurs();
  auto& movies = registry().movies;
  movies.erase(std::remove(movies.begin(), movies.end(), this), movies.end());
}

Status CreatedMovie::created(media::FileIdentity identity) {
  std::lock_guard<std::recursive_mutex> hold(registry().mutex);
  identity_ = identity;
  registered_ = true;
  registry().movies.push_back(this);
  // The media component keeps its own descriptor; this one only carries the lock.
  lock_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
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
    return RenderError::destination();
  }
  return {};
}

void CreatedMovie::keep() {
  std::lock_guard<std::recursive_mutex> hold(registry().mutex);
  kept_ = true;
}

void CreatedMovie::removeIfOurs() {
  if (!registered_ || kept_) return;
  struct stat named;
  if (::lstat(path_.c_str(), &named) == 0 && S_ISREG(named.st_mode) && sameFile(named, identity_)) {
    ::unlink(path_.c_str());
  }
  registered_ = false;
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
