#pragma once
// Host events out to the pages. The shell that shows the pages (the window, or
// the headless shell) installs how events reach them; every module below it
// posts through here.
#include <functional>
#include <string>

#include "common/json_event.h"

namespace quiro {

struct ShellPort {
  // Runs on the caller's thread and must not block: hand the event to the
  // window's thread (or write it out) and return.
  std::function<void(std::string event)> postEvent;
  // Brings the main window back from the tray or from minimised, to the front.
  std::function<void()> activate;
  // The updater has swapped the executable.
  std::function<void()> updateInstalled;
  // The sign-in may have changed (after every "auth" event). Called with the
  // account lock held: only queue work here, never read the account directly.
  std::function<void()> accountChanged;
};

// Installs the shell; an empty port (the default) drops events.
void InstallShellPort(ShellPort port);

// Any thread, never blocks; dropped when no shell is installed.
void PostHostEvent(const JsonEvent& event);

// Any thread: the activate message.
void PostActivate();

// Any thread, see ShellPort::accountChanged.
void NotifyAccountChanged();

// Any thread: the updater has swapped the executable (restart or tell the user).
void PostUpdateInstalled();

}  // namespace quiro
