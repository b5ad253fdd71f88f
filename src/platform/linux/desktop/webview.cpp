#include "platform/desktop/webview.h"

#include <epoxy/gl.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/linux/desktop/view_modules.h"
#include "platform/linux/desktop/webkit_cloud_media.h"
#include "platform/linux/gstmedia/media_file.h"
#include "platform/origins.h"

// WebKitGTK in the main window. The two origins are custom schemes registered as
// secure; the pages get `window.chrome.webview` from a document-start script on
// top of a script message handler, so they are the same pages as elsewhere.
namespace quiro::platform {
namespace {

constexpr uint32_t kErrorFail = 0x80004005;
constexpr const char kInterfaceScheme[] = "quiro";
constexpr int kResizeBorder = 6;

// Host events arrive through a function only this script holds a name for; the
// page's own code cannot replace it.
constexpr const char kBridgeScript[] = R"JS((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.quiro;
  const windowChannel = window.webkit.messageHandlers.quiroWindow;
  class WebView extends EventTarget {
    postMessage(message) {
      channel.postMessage(message).catch(() => {});
    }
  }
  const view = new WebView();
  const chrome = window.chrome || {};
  Object.defineProperty(chrome, 'webview', { value: view, enumerable: true });
  if (!window.chrome) Object.defineProperty(window, 'chrome', { value: chrome, enumerable: true });
  Object.defineProperty(window, '__quiroHostEvent', {
    value: (json) => {
      let data;
      try { data = JSON.parse(json); } catch (e) { return; }
      view.dispatchEvent(new MessageEvent('message', { data }));
    },
  });
  // The title bar: elements whose "--app-region" is "drag" move the window, as
  // "app-region: drag" does where the view supports it.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const el = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
    if (!el || getComputedStyle(el).getPropertyValue('--app-region').trim() !== 'drag') return;
    e.preventDefault();
    windowChannel.postMessage(e.detail === 2 ? 'toggle-maximize' : 'move').catch(() => {});
  }, true);
})();)JS";

struct View {
  GtkWidget* window = nullptr;
  GtkWidget* widget = nullptr;
  WebKitWebContext* context = nullptr;
  WindowEvents* events = nullptr;
  std::string mediaFolder;
};
View& TheView() {
  static View view;
  return view;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::string(prefix).size(), prefix) == 0;
}

bool FromInterfaceOrigin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && StartsWith(uri, kInterfaceOriginPrefix);
}

void PrependEnv(const char* name, const std::string& value, char separator) {
  std::string old = GetEnv(name).value_or("");
  SetEnv(name, old.empty() ? value : value + separator + old);
}

void FinishWith(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
                const char* reason, SoupMessageHeaders* headers, const char* contentType) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  if (contentType) webkit_uri_scheme_response_set_content_type(response, contentType);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void FinishNotFound(WebKitURISchemeRequest* request) {
  GInputStream* empty = g_memory_input_stream_new();
  FinishWith(request, empty, 0, 404, "Not Found", soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE), nullptr);
  g_object_unref(empty);
}

void OnInterfaceScheme(WebKitURISchemeRequest* request, gpointer) {
  View& v = TheView();
  ResourceResponse answer;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !v.events || !v.events->OnInterfaceRequest(uri, answer)) {
    // Not the page server's: nothing else serves this scheme.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string contentType;
  size_t at = 0;
  while (at < answer.headers.size()) {
    size_t end = answer.headers.find("\r\n", at);
    if (end == std::string::npos) end = answer.headers.size();
    std::string line = answer.headers.substr(at, end - at);
    size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon), value = line.substr(colon + 2);
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      if (name == "Content-Type") contentType = value;
    }
    at = end + 2;
  }
  // The bytes stay in the executable image; the stream only points at them.
  GInputStream* stream = g_memory_input_stream_new_from_data(answer.data, static_cast<gssize>(answer.size), nullptr);
  FinishWith(request, stream, static_cast<gint64>(answer.size), answer.status, answer.reason.c_str(), headers,
             contentType.empty() ? nullptr : contentType.c_str());
  g_object_unref(stream);
}

const char* MediaType(const std::string& uri) {
  std::string path = uri.substr(0, uri.find_first_of("?#"));
  size_t dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  if (ext == "mp4") return "video/mp4";
  if (ext == "mkv") return "video/x-matroska";
  if (ext == "webm") return "video/webm";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "wav") return "audio/wav";
  if (ext == "json") return "application/json";
  if (ext == "txt" || ext == "log") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Read-only from the games folder; the same rule as the <video> element's source.
// No CORS headers: other origins cannot read the files with a script.
void OnMediaScheme(WebKitURISchemeRequest* request, gpointer) {
  View& v = TheView();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  int fd = uri ? quiro_media_open(v.mediaFolder.c_str(), uri) : -1;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    FinishNotFound(request);
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  const char* type = MediaType(uri);
  soup_message_headers_append(headers, "Content-Type", type);
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  FinishWith(request, stream, static_cast<gint64>(st.st_size), 200, "OK", headers, type);
  g_object_unref(stream);
}

