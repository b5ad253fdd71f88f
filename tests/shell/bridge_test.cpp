#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/host_events.h"
#include "platform/origins.h"

namespace quiro {
namespace {

// Records which target got each command, and takes what the real dispatchers take.
struct Recorder {
  std::vector<std::string> calls;
  CommandTargets targets;

  Recorder() {
    auto note = [this](std::string what) { calls.push_back(std::move(what)); };
    targets.minimize = [note] { note("minimize"); };
    targets.toggleMaximize = [note] { note("toggleMaximize"); };
    targets.close = [note] { note("close"); };
    targets.setCloseToTray = [note](bool on) { note(on ? "tray:true" : "tray:false"); };
    targets.startup = [note](std::string_view c) { note("startup:" + std::string(c)); };
    targets.checkStoredSignIn = [note] { note("checkStoredSignIn"); };
    targets.startSignIn = [note] { note("startSignIn"); };
    targets.signOut = [note] { note("signOut"); };
    targets.setAutoRecording = [note](bool on) { note(on ? "auto:true" : "auto:false"); };
    targets.deathcamSetEnabled = [note](bool on) { note(on ? "deathcam:true" : "deathcam:false"); };
    targets.hotKey = [note](std::string_view a) { note("hotKey[" + std::string(a) + "]"); };
    targets.recording = [note](std::string_view c) {
      note("recording?" + std::string(c));
      return c == "recording:eternal_return" || c == "recording:valorant" || c == "recording:stop";
    };
    targets.cloud = [note](std::string_view c) {
      note("cloud?" + std::string(c));
      return c.substr(0, 12) == "clip-social:" || c == "stats" || c.substr(0, 8) == "catalog:";
    };
    targets.media = [note](std::string_view c) { note("media:" + std::string(c)); };
  }
};

struct Route {
  std::string command;
  std::vector<std::string> calls;
};

TEST(Bridge, EachCommandReachesItsOneHandlerInOrder) {
  const std::vector<Route> routes = {
      {"min", {"minimize"}},
      {"max", {"toggleMaximize"}},
      {"close", {"close"}},
      {"tray:on", {"tray:true"}},
      {"tray:off", {"tray:false"}},
      {"startup:check", {"startup:check"}},
      {"startup:on", {"startup:on"}},
      {"startup:off", {"startup:off"}},
      {"auth:check", {"checkStoredSignIn"}},
      {"login", {"startSignIn"}},
      {"logout", {"signOut"}},
      {"recording:on", {"auto:true"}},
      {"recording:off", {"auto:false"}},
      {"deathcam:on", {"deathcam:true"}},
      {"deathcam:off", {"deathcam:false"}},
      {"hotkey:119", {"hotKey[119]"}},
      {"hotkey:off", {"hotKey[off]"}},
      {"hotkey:", {"hotKey[]"}},
      {"hotkey:max", {"hotKey[max]"}},
      // Taken by the recording dispatcher: offered to nothing after it.
      {"recording:stop", {"recording?recording:stop"}},
      {"recording:valorant", {"recording?recording:valorant"}},
      // The cloud dispatcher, after the recording one declined.
      {"stats", {"recording?stats", "cloud?stats"}},
      {"catalog:home|lol|20", {"recording?catalog:home|lol|20", "cloud?catalog:home|lol|20"}},
      {"clip-social:like|abcdefghijkl",
       {"recording?clip-social:like|abcdefghijkl", "cloud?clip-social:like|abcdefghijkl"}},
      // Everything else ends at the media dispatcher.
      {"process|20250101-120000|model",
       {"recording?process|20250101-120000|model", "cloud?process|20250101-120000|model",
        "media:process|20250101-120000|model"}},
      {"media:keep", {"recording?media:keep", "cloud?media:keep", "media:media:keep"}},
      // Whole-string comparison: near misses are not the shell's.
      {"min ", {"recording?min ", "cloud?min ", "media:min "}},
      {"MIN", {"recording?MIN", "cloud?MIN", "media:MIN"}},
      {"tray:on|x", {"recording?tray:on|x", "cloud?tray:on|x", "media:tray:on|x"}},
      {"hotkey", {"recording?hotkey", "cloud?hotkey", "media:hotkey"}},
      {"recording:lol", {"recording?recording:lol", "cloud?recording:lol", "media:recording:lol"}},
      {"", {"recording?", "cloud?", "media:"}},
      {std::string("min\0", 4),
       {"recording?" + std::string("min\0", 4), "cloud?" + std::string("min\0", 4),
        "media:" + std::string("min\0", 4)}},
  };
  for (const Route& route : routes) {
    Recorder r;
    RouteCommand(route.command, r.targets);
    EXPECT_EQ(r.calls, route.calls) << "command: " << route.command;
  }
}

TEST(Bridge, OnlyStringsFromTheInterfaceOriginAreRouted) {
  std::string page = std::string(platform::kInterfaceOriginPrefix) + "index.html?app=1";
  struct Case {
    std::string source;
    bool isString;
    bool routed;
  };
  const std::vector<Case> cases = {
      {page, true, true},
      {platform::kInterfaceOriginPrefix, true, true},
      {page, false, false},  // a JSON object is not a command
      {"", true, false},
      {std::string(platform::kMediaOrigin) + "/20250101-120000/rec.mp4", true, false},
      {"https://example.invalid/", true, false},
      // The prefix ends in "/": a look-alike host is another origin.
      {std::string(platform::kInterfaceOriginPrefix).substr(0, std::string(platform::kInterfaceOriginPrefix).size() - 1) +
           ".other/x",
       true, false},
  };
  for (const Case& c : cases) {
    Recorder r;
    OnMessage({c.source, c.isString, "min"}, r.targets);
    EXPECT_EQ(r.calls.size(), c.routed ? 1u : 0u) << "source: " << c.source;
  }
}

TEST(Bridge, EventsGoThroughTheInstalledShellAndAreDroppedWithout) {
  std::vector<std::string> got;
  int activations = 0, installs = 0;
  InstallShellPort({[&](std::string e) { got.push_back(std::move(e)); }, [&] { ++activations; },
                    [&] { ++installs; }, {}});
  PostHostEvent(JsonEvent("x"));
  PostActivate();
  PostUpdateInstalled();
  InstallShellPort({});
  PostHostEvent(JsonEvent("y"));
  PostActivate();
  PostUpdateInstalled();
  EXPECT_EQ(got, std::vector<std::string>{"{\"type\":\"x\"}"});
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(installs, 1);
}

// Threads post while the shell is replaced: each event reaches exactly one of
// the ports, and a port being replaced stays whole until its calls return.
TEST(Bridge, ThePortCanBeReplacedWhileOtherThreadsPost) {
  constexpr int kThreads = 4, kPorts = 2000;
  std::atomic<int> delivered{0}, posted{0};
  std::atomic<bool> swapping{true};
  auto makePort = [&delivered] {
    auto alive = std::make_shared<std::string>("port");
    return ShellPort{[&delivered, alive](std::string e) {
                       if (*alive == "port" && !e.empty()) delivered.fetch_add(1);
                     },
                     {}, {}, {}};
  };
  InstallShellPort(makePort());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      while (swapping.load()) {
        PostHostEvent(JsonEvent("x"));
        posted.fetch_add(1);
      }
    });
  // Swapped only once every thread posts: a loaded machine starts them late.
  while (posted.load() < kThreads) std::this_thread::yield();
  for (int i = 0; i < kPorts; ++i) InstallShellPort(makePort());
  swapping.store(false);
  for (auto& t : threads) t.join();
  InstallShellPort({});
  EXPECT_GT(posted.load(), 0);
  EXPECT_EQ(delivered.load(), posted.load());
}

}  // namespace
}  // namespace quiro
