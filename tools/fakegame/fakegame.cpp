// quiro-fakegame: a stand-in for a game running under Wine, for tests.
//
// It shows an X window with moving content, and on a fixed schedule flashes the
// window white and beeps through PulseAudio at the same instant (without a sound
// server it stays silent). Given --windows-exe and --wine-prefix it presents itself
// as Wine presents a Windows program: it runs again from a copy of itself named
// like Wine's loader, with the Windows path as its first argument and WINEPREFIX
// in its environment.
//
// Standard output, one line each:
//   window 0x<id>        the window is on the desktop (managed, when a window
//                        manager runs)
//   sound pulse|none     whether the beeps reach a sound server
//   flash <n> <ns>       flash and beep number n begin, CLOCK_MONOTONIC in ns
// It runs until SIGTERM or SIGINT, and ends with its parent.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kPresentedVariable = "QUIRO_FAKEGAME_PRESENTED";
constexpr const char* kCleanupVariable = "QUIRO_FAKEGAME_CLEANUP";
constexpr int kSampleRate = 48000;

struct Options {
  std::string title = "Fake Game";
  int width = 320, height = 240;
  bool iconic = false;    // ask the window manager to start it minimised
  bool unmapped = false;  // never show the window
  bool owned = false;     // make it transient for a hidden owner window
  bool sound = true;
  int flashEveryMs = 2000;
  int flashMs = 150;
  int toneHz = 1000;
  std::string windowsExe, winePrefix, loaderDir, loaderName = "wine64-preloader";
};

std::atomic<bool> stopping{false};

void OnStop(int) { stopping = true; }

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Say(const std::string& line) {
  std::string out = line + "\n";
  (void)!write(STDOUT_FILENO, out.data(), out.size());
}

[[noreturn]] void Fail(const std::string& why) {
  fprintf(stderr, "quiro-fakegame: %s\n", why.c_str());
  exit(2);
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail("missing value for " + a);
      return argv[++i];
    };
    if (a == "--title") o.title = value();
    else if (a == "--size") {
      if (sscanf(value().c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width < 1 || o.height < 1)
        Fail("bad --size");
    } else if (a == "--iconic") o.iconic = true;
    else if (a == "--unmapped") o.unmapped = true;
    else if (a == "--owned") o.owned = true;
    else if (a == "--no-sound") o.sound = false;
    else if (a == "--flash-every-ms") o.flashEveryMs = atoi(value().c_str());
    else if (a == "--flash-ms") o.flashMs = atoi(value().c_str());
    else if (a == "--tone-hz") o.toneHz = atoi(value().c_str());
    else if (a == "--windows-exe") o.windowsExe = value();
    else if (a == "--wine-prefix") o.winePrefix = value();
    else if (a == "--loader-dir") o.loaderDir = value();
    else if (a == "--loader-name") o.loaderName = value();
    else return false;
  }
  return o.flashEveryMs > 0 && o.flashMs > 0 && o.flashMs < o.flashEveryMs && o.toneHz > 0;
}

bool CopyFile(const char* from, const std::string& to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  bool ok = out >= 0;
  char buf[65536];
  while (ok) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write(out, buf, static_cast<size_t>(n)) == n;
  }
  close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok;
}

// Runs again as "<loader dir>/wine64-preloader" with argv[0] the Windows path,
// which is how /proc shows a Windows program that Wine has loaded.
[[noreturn]] void PresentAsWine(int argc, char** argv, const Options& o) {
  std::string dir = o.loaderDir;
  bool own = dir.empty();
  if (own) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quiro-fakegame-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) Fail("cannot make a loader folder");
    dir = buf.data();
  }
  std::string loader = dir + "/" + o.loaderName;
  if (!CopyFile("/proc/self/exe", loader)) Fail("cannot copy itself to " + loader);

  std::vector<std::string> args{o.windowsExe};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--windows-exe" || a == "--wine-prefix" || a == "--loader-dir" || a == "--loader-name") {
      ++i;
      continue;
    }
    args.push_back(a);
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("WINEPREFIX=", 0) == 0 || entry.rfind(kCleanupVariable, 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("WINEPREFIX=" + o.winePrefix);
  env.push_back(std::string(kPresentedVariable) + "=1");
  env.push_back(std::string(kCleanupVariable) + "=" + (own ? dir : loader));
  std::vector<char*> av, ev;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  execve(loader.c_str(), av.data(), ev.data());
  Fail("cannot run " + loader + ": " + strerror(errno));
}