unsigned VirtualKeyFor(guint keyval) {
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return 112 + (keyval - GDK_KEY_F1);
  guint upper = gdk_keyval_to_upper(keyval);
  if (upper >= GDK_KEY_A && upper <= GDK_KEY_Z) return 65 + (upper - GDK_KEY_A);
  return 0;
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
  View& v = TheView();
  unsigned vk = VirtualKeyFor(event->keyval);
  bool control = (event->state & GDK_CONTROL_MASK) != 0;
  return vk != 0 && v.events && v.events->OnAcceleratorKey(vk, control);
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no menu at all
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  View& v = TheView();
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    if (uri && v.events) v.events->OnNewWindowRequested(uri);
    return TRUE;
  }
  if (!uri) return FALSE;  // unreadable: nothing is done
  if (v.events && !v.events->OnNavigationStarting(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  View& v = TheView();
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri && v.events) v.events->OnNewWindowRequested(uri);
  return nullptr;  // no browser window ever opens
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  View& v = TheView();
  if (event == WEBKIT_LOAD_FINISHED && v.events) v.events->OnNavigationCompleted();
}

gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
  View& v = TheView();
  if (!v.widget || !v.events) return FALSE;
  WebMessage message;
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(v.widget));
  message.sourceUri = uri ? uri : "";
  message.isString = value && jsc_value_is_string(value);
  if (message.isString) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    if (data) message.text.assign(data, size);
    if (bytes) g_bytes_unref(bytes);
  }
  v.events->OnWebMessage(message);
  return FALSE;  // the page's promise resolves to undefined
}

gboolean OnWindowMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*, gpointer) {
  View& v = TheView();
  if (!v.widget || !v.window || !FromInterfaceOrigin(WEBKIT_WEB_VIEW(v.widget)) || !jsc_value_is_string(value))
    return FALSE;
  char* what = jsc_value_to_string(value);
  GtkWindow* window = GTK_WINDOW(v.window);
  if (g_strcmp0(what, "toggle-maximize") == 0) {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
  } else if (g_strcmp0(what, "move") == 0) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(v.window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    gint x = 0, y = 0;
    GdkModifierType mask{};
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkWindow* root = gdk_get_default_root_window();
    if (root && pointer) gdk_window_get_device_position(root, pointer, nullptr, nullptr, &mask);
    // Only while the button is still down; a late message would start a stuck drag.
    if (pointer && (mask & GDK_BUTTON1_MASK)) gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  }
  g_free(what);
  return FALSE;
}

// The window has no frame: the edges of the page resize it.
gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer) {
  View& v = TheView();
  if (event->type != GDK_BUTTON_PRESS || event->button != 1 || !v.window) return FALSE;
  GtkWindow* window = GTK_WINDOW(v.window);
  if (gtk_window_is_maximized(window)) return FALSE;
  int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  bool left = event->x < kResizeBorder, right = event->x >= width - kResizeBorder;
  bool top = event->y < kResizeBorder, bottom = event->y >= height - kResizeBorder;
  if (!left && !right && !top && !bottom) return FALSE;
  GdkWindowEdge edge = top ? (left ? GDK_WINDOW_EDGE_NORTH_WEST : right ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH)
                     : bottom ? (left ? GDK_WINDOW_EDGE_SOUTH_WEST : right ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH)
                     : left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
  gtk_window_begin_resize_drag(window, edge, 1, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return TRUE;
}

void OnDelivered(GObject* view, GAsyncResult* result, gpointer) {
  // An event the page cannot take is dropped, as the browser refuses bad JSON.
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
}

// The GL renderer the display gives, empty when it gives none. Asked on a window
// of its own that is never shown: a GL context on the main window would move
// all of its drawing to GL.
std::string GlRenderer() {
  GdkWindowAttr attributes{};
  attributes.width = 1;
  attributes.height = 1;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  GdkWindow* probe = gdk_window_new(nullptr, &attributes, 0);
  if (!probe) return {};
  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(probe, &error);
  std::string renderer;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    const GLubyte* name = glGetString(GL_RENDERER);
    if (name) renderer = reinterpret_cast<const char*>(name);
    gdk_gl_context_clear_current();
  }
  if (error) g_error_free(error);
  if (context) g_object_unref(context);
  gdk_window_destroy(probe);
  return renderer;
}

// Under a software renderer WebKit's accelerated compositing costs memory and
// start-up time and, on X servers without a compositing manager, leaves what
// another window covered unpainted until the next resize. A hardware GPU keeps it.
bool SoftwareRendering() {
  std::string renderer = GlRenderer();
  for (char& c : renderer) c = static_cast<char>(g_ascii_tolower(c));
  if (renderer.empty()) return true;
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "software"})
    if (renderer.find(software) != std::string::npos) return true;
  return false;
}

bool MakeFolder(const std::string& path) {
  return g_mkdir_with_parents(path.c_str(), 0700) == 0;
}

}  // namespace

