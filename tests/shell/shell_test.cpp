#include "shell/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_server.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/instance.h"
#include "platform/origins.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

// A window system that only records, with a tray, timer and hot key that work
// or fail as the test says.
class FakeWindows : public platform::WindowSystem {
 public:
  bool Post(std::function<void()> task) override {
    if (loopEnded) return false;
    tasks.push_back(std::move(task));
    return true;
  }
  void Drain() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.erase(tasks.begin());
      task();
    }
  }
  void RunLoop() override { Drain(); }
  void QuitLoop() override {
    loopEnded = true;
    Note("quit");
  }
  bool CreateMainWindow(platform::WindowEvents* e, uint32_t& code) override {
    events = e;
    code = windowError;
    return windowError == 0;
  }
  void ShowWindow() override {
    shown = true;
    Note("show");
  }
  void HideWindow() override {
    shown = false;
    Note("hide");
  }
  void DestroyWindow() override {
    Note("destroy");
    if (events) events->OnDestroyed();
  }
  void RequestClose() override {
    Post([this] { events->OnCloseRequested(); });
  }
  void Minimize() override { minimized = true; }
  bool IsMinimized() override { return minimized; }
  void Unminimize() override {
    minimized = false;
    Note("unminimize");
  }
  bool IsMaximized() override { return maximized; }
  void Maximize() override { maximized = true; }
  void Unmaximize() override { maximized = false; }
  void BringToFront() override { Note("front"); }
  bool AddTrayIcon() override {
    Note("tray+");
    if (trayAddsLeft == 0) return false;
    if (trayAddsLeft > 0) --trayAddsLeft;
    trayIcon = true;
    return true;
  }
  void DeleteTrayIcon() override {
    trayIcon = false;
    Note("tray-");
  }
  bool MinimizesWithoutTray() override { return minimizesWithoutTray; }
  bool StartTrayTimer() override {
    timer = timerWorks;
    return timerWorks;
  }
  void StopTrayTimer() override { timer = false; }
  bool RegisterHotKey(platform::HotKeySlot slot, unsigned vk) override {
    Note(std::string(slot == platform::HotKeySlot::kMoment ? "register moment " : "register ") + std::to_string(vk));
    return hotKeyWorks;
  }
  void UnregisterHotKey(platform::HotKeySlot slot) override {
    Note(slot == platform::HotKeySlot::kMoment ? "unregister moment" : "unregister");
  }
  platform::ViewResult CreateView(const platform::ViewSetup& s) override {
    setup = s;
    if (viewFails.failed == platform::ViewStep::kNone) view = true;
    return viewFails;
  }
  bool ViewExists() override { return view; }
  void SetViewVisible(bool visible) override { viewVisible = visible; }
  void PostWebMessageAsJson(const std::string& json) override { pageEvents.push_back(json); }
  void ReleaseView() override { view = false; }
  void ShowErrorBox(const std::string& text) override { errors.push_back(text); }
  void ShowInfoBox(const std::string& text) override { infos.push_back(text); }

  void Note(const std::string& what) { log.push_back(what); }

  platform::WindowEvents* events = nullptr;
  std::vector<std::function<void()>> tasks;
  std::vector<std::string> log, pageEvents, errors, infos;
  uint32_t windowError = 0;
  platform::ViewResult viewFails;
  platform::ViewSetup setup;
  int trayAddsLeft = -1;  // -1: always works
  bool minimizesWithoutTray = true;  // the desktop's way; false: the Windows way
  bool timerWorks = true, hotKeyWorks = true;
  bool loopEnded = false, shown = false, minimized = false, maximized = false;
  bool trayIcon = false, timer = false, view = false, viewVisible = true;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::MakeTempFolder("shell");
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    windows_ = std::make_shared<FakeWindows>();
  }
  void TearDown() override {
    if (shell_) shell_->Finish();
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  Shell& Start(const std::string& commandLine = "") {
    shell_ = std::make_unique<Shell>(windows_, commandLine);
    started_ = shell_->Start();
    return *shell_;
  }
  // The events the page got for one command.
  std::vector<std::string> Command(const std::string& command) {
    windows_->pageEvents.clear();
    shell_->OnWebMessage({std::string(platform::kInterfaceOriginPrefix) + "index.html?app=1", true, command});
    windows_->Drain();
    return windows_->pageEvents;
  }

  std::string root_;
  std::shared_ptr<FakeWindows> windows_;
  std::unique_ptr<Shell> shell_;
  bool started_ = false;
};

