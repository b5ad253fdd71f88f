#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "platform/env.h"
#include "platform/linux/own_error_output.h"
#include "platform/job_scope.h"

extern char** environ;

namespace quiro::platform {
namespace {

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A copy at 3 or above, so that moving it to 0..2 in the child never clobbers
// another of the three.
int HighCopy(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// In a forked child, async-signal-safe only: no other descriptor, default signals,
// nothing masked, then the program. An exec failure goes back through `report`
// (close-on-exec, so a started program closes it) as errno.
[[noreturn]] void ExecInChild(const char* path, char* const* argv, int report) {
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, environ);
  int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

// The errno a child reported before its exec, or 0 when the report end closed
// empty (the program runs). Closes `report`.
int ReadChildReport(int report) {
  int childError = 0;
  ssize_t n;
  do {
    n = ::read(report, &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  ::close(report);
  if (n != static_cast<ssize_t>(sizeof childError)) return 0;
  return childError ? childError : ENOEXEC;
}

struct SpawnRequest {
  std::string path;
  std::vector<char*> argv;
  int fds[3] = {-1, -1, -1};
  const char* folder = nullptr;  // working folder, or null
  int join = -1;                 // a scope's cgroup.procs, or -1
  pid_t pid = -1;
  int error = 0;
  bool done = false;
};

// Every child is forked on this one thread, which lives as long as the process:
// the parent-death signal fires when the forking thread ends, not the process.
// The same thread reaps children whose handles were closed while they ran, and
// descendants that were orphaned into the host (it is their subreaper).
class Spawner {
 public:
  static Spawner& Get() {
    static Spawner* instance = [] {
      auto* s = new Spawner();  // never destroyed: its thread runs until exit
      std::thread(&Spawner::Run, s).detach();
      std::atexit([] { Spawner::Get().KillAll(); });
      return s;
    }();
    return *instance;
  }

  void Spawn(SpawnRequest& request) {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(&request);
    wake_.notify_all();
    done_.wait(lock, [&] { return request.done; });
  }

  void Adopt(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(pid);
    closed_.push_back(pid);
  }

  void Forget(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(pid);
  }

 private:
  Spawner() {
    // Orphaned descendants of our children come to the host, not to init, so
    // that they stay in reach until their group is reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    parent_ = ::getpid();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, std::chrono::milliseconds(500), [&] { return !queue_.empty(); });
      while (!queue_.empty()) {
        SpawnRequest* request = queue_.front();
        queue_.pop_front();
        Fork(*request);
        if (request->pid > 0) {
          open_.insert(request->pid);
          groups_.insert(request->pid);
        }
        request->done = true;
        done_.notify_all();
      }
      Reap();
    }
  }

  void Fork(SpawnRequest& r) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      r.error = errno;
      return;
    }
    sigset_t all, old;
    sigfillset(&all);
    // No signal handler of the host may run in the child before exec.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls from here to exec.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
      if (::getppid() != parent_) ::_exit(127);  // the host died before the line above
      // Into the scope first, so that nothing the child does happens outside it.
      if (r.join >= 0 && ::write(r.join, "0", 1) != 1) {
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
      }
      if (r.folder && ::chdir(r.folder) != 0) {
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
      }
      for (int i = 0; i < 3; ++i) {
        if (::dup2(r.fds[i], i) < 0) {
          int e = errno;
          (void)!::write(report[1], &e, sizeof e);
          ::_exit(127);
        }
      }
      ExecInChild(r.path.c_str(), r.argv.data(), report[1]);
    }
    int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (pid < 0) {
      ::close(report[0]);
      r.error = forkError;
      return;
    }
    ::setpgid(pid, pid);  // also here, so that the group exists before we return
    if (int childError = ReadChildReport(report[0])) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      r.error = childError;
      return;
    }
    r.pid = pid;
  }

