// Acting on a name the moment a run makes it: calls `act` with the name of the first entry
// of `folder` beginning with `prefix` for which the kernel reports one of `events`
// (inotify's IN_CREATE, IN_CLOSE_WRITE), as soon as it tells.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace reelsmith_test {

class FolderWatch {
 public:
  FolderWatch(const std::string& folder, std::uint32_t events, std::string prefix,
              std::function<void(const std::string& name)> act)
      : prefix_(std::move(prefix)), act_(std::move(act)) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), events), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~FolderWatch() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool seen() const { return seen_; }
  // Waits until the entry was seen; false after `limit`.
  bool waitSeen(std::chrono::seconds limit = std::chrono::seconds(60)) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!seen_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    return seen_;
  }

 private:
  void run() {
    alignas(inotify_event) char buffer[4096];
    while (!stop_ && !seen_) {
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        continue;
      }
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        std::string name = event->len > 0 ? event->name : "";
        if (!seen_ && name.compare(0, prefix_.size(), prefix_) == 0) {
          if (act_) act_(name);
          seen_ = true;
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
  }

  std::string prefix_;
  std::function<void(const std::string&)> act_;
  int fd_ = -1;
  std::atomic<bool> stop_{false}, seen_{false};
  std::thread thread_;
};

}  // namespace reelsmith_test
