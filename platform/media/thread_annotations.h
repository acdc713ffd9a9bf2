// Clang's thread-safety annotations, and a mutex they know. A field marked GUARDED_BY is
// read and written only with its mutex held; clang builds check that (-Wthread-safety).
// Fields without a mark are set before the threads start, or belong to one thread, as
// their comments say. Other compilers see plain code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define MEDIA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MEDIA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) MEDIA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY MEDIA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) MEDIA_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) MEDIA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) MEDIA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) MEDIA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) MEDIA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace media {

// std::mutex under a name the analysis can follow.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Waits on a Mutex that the caller holds; the wait gives it up and takes it back.
class ConditionVariable {
 public:
  void wait(Mutex& mutex) REQUIRES(mutex) { changed_.wait(mutex); }
  void waitFor(Mutex& mutex, std::chrono::milliseconds most) REQUIRES(mutex) {
    changed_.wait_for(mutex, most);
  }
  void notifyAll() { changed_.notify_all(); }

 private:
  std::condition_variable_any changed_;
};

}  // namespace media
