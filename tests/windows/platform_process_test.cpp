// The Windows launcher: arguments as they are (CreateProcessW's quoting), the
// three standard handles and no other, output appended to a log, exit codes, and
// children that end with the host through the kill-on-close job.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "child_server.h"
#include "common/launcher.h"
#include "platform/env.h"
#include "platform/job_scope.h"
#include "platform/process.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

std::string Child() {
  std::string path = platform::GetEnv("QUIRO_TEST_CHILD").value_or("");
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// Wine ignores the handle list of CreateProcess and gives a child every
// inheritable handle.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string ReadAll(platform::SystemHandle& h) {
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(reinterpret_cast<HANDLE>(static_cast<intptr_t>(h.get())), buf, sizeof buf, &n, nullptr) && n > 0)
    out.append(buf, n);
  return out;
}

bool EndsWithin(DWORD pid, DWORD ms) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;  // already gone
  bool ended = WaitForSingleObject(h, ms) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

class WindowsLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempFolder("launcher");
    ASSERT_FALSE(dir_.empty());
    ASSERT_FALSE(Child().empty());
  }
  void TearDown() override { fs::remove_all(fs::u8path(dir_)); }
  std::string dir_;
};

TEST_F(WindowsLauncher, ArgumentsArriveAsTheyAre) {
  CommandLine command = {Child(), "args", "two words", "\"quoted\"", "", "trailing\\", "a\\\\\"b",
                         "gfxcapture=hwnd=123:capture_cursor=0,split[video][stamp]", "C:\\a b\\c.mkv", "한국어"};
  LaunchedProcess launched = LaunchProcess(command, {.outputPipe = true});
  ASSERT_TRUE(launched.started()) << launched.error;
  EXPECT_EQ(ReadAll(launched.output),
            "[two words]\n[\"quoted\"]\n[]\n[trailing\\]\n[a\\\\\"b]\n"
            "[gfxcapture=hwnd=123:capture_cursor=0,split[video][stamp]]\n[C:\\a b\\c.mkv]\n[한국어]\n");
  EXPECT_EQ(launched.process.Wait(5000), platform::WaitResult::kExited);
}

TEST_F(WindowsLauncher, PipesReachOnlyTheirOwnChild) {
  // Children started at the same moment never hold each other's pipe ends: each
  // output pipe ends when its own child does.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&good, i] {
      std::string line = "hello " + std::to_string(i) + "\n";
      LaunchedProcess echo = LaunchProcess({Child(), "echo"}, {.inputPipe = true, .outputPipe = true});
      if (echo.started() && platform::WriteAll(echo.input, line.data(), line.size()) && echo.input.Close() &&
          ReadAll(echo.output) == line && echo.process.Wait(5000) == platform::WaitResult::kExited)
        ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
}

TEST_F(WindowsLauncher, OnlyTheThreeStandardHandles) {
  if (UnderWine()) GTEST_SKIP() << "Wine hands every inheritable handle to a child";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE leaked = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(leaked, nullptr);
  LaunchedProcess probe = LaunchProcess(
      {Child(), "handle", std::to_string(reinterpret_cast<intptr_t>(leaked))}, {.outputPipe = true});
  ASSERT_TRUE(probe.started());
  EXPECT_EQ(ReadAll(probe.output), "closed\n");
  CloseHandle(leaked);
}

TEST_F(WindowsLauncher, OutputAndErrorsAreAppendedToTheLog) {
  const std::string log = dir_ + "\\한국어 capture.log";
  std::ofstream(fs::u8path(log), std::ios::binary) << "earlier\n";
  for (int i = 0; i < 2; ++i) {
    platform::Process p;
    int error = 0;
    ASSERT_TRUE(LaunchWithLog({Child(), "out-err"}, log, p, error)) << error;
    EXPECT_EQ(p.Wait(5000), platform::WaitResult::kExited);
  }
  EXPECT_EQ(test::ReadFileText(log), "earlier\nout\nerr\nout\nerr\n");
  LaunchedProcess launched = LaunchProcess({Child(), "out-err"}, {.outputPipe = true, .logPath = log});
  ASSERT_TRUE(launched.started());
  EXPECT_EQ(ReadAll(launched.output), "out\n");
  launched.process.Wait(5000);
  EXPECT_EQ(test::ReadFileText(log), "earlier\nout\nerr\nout\nerr\nerr\n");
}

