// The child-process launcher: arguments passed as they are, only the three
// standard handles, output appended to the log, exit codes and time-outs, and
// children that never outlive the host, not even a host killed with SIGKILL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_server.h"
#include "common/launcher.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

// This test program doubles as a host: "--launcher-host <kill|exit> <program> <args...>"
// starts the program through the launcher, prints "child <pid>", and then waits
// to be killed or exits by itself.
const bool kHostRole = [] {
  std::vector<std::string> args = test::OwnArguments();
  if (args.size() < 4 || args[1] != "--launcher-host") return false;
  LaunchedProcess launched =
      LaunchProcess(CommandLine(args.begin() + 3, args.end()), {.inputPipe = true, .outputPipe = true});
  if (!launched.started()) _exit(3);
  std::string line = "child " + std::to_string(launched.process.id()) + "\n";
  (void)!write(1, line.data(), line.size());
  if (args[2] == "exit") {
    usleep(300000);
    std::exit(0);
  }
  for (;;) pause();
}();

std::string ReadAll(platform::SystemHandle& h) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(h.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempFolder("capture-launcher");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(Launcher, ArgumentsArriveAsTheyAre) {
  CommandLine command = {"printf", "[%s]\\n", "two words", "\"quoted\"", "$(touch " + dir_ + "/x)", "",
                         "a;b|c&d", "back\\slash", "한국어"};
  LaunchedProcess launched = LaunchProcess(command, {.outputPipe = true});
  ASSERT_TRUE(launched.started());
  std::string out = ReadAll(launched.output);
  EXPECT_EQ(out, "[two words]\n[\"quoted\"]\n[$(touch " + dir_ + "/x)]\n[]\n[a;b|c&d]\n[back\\slash]\n[한국어]\n");
  EXPECT_EQ(launched.process.Wait(5000), platform::WaitResult::kExited);
  EXPECT_FALSE(fs::exists(dir_ + "/x")) << "something ran a shell";
}

TEST_F(Launcher, OnlyTheThreeStandardHandles) {
  // A descriptor of ours that is inheritable must not reach the child.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  // ls alone, not "ls | wc": the pipe of a pipeline is the shell's own descriptor
  // until it has started both sides, and ls could see it there.
  std::string script = "[ -e /proc/$$/fd/" + std::to_string(leaked) +
                       " ] && echo leaked; ls /proc/$$/fd; read line; echo \"got $line\"";
  LaunchedProcess launched = LaunchProcess({"sh", "-c", script}, {.inputPipe = true, .outputPipe = true});
  ASSERT_TRUE(launched.started());
  ASSERT_TRUE(platform::WriteAll(launched.input, "hello\n", 6));
  launched.input.Close();
  std::string out = ReadAll(launched.output);
  close(leaked);
  // The shell holds 0, 1 and 2 only.
  EXPECT_EQ(out, "0\n1\n2\ngot hello\n");
}

TEST_F(Launcher, OutputAndErrorsAreAppendedToTheLog) {
  const std::string log = dir_ + "/capture.log";
  std::ofstream(log) << "earlier\n";
  for (int i = 0; i < 2; ++i) {
    platform::Process p;
    int error = 0;
    ASSERT_TRUE(LaunchWithLog({"sh", "-c", "echo out; echo err >&2"}, log, p, error));
    EXPECT_EQ(p.Wait(5000), platform::WaitResult::kExited);
  }
  EXPECT_EQ(test::ReadFileText(log), "earlier\nout\nerr\nout\nerr\n");
  // Standard output to a pipe, errors still to the log.
  LaunchedProcess launched =
      LaunchProcess({"sh", "-c", "echo out; echo err >&2"}, {.outputPipe = true, .logPath = log});
  ASSERT_TRUE(launched.started());
  EXPECT_EQ(ReadAll(launched.output), "out\n");
  launched.process.Wait(5000);
  EXPECT_EQ(test::ReadFileText(log), "earlier\nout\nerr\nout\nerr\nerr\n");
}

TEST_F(Launcher, ExitCodesFailuresAndTimeOuts) {
  EXPECT_TRUE(RunAndWait({"true"}, 5000));
  EXPECT_FALSE(RunAndWait({"sh", "-c", "exit 3"}, 5000));
  EXPECT_FALSE(RunAndWait({"sleep", "30"}, 200));  // terminated, not waited for

  std::ofstream(dir_ + "/not-executable") << "#!/bin/sh\n";
  struct Case {
    const char* name;
    CommandLine command;
    int error;
  } failures[] = {
      {"not on the search path", {"quiro-no-such-program"}, ENOENT},
      {"no such file", {dir_ + "/missing"}, ENOENT},
      {"not executable", {dir_ + "/not-executable"}, EACCES},
      {"empty", {}, EINVAL},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    LaunchedProcess launched = LaunchProcess(c.command, {.inputPipe = true, .outputPipe = true});
    EXPECT_FALSE(launched.started());
    EXPECT_EQ(launched.error, c.error);
    EXPECT_FALSE(launched.process.valid());
    EXPECT_FALSE(launched.input.valid());
  }

  LaunchedProcess launched = LaunchProcess({"sleep", "30"}, {.inputPipe = true});
  ASSERT_TRUE(launched.started());
  EXPECT_EQ(launched.process.Wait(0), platform::WaitResult::kTimeout);
  uint32_t code = 0;
  EXPECT_FALSE(launched.process.ExitCode(code));
  ASSERT_TRUE(launched.process.Terminate(1));
  EXPECT_EQ(launched.process.Wait(5000), platform::WaitResult::kExited);
  ASSERT_TRUE(launched.process.ExitCode(code));
  EXPECT_EQ(code, 1u);
  // Writing to a child that is gone fails; it does not end the host.
  EXPECT_FALSE(platform::WriteAll(launched.input, "q", 1));

  launched = LaunchProcess({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(launched.started());
  EXPECT_EQ(launched.process.Wait(5000), platform::WaitResult::kExited);
  ASSERT_TRUE(launched.process.ExitCode(code));
  EXPECT_EQ(code, 137u);
}

// Starts this program as a host that launches `command`; returns the child's pid.
bool StartHost(const char* mode, const CommandLine& command, test::TestProcess& host, pid_t& child) {
  std::vector<std::string> args = {"/proc/self/exe", "--launcher-host", mode};
  args.insert(args.end(), command.begin(), command.end());
  if (!host.Start(args, {.output = true})) return false;
  std::string line = host.ReadLine(10000);
  child = 0;
  return std::sscanf(line.c_str(), "child %d", &child) == 1 && child > 0;
}

TEST_F(Launcher, ChildrenDieWithTheHost) {
  {
    // SIGKILL leaves the host no moment to act: the kernel ends the child.
    test::TestProcess host;
    pid_t child;
    ASSERT_TRUE(StartHost("kill", {"sleep", "1000"}, host, child));
    EXPECT_FALSE(test::ProcessEnded(child));
    host.Stop(SIGKILL);
    EXPECT_TRUE(test::ProcessEndsWithin(child, 5000)) << "the child outlived a killed host";
  }
  {
    // A host that exits ends its child's whole process group.
    test::TestProcess host;
    pid_t child;
    std::string pidFile = dir_ + "/grandchild";
    ASSERT_TRUE(StartHost("exit", {"sh", "-c", "sleep 1000 & echo $! > " + pidFile + "; wait"}, host, child));
    uint32_t code = 1;
    ASSERT_TRUE(host.Wait(platform::kWaitForever, code));
    EXPECT_EQ(code, 0u);
    pid_t grandchild = std::atoi(test::ReadFileText(pidFile).c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(test::ProcessEndsWithin(child, 5000));
    EXPECT_TRUE(test::ProcessEndsWithin(grandchild, 5000)) << "a grandchild outlived the host";
  }
  {
    // And the group can be ended on purpose, grandchildren included.
    std::string pidFile = dir_ + "/grandchild2";
    LaunchedProcess launched = LaunchProcess({"sh", "-c", "sleep 1000 & echo $! > " + pidFile + "; wait"});
    ASSERT_TRUE(launched.started());
    for (int i = 0; i < 500 && test::ReadFileText(pidFile).empty(); ++i) usleep(10000);
    pid_t grandchild = std::atoi(test::ReadFileText(pidFile).c_str());
    ASSERT_GT(grandchild, 0);
    launched.process.KillGroup();
    EXPECT_EQ(launched.process.Wait(5000), platform::WaitResult::kExited);
    EXPECT_TRUE(test::ProcessEndsWithin(grandchild, 5000));
  }
}

}  // namespace
}  // namespace quiro
