// The death cam: where a clip starts, when a cut is made, and cuts from a real
// running capture of the fake game: the "show" event, the clip, "hide", a
// cancelled cut, the setting and the clean-up at match end.
#include "watcher/deathcam.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "account_env.h"
#include "capture_media.h"
#include "fixtures/games/games_fixture.h"
#include "games/detect.h"
#include "platform/clock.h"
#include "common/host_events.h"
#include "xvfb.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::deque<HealthReading> Readings(std::initializer_list<std::pair<uint64_t, double>> list) {
  std::deque<HealthReading> out;
  for (auto [tick, ratio] : list) out.push_back({tick, ratio});
  return out;
}

TEST(DeathcamClip, StartsAtTheFight) {
  const uint64_t a = 100000;
  const struct {
    const char* name;
    std::deque<HealthReading> readings;
    uint64_t start;
  } cases[] = {
      {"full until 3 s before, then falling",
       Readings({{a - 6000, 1.0}, {a - 5000, 1.0}, {a - 4000, 1.0}, {a - 3000, 1.0}, {a - 2000, 0.6}, {a - 1000, 0.2}}),
       a - 5000},
      {"burst: full until 1 s before", Readings({{a - 4000, 1.0}, {a - 2000, 1.0}, {a - 1000, 0.95}}), a - 5000},
      {"below 90 % for the whole window", Readings({{a - 9000, 1.0}, {a - 6500, 0.8}, {a - 3000, 0.5}}), a - 7000},
      {"full 6 s before: two more seconds, but not past 7", Readings({{a - 6000, 0.9}, {a - 2000, 0.5}}), a - 7000},
      {"full 5.5 s before", Readings({{a - 5500, 0.92}, {a - 1000, 0.4}}), a - 7000},
      {"full 4 s before", Readings({{a - 4000, 1.0}, {a - 1000, 0.4}}), a - 6000},
      {"no readings in the last 7 s", Readings({{a - 9000, 1.0}, {a - 7001, 1.0}}), a - 6000},
      {"none at all", {}, a - 6000},
      {"a reading at the death itself does not count", Readings({{a, 1.0}}), a - 6000},
  };
  for (const auto& c : cases) EXPECT_EQ(ClipStart(a, c.readings), c.start) << c.name;
  EXPECT_EQ(ClipStart(3000, {}), 0u);
  EXPECT_EQ(ClipStart(6500, Readings({{6000, 0.5}})), 0u);
}

