#include "platform/window.h"

#include "platform/windows/win.h"

#include <dwmapi.h>
#include <objbase.h>

#include <atomic>

#include "platform/desktop/hotkey.h"
#include "platform/desktop/tray.h"
#include "platform/desktop/webview.h"
#include "platform/windows/desktop/main_window.h"
#include "platform/windows/messages.h"

// The Win32 main window of class "QUIRO" and its message loop: the window's
// thread. Tasks from other threads arrive as the host-event message (its lParam
// owns the task), a second start's hand-over as the activate message.
namespace quiro::platform {
namespace {

constexpr uint32_t kErrorFail = 0x80004005;
constexpr UINT_PTR kTrayTimer = 1;
constexpr DWORD kDarkModeAttribute = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE

struct Task {
  std::function<void()> run;
};

std::atomic<HWND> g_window{nullptr};

// Windows 10 calls, looked up so that an older system (or Wine) still starts.
template <typename F>
F User32(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

UINT SystemDpi() {
  auto get = User32<UINT(WINAPI*)()>("GetDpiForSystem");
  return get ? get() : 96;
}

UINT WindowDpi(HWND window) {
  auto get = User32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  UINT dpi = get ? get(window) : 0;
  return dpi ? dpi : SystemDpi();
}

int MetricForDpi(int index, UINT dpi) {
  auto get = User32<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
  return get ? get(index, dpi) : ::GetSystemMetrics(index);
}

int Scaled(int value, UINT dpi) { return ::MulDiv(value, static_cast<int>(dpi), 96); }

uint32_t LastErrorAsResult() {
  DWORD e = ::GetLastError();
  return e > 0 ? ((e & 0xFFFF) | 0x80070000u) : kErrorFail;
}

void FreeQueuedTasks(HWND window) {
  MSG m;
  while (::PeekMessageW(&m, window, win::kHostEventMessage, win::kHostEventMessage, PM_REMOVE))
    delete reinterpret_cast<Task*>(m.lParam);
}

class Win32WindowSystem : public WindowSystem {
 public:
  Win32WindowSystem() : thread_(::GetCurrentThreadId()) {}
  ~Win32WindowSystem() override {
    if (classRegistered_) ::UnregisterClassW(win::kWindowClass, ::GetModuleHandleW(nullptr));
    if (background_) ::DeleteObject(background_);
    // COM belongs to the window's thread; a worker may hold the last reference.
    if (::GetCurrentThreadId() == thread_) ::CoUninitialize();
  }

  bool Post(std::function<void()> task) override {
    HWND window = g_window.load();
    if (!window || !accepting_.load()) return false;
    auto* owned = new Task{std::move(task)};
    if (::PostMessageW(window, win::kHostEventMessage, 0, reinterpret_cast<LPARAM>(owned))) return true;
    delete owned;
    return false;
  }

  void RunLoop() override {
    MSG m;
    while (!quit_ && ::GetMessageW(&m, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    accepting_ = false;
    FreeQueuedTasks(nullptr);
  }

  void QuitLoop() override {
    accepting_ = false;
    quit_ = true;
    ::PostQuitMessage(0);
  }

  bool CreateMainWindow(WindowEvents* events, uint32_t& code) override {
    events_ = events;
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Procedure;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(101), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(101), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
                                                 LR_SHARED));
    background_ = ::CreateSolidBrush(RGB(0x0F, 0x19, 0x23));
    wc.hbrBackground = background_;
    wc.lpszClassName = win::kWindowClass;
    if (!::RegisterClassExW(&wc)) {
      code = LastErrorAsResult();
      return false;
    }
    classRegistered_ = true;
    taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    self_ = this;
    UINT dpi = SystemDpi();
    HWND window = ::CreateWindowExW(0, win::kWindowClass, L"QUIRO", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                    Scaled(1280, dpi), Scaled(760, dpi), nullptr, nullptr, instance, nullptr);
    if (!window) {
      code = LastErrorAsResult();
      return false;
    }
    BOOL dark = TRUE;
    ::DwmSetWindowAttribute(window, kDarkModeAttribute, &dark, sizeof dark);
    ::SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    accepting_ = true;
    return true;
  }

  void ShowWindow() override {
    HWND window = g_window.load();
    if (!window) return;
    int command = SW_SHOW;
    if (!shown_) {
      // The first show uses what the starting program asked for.
      STARTUPINFOW startup = {};
      startup.cb = sizeof startup;
      ::GetStartupInfoW(&startup);
      command = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
      shown_ = true;
    }
    ::ShowWindow(window, command);
  }
  void HideWindow() override { Show(SW_HIDE); }
  void DestroyWindow() override {
    if (HWND window = g_window.load()) ::DestroyWindow(window);
  }
  void RequestClose() override {
    if (HWND window = g_window.load()) ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
  void Minimize() override { Show(SW_MINIMIZE); }
  bool IsMinimized() override {
    HWND window = g_window.load();
    return window && ::IsIconic(window);
  }
  void Unminimize() override { Show(SW_RESTORE); }
  bool IsMaximized() override {
    HWND window = g_window.load();
    return window && ::IsZoomed(window);
  }
  void Maximize() override { Show(SW_MAXIMIZE); }
  void Unmaximize() override { Show(SW_RESTORE); }
  void BringToFront() override {
    if (HWND window = g_window.load()) ::SetForegroundWindow(window);
  }

  bool AddTrayIcon() override {
    TrayHandlers handlers;
    handlers.open = [this] { events_->OnTrayOpen(); };
    handlers.quit = [this] { events_->OnTrayQuit(); };
    handlers.hostReturned = [this] { events_->OnTrayHostReturned(); };
    return platform::AddTrayIcon(handlers);
  }
  void DeleteTrayIcon() override { platform::DeleteTrayIcon(); }

  bool StartTrayTimer() override {
    HWND window = g_window.load();
    return window && ::SetTimer(window, kTrayTimer, 1000, nullptr) != 0;
  }
  void StopTrayTimer() override {
    if (HWND window = g_window.load()) ::KillTimer(window, kTrayTimer);
  }

  bool RegisterHotKey(HotKeySlot slot, unsigned virtualKey) override {
    return RegisterGlobalHotKey(static_cast<int>(slot), virtualKey, [this, slot] { events_->OnHotKey(slot); });
  }
  void UnregisterHotKey(HotKeySlot slot) override { UnregisterGlobalHotKey(static_cast<int>(slot)); }

  ViewResult CreateView(const ViewSetup& setup) override {
    return CreateWebView(g_window.load(), setup, events_);
  }
  bool ViewExists() override { return WebViewExists(); }
  void SetViewVisible(bool visible) override { SetWebViewVisible(visible); }
  void PostWebMessageAsJson(const std::string& json) override { PostWebMessageAsJsonToView(json); }
  void ReleaseView() override { ReleaseWebView(); }
  void SetCloudMediaAuthorization(const std::string& baseUrl, const std::string& headerValue) override {
    SetWebViewCloudMediaAuthorization(baseUrl, headerValue);
  }

  void ShowErrorBox(const std::string& text) override { Box(text, MB_ICONERROR); }
  void ShowInfoBox(const std::string& text) override { Box(text, MB_ICONINFORMATION); }

 private:
  void Show(int command) {
    if (HWND window = g_window.load()) ::ShowWindow(window, command);
  }

  void Box(const std::string& text, UINT icon) {
    ::MessageBoxW(g_window.load(), win::Wide(text).c_str(), L"QUIRO", MB_OK | icon);
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Win32WindowSystem* self = self_;
    if (message == WM_NCCREATE) g_window = window;
    if (!self || !self->events_) return ::DefWindowProcW(window, message, wParam, lParam);
    if (message == self->taskbarCreated_ && message != 0) {
      win::OnTaskbarCreated();
      return 0;
    }
    WindowEvents* events = self->events_;
    switch (message) {
      case WM_CLOSE:
        events->OnCloseRequested();
        return 0;
      case WM_DESTROY:
        ::KillTimer(window, kTrayTimer);
        events->OnDestroyed();
        return 0;
      case WM_NCDESTROY:
        // Nothing more is taken; what was posted and not run is freed here.
        self->accepting_ = false;
        FreeQueuedTasks(window);
        g_window = nullptr;
        break;
      case WM_SIZE:
        events->OnStateChanged(wParam == SIZE_MINIMIZED);
        win::FitWebViewToWindow();
        return 0;
      case WM_GETMINMAXINFO: {
        UINT dpi = WindowDpi(window);
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = Scaled(1024, dpi);
        info->ptMinTrackSize.y = Scaled(640, dpi);
        return 0;
      }
      case WM_NCCALCSIZE:
        if (wParam) {
          // All but the side and bottom frame is client area: the pages draw the
          // title bar and its buttons.
          auto* sizes = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
          LONG top = sizes->rgrc[0].top;
          LRESULT result = ::DefWindowProcW(window, message, wParam, lParam);
          sizes->rgrc[0].top = top;
          if (::IsZoomed(window)) {
            UINT dpi = WindowDpi(window);
            sizes->rgrc[0].top += MetricForDpi(SM_CXPADDEDBORDER, dpi) + MetricForDpi(SM_CYFRAME, dpi);
          }
          return result;
        }
        break;
      case WM_DPICHANGED: {
        const RECT* r = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_TIMER:
        if (wParam == kTrayTimer) {
          events->OnTrayTimer();
          return 0;
        }
        break;
      case WM_HOTKEY:
        win::OnHotKeyMessage(wParam);
        return 0;
      default:
        break;
    }
    if (message == win::kHostEventMessage) {
      auto* task = reinterpret_cast<Task*>(lParam);
      if (task && task->run) task->run();
      delete task;
      return 0;
    }
    if (message == win::kActivateMessage) {
      win::DeliverActivation();
      return 0;
    }
    if (message == win::kTrayMessage) {
      win::OnTrayMessage(lParam);
      return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  static inline Win32WindowSystem* self_ = nullptr;
  DWORD thread_;
  WindowEvents* events_ = nullptr;
  HBRUSH background_ = nullptr;
  UINT taskbarCreated_ = 0;
  bool classRegistered_ = false;
  bool shown_ = false;
  bool quit_ = false;
  std::atomic<bool> accepting_{false};
};

}  // namespace

std::unique_ptr<WindowSystem> CreateDesktopWindowSystem(uint32_t& code) {
  // Before any window: sharp at every monitor's scale.
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  if (auto set = User32<SetContext>("SetProcessDpiAwarenessContext")) set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) {
    code = static_cast<uint32_t>(hr);
    return nullptr;
  }
  return std::make_unique<Win32WindowSystem>();
}

// A Windows session always has its desktop.
bool DisplayNamed() { return true; }

void ShowStartupError(const std::string& text) {
  ::MessageBoxW(nullptr, win::Wide(text).c_str(), L"QUIRO", MB_OK | MB_ICONERROR);
}

namespace win {

HWND MainWindow() { return g_window.load(); }

}  // namespace win
}  // namespace quiro::platform
