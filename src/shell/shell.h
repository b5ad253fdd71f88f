#pragma once
// The process entry and everything that belongs to the one main window: single
// instance, tools folder, close to tray, the tray retries, start with the
// session, the hot key, the command switch's targets and the shutdown order.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json_event.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "shell/bridge.h"
#include "shell/host_context.h"

namespace quiro {

// The whole program: returns the exit code. `commandLine` is searched for the
// switches as plain substrings.
int RunHost(const std::string& commandLine, bool headless);

// Second starts hand over to the first: -1 when this process owns the instance
// and goes on, else the exit code to end with (0 after handing over, 1 when the
// instance is held by a process that never answered); either is said on
// standard error.
// `sleep` waits between the tries (shorter in tests).
int SingleInstanceStep(bool afterUpdate, const std::function<void(uint32_t ms)>& sleep = platform::SleepMs);

// QUIRO_FFMPEG from runtime/ffmpeg beside the executable when both tools are
// there, then that folder in front of PATH.
void LocateFfmpegTools();

// "startup:check" / "on" / "off" carried out; returns the startup event.
JsonEvent StartupCommand(std::string_view change);
// The session entry's expected command line.
std::string ExpectedAutostartCommand();

// The hot key codes accepted: Pause, Insert, F1 to F12, Scroll Lock.
bool IsAcceptedHotKey(long virtualKey);
// Leading decimal digits as the Windows runtime reads them; 0 when unreadable.
long LeadingDecimal(std::string_view text);

// The "startup" event with the desktop's kind and whether a tray is there, where
// the pages use that desktop's words (`desktop` empty: the event as it is).
JsonEvent WithDesktop(JsonEvent event, const std::string& desktop, bool trayAvailable);

// Formats the fatal-error text: message, newline, "(오류 0x%08X)"; at most 511 bytes.
std::string FatalErrorText(std::string_view message, uint32_t code);

class Shell : public platform::WindowEvents {
 public:
  Shell(std::shared_ptr<platform::WindowSystem> windows, std::string commandLine);
  ~Shell() override;

  // Start-up from the window to the end of the shutdown; the exit code.
  int Run();
  // Run in parts: the start-up up to the message loop (false when there is no
  // window to run a loop for), then the shutdown after it.
  bool Start();
  int Finish();

  // The window's thread. Public for the window system and for tests.
  void OnCloseRequested() override;
  void OnDestroyed() override;
  void OnStateChanged(bool minimized) override;
  void OnTrayHostReturned() override;
  void OnTrayHostLost() override;
  void OnTrayTimer() override;
  void OnTrayOpen() override;
  void OnTrayQuit() override;
  void OnHotKey(platform::HotKeySlot slot) override;
  bool OnAcceleratorKey(unsigned virtualKey, bool control) override;
  bool OnInterfaceRequest(const std::string& uri, platform::ResourceResponse& response) override;
  void OnNavigationCompleted() override;
  bool OnNavigationStarting(const std::string& uri) override;
  void OnNewWindowRequested(const std::string& uri) override;
  void OnWebMessage(const platform::WebMessage& message) override;

  void Restore();
  // "hotkey:" and "momentkey:": the key of one slot, answered with `eventType`.
  void HotKeyCommand(platform::HotKeySlot slot, std::string_view argument, std::string_view eventType);
  void UpdateInstalled();
  void FatalError(std::string_view message, uint32_t code);
  // A quit signal (logout, Ctrl+C): the window goes as after the tray's "종료".
  void Quit();

  bool inTray() const { return inTray_; }
  // Started for the tray while no tray took the icon: shown minimised, retrying.
  bool trayPending() const { return trayPending_; }
  bool closeToTray() const { return closeToTray_; }
  int trayRetriesLeft() const { return trayRetriesLeft_; }
  int exitCode() const { return exitCode_; }
  const CommandTargets& targets() const { return targets_; }
  HostContext& context() { return *context_; }

 private:
  std::shared_ptr<platform::WindowSystem> windows_;
  std::string commandLine_;
  std::unique_ptr<HostContext> context_;
  CommandTargets targets_;
  bool windowExists_ = false;
  void HideToTray();

  bool inTray_ = false;
  bool trayPending_ = false;
  bool closeToTray_ = true;
  int trayRetriesLeft_ = 0;
  int exitCode_ = 0;
  bool updateCheckStarted_ = false;
};

}  // namespace quiro
