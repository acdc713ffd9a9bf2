#include "reelsmith/silent_movie.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <csignal>
#include <cstring>

namespace reelsmith {
namespace {

constexpr int stoppingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read by the signal handler, so kept in plain memory set up before the handler is.
char pendingPath[PATH_MAX];
volatile std::sig_atomic_t hasPendingPath = 0;

extern "C" void removeAndStop(int signal) {
  if (hasPendingPath) ::unlink(pendingPath);
  // End the way the signal would have ended the process.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void watchStoppingSignals(void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int signal : stoppingSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : stoppingSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

std::string silentMovieName() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  return std::string("silent-") + text + ".mp4";
}

SilentMovieRemoval::SilentMovieRemoval(std::string path) : path_(std::move(path)) {
  if (path_.size() >= sizeof pendingPath) return;  // too long to open anyway
  std::memcpy(pendingPath, path_.c_str(), path_.size() + 1);
  hasPendingPath = 1;
  watchStoppingSignals(removeAndStop);
}

SilentMovieRemoval::~SilentMovieRemoval() {
  // Removed before the handler goes, so a signal in between cannot leave the file behind.
  ::unlink(path_.c_str());
  hasPendingPath = 0;
  watchStoppingSignals(SIG_DFL);
}

}  // namespace reelsmith