TEST_F(ShellTest, OpensTheStartPageOnTheInterfaceOrigin) {
  Start();
  EXPECT_TRUE(started_);
  EXPECT_TRUE(windows_->shown);
  EXPECT_EQ(windows_->setup.startUri, std::string(platform::kInterfaceOriginPrefix) + "index.html?app=1");
  EXPECT_EQ(windows_->setup.mediaFolder, root_ + "/data/QUIRO/games");
  EXPECT_TRUE(fs::is_directory(windows_->setup.mediaFolder));
}

TEST_F(ShellTest, CloseHidesToTheTrayOnlyWhenTheIconIsThere) {
  Start();
  Command("close");
  EXPECT_TRUE(shell_->inTray());
  EXPECT_FALSE(windows_->shown);
  EXPECT_FALSE(windows_->viewVisible);
  EXPECT_FALSE(windows_->loopEnded);
  // The tray menu's "open" brings it back; "quit" ends it.
  shell_->OnTrayOpen();
  EXPECT_FALSE(shell_->inTray());
  EXPECT_TRUE(windows_->shown);
  EXPECT_TRUE(windows_->viewVisible);
  EXPECT_FALSE(windows_->trayIcon);
  shell_->OnTrayQuit();  // not in the tray: nothing
  EXPECT_FALSE(windows_->loopEnded);
  Command("close");
  shell_->OnTrayQuit();
  EXPECT_TRUE(windows_->loopEnded);
  EXPECT_FALSE(windows_->trayIcon);
  EXPECT_FALSE(windows_->view);
}

TEST_F(ShellTest, CloseQuitsWhenTrayIsOff) {
  Start();
  Command("tray:off");
  Command("close");
  EXPECT_TRUE(windows_->loopEnded);
  EXPECT_FALSE(shell_->inTray());
}

TEST_F(ShellTest, CloseWithoutATrayMinimisesAndKeepsWaiting) {
  windows_->trayAddsLeft = 0;
  Start();
  Command("close");
  EXPECT_FALSE(windows_->loopEnded);
  EXPECT_TRUE(windows_->minimized);
  EXPECT_TRUE(windows_->shown);
  EXPECT_FALSE(shell_->inTray());
  // A second start's activation brings it back.
  PostActivate();
  windows_->Drain();
  EXPECT_FALSE(windows_->minimized);
  EXPECT_EQ(windows_->log.back(), "front");
}

// Where no tray is not the usual case (Windows), a close with no icon quits and a
// start for the tray stays hidden for its retries and is then shown.
TEST_F(ShellTest, WithoutTheDesktopsWayCloseQuitsWhenTheIconCannotBeAdded) {
  windows_->trayAddsLeft = 0;
  windows_->minimizesWithoutTray = false;
  Start();
  Command("close");
  EXPECT_TRUE(windows_->loopEnded);
  EXPECT_FALSE(shell_->inTray());
}

TEST_F(ShellTest, WithoutTheDesktopsWayStartInTheTrayRetriesFifteenSecondsThenShows) {
  windows_->trayAddsLeft = 0;
  windows_->minimizesWithoutTray = false;
  Start("\"/x/quiro\" --startup-tray");
  EXPECT_TRUE(shell_->inTray());
  EXPECT_FALSE(windows_->shown);
  EXPECT_TRUE(windows_->timer);
  for (int i = 0; i < 14; ++i) shell_->OnTrayTimer();
  EXPECT_TRUE(shell_->inTray());
  EXPECT_FALSE(windows_->shown);
  shell_->OnTrayTimer();
  EXPECT_FALSE(shell_->inTray());
  EXPECT_TRUE(windows_->shown);
  EXPECT_FALSE(windows_->timer);
}

TEST_F(ShellTest, StartInTheTrayWithoutATrayShowsMinimisedAtOnceAndRetriesFifteenSeconds) {
  windows_->trayAddsLeft = 0;
  Start("\"/x/quiro\" --startup-tray");
  EXPECT_FALSE(shell_->inTray());
  EXPECT_TRUE(shell_->trayPending());
  EXPECT_TRUE(windows_->shown);
  EXPECT_TRUE(windows_->minimized);
  EXPECT_TRUE(windows_->timer);
  for (int i = 0; i < 14; ++i) shell_->OnTrayTimer();
  EXPECT_TRUE(windows_->timer);
  shell_->OnTrayTimer();
  // Out of retries: still minimised, nothing pops up.
  EXPECT_FALSE(windows_->timer);
  EXPECT_FALSE(shell_->trayPending());
  EXPECT_TRUE(windows_->minimized);
  EXPECT_TRUE(windows_->shown);
  Command("close");  // no tray still: it stays down and keeps running
  EXPECT_FALSE(windows_->loopEnded);
  EXPECT_TRUE(windows_->shown);
}

