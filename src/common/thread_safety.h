#pragma once
// Clang's thread-safety attributes, checked by the clang build with
// -Wthread-safety (.ci/run); nothing for other compilers. Members a lock guards
// say so (GUARDED_BY), and functions say which locks they take or need.
#include <mutex>

#if defined(__clang__)
#define QUIRO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QUIRO_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) QUIRO_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY QUIRO_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) QUIRO_THREAD_ATTRIBUTE(guarded_by(x))
#define ACQUIRED_BEFORE(...) QUIRO_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define REQUIRES(...) QUIRO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUIRO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUIRO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QUIRO_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QUIRO_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS QUIRO_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace quiro {

// std::mutex as the analysis sees it. Lockable, so std::unique_lock and
// std::condition_variable_any take it.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A lock its owner hands out (`auto job = media.TakeHighlightJob();`), held until
// the guard goes or is unlocked. The analysis cannot follow a lock out of the
// function that took it, so what such a lock guards is reached through the guard.
using HeldLock = std::unique_lock<Mutex>;

}  // namespace quiro
