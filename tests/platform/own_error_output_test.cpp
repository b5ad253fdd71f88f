// A successor the host starts (the restart after an update) writes to the host's
// own error output, not to the browser view's log that standard error became.
#include "platform/linux/own_error_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"

namespace quiro {
namespace {

std::string ReadToEnd(int fd, int timeoutMs) {
  std::string text;
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, timeoutMs) > 0) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

TEST(IndependentProcess, WritesToTheHostsOwnErrorOutput) {
  for (bool pointedAway : {true, false}) {
    int own[2];
    ASSERT_EQ(pipe2(own, O_CLOEXEC), 0);
    platform::SetOwnErrorOutput(pointedAway ? own[1] : -1);
    int error = 0;
    bool started = platform::StartIndependentProcess({"/bin/sh", "-c", "echo successor >&2"}, error);
    platform::SetOwnErrorOutput(-1);
    close(own[1]);
    ASSERT_TRUE(started) << error;
    EXPECT_EQ(ReadToEnd(own[0], 10000), pointedAway ? "successor\n" : "") << pointedAway;
    close(own[0]);
  }
}

}  // namespace
}  // namespace quiro