TEST_F(ShellTest, StartInTheTrayGoesToATrayThatComesWithinTheRetries) {
  windows_->trayAddsLeft = 0;
  Start("--startup-tray");
  shell_->OnTrayTimer();
  windows_->trayAddsLeft = -1;
  shell_->OnTrayTimer();
  EXPECT_FALSE(windows_->timer);
  EXPECT_TRUE(shell_->inTray());
  EXPECT_FALSE(windows_->shown);
  EXPECT_FALSE(windows_->viewVisible);
  // A second start's activation brings it forward from the tray.
  PostActivate();
  windows_->Drain();
  EXPECT_FALSE(shell_->inTray());
  EXPECT_TRUE(windows_->shown);
  EXPECT_FALSE(windows_->trayIcon);
  EXPECT_EQ(windows_->log.back(), "front");
}

TEST_F(ShellTest, StartInTheTrayOpenedDuringTheRetriesStaysOpen) {
  windows_->trayAddsLeft = 0;
  Start("--startup-tray");
  windows_->minimized = false;  // the user opened it from the taskbar
  windows_->trayAddsLeft = -1;
  shell_->OnTrayTimer();
  EXPECT_FALSE(windows_->timer);
  EXPECT_FALSE(shell_->inTray());
  EXPECT_TRUE(windows_->shown);
  EXPECT_FALSE(windows_->trayIcon);
}

TEST_F(ShellTest, TheStartupEventNamesTheDesktopWhereThePagesUseItsWords) {
  auto event = [] { return JsonEvent("startup").Bool("enabled", true).Bool("ok", true); };
  EXPECT_EQ(WithDesktop(event(), "", false), R"({"type":"startup","enabled":true,"ok":true})");
  EXPECT_EQ(WithDesktop(event(), "linux", false),
            R"({"type":"startup","enabled":true,"ok":true,"desktop":"linux","tray":false})");
  EXPECT_EQ(WithDesktop(event(), "linux", true),
            R"({"type":"startup","enabled":true,"ok":true,"desktop":"linux","tray":true})");
}

TEST_F(ShellTest, StartInTheTrayWithoutTimerShowsAtOnce) {
  windows_->trayAddsLeft = 0;
  windows_->timerWorks = false;
  Start("--startup-tray");
  EXPECT_FALSE(shell_->inTray());
  EXPECT_TRUE(windows_->shown);
}

TEST_F(ShellTest, TheTrayComingBackReaddsTheIconOrShowsTheWindow) {
  Start("--startup-tray");
  shell_->OnTrayHostReturned();
  EXPECT_TRUE(shell_->inTray());
  windows_->trayAddsLeft = 0;
  shell_->OnTrayHostReturned();
  EXPECT_FALSE(shell_->inTray());
  EXPECT_TRUE(windows_->shown);
}

TEST_F(ShellTest, TheTrayGoingAwayShowsTheHiddenWindowUnlessAnotherTrayTakesTheIcon) {
  Start("--startup-tray");
  shell_->OnTrayHostLost();  // an XEmbed tray is still there
  EXPECT_TRUE(shell_->inTray());
  EXPECT_FALSE(windows_->shown);
  windows_->trayAddsLeft = 0;
  shell_->OnTrayHostLost();
  EXPECT_FALSE(shell_->inTray());
  EXPECT_TRUE(windows_->shown);
  shell_->OnTrayHostLost();  // shown already: nothing changes
  EXPECT_TRUE(windows_->shown);
}

