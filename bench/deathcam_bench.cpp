// Death cam latency: from the zero-health reading to the "show" event, over ten
// deaths in a running capture of the fake game (the two-second wait for the
// capture's cluster included). Prints the median and the worst, and their ratio
// to 2.0 s, the floor the wait sets. Runs a private Xvfb; nothing here asserts.
//
//   quiro-deathcam-bench [deaths]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "account_env.h"
#include "capture/capture.h"
#include "fixtures/games/games_fixture.h"
#include "games/detect.h"
#include "platform/clock.h"
#include "common/host_events.h"
#include "watcher/deathcam.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace quiro;

// Keeps the capture going, as the watcher's passes do.
void Wait(Recorder& recorder, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    recorder.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::puts("usage: quiro-deathcam-bench [deaths]  (death-cam cuts of a 1080p recording, 10 by default)");
    return 0;
  }
  int deaths = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  setenv("PULSE_SERVER", "unix:/nonexistent/quiro-bench-pulse", 1);
  test::Xvfb xvfb;
  if (!xvfb.Start(1920, 1080)) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  test::games::FakeGame game;
  if (!game.Start({"--title", "League of Legends (TM) Client", "--size", "1920x1080", "--no-sound"})) return 1;
  platform::WindowHandle window = game.WaitForWindow();
  CaptureRegistry captureSources;
  Recorder recorder(captureSources, CaptureWindowLookup{[&](int, platform::ProcessHandle& process) {
                                                          process.Close();
                                                          return process.Open(game.pid()) ? window : platform::kNoWindow;
                                                        },
                                                        IsWindowReady});
  test::EventLog events;
  ShellPort port;
  port.postEvent = [&events](std::string e) { events.Push(std::move(e)); };
  InstallShellPort(std::move(port));
  std::string games = test::MakeTempFolder("deathcam-bench");
  std::string folder = games + "/20250101-203000";
  if (recorder.Start(folder, 0, 1) != CaptureStartResult::kStarted) {
    std::fprintf(stderr, "the capture did not start\n");
    return 1;
  }
  DeathCam cam([&recorder](uint64_t tick) { return recorder.SegmentAt(tick); });
  DeathcamMatchState state;
  Wait(recorder, 8);
  std::vector<double> latencies;
  for (int i = 0; i < deaths; ++i) {
    uint64_t now = platform::TickMs();
    for (uint64_t back = 7000; back >= 1000; back -= 1000) cam.OnHealthAt(state, back > 3000 ? 1.0 : 0.4, now - back);
    auto died = std::chrono::steady_clock::now();
    cam.OnHealth(state, 0.0);
    std::string show;
    while (show.find("\"show\"") == std::string::npos) {
      recorder.Poll();
      show = events.Next(100);
      if (std::chrono::steady_clock::now() - died > std::chrono::seconds(10)) break;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - died).count();
    if (show.empty()) std::printf("death %d: no show within 10 s\n", i + 1);
    else latencies.push_back(seconds);
    cam.OnHealth(state, 1.0);
    events.Next(1000);  // "hide"
    Wait(recorder, 1);
  }
  cam.EndMatch(folder);
  recorder.Finalize(nullptr);
  InstallShellPort({});
  game.Stop();
  fs::remove_all(games);
  if (latencies.empty()) return 1;
  std::sort(latencies.begin(), latencies.end());
  double median = latencies.size() % 2 ? latencies[latencies.size() / 2]
                                       : (latencies[latencies.size() / 2 - 1] + latencies[latencies.size() / 2]) / 2;
  double worst = latencies.back();
  std::printf("death cam, 1080p capture, %zu deaths: zero-health reading to \"show\"\n", latencies.size());
  std::printf("  each:");
  for (double l : latencies) std::printf(" %.3f", l);
  std::printf("\n  median %.3f s (%.2f x 2.0 s), worst %.3f s (%.2f x 2.0 s)\n", median, median / 2.0, worst,
              worst / 2.0);
  return 0;
}
