// The WebView2 view's use of the runtime, against the fake WebView2Loader.dll
// beside this program (fake_webview2.h): the settings, the handlers in their
// order, the filters, the media origin's folder mapping, the start page, and
// what the view does with each browser event. The real runtime does not run
// under Wine; its vtable order is checked by webview2_declarations_test.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "cloud/cloud_media.h"
#include "fake_webview2.h"
#include "platform/desktop/webview.h"
#include "platform/origins.h"
#include "platform/window.h"

namespace quiro {
namespace {

constexpr const char* kStart = "index.html?app=1";

// The shell's answers, recorded.
class Events : public platform::WindowEvents {
 public:
  std::vector<platform::WebMessage> messages;
  std::vector<std::string> newWindows;
  int completed = 0;
  void OnCloseRequested() override {}
  void OnDestroyed() override {}
  void OnStateChanged(bool) override {}
  void OnTrayHostReturned() override {}
  void OnTrayTimer() override {}
  void OnTrayOpen() override {}
  void OnTrayQuit() override {}
  void OnHotKey(platform::HotKeySlot) override {}
  bool OnAcceleratorKey(unsigned vk, bool control) override { return vk == 116 || (vk == 82 && control); }
  bool OnInterfaceRequest(const std::string& uri, platform::ResourceResponse& response) override {
    if (uri.rfind(platform::kInterfaceOriginPrefix, 0) != 0) return false;
    static const unsigned char kPage[] = "<p>page</p>";
    response.status = 200;
    response.reason = "OK";
    response.headers = "Content-Type: text/html; charset=utf-8";
    response.data = kPage;
    response.size = sizeof kPage - 1;
    return true;
  }
  void OnNavigationCompleted() override { ++completed; }
  bool OnNavigationStarting(const std::string& uri) override {
    return uri.rfind(platform::kInterfaceOriginPrefix, 0) == 0;
  }
  void OnNewWindowRequested(const std::string& uri) override { newWindows.push_back(uri); }
  void OnWebMessage(const platform::WebMessage& message) override { messages.push_back(message); }
};

class WindowsWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t code = 0;
    system_ = platform::CreateDesktopWindowSystem(code);
    ASSERT_TRUE(system_);
    ASSERT_TRUE(system_->CreateMainWindow(&events_, code));
    window_ = FindWindowW(L"QUIRO", nullptr);
    // The same module CreateWebView loads from beside this program.
    HMODULE fake = LoadLibraryW(L"WebView2Loader.dll");
    ASSERT_NE(fake, nullptr) << "the fake runtime is not beside the test";
    auto state = reinterpret_cast<test::FakeWebView2State>(reinterpret_cast<void*>(GetProcAddress(fake, "FakeWebView2State")));
    ASSERT_NE(state, nullptr);
    fake_ = state();
    *fake_ = test::FakeWebView2{};
    setup_.dataFolder = "C:\\Users\\홍길동\\AppData\\Local\\QUIRO\\webview";
    setup_.mediaFolder = "C:\\Users\\홍길동\\AppData\\Local\\QUIRO\\games";
    setup_.startUri = std::string(platform::kInterfaceOriginPrefix) + kStart;
    setup_.cloudBaseUrl = "https://quiro.gg";
    setup_.cloudAuthorization = "Bearer " + std::string(43, 't');
    setup_.cloudMediaRequest = [](const std::string& uri, const std::string& method, const std::string& base) {
      return IsCloudMediaRequest(uri, method, base);
    };
  }
  void TearDown() override {
    system_->ReleaseView();
    system_->DestroyWindow();
    system_.reset();
  }
  std::unique_ptr<platform::WindowSystem> system_;
  Events events_;
  HWND window_ = nullptr;
  test::FakeWebView2* fake_ = nullptr;
  platform::ViewSetup setup_;
};

TEST_F(WindowsWebView, MadeAsTheShellNeedsIt) {
  platform::ViewResult result = system_->CreateView(setup_);
  ASSERT_EQ(result.failed, platform::ViewStep::kNone) << std::hex << result.code;
  EXPECT_TRUE(system_->ViewExists());
  EXPECT_EQ(fake_->userDataFolder, L"C:\\Users\\\xD64D\xAE38\xB3D9\\AppData\\Local\\QUIRO\\webview");
  EXPECT_EQ(fake_->parent, window_);
  const std::vector<std::wstring> calls = {
      L"put_IsStatusBarEnabled 0",
      L"put_IsZoomControlEnabled 0",
      L"put_AreDevToolsEnabled 0",
      L"put_AreDefaultContextMenusEnabled 0",
      L"put_IsNonClientRegionSupportEnabled 1",
      L"add_AcceleratorKeyPressed",
      L"add_WebResourceRequested",
      L"add_NavigationCompleted",
      L"add_WebMessageReceived",
      L"add_NavigationStarting",
      L"add_NewWindowRequested",
      L"Navigate https://app.quiro.example/index.html?app=1",
  };
  EXPECT_EQ(fake_->calls, calls);
  EXPECT_EQ(fake_->filters, (std::vector<std::wstring>{L"https://app.quiro.example/*",
                                                       L"https://quiro.gg/api/client/video/*",
                                                       L"https://quiro.gg/api/client/thumb/*"}));
  EXPECT_EQ(fake_->mappedHost, L"media.quiro.example");
  EXPECT_EQ(fake_->mappedFolder, L"C:\\Users\\\xD64D\xAE38\xB3D9\\AppData\\Local\\QUIRO\\games");
  EXPECT_EQ(fake_->mappingAccess, 2);  // COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS
  RECT client;
  GetClientRect(window_, &client);
  EXPECT_EQ(fake_->bounds.right, client.right);
  EXPECT_EQ(fake_->bounds.bottom, client.bottom);
  EXPECT_FALSE(fake_->visible);  // the window is not shown yet

  system_->SetViewVisible(true);
  EXPECT_TRUE(fake_->visible);
  system_->PostWebMessageAsJson("{\"type\":\"hotkey\",\"ok\":true}");
  EXPECT_EQ(fake_->posted, std::vector<std::wstring>{L"{\"type\":\"hotkey\",\"ok\":true}"});
  system_->ReleaseView();
  EXPECT_TRUE(fake_->closed);
  EXPECT_FALSE(system_->ViewExists());
}