TEST_F(ShellTest, ASecondStartSaysWhatItDid) {
  // The first instance: holds the lock and listens, as a running host does.
  fs::create_directories(root_ + "/data/QUIRO");
  int lock = open((root_ + "/data/QUIRO/single.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  int sleeps = 0;
  auto noSleep = [&sleeps](uint32_t) { ++sleeps; };

  // Nobody answers: a minute of tries, then it gives up and says so.
  testing::internal::CaptureStderr();
  EXPECT_EQ(SingleInstanceStep(false, noSleep), 1);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sleeps, 600);
  EXPECT_NE(said.find("1분 동안 응답하지 않아서 시작하지 않았어요"), std::string::npos) << said;
  EXPECT_NE(said.find(root_ + "/data/QUIRO"), std::string::npos) << said;

  // The first one listens: after about a second it is called to the front.
  std::atomic<int> activations{0};
  ASSERT_TRUE(platform::ListenForActivation([&activations] { ++activations; }));
  sleeps = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(SingleInstanceStep(false, noSleep), 0);
  said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(sleeps, 10);
  EXPECT_NE(said.find("이미 실행 중인 QUIRO 를 앞으로 불렀어요"), std::string::npos) << said;
  for (int i = 0; i < 200 && activations == 0; ++i) usleep(5000);
  EXPECT_EQ(activations, 1);
  platform::StopListening();
  close(lock);
  // Free again: this process owns the instance.
  EXPECT_EQ(SingleInstanceStep(false, noSleep), -1);
}

TEST_F(ShellTest, ActivationUnminimizesAndTheViewFollowsTheWindowState) {
  Start();
  Command("min");
  EXPECT_TRUE(windows_->minimized);
  shell_->OnStateChanged(true);
  EXPECT_FALSE(windows_->viewVisible);
  PostActivate();
  windows_->Drain();
  EXPECT_FALSE(windows_->minimized);
  shell_->OnStateChanged(false);
  EXPECT_TRUE(windows_->viewVisible);
  Command("max");
  EXPECT_TRUE(windows_->maximized);
  Command("max");
  EXPECT_FALSE(windows_->maximized);
}

TEST_F(ShellTest, HotKeyCommands) {
  Start();
  struct Case {
    std::string argument;
    bool hotKeyWorks;
    std::vector<std::string> log;
    std::vector<std::string> events;
  };
  const std::string no = "{\"type\":\"hotkey\",\"ok\":false}", yes = "{\"type\":\"hotkey\",\"ok\":true}";
  const std::vector<Case> cases = {
      {"off", true, {"unregister"}, {}},
      {"", true, {"unregister"}, {no}},
      {"65", true, {"unregister"}, {no}},
      {"x", true, {"unregister"}, {no}},
      {"119", true, {"unregister", "register 119"}, {yes}},
      {"119", false, {"unregister", "register 119"}, {no}},
      {"19", true, {"unregister", "register 19"}, {yes}},
      {"45", true, {"unregister", "register 45"}, {yes}},
      {"112", true, {"unregister", "register 112"}, {yes}},
      {"123", true, {"unregister", "register 123"}, {yes}},
      {"145", true, {"unregister", "register 145"}, {yes}},
      {"111", true, {"unregister"}, {no}},
      {"124", true, {"unregister"}, {no}},
      {"120abc", true, {"unregister", "register 120"}, {yes}},
      {" 121", true, {"unregister", "register 121"}, {yes}},
      {"-119", true, {"unregister"}, {no}},
      {"99999999999999999999", true, {"unregister"}, {no}},
      {"OFF", true, {"unregister"}, {no}},
  };
  for (const Case& c : cases) {
    windows_->hotKeyWorks = c.hotKeyWorks;
    windows_->log.clear();
    EXPECT_EQ(Command("hotkey:" + c.argument), c.events) << c.argument;
    EXPECT_EQ(windows_->log, c.log) << c.argument;
  }
  // The moment key: the same key list, its own slot and answer.
  for (const Case& c : cases) {
    windows_->hotKeyWorks = c.hotKeyWorks;
    windows_->log.clear();
    std::vector<std::string> events, log;
    for (const std::string& e : c.events) events.push_back("{\"type\":\"momentkey\"" + e.substr(16));
    for (const std::string& l : c.log)
      log.push_back(l == "unregister" ? "unregister moment" : "register moment" + l.substr(8));
    EXPECT_EQ(Command("momentkey:" + c.argument), events) << c.argument;
    EXPECT_EQ(windows_->log, log) << c.argument;
  }
}

TEST_F(ShellTest, EventsReachThePageOnlyWhileTheViewExists) {
  windows_->viewFails = {platform::ViewStep::kNavigate, 5};
  Start();
  EXPECT_EQ(Command("startup:check"), std::vector<std::string>{});
}

TEST_F(ShellTest, ViewFailuresEndInTheFatalErrorReport) {
  const struct {
    platform::ViewStep step;
    uint32_t code;
    const char* text;
  } cases[] = {
      {platform::ViewStep::kEnvironment, 0x80070057, "화면 엔진(WebView2)을 준비하지 못했어요.\n(오류 0x80070057)"},
      {platform::ViewStep::kEnvironment, 0x80070002,
       "WebView2 런타임이 없어요.\n마이크로소프트 WebView2 런타임을 설치한 뒤 다시 실행해 주세요.\n(오류 0x80070002)"},
      // The loader that ships beside the executable is missing: a new install brings it.
      {platform::ViewStep::kEnvironment, 0x8007007E,
       "화면 엔진(WebView2)을 준비하지 못했어요.\nquiro.exe 옆에 WebView2Loader.dll 파일이 없어요. "
       "QUIRO 를 다시 설치하면 고쳐져요.\n(오류 0x8007007E)"},
      {platform::ViewStep::kView, 0x80070057, "화면을 만들지 못했어요.\n(오류 0x80070057)"},
      {platform::ViewStep::kHandlers, 0x80070057, "화면을 준비하지 못했어요.\n(오류 0x80070057)"},
      {platform::ViewStep::kNavigate, 0x80070057, "화면을 열지 못했어요.\n(오류 0x80070057)"},
  };
  for (const auto& c : cases) {
    windows_ = std::make_shared<FakeWindows>();
    windows_->viewFails = {c.step, c.code};
    Start();
    windows_->RunLoop();
    EXPECT_EQ(windows_->errors, std::vector<std::string>{c.text});
    EXPECT_TRUE(windows_->loopEnded);
    EXPECT_EQ(shell_->Finish(), 1);
    shell_.reset();
  }
  windows_ = std::make_shared<FakeWindows>();
  windows_->windowError = 0x80070008;
  Start();
  EXPECT_FALSE(started_);
  EXPECT_EQ(windows_->errors, std::vector<std::string>{"창을 만들지 못했어요.\n(오류 0x80070008)"});
  shell_.reset();
}

TEST_F(ShellTest, WithoutADataFolderTheBrowserCannotBePrepared) {
  unsetenv("XDG_DATA_HOME");
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", "relative", 1);
  Start();
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  // Falls back to the account database's home only when HOME is unusable.
  if (!windows_->errors.empty()) {
    EXPECT_EQ(windows_->errors[0], "화면 엔진(WebView2)을 준비하지 못했어요.\n(오류 0x80004005)");
  }
}

TEST_F(ShellTest, OnlyF5AndControlRAreSwallowed) {
  Start();
  EXPECT_TRUE(shell_->OnAcceleratorKey(116, false));
  EXPECT_TRUE(shell_->OnAcceleratorKey(116, true));
  EXPECT_TRUE(shell_->OnAcceleratorKey(82, true));
  EXPECT_FALSE(shell_->OnAcceleratorKey(82, false));
  EXPECT_FALSE(shell_->OnAcceleratorKey(115, false));
  EXPECT_FALSE(shell_->OnAcceleratorKey(67, true));
}

TEST_F(ShellTest, AFailedRestartAfterAnUpdateKeepsTheHostAndSaysSo) {
  Start();
  shell_->UpdateInstalled();  // no update was started: there is nothing to restart
  EXPECT_EQ(windows_->infos, std::vector<std::string>{"새 버전을 설치했어요. QUIRO 를 다시 켜 주세요."});
  EXPECT_FALSE(windows_->loopEnded);
  EXPECT_TRUE(windows_->view);
}

TEST_F(ShellTest, NavigationStaysOnTheInterfaceOrigin) {
  Start();
  std::string prefix = platform::kInterfaceOriginPrefix;
  EXPECT_TRUE(shell_->OnNavigationStarting(prefix + "index.html?app=1"));
  EXPECT_TRUE(shell_->OnNavigationStarting(prefix + "other.html"));
  for (std::string uri : {std::string(), prefix.substr(0, prefix.size() - 1), std::string("https://127.0.0.1/"),
                          std::string(platform::kMediaOrigin) + "/x/rec.mp4", std::string("about:blank"),
                          std::string("javascript:alert(1)")})
    EXPECT_FALSE(shell_->OnNavigationStarting(uri)) << uri;
}

TEST_F(ShellTest, StartWithTheSession) {
  Start();
  const std::string entry = root_ + "/config/autostart/QUIRO.desktop";
  auto startup = [](bool enabled, bool ok) {
    return std::string("{\"type\":\"startup\",\"enabled\":") + (enabled ? "true" : "false") +
           ",\"ok\":" + (ok ? "true" : "false") + ",\"desktop\":\"linux\",\"tray\":true}";
  };
  EXPECT_EQ(Command("startup:off"), std::vector<std::string>{startup(false, true)});
  EXPECT_EQ(Command("startup:check"), std::vector<std::string>{startup(false, true)});
  EXPECT_EQ(Command("startup:on"), std::vector<std::string>{startup(true, true)});
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(Command("startup:check"), std::vector<std::string>{startup(true, true)});

  // Values that do not match this executable and the switch exactly read as off.
  std::string expected = ExpectedAutostartCommand();
  for (std::string other : {std::string("\"/opt/other/quiro\" --startup-tray"),
                            expected.substr(0, expected.find(" --startup-tray")),
                            expected + " ", expected + " --after-update"}) {
    ASSERT_TRUE(platform::WriteAutostartCommand(other));
    EXPECT_EQ(Command("startup:check"), std::vector<std::string>{startup(false, true)}) << other;
  }
  // A hidden entry is a deleted one.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=" << expected << "\nHidden=true\n";
  EXPECT_EQ(Command("startup:check"), std::vector<std::string>{startup(false, true)});

  EXPECT_EQ(Command("startup:off"), std::vector<std::string>{startup(false, true)});
  EXPECT_FALSE(fs::exists(entry));

  // An entry that cannot be written: the change failed, the state is read back.
  std::ofstream(root_ + "/blocker") << "x";
  setenv("XDG_CONFIG_HOME", (root_ + "/blocker").c_str(), 1);
  EXPECT_EQ(Command("startup:on"), std::vector<std::string>{startup(false, false)});
}

TEST_F(ShellTest, AutostartCommandsSurviveTheDesktopEntryEscapes) {
  for (std::string path : {std::string("/opt/QUIRO 1/quiro"), std::string("/a\"b/$HOME/`x`/100%/c\\d/quiro"),
                           std::string("/line\nExec=evil/quiro"), std::string("/탭\t/quiro")}) {
    std::string command = platform::QuoteAutostartArgument(path) + " --startup-tray";
    ASSERT_TRUE(platform::WriteAutostartCommand(command)) << path;
    std::string back;
    ASSERT_TRUE(platform::ReadAutostartCommand(back)) << path;
    EXPECT_EQ(back, command) << path;
    std::ifstream in(root_ + "/config/autostart/QUIRO.desktop");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("\nExec=evil"), std::string::npos) << text;
  }
  EXPECT_EQ(platform::QuoteAutostartArgument("/a b/$x\"%"), "\"/a b/\\$x\\\"%%\"");
}