TEST(DeathcamClip, ShowEventAndCommand) {
  EXPECT_EQ(DeathcamShowEvent("20250101-203000", DeathcamClipName(3)),
            R"({"type":"deathcam","state":"show","url":"quiro-media://media/20250101-203000/deathcam/live_3.mp4"})");
  SegmentPosition p{"/g/20250101-203000/capture-2.mkv", "/opt/ff/ffmpeg", "/g/20250101-203000/deathcam.log", 12.3456};
  EXPECT_EQ(DeathcamCutCommand(p, 7.0, "/g/20250101-203000/deathcam/live_1.mp4"),
            (CommandLine{"/opt/ff/ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", "12.346", "-t", "7.000", "-i",
                         "/g/20250101-203000/capture-2.mkv", "-an", "-sn", "-c", "copy", "-movflags", "+faststart",
                         "/g/20250101-203000/deathcam/live_1.mp4"}));
}

// When a cut starts, without a capture: positions from a scripted lookup.
TEST(DeathcamClip, WhenACutIsStarted) {
  const struct {
    const char* name;
    std::function<std::optional<SegmentPosition>(uint64_t)> lookup;
    bool enabled;
    bool cut;
  } cases[] = {
      {"one segment", [](uint64_t t) { return SegmentPosition{"/nowhere/x/capture-1.mkv", "false", "/dev/null", t / 1000.0}; },
       true, true},
      {"disabled", [](uint64_t t) { return SegmentPosition{"/nowhere/x/capture-1.mkv", "false", "/dev/null", t / 1000.0}; },
       false, false},
      {"no segment", [](uint64_t) { return std::nullopt; }, true, false},
      {"the start in an earlier segment",
       [](uint64_t t) {
         return SegmentPosition{t < 95000 ? "/nowhere/x/capture-1.mkv" : "/nowhere/x/capture-2.mkv", "false",
                                "/dev/null", 0};
       },
       true, false},
      {"0.8 s of the segment before the death",
       [](uint64_t t) { return SegmentPosition{"/nowhere/x/capture-2.mkv", "false", "/dev/null", t < 99200 ? 0 : 0.8}; },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeathCam cam(c.lookup);
    cam.SetEnabled(c.enabled);
    DeathcamMatchState state;
    cam.OnHealthAt(state, 1.0, 90000);
    cam.OnHealthAt(state, 0.0, 100000);
    EXPECT_TRUE(state.dead);
    EXPECT_EQ(cam.clipCounter(), c.cut ? 1 : 0);
    // A disabled death cam does not keep the reading of the death.
    EXPECT_EQ(state.history.size(), c.enabled ? 2u : 1u);
    cam.OnHealthAt(state, 0.0, 101000);  // still dead: no second cut
    EXPECT_EQ(cam.clipCounter(), c.cut ? 1 : 0);
    cam.OnHealthAt(state, 0.5, 102000);
    EXPECT_FALSE(state.dead);
  }
  // Readings older than 40 s go.
  DeathCam cam({});
  DeathcamMatchState state;
  for (uint64_t t = 0; t <= 60000; t += 1000) cam.OnHealthAt(state, 1.0, t);
  EXPECT_EQ(state.history.front().tick, 20000u);
  EXPECT_EQ(state.history.size(), 41u);
}

// A real capture of the fake game under a private X server.
class DeathcamCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The capture's sound thread finds no sound server and gives up at once.
    setenv("PULSE_SERVER", "unix:/nonexistent/quiro-test-pulse", 1);
    ASSERT_TRUE(xvfb_.Start(800, 600));
    games_ = test::MakeTempFolder("deathcam");
    folder_ = games_ + "/20250101-203000";
    unsetenv("QUIRO_FFMPEG");
    ASSERT_TRUE(game_.Start({"--title", "League of Legends (TM) Client", "--size", "640x360", "--no-sound"}));
    window_ = game_.WaitForWindow();
    ASSERT_NE(window_, 0u);
    ShellPort port;
    port.postEvent = [this](std::string e) { events_.Push(std::move(e)); };
    InstallShellPort(std::move(port));
    ASSERT_EQ(recorder_.Start(folder_, 0, 1), CaptureStartResult::kStarted);
  }
  void TearDown() override {
    InstallShellPort({});
    recorder_.Finalize(nullptr);
    game_.Stop();
    xvfb_.Stop();
    fs::remove_all(games_);
  }

  // Keeps the capture going while waiting (the watcher polls once a second).
  void Wait(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
      recorder_.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Once a second full health until `fullUntilMs` before now, then hurt, then
  // the death now.
  void Die(DeathCam& cam, DeathcamMatchState& state, uint64_t fullUntilMs) {
    uint64_t now = platform::TickMs();
    for (uint64_t back = 8000; back >= 1000; back -= 1000)
      cam.OnHealthAt(state, back >= fullUntilMs ? 1.0 : 0.5, now - back);
    cam.OnHealthAt(state, 0.0, now);
  }

  std::string Url(int n) { return "quiro-media://media/20250101-203000/deathcam/live_" + std::to_string(n) + ".mp4"; }

  test::Xvfb xvfb_;
  test::games::FakeGame game_;
  platform::WindowHandle window_ = 0;
  std::string games_, folder_;
  test::EventLog events_;
  CaptureRegistry captureSources_;
  Recorder recorder_{captureSources_, CaptureWindowLookup{[this](int, platform::ProcessHandle& process) {
                                                            process.Close();
                                                            return process.Open(game_.pid()) ? window_
                                                                                             : platform::kNoWindow;
                                                          },
                                                          IsWindowReady}};
  DeathCam::SegmentLookup Lookup() {
    return [this](uint64_t tick) { return recorder_.SegmentAt(tick); };
  }
};

TEST_F(DeathcamCapture, ShowHideCancelDisableAndCleanUp) {
  DeathCam cam(Lookup());
  DeathcamMatchState state;
  Wait(9);

  // Full health until 3 s before: the clip starts 5 s before the death and runs 1 s past it.
  auto died = std::chrono::steady_clock::now();
  Die(cam, state, 3000);
  std::string show = events_.Next(10000);
  double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - died).count();
  EXPECT_EQ(show, R"({"type":"deathcam","state":"show","url":")" + Url(1) + "\"}");
  // Not before the wait for the segment to reach disk; how soon after is the benchmark's.
  EXPECT_GE(after, 2.0) << "show " << after << " s after the death";
  test::MediaInfo info;
  ASSERT_TRUE(test::ProbeMedia(folder_ + "/deathcam/live_1.mp4", info));
  EXPECT_TRUE(info.video);
  EXPECT_FALSE(info.audio);
  EXPECT_NEAR(info.duration, 6.0, 0.25);
  EXPECT_EQ(test::ReadFileText(folder_ + "/deathcam.log"), "[QUIRO] death cam: shown\n");

  cam.OnHealthAt(state, 1.0, platform::TickMs());  // respawn
  EXPECT_EQ(events_.Next(1000), R"({"type":"deathcam","state":"hide"})");

  // Dead again, back before the cut, dead once more: only the last cut shows.
  // (The respawn above was at full health: 5 s before the death again.)
  Wait(1);
  Die(cam, state, 9000);
  Wait(0.5);
  cam.OnHealthAt(state, 0.3, platform::TickMs());
  Die(cam, state, 9000);
  EXPECT_EQ(events_.Next(4000), R"({"type":"deathcam","state":"show","url":")" + Url(3) + "\"}");
  EXPECT_FALSE(fs::exists(folder_ + "/deathcam/live_2.mp4"));
  ASSERT_TRUE(test::ProbeMedia(folder_ + "/deathcam/live_3.mp4", info));
  EXPECT_NEAR(info.duration, 6.0, 0.25);

  // Switched off: a death and a respawn give no event at all.
  cam.SetEnabled(false);
  cam.OnHealthAt(state, 1.0, platform::TickMs());
  EXPECT_EQ(events_.Next(1000), R"({"type":"deathcam","state":"hide"})");
  Die(cam, state, 3000);
  Wait(3);
  cam.OnHealthAt(state, 1.0, platform::TickMs());
  EXPECT_TRUE(events_.Quiet(500));
  EXPECT_EQ(cam.clipCounter(), 3);

  cam.SetEnabled(true);
  Die(cam, state, 3000);
  cam.EndMatch(folder_);  // before the cut was made: no event, no file
  EXPECT_TRUE(events_.Quiet(2500));
  EXPECT_FALSE(fs::exists(folder_ + "/deathcam"));
  EXPECT_TRUE(fs::exists(folder_ + "/deathcam.log"));
}

