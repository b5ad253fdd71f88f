#include "shell/command_line.h"

namespace quiro {

HostArguments ParseHostArguments(const std::vector<std::string>& arguments) {
  HostArguments parsed;
  for (const std::string& arg : arguments) {
    if (arg == "--help" || arg == "-h") {
      parsed.action = HostArguments::Action::kHelp;
      return parsed;
    }
    if (arg == "--version") {
      parsed.action = HostArguments::Action::kVersion;
      return parsed;
    }
    if (arg == "--headless") parsed.headless = true;
    else if (arg != "--startup-tray" && arg != "--after-update") {
      parsed.action = HostArguments::Action::kUnknown;
      parsed.unknown = arg;
      return parsed;
    }
    if (!parsed.commandLine.empty()) parsed.commandLine += ' ';
    parsed.commandLine += arg;
  }
  return parsed;
}

std::string HostUsage(const std::string& program) {
  return "사용법: " + program +
         " [--startup-tray] [--headless]\n"
         "\n"
         "QUIRO 를 시작해요. 화면(DISPLAY)이 있으면 창을, 없으면 --headless 로 창 없이 실행해요.\n"
         "\n"
         "  --startup-tray   트레이에서 시작해요 (트레이가 없으면 창을 내린 채로 시작해요)\n"
         "  --headless       창 없이 실행해요: 표준 입력으로 한 줄에 하나씩 명령을 받고,\n"
         "                   모든 이벤트를 표준 출력에 한 줄에 JSON 하나씩 써요\n"
         "  --help           이 도움말을 보여 줘요\n"
         "  --version        버전을 보여 줘요\n";
}

}  // namespace quiro
