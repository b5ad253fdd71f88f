#include "xvfb.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quiro::test {
namespace {
void Kill(pid_t& pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}
}  // namespace

bool Xvfb::Start(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  server_ = fork();
  if (server_ == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) {
    Kill(server_);
    return false;
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

bool Xvfb::StartWindowManager() {
  manager_ = fork();
  if (manager_ == 0) {
    execlp("openbox", "openbox", "--sm-disable", nullptr);
    _exit(127);
  }
  // openbox owns the WM selection once it is managing; wait for it.
  for (int i = 0; i < 250; ++i) {
    std::string cmd = "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window";
    if (system(cmd.c_str()) == 0) return true;
    usleep(20000);
  }
  return false;
}

void Xvfb::Stop() {
  Kill(manager_);
  Kill(server_);
}

}  // namespace quiro::test