ViewResult CreateWebView(void* nativeWindow, const ViewSetup& setup, WindowEvents* events) {
  View& v = TheView();
  if (v.widget) return {};
  v.window = static_cast<GtkWidget*>(nativeWindow);
  v.events = events;
  v.mediaFolder = setup.mediaFolder;

  // The web process reads these when it starts: the <video> element's source for
  // the media scheme and the folder it may serve.
  ViewModuleFolders modules;
  bool haveModules = PrepareViewModules(modules);
  if (haveModules)
    SetEnv("GST_PLUGIN_PATH",
           PluginPathWith(modules.plugins, modules.root, GetEnv("GST_PLUGIN_PATH").value_or("")));
  else
    std::fprintf(stderr,
                 "QUIRO: no private folder for the view's modules; cloud media and videos will not load\n");
  PrependEnv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", QUIRO_MEDIA_SCHEME, ',');
  SetEnv(QUIRO_MEDIA_ROOT_ENV, setup.mediaFolder);

  if (!MakeFolder(setup.dataFolder + "/data") || !MakeFolder(setup.dataFolder + "/cache"))
    return {ViewStep::kEnvironment, kErrorFail};
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (setup.dataFolder + "/data").c_str(), "base-cache-directory",
      (setup.dataFolder + "/cache").c_str(), nullptr);
  v.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!v.context) return {ViewStep::kEnvironment, kErrorFail};
  webkit_web_context_set_cache_model(v.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_sandbox_enabled(v.context, TRUE);
  webkit_web_context_add_path_to_sandbox(v.context, setup.mediaFolder.c_str(), TRUE);
  if (haveModules) {
    webkit_web_context_add_path_to_sandbox(v.context, modules.plugins.c_str(), TRUE);
    AttachCloudMediaExtension(v.context, modules.extensions, setup.cloudBaseUrl, setup.cloudAuthorization);
  }

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(v.context);
  webkit_web_context_register_uri_scheme(v.context, kInterfaceScheme, OnInterfaceScheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(v.context, QUIRO_MEDIA_SCHEME, OnMediaScheme, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kInterfaceScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kInterfaceScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, QUIRO_MEDIA_SCHEME);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::quiro", G_CALLBACK(OnScriptMessage), nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quiroWindow", G_CALLBACK(OnWindowMessage),
                   nullptr);
  bool registered = webkit_user_content_manager_register_script_message_handler_with_reply(content, "quiro", nullptr) &&
                    webkit_user_content_manager_register_script_message_handler_with_reply(content, "quiroWindow",
                                                                                           nullptr);

  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", v.context, "user-content-manager",
                                              content, nullptr));
  g_object_unref(content);
  if (!widget) return {ViewStep::kView, kErrorFail};
  v.widget = GTK_WIDGET(g_object_ref_sink(widget));
  WebKitWebView* view = WEBKIT_WEB_VIEW(v.widget);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!settings) return {ViewStep::kView, kErrorFail};
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // WebKit's own switch, when set, decides.
  if (GetEnv("WEBKIT_DISABLE_COMPOSITING_MODE").value_or("").empty() && SoftwareRendering())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // For developers and the smoke test: the page's console on standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              GetEnv("QUIRO_PAGE_CONSOLE").value_or("") == "1");
  GdkRGBA background{0x0F / 255.0, 0x19 / 255.0, 0x23 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);

  if (!registered) return {ViewStep::kHandlers, kErrorFail};
  g_signal_connect(v.widget, "key-press-event", G_CALLBACK(OnKeyPress), nullptr);
  g_signal_connect(v.widget, "button-press-event", G_CALLBACK(OnButtonPress), nullptr);
  g_signal_connect(v.widget, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(v.widget, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(v.widget, "create", G_CALLBACK(OnCreate), nullptr);
  g_signal_connect(v.widget, "context-menu", G_CALLBACK(OnContextMenu), nullptr);

  gtk_container_add(GTK_CONTAINER(v.window), v.widget);
  gtk_widget_set_visible(v.widget, gtk_widget_get_visible(v.window));
  webkit_web_view_load_uri(view, setup.startUri.c_str());
  return {};
}

bool WebViewExists() { return TheView().widget != nullptr; }

void SetWebViewVisible(bool visible) {
  View& v = TheView();
  if (v.widget) gtk_widget_set_visible(v.widget, visible);
}

void PostWebMessageAsJsonToView(const std::string& json) {
  View& v = TheView();
  if (!v.widget || !g_utf8_validate(json.data(), static_cast<gssize>(json.size()), nullptr)) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "json", g_variant_new_string(json.c_str()));
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(v.widget), "window.__quiroHostEvent(json);", -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                                                 OnDelivered, nullptr);
}

void SetWebViewCloudMediaAuthorization(const std::string& baseUrl, const std::string& headerValue) {
  View& v = TheView();
  if (v.context) SendCloudMediaAuthorization(v.context, baseUrl, headerValue);
}

void ReleaseWebView() {
  View& v = TheView();
  v.events = nullptr;
  if (v.widget) {
    GtkWidget* widget = v.widget;
    v.widget = nullptr;
    if (gtk_widget_get_parent(widget)) gtk_widget_destroy(widget);
    g_object_unref(widget);
  }
  if (v.context) {
    g_object_unref(v.context);
    v.context = nullptr;
  }
  v.window = nullptr;
}

}  // namespace quiro::platform
