// The Win32 window system: the main window of class "QUIRO", tasks posted from
// any thread, the private messages (host event, activate, tray callback), the
// tray timer, the hot key and the window states. Under Wine's null display
// driver there is no taskbar and no keyboard: the tray icon cannot be added and
// key presses are posted as the messages they become.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "platform/window.h"

namespace quiro {
namespace {

constexpr UINT kActivate = 0x8003;
constexpr UINT kTray = 0x8006;

// Records what the window reports, in order.
class Recorder : public platform::WindowEvents {
 public:
  std::vector<std::string> seen;
  void OnCloseRequested() override { seen.push_back("close"); }
  void OnDestroyed() override {
    seen.push_back("destroyed");
    if (system) system->QuitLoop();
  }
  void OnStateChanged(bool minimized) override { seen.push_back(minimized ? "minimized" : "normal"); }
  void OnTrayHostReturned() override { seen.push_back("tray-returned"); }
  void OnTrayTimer() override { seen.push_back("timer"); }
  void OnTrayOpen() override { seen.push_back("tray-open"); }
  void OnTrayQuit() override { seen.push_back("tray-quit"); }
  void OnHotKey(platform::HotKeySlot slot) override {
    seen.push_back(slot == platform::HotKeySlot::kMoment ? "moment" : "hotkey");
  }
  bool OnAcceleratorKey(unsigned, bool) override { return false; }
  bool OnInterfaceRequest(const std::string&, platform::ResourceResponse&) override { return false; }
  void OnNavigationCompleted() override {}
  bool OnNavigationStarting(const std::string&) override { return true; }
  void OnNewWindowRequested(const std::string&) override {}
  void OnWebMessage(const platform::WebMessage&) override {}
  platform::WindowSystem* system = nullptr;
  bool Saw(const std::string& what) const { return std::find(seen.begin(), seen.end(), what) != seen.end(); }
};

class WindowsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t code = 0;
    system_ = platform::CreateDesktopWindowSystem(code);
    ASSERT_TRUE(system_) << std::hex << code;
    events_.system = system_.get();
    ASSERT_TRUE(system_->CreateMainWindow(&events_, code)) << std::hex << code;
    window_ = FindWindowW(L"QUIRO", nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (IsWindow(window_)) system_->DestroyWindow();
    system_.reset();
  }
  // Runs the window thread's messages until `done` or 10 s have passed.
  void RunUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      Sleep(10);
    }
  }
  std::unique_ptr<platform::WindowSystem> system_;
  Recorder events_;
  HWND window_ = nullptr;
};

TEST_F(WindowsWindow, TheMainWindow) {
  wchar_t title[16] = {};
  GetWindowTextW(window_, title, 16);
  EXPECT_STREQ(title, L"QUIRO");
  EXPECT_EQ(GetWindowLongW(window_, GWL_STYLE) & WS_OVERLAPPEDWINDOW, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
  RECT r;
  GetWindowRect(window_, &r);
  // As asked for, unless the screen is smaller (Wine's null display is 1024 x 768).
  EXPECT_EQ(r.right - r.left, std::min(MulDiv(1280, GetDpiForSystem(), 96), GetSystemMetrics(SM_CXMAXTRACK)));
  EXPECT_EQ(r.bottom - r.top, std::min(MulDiv(760, GetDpiForSystem(), 96), GetSystemMetrics(SM_CYMAXTRACK)));
  MINMAXINFO limits = {};
  SendMessageW(window_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  EXPECT_EQ(limits.ptMinTrackSize.x, MulDiv(1024, GetDpiForSystem(), 96));
  EXPECT_EQ(limits.ptMinTrackSize.y, MulDiv(640, GetDpiForSystem(), 96));
  EXPECT_NE(GetClassLongPtrW(window_, GCLP_HICON), 0);
  // The whole window above the side and bottom frames is client area.
  RECT client;
  GetClientRect(window_, &client);
  MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&client), 2);
  EXPECT_EQ(client.top, r.top);
}

