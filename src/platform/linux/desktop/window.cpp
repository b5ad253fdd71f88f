#include "platform/window.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/desktop/hotkey.h"
#include "platform/desktop/tray.h"
#include "platform/desktop/webview.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/linux/own_error_output.h"
#include "platform/resources.h"

namespace quiro::platform {
namespace {

constexpr uint32_t kErrorFail = 0x80004005;

struct Task {
  std::function<void()> run;
};

gboolean RunTask(gpointer data) {
  static_cast<Task*>(data)->run();
  return G_SOURCE_REMOVE;
}

void FreeTask(gpointer data) { delete static_cast<Task*>(data); }

GdkPixbuf* IconPixbuf() {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!LoadResource(101, data, size) || size == 0) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, data, size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// The GTK main loop is the window's thread; the window is undecorated so that the
// page draws the title bar.
class GtkWindowSystem : public WindowSystem {
 public:
  ~GtkWindowSystem() override = default;

  bool Post(std::function<void()> task) override {
    if (!accepting_.load()) return false;
    // An idle source of default priority: queued in order, never run inline.
    g_idle_add_full(G_PRIORITY_DEFAULT, RunTask, new Task{std::move(task)}, FreeTask);
    return true;
  }

  void RunLoop() override {
    if (!quit_) {
      loop_ = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    accepting_ = false;
  }

  void QuitLoop() override {
    quit_ = true;
    accepting_ = false;
    if (loop_) g_main_loop_quit(loop_);
  }

  bool CreateMainWindow(WindowEvents* events, uint32_t& code) override {
    events_ = events;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window_) {
      code = kErrorFail;
      return false;
    }
    g_object_ref_sink(window_);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, "QUIRO");
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_default_size(w, 1280, 760);  // GTK sizes are already scaled
    GdkGeometry hints{};
    hints.min_width = 1024;
    hints.min_height = 640;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = IconPixbuf()) {
      gtk_window_set_icon(w, icon);
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #0f1923; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
    gtk_widget_realize(window_);
    accepting_ = true;
    return true;
  }

  void ShowWindow() override {
    if (window_) gtk_widget_show(window_);
  }
  void HideWindow() override {
    if (window_) gtk_widget_hide(window_);
  }
  void DestroyWindow() override {
    if (window_) gtk_widget_destroy(window_);
  }
  void RequestClose() override {
    // Like a posted WM_CLOSE: handled after the current command returns.
    Post([this] {
      if (window_ && events_) events_->OnCloseRequested();
    });
  }
  void Minimize() override {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  }
  bool IsMinimized() override { return minimized_; }
  void Unminimize() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  bool IsMaximized() override { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }
  void Maximize() override {
    if (window_) gtk_window_maximize(GTK_WINDOW(window_));
  }
  void Unmaximize() override {
    if (window_) gtk_window_unmaximize(GTK_WINDOW(window_));
  }
  void BringToFront() override {
    if (!window_) return;
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // A fresh server time: window managers refuse to raise for stale ones.
    if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
  }

  bool AddTrayIcon() override {
    TrayHandlers handlers;
    handlers.open = [this] { events_->OnTrayOpen(); };
    handlers.quit = [this] { events_->OnTrayQuit(); };
    handlers.hostReturned = [this] { events_->OnTrayHostReturned(); };
    handlers.hostLost = [this] { events_->OnTrayHostLost(); };
    return platform::AddTrayIcon(handlers);
  }
  void DeleteTrayIcon() override { platform::DeleteTrayIcon(); }
  bool TrayAvailable() override { return TrayHostPresent(); }

  bool StartTrayTimer() override {
    if (timer_ == 0) timer_ = g_timeout_add(1000, OnTimer, this);
    return timer_ != 0;
  }
  void StopTrayTimer() override {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
  }

  bool RegisterHotKey(HotKeySlot slot, unsigned virtualKey) override {
    return RegisterGlobalHotKey(static_cast<int>(slot), virtualKey, [this, slot] { events_->OnHotKey(slot); });
  }
  void UnregisterHotKey(HotKeySlot slot) override { UnregisterGlobalHotKey(static_cast<int>(slot)); }

