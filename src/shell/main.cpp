// Entry of the host: the window, or with "--headless" the shell on standard input
// and output. "--help" and "--version" print and end before anything starts.
#include <cstdio>
#include <string>
#include <vector>

#include "common/version.h"
#include "shell/command_line.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  quiro::HostArguments parsed = quiro::ParseHostArguments(arguments);
  std::string program = argc > 0 && argv[0] && argv[0][0] ? argv[0] : "quiro";
  switch (parsed.action) {
    case quiro::HostArguments::Action::kHelp:
      std::fputs(quiro::HostUsage(program).c_str(), stdout);
      return 0;
    case quiro::HostArguments::Action::kVersion:
      std::printf("QUIRO %.*s\n", static_cast<int>(quiro::HostVersion().size()), quiro::HostVersion().data());
      return 0;
    case quiro::HostArguments::Action::kUnknown:
      std::fprintf(stderr, "QUIRO: 알 수 없는 인수예요: %s\n%s --help 로 쓸 수 있는 인수를 볼 수 있어요.\n",
                   parsed.unknown.c_str(), program.c_str());
      return 2;
    case quiro::HostArguments::Action::kRun:
      break;
  }
  return quiro::RunHost(parsed.commandLine, parsed.headless);
}
