#include "common/workers.h"

#include <atomic>
#include <utility>

namespace quiro {
namespace {
// A pointer, not a token: mingw-w64 destroys a thread_local object after its
// storage is freed, so a token here wrote into freed heap as each worker ended.
// It points at the jthread's own token, which outlives the job.
thread_local const std::stop_token* currentStop = nullptr;
std::atomic<size_t> runningAnswers{0};
}  // namespace

std::stop_token ThisWorkerStop() { return currentStop ? *currentStop : std::stop_token(); }

size_t RunningAnswerJobs() { return runningAnswers.load(); }

void WorkerGroup::ReapFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool WorkerGroup::Start(std::function<void(std::stop_token)> job, Kind kind) {
  MutexLock lock(mutex_);
  if (stopped_) return false;
  ReapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  bool answer = kind == Kind::kAnswer;
  // Counted from here, so that a job is never missed between its start and its thread's.
  if (answer) ++runningAnswers;
  workers_.push_back(Worker{std::jthread([job = std::move(job), done, answer](std::stop_token stop) {
                              currentStop = &stop;
                              job(stop);
                              currentStop = nullptr;
                              if (answer) --runningAnswers;
                              done->store(true);
                            }),
                            done});
  return true;
}

void WorkerGroup::StopAndJoin() {
  std::list<Worker> workers;
  {
    MutexLock lock(mutex_);
    stopped_ = true;
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.request_stop();
  for (Worker& w : workers) w.thread.join();
}

size_t WorkerGroup::Running() {
  MutexLock lock(mutex_);
  ReapFinished();
  return workers_.size();
}

}  // namespace quiro
