#include "platform/game_windows.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quiro::platform {
namespace {

enum Atom {
  kNetClientListStacking,
  kNetClientList,
  kNetSupportingWmCheck,
  kNetWmName,
  kUtf8String,
  kCompoundText,
  kNetWmPid,
  kNetWmState,
  kNetWmStateHidden,
  kWmState,
  kAtomCount
};
const char* const kAtomNames[kAtomCount] = {
    "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_SUPPORTING_WM_CHECK",
    "_NET_WM_NAME",              "UTF8_STRING",      "COMPOUND_TEXT",
    "_NET_WM_PID",               "_NET_WM_STATE",    "_NET_WM_STATE_HIDDEN",
    "WM_STATE"};

constexpr uint32_t kWmStateNormal = 1;
constexpr uint32_t kWmStateIconic = 3;

struct Property {
  xcb_atom_t type = XCB_NONE;
  uint8_t format = 0;
  std::string bytes;
};

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes UTF-8, each invalid byte becoming U+FFFD, and keeps at most `max`
// characters.
std::string CleanUtf8(const std::string& in, size_t max) {
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < in.size() && count < max; ++count) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp = 0;
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    if (ok) {
      cp = len == 1 ? c : c & (0x7F >> len);
      for (size_t k = 1; k < len && ok; ++k) {
        unsigned char d = static_cast<unsigned char>(in[i + k]);
        ok = (d & 0xC0) == 0x80;
        cp = cp << 6 | (d & 0x3F);
      }
      static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (!ok) {
      AppendUtf8(out, 0xFFFD);
      i += 1;
    } else {
      AppendUtf8(out, cp);
      i += len;
    }
  }
  return out;
}

std::string Latin1ToUtf8(const std::string& in) {
  std::string out;
  for (unsigned char c : in) AppendUtf8(out, c);
  return out;
}


// Replies with their errors dropped: a window that went away is an ordinary answer.
template <typename R, typename C>
R* Reply(R* (*read)(xcb_connection_t*, C, xcb_generic_error_t**), xcb_connection_t* c, C cookie) {
  xcb_generic_error_t* error = nullptr;
  R* reply = read(c, cookie, &error);
  std::free(error);
  return reply;
}

}  // namespace

struct DesktopWindows::State {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = XCB_NONE;
  xcb_atom_t atoms[kAtomCount] = {};
  bool resourcePids = false;  // X-Resource 1.2: the server knows each client's pid

  bool Get(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type, uint32_t maxLongs, Property& out) {
    out = Property{};
    if (!connection || atom == XCB_NONE) return false;
    xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, atom, type, 0, maxLongs);
    xcb_get_property_reply_t* reply = Reply(xcb_get_property_reply, connection, cookie);
    if (!reply) return false;
    bool present = reply->type != XCB_NONE && (type == XCB_GET_PROPERTY_TYPE_ANY || reply->type == type);
    if (present) {
      out.type = reply->type;
      out.format = reply->format;
      int n = xcb_get_property_value_length(reply);
      if (n > 0) out.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)), static_cast<size_t>(n));
    }
    std::free(reply);
    return present;
  }

  std::vector<uint32_t> Longs(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type, uint32_t maxLongs) {
    Property p;
    std::vector<uint32_t> out;
    if (!Get(window, atom, type, maxLongs, p) || p.format != 32) return out;
    out.resize(p.bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), p.bytes.data(), out.size() * 4);
    return out;
  }

  bool Exists(xcb_window_t window) {
    xcb_get_window_attributes_reply_t* reply = Reply(xcb_get_window_attributes_reply, connection, xcb_get_window_attributes(connection, window));
    std::free(reply);
    return reply != nullptr;
  }

  // A window manager that is running now, not a stale property of one that left.
  bool HasWindowManager() {
    auto check = Longs(root, atoms[kNetSupportingWmCheck], XCB_ATOM_WINDOW, 1);
    if (check.empty() || check[0] == XCB_NONE) return false;
    auto self = Longs(check[0], atoms[kNetSupportingWmCheck], XCB_ATOM_WINDOW, 1);
    return !self.empty() && self[0] == check[0];
  }

  bool HasState(xcb_window_t window, Atom state) {
    for (uint32_t a : Longs(window, atoms[kNetWmState], XCB_ATOM_ATOM, 64))
      if (a == atoms[state]) return true;
    return false;
  }

  uint32_t IcccmState(xcb_window_t window) {
    auto state = Longs(window, atoms[kWmState], atoms[kWmState], 2);
    return state.empty() ? 0 : state[0];
  }

  std::vector<xcb_window_t> Children(xcb_window_t window) {
    std::vector<xcb_window_t> out;
    xcb_query_tree_reply_t* tree = Reply(xcb_query_tree_reply, connection, xcb_query_tree(connection, window));
    if (!tree) return out;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    out.assign(children, children + xcb_query_tree_children_length(tree));
    std::free(tree);
    return out;
  }

  // The client window a top-level window stands for: itself when the manager gave
  // it WM_STATE, else the nearest window below it that has one (breadth first, as
  // window tools look), else itself (no manager: nothing has WM_STATE).
  xcb_window_t ClientOf(xcb_window_t top) {
    Property state;
    std::vector<xcb_window_t> level{top};
    while (!level.empty()) {
      std::vector<xcb_window_t> next;
      for (xcb_window_t w : level) {
        if (Get(w, atoms[kWmState], atoms[kWmState], 0, state)) return w;
        std::vector<xcb_window_t> below = Children(w);
        next.insert(next.end(), below.begin(), below.end());
      }
      level.swap(next);
    }
    return top;
  }
};