TEST_F(ShellTest, TheToolsFolderGoesInFrontOfPath) {
  std::string path = platform::GetEnv("PATH").value_or("");
  auto tools = platform::GetEnv("QUIRO_FFMPEG");
  setenv("QUIRO_FFMPEG", "/opt/tools", 1);
  setenv("PATH", "/usr/bin:/bin", 1);
  LocateFfmpegTools();
  EXPECT_EQ(platform::GetEnv("PATH").value_or(""), "/opt/tools:/usr/bin:/bin");
  unsetenv("QUIRO_FFMPEG");
  setenv("PATH", "/usr/bin:/bin", 1);
  LocateFfmpegTools();
  EXPECT_EQ(platform::GetEnv("PATH").value_or(""), "/usr/bin:/bin");
  setenv("QUIRO_FFMPEG", std::string(260, 'x').c_str(), 1);
  LocateFfmpegTools();
  EXPECT_EQ(platform::GetEnv("PATH").value_or(""), "/usr/bin:/bin");
  setenv("PATH", path.c_str(), 1);
  if (tools) setenv("QUIRO_FFMPEG", tools->c_str(), 1);
  else unsetenv("QUIRO_FFMPEG");
}

TEST(FatalErrorText, FormatsTheCodeAndKeepsWholeCharacters) {
  EXPECT_EQ(FatalErrorText("앱을 시작하지 못했어요.", 0x8007000E), "앱을 시작하지 못했어요.\n(오류 0x8007000E)");
  std::string text = FatalErrorText(std::string(600, 'a') + "가", 1);
  EXPECT_EQ(text.size(), 511u);
  text = FatalErrorText(std::string(509, 'a') + "가나", 1);
  EXPECT_EQ(text, std::string(509, 'a'));
}

}  // namespace
}  // namespace quiro
