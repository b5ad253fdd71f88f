// quiro-capture-harness: starts and stops one recording through the recorder's
// entry points the way the game watcher uses them, for one window without the watcher.
//
//   quiro-capture-harness --window 0x<id> [--kind 1] [--seconds N] [--games DIR]
//   quiro-capture-harness --kind 2 [--seconds N] [--games DIR]
//
// --window records that window (its process is the one named by _NET_WM_PID),
// for example the fake game's; without it the game detection looks for a
// genuine game of --kind (0 League of Legends, 1 Eternal Return, 2 VALORANT).
// It polls once a second and stops on "stop" or the end of standard input,
// Ctrl+C, SIGTERM or SIGHUP, after --seconds, or when the window goes away, then
// finalizes. The "game" events the watcher would send are printed, one per line.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "capture/capture.h"
#include "common/storage.h"
#include "games/detect.h"
#include "platform/clock.h"
#include "platform/game_windows.h"
#include "platform/quit_signals.h"

namespace {

const char* GameId(int kind) { return kind == 0 ? "lol" : kind == 2 ? "valorant" : "eternal_return"; }

void Event(int kind, const std::string& state, const std::string& name = "") {
  std::string e = "{\"type\":\"game\",\"game\":\"" + std::string(GameId(kind)) + "\",\"state\":\"" + state + "\"";
  if (!name.empty()) e += ",\"name\":\"" + name + "\"";
  std::printf("%s}\n", e.c_str());
  std::fflush(stdout);
}

std::atomic<bool> quitSignal{false};

// Waits up to `ms` for a line on standard input; true for "stop", the end or a
// quit signal.
bool StopAsked(int ms) {
  if (quitSignal) return true;
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return quitSignal;
  char buf[256];
  ssize_t n = read(0, buf, sizeof buf - 1);
  if (n <= 0) return true;
  buf[n] = '\0';
  return std::string(buf).find("stop") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  quiro::platform::WindowHandle window = 0;
  int kind = 1;
  double seconds = 0;
  std::string games;
  const char* usage =
      "usage: quiro-capture-harness [--window 0x<id>] [--kind 0|1|2] [--seconds N] [--games DIR]\n"
      "Records one window (or the game of --kind) into <games>/<YYYYMMDD-HHMMSS>/rec.mp4 until\n"
      "\"stop\", the end of input, Ctrl+C or --seconds.\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc % 2 == 0) {  // options come in pairs
    std::fputs(usage, stderr);
    return 2;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--window") window = std::strtoull(argv[i + 1], nullptr, 0);
    else if (a == "--kind") kind = std::atoi(argv[i + 1]);
    else if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (a == "--games") games = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (kind < 0 || kind > 2) return 2;
  quiro::CaptureWindowLookup lookup{quiro::FindGameWindow, quiro::IsWindowReady};
  if (window) {
    lookup.find = [window](int, quiro::platform::ProcessHandle& process) {
      quiro::platform::DesktopWindows desktop;
      process.Close();
      int pid = desktop.ProcessId(window);
      return pid > 0 && process.Open(pid) ? window : quiro::platform::kNoWindow;
    };
  }
  quiro::CaptureRegistry captureSources;
  quiro::Recorder recorder(captureSources, std::move(lookup));
  if (games.empty()) games = quiro::GamesFolder();
  if (!recorder.StorageOk(games)) {
    Event(kind, "storage_low");
    return 1;
  }
  std::string folder = quiro::NewRecordingFolderPath(games);
  // Caught from before the start: a quit while it starts still ends in a finalised file.
  quiro::platform::CatchQuitSignals([] { quitSignal = true; });
  quiro::CaptureStartResult result = recorder.Start(folder, kind, 1);
  if (result != quiro::CaptureStartResult::kStarted) {
    quiro::platform::ReleaseQuitSignals();
    Event(kind, quiro::CaptureStartStateName(result));
    return 1;
  }
  Event(kind, "rec");
  uint64_t start = quiro::platform::TickMs();
  for (;;) {
    if (StopAsked(1000)) break;
    if (seconds > 0 && quiro::platform::TickMs() - start >= seconds * 1000) break;
    if (!recorder.WindowAlive() || !recorder.Poll()) break;
  }
  Event(kind, "saving");
  bool finalized = recorder.Finalize(nullptr);
  quiro::platform::ReleaseQuitSignals();
  if (!finalized) {
    Event(kind, "failed");
    return 1;
  }
  Event(kind, "recorded", folder.substr(folder.find_last_of('/') + 1));
  std::fprintf(stderr, "%s/rec.mp4\n", folder.c_str());
  return 0;
}
