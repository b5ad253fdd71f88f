#include "common/launcher.h"

namespace quiro {

void AppendWords(CommandLine& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
}

LaunchedProcess LaunchProcess(const CommandLine& command, const LaunchOptions& options) {
  LaunchedProcess launched;
  platform::SystemHandle inputRead, inputWrite, outputRead, outputWrite, log;
  if (options.inputPipe && !platform::CreatePipe(inputRead, inputWrite, 0, launched.error)) return launched;
  if (options.outputPipe && !platform::CreatePipe(outputRead, outputWrite, kOutputPipeBytes, launched.error))
    return launched;
  int logError = 0;
  // A log that cannot be opened leaves the child without one, as on Windows.
  if (!options.logPath.empty()) platform::OpenForAppend(options.logPath, log, logError);
  const platform::SystemHandle* out = options.outputPipe ? &outputWrite : &log;
  platform::Process process;
  bool started = platform::SpawnProcess(command, options.inputPipe ? &inputRead : nullptr, out, &log, process,
                                        launched.error);
  // The child's ends and the log now live in the child only.
  inputRead.Close();
  outputWrite.Close();
  log.Close();
  if (!started) return launched;
  launched.process = std::move(process);
  launched.input = std::move(inputWrite);
  launched.output = std::move(outputRead);
  return launched;
}

bool RunAndWait(const CommandLine& command, uint32_t timeoutMs) {
  LaunchedProcess launched = LaunchProcess(command);
  if (!launched.started()) return false;
  platform::WaitResult waited = launched.process.Wait(timeoutMs);
  if (waited != platform::WaitResult::kExited) {
    launched.process.Terminate(1);
    launched.process.Wait(platform::kWaitForever);
    return false;
  }
  uint32_t code = 1;
  return launched.process.ExitCode(code) && code == 0;
}

bool LaunchWithLog(const CommandLine& command, const std::string& logPath, platform::Process& process,
                   int& error) {
  LaunchedProcess launched = LaunchProcess(command, {.logPath = logPath});
  error = launched.error;
  if (!launched.started()) return false;
  process = std::move(launched.process);
  return true;
}

}  // namespace quiro
