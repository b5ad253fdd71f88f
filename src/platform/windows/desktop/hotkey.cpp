#include "platform/desktop/hotkey.h"

#include "platform/windows/desktop/main_window.h"

// Hot key ids 1 and 2 of the main window.
namespace quiro::platform {
namespace {

bool KnownId(int id) { return id == 1 || id == 2; }

std::function<void()>& OnPress(int id) {
  static std::function<void()> onPress[2];
  return onPress[id - 1];
}

bool Accepted(unsigned vk) { return vk == 19 || vk == 45 || (vk >= 112 && vk <= 123) || vk == 145; }

}  // namespace

bool RegisterGlobalHotKey(int id, unsigned virtualKey, std::function<void()> onPress) {
  if (!KnownId(id)) return false;
  UnregisterGlobalHotKey(id);
  HWND window = win::MainWindow();
  // A key the other id holds is refused by the system as any taken key is.
  if (!window || !Accepted(virtualKey) || !::RegisterHotKey(window, id, MOD_NOREPEAT, virtualKey)) return false;
  OnPress(id) = std::move(onPress);
  return true;
}

void UnregisterGlobalHotKey(int id) {
  if (!KnownId(id)) return;
  if (HWND window = win::MainWindow()) ::UnregisterHotKey(window, id);
  OnPress(id) = nullptr;
}

namespace win {

void OnHotKeyMessage(WPARAM id) {
  int known = static_cast<int>(id);
  if (KnownId(known) && OnPress(known)) OnPress(known)();
}

}  // namespace win
}  // namespace quiro::platform