TEST_F(WindowsWindow, TasksRunOnTheWindowThreadInOrder) {
  DWORD windowThread = GetCurrentThreadId();
  std::vector<int> order;
  std::atomic<bool> wrongThread{false};
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i)
      system_->Post([&, i] {
        if (GetCurrentThreadId() != windowThread) wrongThread = true;
        order.push_back(i);
      });
  });
  poster.join();
  // The last one ends the window, and with it the loop.
  ASSERT_TRUE(system_->Post([&] { system_->DestroyWindow(); }));
  system_->RunLoop();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(wrongThread);
  // After the window is gone a post fails and the task is dropped, not run.
  EXPECT_TRUE(events_.Saw("destroyed"));
  bool ran = false;
  EXPECT_FALSE(system_->Post([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST_F(WindowsWindow, ASecondStartSignalsThisWindow) {
  std::atomic<int> activations{0};
  ASSERT_TRUE(platform::ListenForActivation([&] { ++activations; }));
  EXPECT_TRUE(platform::InstanceWindowExists());
  platform::Process second;
  int error = 0;
  ASSERT_TRUE(platform::SpawnProcess({platform::GetEnv("QUIRO_TEST_CHILD").value_or(""), "signal-instance"}, nullptr,
                                     nullptr, nullptr, second, error));
  RunUntil([&] { return activations.load() > 0; });
  EXPECT_EQ(activations.load(), 1);
  uint32_t code = 1;
  ASSERT_EQ(second.Wait(5000), platform::WaitResult::kExited);
  ASSERT_TRUE(second.ExitCode(code));
  EXPECT_EQ(code, 0u);
  platform::StopListening();
  system_->DestroyWindow();
  EXPECT_FALSE(platform::InstanceWindowExists());
}

TEST_F(WindowsWindow, TrayMessagesTimerAndTaskbar) {
  // No taskbar here: the icon cannot be added, which is the shell's retry case.
  bool added = system_->AddTrayIcon();
  PostMessageW(window_, kTray, 0, MAKELPARAM(WM_LBUTTONUP, 1));
  PostMessageW(window_, kTray, 0, MAKELPARAM(NIN_SELECT, 1));
  PostMessageW(window_, kTray, 0, MAKELPARAM(WM_MOUSEMOVE, 1));
  PostMessageW(window_, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_TRUE(system_->StartTrayTimer());
  int timers = 0;
  RunUntil([&] {
    timers = static_cast<int>(std::count(events_.seen.begin(), events_.seen.end(), "timer"));
    if (timers == 2) system_->StopTrayTimer();
    return timers >= 2 && events_.Saw("tray-returned");
  });
  EXPECT_EQ(std::count(events_.seen.begin(), events_.seen.end(), "tray-open"), 2);
  EXPECT_TRUE(events_.Saw("tray-returned"));
  EXPECT_EQ(timers, 2);
  if (added) system_->DeleteTrayIcon();
}

TEST_F(WindowsWindow, OneHotKeyWithoutModifiers) {
  EXPECT_FALSE(system_->RegisterHotKey(platform::HotKeySlot::kRecording, 65));  // a letter is never a hot key
  ASSERT_TRUE(system_->RegisterHotKey(platform::HotKeySlot::kRecording, 119));  // F8
  // The moment key cannot take the recording key.
  EXPECT_FALSE(system_->RegisterHotKey(platform::HotKeySlot::kMoment, 119));
  ASSERT_TRUE(system_->RegisterHotKey(platform::HotKeySlot::kMoment, 120));  // F9
  // Another window cannot take the same key while this one holds it.
  HWND other = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(RegisterHotKey(other, 7, MOD_NOREPEAT, VK_F8));
  PostMessageW(window_, WM_HOTKEY, 1, MAKELPARAM(MOD_NOREPEAT, VK_F8));
  PostMessageW(window_, WM_HOTKEY, 2, MAKELPARAM(MOD_NOREPEAT, VK_F9));
  PostMessageW(window_, WM_HOTKEY, 3, 0);  // not ours
  RunUntil([&] { return events_.Saw("hotkey") && events_.Saw("moment"); });
  EXPECT_EQ(std::count(events_.seen.begin(), events_.seen.end(), "hotkey"), 1);
  EXPECT_EQ(std::count(events_.seen.begin(), events_.seen.end(), "moment"), 1);
  system_->UnregisterHotKey(platform::HotKeySlot::kMoment);
  system_->UnregisterHotKey(platform::HotKeySlot::kRecording);
  EXPECT_TRUE(RegisterHotKey(other, 7, MOD_NOREPEAT, VK_F8));
  UnregisterHotKey(other, 7);
  DestroyWindow(other);
}

TEST_F(WindowsWindow, CloseStatesAndDestroy) {
  system_->ShowWindow();
  EXPECT_TRUE(IsWindowVisible(window_));
  system_->Minimize();
  EXPECT_TRUE(system_->IsMinimized());
  system_->Unminimize();
  EXPECT_FALSE(system_->IsMinimized());
  system_->Maximize();
  EXPECT_TRUE(system_->IsMaximized());
  system_->Unmaximize();
  EXPECT_FALSE(system_->IsMaximized());
  system_->HideWindow();
  EXPECT_FALSE(IsWindowVisible(window_));
  EXPECT_TRUE(events_.Saw("minimized"));
  // A close request comes back as a question; only the shell destroys.
  system_->RequestClose();
  EXPECT_FALSE(events_.Saw("close"));  // posted, like WM_CLOSE
  RunUntil([&] { return events_.Saw("close"); });
  EXPECT_TRUE(IsWindow(window_));
  system_->DestroyWindow();
  EXPECT_TRUE(events_.Saw("destroyed"));
  EXPECT_FALSE(IsWindow(window_));
}

}  // namespace
}  // namespace quiro
