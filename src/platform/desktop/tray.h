#pragma once
// The notification-area icon of the main window, with its two-item menu.
#include <functional>

namespace quiro::platform {

struct TrayHandlers {
  std::function<void()> open;          // "QUIRO 열기" or the icon's own activation
  std::function<void()> quit;          // "종료"
  std::function<void()> hostReturned;  // the tray came back after it had gone
  std::function<void()> hostLost;      // the tray went away
};

// Whether a tray (StatusNotifier host or XEmbed tray) is there to show an icon.
bool TrayHostPresent();
// Adds the icon (or keeps it); false when no tray can show it.
bool AddTrayIcon(const TrayHandlers& handlers);
void DeleteTrayIcon();

}  // namespace quiro::platform