TEST_F(WindowsWebView, BrowserEventsReachTheShell) {
  ASSERT_EQ(system_->CreateView(setup_).failed, platform::ViewStep::kNone);
  // F5 and Ctrl+R reload nothing; other keys pass.
  EXPECT_TRUE(fake_->KeyPressed(116));
  EXPECT_FALSE(fake_->KeyPressed(65));
  // Away from the interface origin is cancelled.
  EXPECT_FALSE(fake_->NavigationStarting(L"https://app.quiro.example/index.html?app=1"));
  EXPECT_TRUE(fake_->NavigationStarting(L"https://elsewhere.example/"));
  // No window ever opens; the shell decides what to do with the link.
  EXPECT_TRUE(fake_->NewWindow(L"https://quiro.gg/clip/1"));
  EXPECT_EQ(events_.newWindows, std::vector<std::string>{"https://quiro.gg/clip/1"});
  // Messages carry their source; an object posted by the page is no string.
  fake_->Message(L"https://app.quiro.example/index.html?app=1", L"hotkey:119", true);
  fake_->Message(L"https://app.quiro.example/index.html?app=1", L"", false);
  ASSERT_EQ(events_.messages.size(), 2u);
  EXPECT_EQ(events_.messages[0].sourceUri, "https://app.quiro.example/index.html?app=1");
  EXPECT_TRUE(events_.messages[0].isString);
  EXPECT_EQ(events_.messages[0].text, "hotkey:119");
  EXPECT_FALSE(events_.messages[1].isString);
  fake_->NavigationCompleted();
  EXPECT_EQ(events_.completed, 1);
}

TEST_F(WindowsWebView, ResourcesPagesAndTheCloudMediaHeader) {
  ASSERT_EQ(system_->CreateView(setup_).failed, platform::ViewStep::kNone);
  test::FakeWebView2::Answer page = fake_->Request(L"https://app.quiro.example/index.html?app=1", L"GET");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.reason, L"OK");
  EXPECT_EQ(page.responseHeaders, L"Content-Type: text/html; charset=utf-8");
  EXPECT_EQ(page.body, "<p>page</p>");
  EXPECT_TRUE(page.headers.empty());

  const std::wstring bearer = L"Authorization: Bearer " + std::wstring(43, L't');
  test::FakeWebView2::Answer video = fake_->Request(L"https://quiro.gg/api/client/video/AbCdEf012345.mp4", L"GET");
  EXPECT_EQ(video.headers, std::vector<std::wstring>{bearer});
  EXPECT_EQ(video.status, 0);  // the service answers it, not the host
  EXPECT_TRUE(fake_->Request(L"https://quiro.gg/api/client/video/short.mp4", L"GET").headers.empty());
  EXPECT_TRUE(fake_->Request(L"https://quiro.gg/api/client/thumb/AbCdEf012345.jpg", L"POST").headers.empty());
  // Signed out: nothing is added any more.
  system_->SetCloudMediaAuthorization("https://quiro.gg", "");
  EXPECT_TRUE(fake_->Request(L"https://quiro.gg/api/client/thumb/AbCdEf012345.jpg", L"GET").headers.empty());
}

TEST_F(WindowsWebView, EachFailingStepIsReported) {
  const struct {
    const char* name;
    HRESULT environment, controller;
    platform::ViewStep step;
    uint32_t code;
  } cases[] = {
      {"no runtime installed", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK, platform::ViewStep::kEnvironment,
       0x80070002},
      {"the environment fails", E_ACCESSDENIED, S_OK, platform::ViewStep::kEnvironment, 0x80070005},
      {"the controller fails", S_OK, E_OUTOFMEMORY, platform::ViewStep::kView, 0x8007000E},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *fake_ = test::FakeWebView2{};
    fake_->environmentResult = c.environment;
    fake_->controllerResult = c.controller;
    platform::ViewResult result = system_->CreateView(setup_);
    EXPECT_EQ(result.failed, c.step);
    EXPECT_EQ(result.code, c.code);
    EXPECT_FALSE(system_->ViewExists());
    system_->ReleaseView();
  }
}

}  // namespace
}  // namespace quiro
