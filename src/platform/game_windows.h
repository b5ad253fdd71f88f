#pragma once
// The desktop's top-level windows as the game detection sees them (EnumWindows
// and its window queries on Windows; the X server here, native or XWayland).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quiro::platform {

// A top-level window; 0 is none.
using WindowHandle = uint64_t;
constexpr WindowHandle kNoWindow = 0;

// One connection to the desktop, for one thread at a time.
class DesktopWindows {
 public:
  DesktopWindows();
  ~DesktopWindows();
  DesktopWindows(const DesktopWindows&) = delete;
  DesktopWindows& operator=(const DesktopWindows&) = delete;

  bool IsConnected() const;

  // Every top-level window, topmost first.
  std::vector<WindowHandle> TopLevelWindows();
  // Shown on the desktop (a minimised window counts as shown).
  bool IsVisible(WindowHandle window);
  // Owned by another window (a dialog or tool window of it).
  bool HasOwner(WindowHandle window);
  // The title in UTF-8, at most `maxCharacters` characters; empty for none.
  std::string Title(WindowHandle window, size_t maxCharacters);
  // Id of the process that made the window; 0 when unknown or gone.
  int ProcessId(WindowHandle window);
  bool IsMinimised(WindowHandle window);
  // Size of the client area; false when the window is gone.
  bool ClientSize(WindowHandle window, int& width, int& height);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quiro::platform
