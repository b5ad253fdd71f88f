#pragma once
// The child-process launcher that every child of the host goes through (ffmpeg,
// the engine, the updated executable): explicit standard handles, an argument
// vector (never a command string that a path could break), and children that die
// with the host.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"
#include "platform/process.h"

namespace quiro {

using CommandLine = std::vector<std::string>;
// Appends the words of `text`, split at spaces, as separate arguments.
void AppendWords(CommandLine& out, std::string_view text);

struct LaunchOptions {
  bool inputPipe = false;   // a pipe to the child's standard input, else nothing
  bool outputPipe = false;  // a pipe from its standard output, else the log
  std::string logPath;      // appended to by its standard error (and output); empty: none
};

// What a launch gives: the process, the pipe ends asked for, or why it did not start.
struct LaunchedProcess {
  platform::Process process;
  platform::SystemHandle input;   // write end of the child's standard input, when asked for
  platform::SystemHandle output;  // read end of its standard output, when asked for
  int error = 0;                  // the system's error code when it did not start
  bool started() const { return process.valid(); }
};

inline constexpr size_t kOutputPipeBytes = 4194304;

LaunchedProcess LaunchProcess(const CommandLine& command, const LaunchOptions& options = {});

// True only if the process ran and exited with code 0; after `timeoutMs`
// (platform::kWaitForever for none) it is terminated with exit code 1.
bool RunAndWait(const CommandLine& command, uint32_t timeoutMs);

// No pipes; output and errors appended to the log.
bool LaunchWithLog(const CommandLine& command, const std::string& logPath, platform::Process& process,
                   int& error);

}  // namespace quiro
