#pragma once
// The host's own command line: what it runs, or what it prints instead.
#include <string>
#include <vector>

namespace quiro {

struct HostArguments {
  enum class Action { kRun, kHelp, kVersion, kUnknown };
  Action action = Action::kRun;
  bool headless = false;
  std::string commandLine;  // the arguments joined by spaces, for RunHost
  std::string unknown;      // the first argument the host does not know
};

HostArguments ParseHostArguments(const std::vector<std::string>& arguments);
// The usage text `--help` prints, naming the program as `program`.
std::string HostUsage(const std::string& program);

}  // namespace quiro