  ViewResult CreateView(const ViewSetup& setup) override {
    return CreateWebView(window_, setup, events_);
  }
  bool ViewExists() override { return WebViewExists(); }
  void SetViewVisible(bool visible) override { SetWebViewVisible(visible); }
  void PostWebMessageAsJson(const std::string& json) override { PostWebMessageAsJsonToView(json); }
  void ReleaseView() override { ReleaseWebView(); }
  void SetCloudMediaAuthorization(const std::string& baseUrl, const std::string& headerValue) override {
    SetWebViewCloudMediaAuthorization(baseUrl, headerValue);
  }

  void ShowErrorBox(const std::string& text) override { Box(GTK_MESSAGE_ERROR, text); }
  void ShowInfoBox(const std::string& text) override { Box(GTK_MESSAGE_INFO, text); }

 private:
  void Box(GtkMessageType type, const std::string& text) {
    std::fprintf(stderr, "QUIRO: %s\n", text.c_str());
    GtkWidget* box = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL, type,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "QUIRO");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* s = static_cast<GtkWindowSystem*>(self);
    if (s->events_) s->events_->OnCloseRequested();
    return TRUE;  // the shell destroys the window itself when it quits
  }

  static void OnDestroy(GtkWidget*, gpointer self) {
    auto* s = static_cast<GtkWindowSystem*>(self);
    GtkWidget* window = s->window_;
    s->window_ = nullptr;
    s->StopTrayTimer();
    if (s->events_) s->events_->OnDestroyed();
    if (window) g_object_unref(window);
  }

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* s = static_cast<GtkWindowSystem*>(self);
    bool minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (minimized != s->minimized_) {
      s->minimized_ = minimized;
      if (s->events_) s->events_->OnStateChanged(minimized);
    }
    return FALSE;
  }

  static gboolean OnTimer(gpointer self) {
    auto* s = static_cast<GtkWindowSystem*>(self);
    guint id = s->timer_;
    if (s->events_) s->events_->OnTrayTimer();
    return s->timer_ == id && id != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  GtkWidget* window_ = nullptr;
  WindowEvents* events_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> accepting_{false};
  bool quit_ = false;
  bool minimized_ = false;
  guint timer_ = 0;
};

// The browser view's processes and the desktop libraries warn at every start
// (no accessibility bus, no dbus-launch): their standard error goes to a log in
// the data folder, and the host's own messages keep the terminal. A developer
// who asks for the page's console gets everything on the terminal.
void KeepTerminalForOwnMessages() {
  if (GetEnv("QUIRO_PAGE_CONSOLE").value_or("") == "1") return;
  std::string root = LocalAppDataRoot();
  if (root.empty()) return;
  std::string folder = root + "/QUIRO/webview";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return;
  int log = open((folder + "/webkit.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                 0600);
  if (log < 0) return;
  int terminal = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  FILE* own = terminal >= 0 ? fdopen(terminal, "w") : nullptr;
  if (!own || dup2(log, STDERR_FILENO) < 0) {
    if (own) std::fclose(own);
    else if (terminal >= 0) close(terminal);
    close(log);
    return;
  }
  close(log);
  std::setvbuf(own, nullptr, _IONBF, 0);
  stderr = own;
  SetOwnErrorOutput(terminal);
}

}  // namespace

bool DisplayNamed() {
  return GetEnv("DISPLAY").value_or("") != "" || GetEnv("WAYLAND_DISPLAY").value_or("") != "";
}

std::unique_ptr<WindowSystem> CreateDesktopWindowSystem(uint32_t& code) {
  g_set_prgname("QUIRO");  // the window class
  KeepTerminalForOwnMessages();
  if (!gtk_init_check(nullptr, nullptr)) {
    code = kErrorFail;
    return nullptr;
  }
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  return std::make_unique<GtkWindowSystem>();
}

void ShowStartupError(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

}  // namespace quiro::platform