  void Reap() {
    for (auto it = closed_.begin(); it != closed_.end();) {
      pid_t got = ::waitpid(*it, nullptr, WNOHANG);
      if (got == *it || (got < 0 && errno == ECHILD))
        it = closed_.erase(it);
      else
        ++it;
    }
    for (auto it = groups_.begin(); it != groups_.end();) {
      pid_t group = *it;
      // Orphans that the host adopted: anything of ours in the group but its
      // leader, which its owner waits for.
      for (int guard = 0; guard < 64; ++guard) {
        siginfo_t info{};
        if (::waitid(P_PGID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == 0 || open_.count(info.si_pid) ||
            std::find(closed_.begin(), closed_.end(), info.si_pid) != closed_.end())
          break;
        ::waitpid(info.si_pid, nullptr, WNOHANG);
      }
      bool leaderGone = !open_.count(group) &&
                        std::find(closed_.begin(), closed_.end(), group) == closed_.end();
      if (leaderGone && ::kill(-group, 0) != 0 && errno == ESRCH)
        it = groups_.erase(it);
      else
        ++it;
    }
  }

  // Normal exit: the parent-death signal covers the children, this their groups.
  void KillAll() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    for (pid_t group : groups_) ::kill(-group, SIGKILL);
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<SpawnRequest*> queue_;
  std::set<pid_t> open_;     // children whose handle is open
  std::deque<pid_t> closed_;  // children whose handle was closed while they ran
  std::set<pid_t> groups_;   // process groups we started that may have members
  pid_t parent_ = -1;
};

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

void Process::Reap(int status) {
  ended_ = true;
  waitStatus_ = status;
  Spawner::Get().Forget(pid_);
}

WaitResult Process::Wait(uint32_t timeoutMs) {
  if (pid_ <= 0) return WaitResult::kFailed;
  if (ended_) return WaitResult::kExited;
  int64_t deadline = timeoutMs == kWaitForever ? -1 : NowMs() + timeoutMs;
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      Reap(status);
      return WaitResult::kExited;
    }
    if (got < 0 && errno != EINTR) return WaitResult::kFailed;
    int64_t left = deadline < 0 ? -1 : deadline - NowMs();
    if (deadline >= 0 && left <= 0) break;
    if (handle_ != kNoNativeHandle) {
      pollfd p{static_cast<int>(handle_), POLLIN, 0};
      int rc = ::poll(&p, 1, left < 0 ? -1 : static_cast<int>(std::min<int64_t>(left, 1 << 30)));
      if (rc < 0 && errno != EINTR) return WaitResult::kFailed;
    } else {
      ::usleep(static_cast<useconds_t>(std::min<int64_t>(left < 0 ? 5 : left, 5) * 1000));
    }
  }
  return WaitResult::kTimeout;
}

bool Process::ExitCode(uint32_t& code) const {
  if (pid_ <= 0 || !ended_) return false;
  if (WIFEXITED(waitStatus_)) {
    code = static_cast<uint32_t>(WEXITSTATUS(waitStatus_));
    return true;
  }
  if (WIFSIGNALED(waitStatus_)) {
    code = terminated_ && WTERMSIG(waitStatus_) == SIGKILL
               ? terminateCode_
               : 128u + static_cast<uint32_t>(WTERMSIG(waitStatus_));
    return true;
  }
  return false;
}

bool Process::Terminate(uint32_t exitCode) {
  if (ended_ || pid_ <= 0) return false;
  terminated_ = true;
  terminateCode_ = exitCode;
  return ::kill(pid_, SIGKILL) == 0;
}

void Process::KillGroup() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  if (!ended_) {
    terminated_ = true;
    terminateCode_ = 128 + SIGKILL;
  }
}

void Process::Close() {
  if (pid_ > 0 && !ended_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
      Spawner::Get().Forget(pid_);
    else
      Spawner::Get().Adopt(pid_);
  }
  if (handle_ != kNoNativeHandle) ::close(static_cast<int>(handle_));
  pid_ = -1;
  handle_ = kNoNativeHandle;
  ended_ = false;
  terminated_ = false;
}