void CleanUp() {
  const char* what = getenv(kCleanupVariable);
  if (!what || !*what) return;
  struct stat st {};
  if (stat(what, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Our own folder: the loader copy is its only file.
    std::string dir = what;
    const char* self = nullptr;
    char link[4096];
    ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    if (n > 0) {
      link[n] = '\0';
      self = link;
    }
    if (self && strncmp(self, dir.c_str(), dir.size()) == 0) unlink(self);
    rmdir(dir.c_str());
  } else {
    unlink(what);
  }
}

// The flash schedule, shared with the sound thread: flash n starts at
// firstFlashNs + n * everyNs and lasts lengthNs.
struct Schedule {
  int64_t firstFlashNs = 0, everyNs = 0, lengthNs = 0;
  bool InFlash(int64_t t) const {
    if (t < firstFlashNs) return false;
    return (t - firstFlashNs) % everyNs < lengthNs;
  }
};

struct Sound {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  Schedule schedule;
  double toneHz = 1000;
  uint64_t phase = 0;
};

void OnContextState(pa_context*, void* data) {
  pa_threaded_mainloop_signal(static_cast<Sound*>(data)->loop, 0);
}

void OnWrite(pa_stream* stream, size_t bytes, void* data) {
  Sound& s = *static_cast<Sound*>(data);
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream, &latency, &negative) != 0) latency = 0;
  // A sample written now is heard after the stream's latency: place the tone so
  // that it is heard while the window is white.
  int64_t heardAt = NowNs() + (negative ? 0 : static_cast<int64_t>(latency) * 1000);
  size_t samples = bytes / sizeof(int16_t);
  std::vector<int16_t> pcm(samples);
  for (size_t i = 0; i < samples; ++i, ++s.phase) {
    int64_t t = heardAt + static_cast<int64_t>(i) * 1000000000 / kSampleRate;
    double v = s.schedule.InFlash(t) ? 0.4 * std::sin(2 * M_PI * s.toneHz * s.phase / kSampleRate) : 0;
    pcm[i] = static_cast<int16_t>(v * 32767);
  }
  pa_stream_write(stream, pcm.data(), samples * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE);
}

// Connects without starting a server; false when there is none.
bool StartSound(Sound& s) {
  s.loop = pa_threaded_mainloop_new();
  if (!s.loop) return false;
  pa_threaded_mainloop_lock(s.loop);
  bool ok = false;
  s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), "quiro-fakegame");
  if (s.context) {
    pa_context_set_state_callback(s.context, OnContextState, &s);
    if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        pa_threaded_mainloop_start(s.loop) >= 0) {
      for (;;) {
        pa_context_state_t st = pa_context_get_state(s.context);
        if (st == PA_CONTEXT_READY) {
          ok = true;
          break;
        }
        if (!PA_CONTEXT_IS_GOOD(st)) break;
        pa_threaded_mainloop_wait(s.loop);
      }
    }
  }
  if (ok) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, 1};
    s.stream = pa_stream_new(s.context, "beeps", &spec, nullptr);
    ok = s.stream != nullptr;
    if (ok) {
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(40000, &spec));
      attr.prebuf = static_cast<uint32_t>(-1);
      attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));
      attr.fragsize = static_cast<uint32_t>(-1);
      pa_stream_set_write_callback(s.stream, OnWrite, &s);
      ok = pa_stream_connect_playback(
               s.stream, nullptr, &attr,
               static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                              PA_STREAM_ADJUST_LATENCY),
               nullptr, nullptr) == 0;
    }
  }
  pa_threaded_mainloop_unlock(s.loop);
  return ok;
}

void StopSound(Sound& s) {
  if (!s.loop) return;
  pa_threaded_mainloop_stop(s.loop);
  if (s.stream) {
    pa_stream_disconnect(s.stream);
    pa_stream_unref(s.stream);
  }
  if (s.context) {
    pa_context_disconnect(s.context);
    pa_context_unref(s.context);
  }
  pa_threaded_mainloop_free(s.loop);
  s = Sound{};
}

std::vector<Window> WindowList(Display* d, Window root, Atom property) {
  std::vector<Window> out;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, root, property, 0, 65536, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    auto* ids = reinterpret_cast<unsigned long*>(data);
    out.assign(ids, ids + count);
  }
  if (data) XFree(data);
  return out;
}

bool HasWindowManager(Display* d, Window root) {
  return !WindowList(d, root, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False)).empty();
}

// In the manager's client list, or managed by one that keeps none (weston's for
// Xwayland sets no _NET_CLIENT_LIST).
bool InClientList(Display* d, Window root, Window w) {
  Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, root, list, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  if (type == None) return true;
  for (Window c : WindowList(d, root, list))
    if (c == w) return true;
  return false;
}

