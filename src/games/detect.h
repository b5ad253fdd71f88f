#pragma once
// The window and process of a running genuine game. Each call scans the desktop
// afresh; nothing is cached.
#include <functional>

#include "games/kinds.h"
#include "platform/game_windows.h"
#include "platform/process_info.h"

namespace quiro {

// The first top-level window, topmost first, that is shown, has no owner, has a
// title that fits the kind and belongs to a running genuine game executable. On
// success `process` receives a handle to the game's process; whatever it held
// before is closed and replaced in every case (by none when nothing was found).
platform::WindowHandle FindGameWindow(int kind, platform::ProcessHandle& process);

// Not minimised and a client area of at least 64 x 64.
bool IsWindowReady(platform::WindowHandle window);

// FindGameWindow with the genuine-executable check given, so that tests can act
// between its steps.
using GenuineCheck = std::function<bool(int kind, const platform::ProcessImage& image)>;
platform::WindowHandle FindGameWindowWith(int kind, platform::ProcessHandle& process,
                                          const GenuineCheck& isGenuine);

}  // namespace quiro