TEST_F(WindowsLauncher, ExitCodesFailuresAndTimeOuts) {
  EXPECT_TRUE(RunAndWait({Child(), "exit", "0"}, 5000));
  EXPECT_FALSE(RunAndWait({Child(), "exit", "3"}, 5000));
  EXPECT_FALSE(RunAndWait({Child(), "sleep", "30000"}, 200));  // terminated, not waited for

  std::ofstream(fs::u8path(dir_ + "\\not-a-program.exe")) << "text";
  struct Case {
    const char* name;
    CommandLine command;
    int error;
  } failures[] = {
      {"not on the search path", {"quiro-no-such-program.exe"}, ERROR_FILE_NOT_FOUND},
      {"no such file", {dir_ + "\\missing.exe"}, ERROR_FILE_NOT_FOUND},
      {"not a program", {dir_ + "\\not-a-program.exe"}, ERROR_BAD_EXE_FORMAT},
      {"empty", {}, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    LaunchedProcess launched = LaunchProcess(c.command, {.inputPipe = true, .outputPipe = true});
    EXPECT_FALSE(launched.started());
    EXPECT_EQ(launched.error, c.error);
    EXPECT_FALSE(launched.process.valid());
    EXPECT_FALSE(launched.input.valid());
  }

  LaunchedProcess launched = LaunchProcess({Child(), "sleep", "30000"}, {.inputPipe = true});
  ASSERT_TRUE(launched.started());
  EXPECT_EQ(launched.process.Wait(0), platform::WaitResult::kTimeout);
  uint32_t code = 0;
  EXPECT_FALSE(launched.process.ExitCode(code));
  ASSERT_TRUE(launched.process.Terminate(1));
  EXPECT_EQ(launched.process.Wait(5000), platform::WaitResult::kExited);
  ASSERT_TRUE(launched.process.ExitCode(code));
  EXPECT_EQ(code, 1u);
  EXPECT_FALSE(platform::WriteAll(launched.input, "q", 1));  // the reader is gone

  platform::Process p;
  int error = 0;
  ASSERT_TRUE(platform::SpawnProcess({Child(), "exit", "259"}, nullptr, nullptr, nullptr, p, error));
  EXPECT_EQ(p.Wait(5000), platform::WaitResult::kExited);
  ASSERT_TRUE(p.ExitCode(code));
  EXPECT_EQ(code, 259u);  // STILL_ACTIVE's value, read only once it has ended
}

TEST_F(WindowsLauncher, ProgramsAreFoundOnThePath) {
  std::string folder = Child().substr(0, Child().find_last_of('\\'));
  std::string old = platform::GetEnv("PATH").value_or("");
  ASSERT_TRUE(platform::SetEnv("PATH", "C:\\nowhere;\"" + folder + "\";" + old));
  std::string found;
  ASSERT_TRUE(platform::FindOnSearchPath("quiro-test-child.exe", found));
  EXPECT_EQ(found, folder + "\\quiro-test-child.exe");
  EXPECT_FALSE(platform::FindOnSearchPath("quiro-test-child", found));  // the name as given
  EXPECT_TRUE(RunAndWait({"quiro-test-child.exe", "exit", "0"}, 5000));
  platform::SetEnv("PATH", old);
}

// Starts the child as a host that launches a grandchild through the platform.
bool StartHost(const char* mode, LaunchedProcess& host, DWORD& grandchild) {
  host = LaunchProcess({Child(), "host", mode, Child(), "sleep", "600000"}, {.outputPipe = true});
  if (!host.started()) return false;
  std::string line;
  char c;
  DWORD n = 0;
  HANDLE out = reinterpret_cast<HANDLE>(static_cast<intptr_t>(host.output.get()));
  while (ReadFile(out, &c, 1, &n, nullptr) && n == 1 && c != '\n') line.push_back(c);
  return std::sscanf(line.c_str(), "child %lu", &grandchild) == 1 && grandchild > 0;
}

TEST_F(WindowsLauncher, ChildrenDieWithTheHost) {
  {
    // A host killed from outside has no moment to act: the job ends the child.
    LaunchedProcess host;
    DWORD grandchild = 0;
    ASSERT_TRUE(StartHost("wait", host, grandchild));
    EXPECT_FALSE(EndsWithin(grandchild, 0));
    host.process.Terminate(9);
    EXPECT_EQ(host.process.Wait(5000), platform::WaitResult::kExited);
    EXPECT_TRUE(EndsWithin(grandchild, 5000)) << "the child outlived a killed host";
  }
  {
    LaunchedProcess host;
    DWORD grandchild = 0;
    ASSERT_TRUE(StartHost("exit", host, grandchild));
    EXPECT_EQ(host.process.Wait(5000), platform::WaitResult::kExited);
    EXPECT_TRUE(EndsWithin(grandchild, 5000)) << "the child outlived a host that exited";
  }
  {
    // The child's own job: its whole tree on purpose, nothing else of ours.
    LaunchedProcess host, bystander;
    DWORD grandchild = 0;
    ASSERT_TRUE(StartHost("wait", host, grandchild));
    bystander = LaunchProcess({Child(), "sleep", "600000"});
    ASSERT_TRUE(bystander.started());
    host.process.KillGroup();
    EXPECT_EQ(host.process.Wait(5000), platform::WaitResult::kExited);
    EXPECT_TRUE(EndsWithin(grandchild, 5000));
    EXPECT_EQ(bystander.process.Wait(200), platform::WaitResult::kTimeout);
    bystander.process.Terminate(1);
  }
  {
    // Closing a handle leaves the process running.
    platform::Process p;
    int error = 0;
    ASSERT_TRUE(platform::SpawnProcess({Child(), "sleep", "600000"}, nullptr, nullptr, nullptr, p, error));
    DWORD pid = p.id();
    p.Close();
    EXPECT_FALSE(EndsWithin(pid, 200));
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    ASSERT_NE(h, nullptr);
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
}

TEST_F(WindowsLauncher, AnIndependentProcessOutlivesItsStarterOnItsStandardHandles) {
  LaunchedProcess starter = LaunchProcess(
      {Child(), "independent", Child(), "late", "1500", "after the starter"}, {.outputPipe = true});
  ASSERT_TRUE(starter.started());
  EXPECT_EQ(starter.process.Wait(5000), platform::WaitResult::kExited);
  uint32_t code = 1;
  ASSERT_TRUE(starter.process.ExitCode(code));
  EXPECT_EQ(code, 0u);
  // Written once the starter is gone, to the output the starter had.
  EXPECT_EQ(ReadAll(starter.output), "after the starter\n");

  struct Case {
    const char* name;
    CommandLine command;
    int error;
  } failures[] = {
      {"not a full path", {"quiro-test-child.exe", "exit", "0"}, ERROR_INVALID_PARAMETER},
      {"no such file", {dir_ + "\\missing.exe"}, ERROR_FILE_NOT_FOUND},
      {"empty", {}, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    int error = 0;
    EXPECT_FALSE(platform::StartIndependentProcess(c.command, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(WindowsLauncher, AScopeEndsItsChildAndAllItStartedAndNothingElse) {
  platform::JobScope scope;
  int error = 0;
  ASSERT_TRUE(scope.Create(error));
  EXPECT_EQ(scope.kind(), platform::JobScopeKind::kWholeTree);
  platform::SystemHandle read, write;
  ASSERT_TRUE(platform::CreatePipe(read, write, 0, error));
  platform::SpawnOptions options;
  options.workingFolder = dir_;
  options.scope = &scope;
  platform::Process child;
  ASSERT_TRUE(platform::SpawnProcess({Child(), "host", "wait", Child(), "sleep", "600000"}, nullptr, &write,
                                     nullptr, child, error, options));
  write.Close();
  ASSERT_TRUE(scope.Assign(child));
  std::string line;
  char buffer[64];
  size_t got = 0;
  while (line.find('\n') == std::string::npos &&
         platform::ReadSome(read, buffer, sizeof buffer, 10000, got) == platform::ReadResult::kData)
    line.append(buffer, got);
  DWORD grandchild = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "child %lu", &grandchild), 1) << line;
  LaunchedProcess bystander = LaunchProcess({Child(), "sleep", "600000"});
  ASSERT_TRUE(bystander.started());

  EXPECT_EQ(platform::ReadSome(read, buffer, sizeof buffer, 100, got), platform::ReadResult::kTimeout);
  scope.Close();
  EXPECT_EQ(child.Wait(0), platform::WaitResult::kExited) << "Close returns once they are gone";
  EXPECT_TRUE(EndsWithin(grandchild, 5000)) << "a grandchild outlived the scope";
  EXPECT_EQ(platform::ReadSome(read, buffer, sizeof buffer, 5000, got), platform::ReadResult::kEnd);
  EXPECT_EQ(bystander.process.Wait(200), platform::WaitResult::kTimeout);
  bystander.process.Terminate(1);

  // A folder that is not there starts nothing.
  options.scope = nullptr;
  options.workingFolder = dir_ + "\\missing";
  platform::Process none;
  EXPECT_FALSE(
      platform::SpawnProcess({Child(), "exit", "0"}, nullptr, nullptr, nullptr, none, error, options));
  EXPECT_NE(error, 0);
}

TEST_F(WindowsLauncher, TheWorkingFolderIsTheOneGiven) {
  const std::string folder = dir_ + "\\작업 폴더";
  ASSERT_TRUE(CreateDirectoryW(fs::u8path(folder).wstring().c_str(), nullptr));
  platform::SystemHandle read, write;
  int error = 0;
  ASSERT_TRUE(platform::CreatePipe(read, write, 0, error));
  platform::SpawnOptions options;
  options.workingFolder = folder;
  platform::Process p;
  ASSERT_TRUE(platform::SpawnProcess({Child(), "cwd"}, nullptr, &write, nullptr, p, error, options)) << error;
  write.Close();
  std::string text;
  char buffer[256];
  size_t got = 0;
  while (platform::ReadSome(read, buffer, sizeof buffer, 5000, got) == platform::ReadResult::kData)
    text.append(buffer, got);
  EXPECT_EQ(text, folder + "\n");
}

}  // namespace
}  // namespace quiro
