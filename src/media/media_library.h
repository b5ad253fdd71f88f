#pragma once
// The media library: the last dispatcher of the command switch, and what the
// media jobs share: the retention setting, the AI busy flag, the two job locks,
// the one-time sweep, the clip registry and the jobs' threads.
//
// Lock order, wherever two are held: an upload's turn, then the highlight job,
// then the capture registry's lock or the clip registry's (never both).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/thread_safety.h"
#include "common/workers.h"
#include "media/clip_registry.h"

namespace quiro {

class Account;
class CaptureRegistry;

// The thread body each accepted command runs; arguments are checked copies and
// generation the sign-in generation read when the command arrived.
struct MediaTargets {
  std::function<void()> sweep;  // the first retention command, if "media:cleanup"
  // "ai:status", "ai:prepare"; aiBusy is cleared when it returns.
  std::function<void(const std::string& action)> runAi;
  std::function<void()> activate;  // "review:show", on the window's thread
  std::function<void(int32_t generation, const std::string& request, const std::string& nickname,
                     const std::string& recording)>
      lookupErGames;
  std::function<void(int32_t generation, const std::string& game, const std::string& request)> sendGameHistory;
  std::function<void(int32_t generation, const std::string& name, const std::string& file)> deleteDeathClip;
  std::function<void(const std::string& name, const std::string& method, int32_t generation)> runHighlightJob;
  std::function<void(const std::string& name, const std::string& mode, const std::string& file,
                     const std::string& query, bool isPublic, int32_t generation)>
      uploadClip;
};

class MediaLibrary {
 public:
  // `account` and `captureSources` outlive it. The targets start bound to the
  // jobs of this module; the host binds the highlight engine's and the upload's.
  MediaLibrary(Account& account, CaptureRegistry& captureSources);
  ~MediaLibrary() { StopJobs(); }
  MediaLibrary(const MediaLibrary&) = delete;
  MediaLibrary& operator=(const MediaLibrary&) = delete;

  // Called on the window's thread with the command text; never blocks. Unknown
  // or invalid commands, and those that need a sign-in while signed out, are
  // dropped without a word.
  void MediaDispatch(std::string_view command);

  // Runs `job` on a worker thread of its own. False, with nothing started, once
  // the library has stopped or when no thread could be made.
  bool StartJob(std::function<void()> job);
  // In a job: waits up to `ms`; false (at once) when the job is asked to stop,
  // so that a job's pauses never hold up the host's exit.
  static bool Pause(uint32_t ms);
  // Asks every job to stop and joins them; nothing starts afterwards.
  void StopJobs() { jobs_.StopAndJoin(); }
  size_t RunningJobs() { return jobs_.Running(); }

  Account& account() { return account_; }
  CaptureRegistry& captureSources() { return captureSources_; }

  MediaTargets targets;

  // True after "media:keep", false after "media:cleanup"; not stored.
  std::atomic<bool> keepMedia{false};
  // True while a model-files job runs.
  std::atomic<bool> aiBusy{false};
  // Held for a whole highlight job, the start-up sweep, and an upload's removal
  // of its recording: one highlight job at a time, no removal under a job.
  [[nodiscard]] HeldLock TakeHighlightJob() { return HeldLock(highlightJob_); }

  // Held for a whole upload: uploads run one at a time.
  struct UploadTurn {
    HeldLock lock;
    // No upload starts before this (the pause after a success).
    std::chrono::steady_clock::time_point& quietUntil;
  };
  [[nodiscard]] UploadTurn TakeUploadTurn() NO_THREAD_SAFETY_ANALYSIS {
    return UploadTurn{HeldLock(upload_), uploadsQuietUntil_};
  }

  ClipRegistry clips;

 private:
  Account& account_;
  CaptureRegistry& captureSources_;
  std::atomic<bool> sweepTaken_{false};  // the one-time sweep
  Mutex highlightJob_;
  Mutex upload_ ACQUIRED_BEFORE(highlightJob_);
  std::chrono::steady_clock::time_point uploadsQuietUntil_ GUARDED_BY(upload_){};
  WorkerGroup jobs_;
};

}  // namespace quiro
