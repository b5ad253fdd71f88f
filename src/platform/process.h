#pragma once
// Child processes and pipes.
//
// Every child starts with exactly the three standard handles it is given (no
// other inherited handle, no shell, the argument vector as is), in a process
// group of its own, and is killed when the host ends, even by SIGKILL: the
// stand-in for the Windows kill-on-close job object (docs/design-notes.md).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "platform/native_handle.h"

namespace quiro::platform {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

enum class WaitResult { kExited, kTimeout, kFailed };

class JobScope;

struct SpawnOptions {
  std::string workingFolder;        // empty: the host's own
  const JobScope* scope = nullptr;  // joined before the program runs
};

// A started child. Closing the handle never ends the process.
class Process {
 public:
  Process() = default;
  ~Process() { Close(); }
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool valid() const { return pid_ > 0; }
  uint32_t id() const { return pid_ > 0 ? static_cast<uint32_t>(pid_) : 0; }
  // kExited once the process has ended; Wait(0) is the zero-time wait.
  WaitResult Wait(uint32_t timeoutMs);
  // A child's exit code once it has ended: its exit status, the code given to
  // Terminate when that ended it, else 128 + the number of the signal that did.
  bool ExitCode(uint32_t& code) const;
  // Kills a running child at once; its exit code then reads `exitCode`.
  bool Terminate(uint32_t exitCode);
  // Kills the child and everything still in its process group.
  void KillGroup();
  void Close();

 private:
  friend bool SpawnProcess(const std::vector<std::string>&, const SystemHandle*, const SystemHandle*,
                           const SystemHandle*, Process&, int&, const SpawnOptions&);
  void Reap(int status);

  int pid_ = -1;
  // The process itself: a pidfd here (none where the kernel has no pidfds), the
  // process HANDLE on Windows.
  NativeHandle handle_ = kNoNativeHandle;
  // Windows: the child's own job, which KillGroup ends. None here: the group is
  // the process group the child leads.
  NativeHandle job_ = kNoNativeHandle;
  bool ended_ = false;
  int waitStatus_ = 0;  // here: what waitpid reported once it ended
  bool terminated_ = false;
  uint32_t terminateCode_ = 0;
};

// Starts argv[0] (a path, or a name looked up on PATH) with argv as its
// arguments. A null standard handle reads as /dev/null. On failure `error`
// holds the errno value, also when the program could not be executed, the
// working folder not entered or the scope not joined.
bool SpawnProcess(const std::vector<std::string>& argv, const SystemHandle* input, const SystemHandle* output,
                  const SystemHandle* error, Process& process, int& errorCode, const SpawnOptions& options);
inline bool SpawnProcess(const std::vector<std::string>& argv, const SystemHandle* input,
                         const SystemHandle* output, const SystemHandle* error, Process& process,
                         int& errorCode) {
  return SpawnProcess(argv, input, output, error, process, errorCode, SpawnOptions{});
}

// Starts argv[0] (a full path) as a process of its own that outlives the host:
// none of the host's children, in a session and process group of its own, with
// no parent-death signal, so that nothing the host does at its end reaches it.
// It gets the host's own standard input, output and error (a restarted headless
// host goes on where this one stopped) and no other handle. On failure `error`
// holds the errno value, also when the program could not be executed.
bool StartIndependentProcess(const std::vector<std::string>& argv, int& error);

// An anonymous pipe whose ends are not inherited; `bufferBytes` (0: the system's
// default) is raised as far as the system allows.
bool CreatePipe(SystemHandle& readEnd, SystemHandle& writeEnd, size_t bufferBytes, int& error);
// Opens or creates a file for appending; other writers may append at the same time.
bool OpenForAppend(const std::string& path, SystemHandle& file, int& error);
// Writes every byte; a pipe whose reader is gone is a failed write, not a signal.
bool WriteAll(const SystemHandle& handle, const void* data, size_t size);

enum class ReadResult { kData, kEnd, kTimeout, kFailed };
// Reads what a pipe has, up to `size` bytes, waiting at most `timeoutMs` for
// the first byte; kEnd once every writer has closed it.
ReadResult ReadSome(const SystemHandle& handle, void* buffer, size_t size, uint32_t timeoutMs, size_t& got);

// The path that SpawnProcess would run for `name` with no folder: the first
// PATH entry holding an executable file of that name.
bool FindOnSearchPath(const std::string& name, std::string& path);

}  // namespace quiro::platform
