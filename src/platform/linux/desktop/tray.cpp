#include "platform/desktop/tray.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/resources.h"

// A StatusNotifierItem through libayatana-appindicator; the library falls back to
// an XEmbed icon by itself. Adding succeeds only when one of the two trays is
// there to show it, which is what "the icon can be added" means here.
namespace quiro::platform {
namespace {

struct Tray {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  TrayHandlers handlers;
  bool lostHost = false;
};
Tray& TheTray() {
  static Tray tray;
  return tray;
}

bool SessionBusAddressKnown() {
  if (GetEnv("DBUS_SESSION_BUS_ADDRESS").value_or("") != "") return true;
  // Without an address GLib would start a bus of its own; only the usual socket.
  std::string runtime = GetEnv("XDG_RUNTIME_DIR").value_or("");
  struct stat st {};
  return !runtime.empty() && stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool StatusNotifierHostPresent() {
  if (!SessionBusAddressKnown()) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool present = false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    present = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return present;
}

bool XEmbedTrayPresent() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  char name[64];
  std::snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name, False)) != None;
}

// The icon is handed to the tray by file name; kept in the data folder.
std::string IconPath() {
  std::string root = LocalAppDataRoot();
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (root.empty() || !LoadResource(101, data, size) || size == 0) return {};
  std::string path = root + "/QUIRO/quiro-tray.png";
  std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return {};
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return {};
  }
  return path;
}

void OnOpen(GtkMenuItem*, gpointer) {
  if (TheTray().handlers.open) TheTray().handlers.open();
}
void OnQuit(GtkMenuItem*, gpointer) {
  if (TheTray().handlers.quit) TheTray().handlers.quit();
}
void OnConnection(AppIndicator*, gboolean connected, gpointer) {
  Tray& t = TheTray();
  if (!connected) {
    t.lostHost = true;
    if (t.handlers.hostLost) t.handlers.hostLost();
  } else if (t.lostHost) {
    t.lostHost = false;
    if (t.handlers.hostReturned) t.handlers.hostReturned();
  }
}

}  // namespace

bool TrayHostPresent() { return StatusNotifierHostPresent() || XEmbedTrayPresent(); }

bool AddTrayIcon(const TrayHandlers& handlers) {
  Tray& t = TheTray();
  t.handlers = handlers;
  if (!TrayHostPresent()) return false;
  if (!t.indicator) {
    std::string icon = IconPath();
    t.indicator = app_indicator_new("QUIRO", icon.empty() ? "video-display" : icon.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!t.indicator) return false;
    app_indicator_set_title(t.indicator, "QUIRO");
    t.menu = gtk_menu_new();
    g_object_ref_sink(t.menu);
    GtkWidget* open = gtk_menu_item_new_with_label("QUIRO 열기");
    GtkWidget* quit = gtk_menu_item_new_with_label("종료");
    g_signal_connect(open, "activate", G_CALLBACK(OnOpen), nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(OnQuit), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(t.menu), open);
    gtk_menu_shell_append(GTK_MENU_SHELL(t.menu), quit);
    gtk_widget_show_all(t.menu);
    app_indicator_set_menu(t.indicator, GTK_MENU(t.menu));
    // Trays open the menu on a click; the middle button opens the window.
    app_indicator_set_secondary_activate_target(t.indicator, open);
    g_signal_connect(t.indicator, "connection-changed", G_CALLBACK(OnConnection), nullptr);
  }
  app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_ACTIVE);
  return true;
}

void DeleteTrayIcon() {
  Tray& t = TheTray();
  if (t.indicator) {
    app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(t.indicator);
    t.indicator = nullptr;
  }
  if (t.menu) {
    gtk_widget_destroy(t.menu);
    g_object_unref(t.menu);
    t.menu = nullptr;
  }
  t.lostHost = false;
}

}  // namespace quiro::platform