TEST_F(DeathcamCapture, ACutThatCannotRunIsLogged) {
  const struct {
    const char* name;
    std::string ffmpeg;
    const char* log;
  } cases[] = {
      {"no such program", "/nonexistent/ffmpeg", "[QUIRO] death cam: could not start ffmpeg\n"},
      {"ffmpeg fails", "false", "[QUIRO] death cam: cut failed\n"},
  };
  Wait(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder_ + "/deathcam.log");
    std::string ffmpeg = c.ffmpeg;
    DeathCam cam([this, ffmpeg](uint64_t tick) {
      auto at = recorder_.SegmentAt(tick);
      if (at) at->ffmpegPath = ffmpeg;
      return at;
    });
    DeathcamMatchState state;
    Die(cam, state, 9000);
    Wait(2.5);
    EXPECT_TRUE(events_.Quiet(100));
    EXPECT_EQ(test::ReadFileText(folder_ + "/deathcam.log"), c.log);
  }
}

// The match end deletes the live clips and nothing else of what is there.
TEST(DeathcamFolder, TheMatchEndDeletesOnlyTheLiveClips) {
  const std::string tmp = test::MakeTempFolder("deathcam-end");
  const std::string clips = tmp + "/20250101-203000/deathcam";
  fs::create_directories(clips + "/live_4.mp4.d");
  for (const char* name : {"live_1.mp4", "live_23.mp4", "notes.txt", "live_.mp4", "live_1.mp4.part", "clip.mp4"})
    WriteText(clips + "/" + name, "x");
  WriteText(tmp + "/outside.mp4", "outside");
  fs::create_symlink(tmp + "/outside.mp4", clips + "/live_9.mp4");
  DeathCam cam({});
  cam.EndMatch(tmp + "/20250101-203000");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(clips)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"live_4.mp4.d", "notes.txt", "live_.mp4", "live_1.mp4.part", "clip.mp4",
                                         "live_9.mp4"}));
  EXPECT_EQ(test::ReadFileText(tmp + "/outside.mp4"), "outside");
  fs::remove_all(tmp);
}