DesktopWindows::DesktopWindows() : state_(std::make_unique<State>()) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return;
  }
  state_->connection = c;
  state_->root = it.data->root;
  xcb_intern_atom_cookie_t cookies[kAtomCount];
  for (int i = 0; i < kAtomCount; ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  for (int i = 0; i < kAtomCount; ++i) {
    xcb_intern_atom_reply_t* reply = Reply(xcb_intern_atom_reply, c, cookies[i]);
    state_->atoms[i] = reply ? reply->atom : XCB_NONE;
    std::free(reply);
  }
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
  if (res && res->present) {
    xcb_res_query_version_reply_t* version =
        Reply(xcb_res_query_version_reply, c, xcb_res_query_version(c, 1, 2));
    state_->resourcePids = version && (version->server_major > 1 ||
                                       (version->server_major == 1 && version->server_minor >= 2));
    std::free(version);
  }
}

DesktopWindows::~DesktopWindows() {
  if (state_->connection) xcb_disconnect(state_->connection);
}

bool DesktopWindows::IsConnected() const { return state_->connection != nullptr; }

std::vector<WindowHandle> DesktopWindows::TopLevelWindows() {
  std::vector<WindowHandle> out;
  State& s = *state_;
  if (!s.connection) return out;
  constexpr uint32_t kMaxWindows = 65536;
  if (s.HasWindowManager()) {
    // Managed windows: the stacking list runs bottom to top.
    auto stacking = s.Longs(s.root, s.atoms[kNetClientListStacking], XCB_ATOM_WINDOW, kMaxWindows);
    if (!stacking.empty()) {
      out.assign(stacking.rbegin(), stacking.rend());
      return out;
    }
    auto clients = s.Longs(s.root, s.atoms[kNetClientList], XCB_ATOM_WINDOW, kMaxWindows);
    if (!clients.empty()) {
      out.assign(clients.begin(), clients.end());
      return out;
    }
  }
  // No client list (no window manager, or one that keeps none, as weston's for
  // Xwayland): the root's children, also bottom to top, each a manager's frame
  // taken as the client inside it.
  for (xcb_window_t child : s.Children(s.root)) out.push_back(s.ClientOf(child));
  std::reverse(out.begin(), out.end());
  return out;
}

bool DesktopWindows::IsVisible(WindowHandle window) {
  State& s = *state_;
  if (!s.connection) return false;
  auto w = static_cast<xcb_window_t>(window);
  xcb_get_window_attributes_reply_t* attributes =
      Reply(xcb_get_window_attributes_reply, s.connection, xcb_get_window_attributes(s.connection, w));
  if (!attributes) return false;
  bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attributes);
  if (viewable) return true;
  // Managed but unmapped: minimised, or on another desktop.
  uint32_t state = s.IcccmState(w);
  return state == kWmStateNormal || state == kWmStateIconic || s.HasState(w, kNetWmStateHidden);
}

bool DesktopWindows::HasOwner(WindowHandle window) {
  auto owner = state_->Longs(static_cast<xcb_window_t>(window), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
  return !owner.empty() && owner[0] != XCB_NONE;
}

std::string DesktopWindows::Title(WindowHandle window, size_t maxCharacters) {
  State& s = *state_;
  auto w = static_cast<xcb_window_t>(window);
  // Enough bytes for maxCharacters of up to four bytes each.
  uint32_t longs = static_cast<uint32_t>(maxCharacters + 1);
  Property p;
  if (s.Get(w, s.atoms[kNetWmName], s.atoms[kUtf8String], longs, p) && p.format == 8)
    return CleanUtf8(p.bytes, maxCharacters);
  if (!s.Get(w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, longs, p) || p.format != 8) return {};
  if (p.type == s.atoms[kUtf8String]) return CleanUtf8(p.bytes, maxCharacters);
  // STRING is Latin-1; so is compound text that switches to no other character set.
  if (p.type == XCB_ATOM_STRING || (p.type == s.atoms[kCompoundText] && p.bytes.find('\x1b') == std::string::npos))
    return CleanUtf8(Latin1ToUtf8(p.bytes), maxCharacters);
  return {};
}

int DesktopWindows::ProcessId(WindowHandle window) {
  State& s = *state_;
  auto w = static_cast<xcb_window_t>(window);
  if (!s.connection || !s.Exists(w)) return 0;
  if (s.resourcePids) {
    // The server's own record of the connection that made the window, which no
    // client can set; _NET_WM_PID is only a claim.
    xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t* reply =
        Reply(xcb_res_query_client_ids_reply, s.connection, xcb_res_query_client_ids(s.connection, 1, &spec));
    int pid = 0;
    if (reply) {
      for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) == 1) {
          pid = static_cast<int>(*xcb_res_client_id_value_value(it.data));
          break;
        }
      }
      std::free(reply);
    }
    return pid > 0 ? pid : 0;  // no pid: a client of another machine
  }
  auto pid = s.Longs(w, s.atoms[kNetWmPid], XCB_ATOM_CARDINAL, 1);
  return !pid.empty() && pid[0] > 0 && pid[0] <= 0x7fffffff ? static_cast<int>(pid[0]) : 0;
}

bool DesktopWindows::IsMinimised(WindowHandle window) {
  auto w = static_cast<xcb_window_t>(window);
  return state_->IcccmState(w) == kWmStateIconic || state_->HasState(w, kNetWmStateHidden);
}

bool DesktopWindows::ClientSize(WindowHandle window, int& width, int& height) {
  State& s = *state_;
  if (!s.connection) return false;
  xcb_get_geometry_reply_t* g = Reply(xcb_get_geometry_reply, s.connection, xcb_get_geometry(s.connection, static_cast<xcb_window_t>(window)));
  if (!g) return false;
  width = g->width;
  height = g->height;
  std::free(g);
  return true;
}

}  // namespace quiro::platform
