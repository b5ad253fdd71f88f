#include "platform/desktop/hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// Key grabs on the root window. Lock keys change the modifier state, so the key
// is grabbed with every combination of Caps Lock and Num Lock as well.
namespace quiro::platform {
namespace {

struct HotKey {
  KeyCode code = 0;
  bool held = false;
  std::function<void()> onPress;
};
struct HotKeys {
  Display* display = nullptr;
  Window root = 0;
  bool filtering = false;
  HotKey keys[2];  // ids 1 and 2
};
HotKeys& TheHotKeys() {
  static HotKeys keys;
  return keys;
}

constexpr unsigned kLockCombinations[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

KeySym KeySymFor(unsigned vk) {
  if (vk == 19) return XK_Pause;
  if (vk == 45) return XK_Insert;
  if (vk >= 112 && vk <= 123) return XK_F1 + (vk - 112);
  if (vk == 145) return XK_Scroll_Lock;
  return NoSymbol;
}

GdkFilterReturn Filter(GdkXEvent* native, GdkEvent*, gpointer) {
  HotKeys& all = TheHotKeys();
  auto* event = static_cast<XEvent*>(native);
  if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.window != all.root)
    return GDK_FILTER_CONTINUE;
  for (HotKey& k : all.keys) {
    if (k.code == 0 || event->xkey.keycode != k.code) continue;
    if (event->type == KeyRelease) {
      k.held = false;
    } else if (!k.held) {
      k.held = true;  // repeats come as presses without releases
      if (k.onPress) k.onPress();
    }
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

void Ungrab(Display* display, Window root, KeyCode code) {
  for (unsigned mods : kLockCombinations) XUngrabKey(display, code, mods, root);
}

bool KnownId(int id) { return id == 1 || id == 2; }

}  // namespace

bool RegisterGlobalHotKey(int id, unsigned virtualKey, std::function<void()> onPress) {
  if (!KnownId(id)) return false;
  UnregisterGlobalHotKey(id);
  GdkDisplay* gdk = gdk_display_get_default();
  KeySym sym = KeySymFor(virtualKey);
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk) || sym == NoSymbol) return false;
  HotKeys& all = TheHotKeys();
  all.display = GDK_DISPLAY_XDISPLAY(gdk);
  all.root = DefaultRootWindow(all.display);
  KeyCode code = XKeysymToKeycode(all.display, sym);
  if (code == 0) return false;
  // The X server lets one client grab a key twice; the other id holding it
  // counts as taken, as it does on Windows.
  if (all.keys[2 - id].code == code) return false;
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned mods : kLockCombinations)
    XGrabKey(all.display, code, mods, all.root, False, GrabModeAsync, GrabModeAsync);
  XSync(all.display, False);
  // BadAccess: another client holds the key.
  if (gdk_x11_display_error_trap_pop(gdk) != 0) {
    gdk_x11_display_error_trap_push(gdk);
    Ungrab(all.display, all.root, code);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    return false;
  }
  Bool supported = False;
  XkbSetDetectableAutoRepeat(all.display, True, &supported);
  HotKey& k = all.keys[id - 1];
  k.code = code;
  k.onPress = std::move(onPress);
  k.held = false;
  if (!all.filtering) {
    gdk_window_add_filter(nullptr, Filter, nullptr);
    all.filtering = true;
  }
  return true;
}

void UnregisterGlobalHotKey(int id) {
  if (!KnownId(id)) return;
  HotKeys& all = TheHotKeys();
  HotKey& k = all.keys[id - 1];
  if (k.code == 0) return;
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk) gdk_x11_display_error_trap_push(gdk);
  Ungrab(all.display, all.root, k.code);
  if (gdk) gdk_x11_display_error_trap_pop_ignored(gdk);
  k.code = 0;
  k.held = false;
  k.onPress = nullptr;
}

}  // namespace quiro::platform