// Cuts from a short file standing in for the running capture: what is written
// where, with links planted in the clip's way.
class DeathcamLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = test::MakeTempFolder("deathcam-links");
    outside_ = tmp_ + "/outside";
    fs::create_directories(outside_);
    WriteText(outside_ + "/notes.txt", "notes\n");
    segment_ = tmp_ + "/segment.mkv";
    ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=160x120:rate=10 -t 10 -c:v mpeg4 '" +
                           segment_ + "'").c_str()),
              0);
    ShellPort port;
    port.postEvent = [this](std::string e) { events_.Push(std::move(e)); };
    InstallShellPort(std::move(port));
  }
  void TearDown() override {
    InstallShellPort({});
    fs::remove_all(tmp_);
  }

  // One death in `folder` (the recording), cut to its end; the death cam's log.
  std::string DieIn(const std::string& folder) {
    const std::string log = tmp_ + "/deathcam.log";
    fs::remove(log);
    const std::string segment = folder + "/capture-1.mkv";
    DeathCam cam([segment, log](uint64_t tick) {
      return SegmentPosition{segment, "ffmpeg", log, (static_cast<double>(tick) - 92000) / 1000};
    });
    DeathcamMatchState state;
    cam.OnHealthAt(state, 1.0, 90000);
    cam.OnHealthAt(state, 0.0, 100000);
    for (int waited = 0; waited < 300 && test::ReadFileText(log).empty(); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return test::ReadFileText(log);
  }

  std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  std::string tmp_, outside_, segment_;
  test::EventLog events_;
};

TEST_F(DeathcamLinks, AClipIsNeverWrittenThroughALink) {
  const std::string rec = tmp_ + "/20250101-203000";
  const std::string show =
      R"({"type":"deathcam","state":"show","url":"quiro-media://media/20250101-203000/deathcam/live_1.mp4"})";
  const struct {
    const char* name;
    std::function<void()> plant;
    const char* log;
  } cases[] = {
      {"nothing planted", [] {}, "[QUIRO] death cam: shown\n"},
      {"the clips' folder a link to another folder",
       [&] {
         WriteText(outside_ + "/live_1.mp4", "notes\n");
         fs::create_directory_symlink(outside_, rec + "/deathcam");
       },
       "[QUIRO] death cam: no folder for the clip (a link is refused)\n"},
      {"the clip a link to a file",
       [&] {
         fs::create_directories(rec + "/deathcam");
         fs::create_symlink(outside_ + "/notes.txt", rec + "/deathcam/live_1.mp4");
       },
       "[QUIRO] death cam: a link has the clip's name, refused\n"},
      {"the clip a dangling link",
       [&] {
         fs::create_directories(rec + "/deathcam");
         fs::create_symlink(outside_ + "/new.mp4", rec + "/deathcam/live_1.mp4");
       },
       "[QUIRO] death cam: a link has the clip's name, refused\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(rec);
    fs::create_directories(rec);
    fs::copy_file(segment_, rec + "/capture-1.mkv");
    c.plant();
    const std::set<std::string> outsideBefore = Entries(outside_);
    EXPECT_EQ(DieIn(rec), c.log);
    EXPECT_EQ(Entries(outside_), outsideBefore);
    for (const char* name : {"/notes.txt", "/live_1.mp4"}) {
      if (fs::exists(outside_ + name)) {
        EXPECT_TRUE(test::ReadFileText(outside_ + name) == "notes\n") << name << " was written through a link";
      }
    }
    if (std::string(c.log).find("shown") != std::string::npos) {
      EXPECT_EQ(events_.Next(1000), show);
      test::MediaInfo info;
      ASSERT_TRUE(test::ProbeMedia(rec + "/deathcam/live_1.mp4", info));
      EXPECT_NEAR(info.duration, 7.0, 0.25);
    } else {
      EXPECT_TRUE(events_.Quiet(200));
    }
    // Nothing of the cut is left beside the clip or the planted link.
    if (!fs::is_symlink(rec + "/deathcam")) {
      EXPECT_EQ(Entries(rec + "/deathcam"), std::set<std::string>{"live_1.mp4"});
    }
  }
}

}  // namespace
}  // namespace quiro
