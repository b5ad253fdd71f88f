#pragma once
// The main window, its tray icon, hot key and browser view, and the main loop
// ("the window's thread"). The shell drives a WindowSystem and receives
// WindowEvents; the desktop, the headless shell and test doubles implement it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quiro::platform {

// A message posted by the page, as the view read it.
struct WebMessage {
  std::string sourceUri;  // empty when it could not be read
  bool isString = false;  // false for any other JSON value
  std::string text;       // the string when isString
};

// An answer to a request for the interface origin.
struct ResourceResponse {
  int status = 0;
  std::string reason;
  std::string headers;  // header lines joined with "\r\n"; empty for none
  const unsigned char* data = nullptr;  // lives as long as the process
  size_t size = 0;
};

// Reported on the window's thread.
// The two global keys: recording (start or stop a manual recording) and moment
// (save the last seconds); the numbers are the Windows hot key ids.
enum class HotKeySlot : int { kRecording = 1, kMoment = 2 };

class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  virtual void OnCloseRequested() = 0;  // the close button, "close" or the window manager
  virtual void OnDestroyed() = 0;       // the window is gone
  virtual void OnStateChanged(bool minimized) = 0;
  virtual void OnTrayHostReturned() = 0;  // the tray came back while the icon was away
  virtual void OnTrayHostLost() {}        // the tray that showed the icon went away
  virtual void OnTrayTimer() = 0;         // once a second while the tray timer runs
  virtual void OnTrayOpen() = 0;          // the icon's "open" action or menu item 1
  virtual void OnTrayQuit() = 0;          // menu item 2
  virtual void OnHotKey(HotKeySlot slot) = 0;
  // Browser view.
  virtual bool OnAcceleratorKey(unsigned virtualKey, bool control) = 0;  // true swallows it
  virtual bool OnInterfaceRequest(const std::string& uri, ResourceResponse& response) = 0;
  virtual void OnNavigationCompleted() = 0;
  virtual bool OnNavigationStarting(const std::string& uri) = 0;  // false cancels
  virtual void OnNewWindowRequested(const std::string& uri) = 0;  // never opens a view
  virtual void OnWebMessage(const WebMessage& message) = 0;
};

// Which step of making the browser view failed.
enum class ViewStep { kNone, kEnvironment, kView, kHandlers, kNavigate };
struct ViewResult {
  ViewStep failed = ViewStep::kNone;
  uint32_t code = 0;
};

struct ViewSetup {
  std::string dataFolder;   // the browser's own data: storage, cache
  std::string mediaFolder;  // served read-only under the media origin
  std::string startUri;
  // The bearer header for cloud media requests, empty when signed out.
  std::string cloudBaseUrl;
  std::string cloudAuthorization;
  // Which requests are cloud media: (uri, method, base URL). Views that match
  // them in the host process call it; empty for none.
  std::function<bool(const std::string&, const std::string&, const std::string&)> cloudMediaRequest;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Any thread, never blocks: runs `task` on the window's thread. False when it
  // cannot be queued (no window yet, or the loop has ended); `task` is dropped.
  virtual bool Post(std::function<void()> task) = 0;
  virtual void RunLoop() = 0;   // until QuitLoop
  virtual void QuitLoop() = 0;  // from the window's thread

  // False with a result code when the window cannot be made.
  virtual bool CreateMainWindow(WindowEvents* events, uint32_t& code) = 0;
  virtual void ShowWindow() = 0;
  virtual void HideWindow() = 0;
  virtual void DestroyWindow() = 0;  // OnDestroyed follows
  virtual void RequestClose() = 0;   // OnCloseRequested follows, later
  virtual void Minimize() = 0;
  // Where a desktop without a tray is usual (Linux): the window goes down to the
  // taskbar instead, both for a close to the tray and a start for it. Elsewhere
  // (Windows, the headless shell) a close with no icon quits and a start for the
  // tray waits hidden for its retries.
  virtual bool MinimizesWithoutTray() { return false; }
  virtual bool IsMinimized() = 0;
  virtual void Unminimize() = 0;
  virtual bool IsMaximized() = 0;
  virtual void Maximize() = 0;
  virtual void Unmaximize() = 0;
  virtual void BringToFront() = 0;

  virtual bool AddTrayIcon() = 0;
  virtual void DeleteTrayIcon() = 0;
  // Whether a tray is there to take the icon now (the icon itself may not be added).
  virtual bool TrayAvailable() { return true; }
  virtual bool StartTrayTimer() = 0;  // 1000 ms, repeating
  virtual void StopTrayTimer() = 0;

  // Global hot keys, one per slot, no modifiers; `virtualKey` is a Windows
  // virtual-key code. A key that the other slot holds cannot be registered.
  virtual bool RegisterHotKey(HotKeySlot slot, unsigned virtualKey) = 0;
  virtual void UnregisterHotKey(HotKeySlot slot) = 0;

  virtual ViewResult CreateView(const ViewSetup& setup) = 0;
  virtual bool ViewExists() = 0;
  virtual void SetViewVisible(bool visible) = 0;
  // Delivers one host event; the page receives it as an object.
  virtual void PostWebMessageAsJson(const std::string& json) = 0;
  virtual void ReleaseView() = 0;
  // The sign-in changed: what cloud media requests carry from now on.
  virtual void SetCloudMediaAuthorization(const std::string& baseUrl, const std::string& headerValue) {
    (void)baseUrl;
    (void)headerValue;
  }

  virtual void ShowErrorBox(const std::string& text) = 0;
  virtual void ShowInfoBox(const std::string& text) = 0;
};

// The desktop's window system; nullptr with a result code when there is no
// display to show a window on.
std::unique_ptr<WindowSystem> CreateDesktopWindowSystem(uint32_t& code);
// Shows a start-up failure before there is a window system (a message box
// without an owner, or standard error where there is no desktop to show it on).
void ShowStartupError(const std::string& text);
// Whether the session names a display at all (DISPLAY, WAYLAND_DISPLAY).
bool DisplayNamed();

}  // namespace quiro::platform