// The ICCCM state the window manager gave the window; 0 before it has managed it.
long WmState(Display* d, Window w) {
  Atom wmState = XInternAtom(d, "WM_STATE", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long state = 0;
  if (XGetWindowProperty(d, w, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count >= 1)
    state = reinterpret_cast<long*>(data)[0];
  if (data) XFree(data);
  return state;
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  Options o;
  const char* usage =
      "usage: quiro-fakegame [--title T] [--size WxH] [--iconic] [--unmapped] [--owned]\n"
      "         [--no-sound] [--flash-every-ms N] [--flash-ms N] [--tone-hz N]\n"
      "         [--windows-exe PATH --wine-prefix DIR [--loader-dir DIR] [--loader-name N]]\n";
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(usage, stdout);
    return 0;
  }
  if (!ParseOptions(argc, argv, o)) {
    fputs(usage, stderr);
    return 2;
  }
  if (!o.windowsExe.empty() != !o.winePrefix.empty()) Fail("--windows-exe and --wine-prefix go together");
  if (!o.windowsExe.empty() && !getenv(kPresentedVariable)) PresentAsWine(argc, argv, o);

  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    CleanUp();
    Fail("cannot open the display");
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  bool managed = HasWindowManager(d, root);
  XSelectInput(d, root, PropertyChangeMask);

  Window owner = 0;
  if (o.owned) owner = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  Window w = XCreateSimpleWindow(d, root, 0, 0, static_cast<unsigned>(o.width), static_cast<unsigned>(o.height),
                                 0, BlackPixel(d, screen), BlackPixel(d, screen));
  XSelectInput(d, w, ExposureMask | StructureNotifyMask | PropertyChangeMask);

  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(o.title.data()), static_cast<int>(o.title.size()));
  XChangeProperty(d, w, XA_WM_NAME, IsAscii(o.title) ? XA_STRING : utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(o.title.data()), static_cast<int>(o.title.size()));
  long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  XChangeProperty(d, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<unsigned char*>(host), static_cast<int>(strlen(host)));
  XClassHint cls{const_cast<char*>("quiro-fakegame"), const_cast<char*>("QuiroFakeGame")};
  XSetClassHint(d, w, &cls);
  XWMHints hints{};
  hints.flags = StateHint | InputHint;
  hints.input = True;
  hints.initial_state = o.iconic ? IconicState : NormalState;
  XSetWMHints(d, w, &hints);
  if (owner) XSetTransientForHint(d, w, owner);
  Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &deleteWindow, 1);
  if (!o.unmapped) XMapWindow(d, w);
  XSync(d, False);
  int64_t mapAskedNs = NowNs();

  bool ready = o.unmapped;
  bool mapped = false;
  GC gc = XCreateGC(d, w, 0, nullptr);
  const int64_t frameNs = 33000000;
  int64_t nextFrame = NowNs();
  Schedule schedule;
  Sound sound;
  int64_t nextFlash = -1;
  long flashNumber = 0;

  auto onReady = [&]() {
    char line[64];
    snprintf(line, sizeof line, "window 0x%lx", static_cast<unsigned long>(w));
    Say(line);
    schedule.everyNs = static_cast<int64_t>(o.flashEveryMs) * 1000000;
    schedule.lengthNs = static_cast<int64_t>(o.flashMs) * 1000000;
    schedule.firstFlashNs = NowNs() + schedule.everyNs;
    nextFlash = schedule.firstFlashNs;
    sound.schedule = schedule;
    sound.toneHz = o.toneHz;
    bool playing = o.sound && StartSound(sound);
    if (!playing) StopSound(sound);
    Say(playing ? "sound pulse" : "sound none");
  };
  if (ready) onReady();

  while (!stopping) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && e.xmap.window == w) mapped = true;
      if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow) stopping = true;
    }
    // Ready once a scan would see it as it is meant to be: managed in its final
    // state when a window manager runs, else mapped.
    if (!ready) managed = HasWindowManager(d, root);  // one may be starting up
    bool settled = managed ? InClientList(d, root, w) &&
                                 WmState(d, w) == (o.iconic ? IconicState : NormalState) && (o.iconic || mapped)
                           : mapped;
    if (!ready && settled) {
      ready = true;
      onReady();
    }
    // openbox now and then drops a map request (in its start-up, and after
    // another client went away under load): the window would stay unmapped and
    // unmanaged for good. A window still unmanaged after 2 s asks again.
    if (!ready && managed && !o.unmapped && WmState(d, w) == 0 && NowNs() - mapAskedNs > 2000000000) {
      XMapWindow(d, w);
      XFlush(d);
      mapAskedNs = NowNs();
    }
    int64_t now = NowNs();
    if (nextFlash >= 0 && now >= nextFlash) {
      Say("flash " + std::to_string(flashNumber++) + " " + std::to_string(nextFlash));
      nextFlash += schedule.everyNs;
      nextFrame = now;  // draw the flash right away
    }
    if (now >= nextFrame) {
      if (mapped) {
        bool white = ready && schedule.InFlash(now);
        XSetForeground(d, gc, white ? WhitePixel(d, screen) : 0x202040);
        XFillRectangle(d, w, gc, 0, 0, static_cast<unsigned>(o.width), static_cast<unsigned>(o.height));
        if (!white) {
          int bar = std::max(8, o.width / 10);
          int x = static_cast<int>((now / 10000000) % (o.width + bar)) - bar;
          XSetForeground(d, gc, 0xE0A020);
          XFillRectangle(d, w, gc, x, 0, static_cast<unsigned>(bar), static_cast<unsigned>(o.height));
        }
        XFlush(d);
      }
      nextFrame = now + frameNs;
    }
    int64_t wake = nextFrame;
    if (nextFlash >= 0 && nextFlash < wake) wake = nextFlash;
    int timeoutMs = static_cast<int>(std::max<int64_t>(0, (wake - NowNs() + 999999) / 1000000));
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, timeoutMs);
  }

  StopSound(sound);
  XFreeGC(d, gc);
  XDestroyWindow(d, w);
  if (owner) XDestroyWindow(d, owner);
  XCloseDisplay(d);
  CleanUp();
  return 0;
}
