// The shell on the Windows platform from start to end: the Win32 window, the
// view over the fake WebView2 runtime (fake_webview2.h), UI commands from the
// page and the host events that answer them, the Run value, the hot key, and a
// close that quits where no tray icon can be added.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fake_webview2.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/window.h"
#include "shell/shell.h"

namespace quiro {
namespace {

constexpr const wchar_t* kPage = L"https://app.quiro.example/index.html?app=1";

test::FakeWebView2* Fake() {
  HMODULE fake = GetModuleHandleW(L"WebView2Loader.dll");
  if (!fake) fake = LoadLibraryW(L"WebView2Loader.dll");
  auto state = reinterpret_cast<test::FakeWebView2State>(reinterpret_cast<void*>(GetProcAddress(fake, "FakeWebView2State")));
  return state ? state() : nullptr;
}

// Runs the window's messages until the page has received `count` events.
void PumpUntil(test::FakeWebView2* fake, size_t count) {
  for (int i = 0; i < 500 && fake->posted.size() < count; ++i) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(10);
  }
}

TEST(WindowsShell, CommandsAndEventsThroughTheRealWindow) {
  test::FakeWebView2* fake = Fake();
  ASSERT_NE(fake, nullptr);
  *fake = test::FakeWebView2{};
  uint32_t code = 0;
  std::shared_ptr<platform::WindowSystem> windows = platform::CreateDesktopWindowSystem(code);
  ASSERT_TRUE(windows);
  platform::DeleteAutostartCommand();
  Shell shell(windows, "");
  ASSERT_TRUE(shell.Start());
  ASSERT_TRUE(windows->ViewExists());
  EXPECT_EQ(fake->calls.back(), std::wstring(L"Navigate ") + kPage);

  fake->Message(kPage, L"startup:check", true);
  PumpUntil(fake, 1);
  ASSERT_EQ(fake->posted.size(), 1u);
  EXPECT_EQ(fake->posted[0], L"{\"type\":\"startup\",\"enabled\":false,\"ok\":true}");

  fake->Message(kPage, L"startup:on", true);
  PumpUntil(fake, 2);
  ASSERT_EQ(fake->posted.size(), 2u);
  EXPECT_EQ(fake->posted[1], L"{\"type\":\"startup\",\"enabled\":true,\"ok\":true}");
  std::string command;
  ASSERT_TRUE(platform::ReadAutostartCommand(command));
  EXPECT_EQ(command, "\"" + platform::ExecutablePath() + "\" --startup-tray");

  fake->Message(kPage, L"hotkey:119", true);
  fake->Message(kPage, L"hotkey:65", true);
  fake->Message(L"https://elsewhere.example/", L"hotkey:120", true);  // not from the pages: dropped
  PumpUntil(fake, 4);
  ASSERT_EQ(fake->posted.size(), 4u);
  EXPECT_EQ(fake->posted[2], L"{\"type\":\"hotkey\",\"ok\":true}");
  EXPECT_EQ(fake->posted[3], L"{\"type\":\"hotkey\",\"ok\":false}");

  fake->Message(kPage, L"startup:off", true);
  PumpUntil(fake, 5);
  ASSERT_EQ(fake->posted.size(), 5u);
  EXPECT_EQ(fake->posted[4], L"{\"type\":\"startup\",\"enabled\":false,\"ok\":true}");

  // Close to tray is on, but there is no taskbar: the close quits.
  fake->Message(kPage, L"close", true);
  windows->RunLoop();
  EXPECT_EQ(shell.Finish(), 0);
  EXPECT_TRUE(fake->closed);
  EXPECT_EQ(FindWindowW(L"QUIRO", nullptr), nullptr);
}

}  // namespace
}  // namespace quiro