bool SpawnProcess(const std::vector<std::string>& argv, const SystemHandle* input, const SystemHandle* output,
                  const SystemHandle* error, Process& process, int& errorCode, const SpawnOptions& options) {
  process.Close();
  errorCode = 0;
  if (argv.empty() || argv[0].empty()) {
    errorCode = EINVAL;
    return false;
  }
  SpawnRequest request;
  if (argv[0].find('/') != std::string::npos) {
    request.path = argv[0];
  } else if (!FindOnSearchPath(argv[0], request.path)) {
    errorCode = ENOENT;
    return false;
  }
  for (const auto& a : argv) request.argv.push_back(const_cast<char*>(a.c_str()));
  request.argv.push_back(nullptr);
  if (!options.workingFolder.empty()) request.folder = options.workingFolder.c_str();
  if (options.scope) {
    if (options.scope->kind() == JobScopeKind::kNone) {
      errorCode = EINVAL;
      return false;
    }
    request.join = static_cast<int>(options.scope->JoinHandle());
  }

  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const SystemHandle* given[3] = {input, output, error};
  bool ok = devNull >= 0;
  for (int i = 0; i < 3 && ok; ++i) {
    int source = given[i] && given[i]->valid() ? given[i]->get() : devNull;
    request.fds[i] = HighCopy(source);
    ok = request.fds[i] >= 0;
  }
  if (ok) {
    Spawner::Get().Spawn(request);
  } else {
    request.error = errno;
  }
  for (int fd : request.fds)
    if (fd >= 0) ::close(fd);
  if (devNull >= 0) ::close(devNull);
  if (request.pid <= 0) {
    errorCode = request.error ? request.error : EAGAIN;
    return false;
  }
  process.pid_ = request.pid;
  process.handle_ = PidfdOpen(request.pid);
  return true;
}

namespace {
std::atomic<int> ownErrorOutput{-1};
}  // namespace

void SetOwnErrorOutput(int fd) { ownErrorOutput = fd; }
int OwnErrorOutput() { return ownErrorOutput; }

bool StartIndependentProcess(const std::vector<std::string>& argv, int& errorCode) {
  errorCode = 0;
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    errorCode = EINVAL;
    return false;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    errorCode = errno;
    return false;
  }
  const int ownError = OwnErrorOutput();
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t middle = ::fork();
  if (middle == 0) {
    // Only async-signal-safe calls from here to exec. The middle process forks
    // the program and ends at once, so that the program is none of our children.
    pid_t program = ::fork();
    if (program != 0) {
      if (program < 0) {
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
      }
      ::_exit(0);
    }
    ::setsid();
    if (ownError >= 0) ::dup2(ownError, STDERR_FILENO);  // the terminal, not the view's log
    ExecInChild(args[0], args.data(), report[1]);
  }
  int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (middle < 0) {
    ::close(report[0]);
    errorCode = forkError;
    return false;
  }
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The middle process's end closed as it exited, the program's at its exec.
  errorCode = ReadChildReport(report[0]);
  return errorCode == 0;
}

bool CreatePipe(SystemHandle& readEnd, SystemHandle& writeEnd, size_t bufferBytes, int& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  if (bufferBytes > 0) {
    // Unprivileged users are held to /proc/sys/fs/pipe-max-size; take what we get.
    for (size_t size = bufferBytes; size >= 65536; size /= 2)
      if (::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(size)) >= 0) break;
  }
  readEnd = SystemHandle(fds[0]);
  writeEnd = SystemHandle(fds[1]);
  return true;
}

bool OpenForAppend(const std::string& path, SystemHandle& file, int& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
    return false;
  }
  file = SystemHandle(fd);
  return true;
}

bool WriteAll(const SystemHandle& handle, const void* data, size_t size) {
  if (!handle.valid()) return false;
  // SIGPIPE is held back on this thread and swallowed, so a reader that went
  // away shows as EPIPE here instead of ending the host.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  const char* p = static_cast<const char*>(data);
  bool ok = true;
  bool broken = false;
  while (size > 0) {
    ssize_t n = ::write(handle.get(), p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      ok = false;
      break;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  if (broken) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old, SIGPIPE)) {
      timespec zero{0, 0};
      sigtimedwait(&pipeSet, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

ReadResult ReadSome(const SystemHandle& handle, void* buffer, size_t size, uint32_t timeoutMs, size_t& got) {
  got = 0;
  if (!handle.valid()) return ReadResult::kFailed;
  int fd = static_cast<int>(handle.get());
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    int64_t left = deadline - NowMs();
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return ReadResult::kFailed;
    if (rc == 0) return ReadResult::kTimeout;
    ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return ReadResult::kFailed;
    if (n == 0) return ReadResult::kEnd;
    got = static_cast<size_t>(n);
    return ReadResult::kData;
  }
}

bool FindOnSearchPath(const std::string& name, std::string& path) {
  if (name.empty() || name.find('/') != std::string::npos) return false;
  std::string list = GetEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    // An empty entry means the current folder.
    std::string candidate = end > start ? list.substr(start, end - start) + "/" + name : "./" + name;
    if (IsExecutableFile(candidate)) {
      path = candidate;
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace quiro::platform
