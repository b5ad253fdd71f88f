#pragma once
// Worker threads with an owner. Whoever starts a job does not wait for it; the
// owner asks every job to stop and joins them all when it shuts down, so no
// thread outlives what it works on.
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <thread>

#include "common/thread_safety.h"

namespace quiro {

class WorkerGroup {
 public:
  WorkerGroup() = default;
  ~WorkerGroup() { StopAndJoin(); }
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // What a job is waiting for: it works out an answer (a request, a check, a media
  // job), or it waits for someone outside (a browser coming back to a listener).
  enum class Kind { kAnswer, kListener };
  // Runs `job` on a thread of its own; false (and nothing runs) once the group
  // has stopped. The job should return soon after its stop token is set; HTTP
  // requests made on the thread end early by themselves (see ThisWorkerStop).
  bool Start(std::function<void(std::stop_token)> job, Kind kind = Kind::kAnswer);
  // Asks every job to stop and joins them; later Starts are refused.
  void StopAndJoin();
  // Jobs still running (finished ones are counted out lazily).
  size_t Running();

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapFinished() REQUIRES(mutex_);

  Mutex mutex_;
  std::list<Worker> workers_ GUARDED_BY(mutex_);
  bool stopped_ GUARDED_BY(mutex_) = false;
};

// The stop token of the worker job running on this thread; a token that never
// stops on any other thread.
std::stop_token ThisWorkerStop();

// Answer jobs running in this process, in every group: whoever ends the host at
// the end of its input waits for them (a while), so that their answers are out.
size_t RunningAnswerJobs();

}  // namespace quiro
