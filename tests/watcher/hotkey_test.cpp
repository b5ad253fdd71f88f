// The hot key's request (4) decided by the watcher thread against the genuine
// fake games on a private X server: which game it starts, that it stops what it
// started, and the two "window_unavailable" events when no game runs. Also the
// moment key during a manual recording: what it cuts, registers and refuses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "account/account.h"
#include "account_env.h"
#include "capture/capture_sources.h"
#include "capture/encoder_probe.h"
#include "fixtures/games/games_fixture.h"
#include "common/host_events.h"
#include "common/json.h"
#include "platform/disk.h"
#include "watcher/clip_length.h"
#include "watcher/watcher.h"
#include "xvfb.h"

namespace quiro {
namespace {

using namespace test::games;

class HotKey : public ::testing::Test {
 protected:
  void SetUp() override {
    QUIRO_NEED_SIGNING();
    setenv("PULSE_SERVER", "unix:/nonexistent/quiro-test-pulse", 1);
    ASSERT_TRUE(xvfb_.Start(800, 600));
    root_ = test::MakeTempFolder("watcher-hotkey");
    savedHome_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (root_ + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ASSERT_TRUE(prefix_.Make(root_ + "/pfx"));
    ASSERT_TRUE(prefix_.WriteRiotSettings("valorant.live", "product_install_full_path: \"C:/Riot Games/VALORANT\"\n"));
    SignedFiles& files = SignedFiles::Get();
    ASSERT_TRUE(Place(files.Signed("Riot Games, Inc."),
                      prefix_.C("Riot Games/VALORANT/live/ShooterGame/Binaries/Win64/VALORANT-Win64-Shipping.exe")));
    ASSERT_TRUE(steam_.Make(root_ + "/home"));
    ASSERT_TRUE(FakeSteam::WriteManifest(steam_.root, FakeSteam::Manifest("Eternal Return")));
    ASSERT_TRUE(Place(files.Signed("Nimbleneuron Corp."), steam_.root + "/steamapps/common/Eternal Return/EternalReturn.exe"));
    ASSERT_TRUE(proton_.Make(steam_.root + "/steamapps/compatdata/1049590/pfx"));
    ShellPort port;
    port.postEvent = [this](std::string e) { events_.Push(std::move(e)); };
    InstallShellPort(std::move(port));
    account_.signedInGeneration.store(5);
    // As the host does at start: the encoders are learned first. Otherwise each
    // recording tries the hardware encoders, and on a loaded machine one that
    // fails slowly looks started and takes the recording down with it.
    encoders_.Start();
    for (int i = 0; i < 300 && !EncodersLearned(); ++i) usleep(100000);
    ASSERT_TRUE(EncodersLearned());
    watcher_.SetMomentRegistration([this](const std::string& path, int32_t g) {
      std::lock_guard<std::mutex> hold(registeredLock_);
      registered_.push_back(path + " " + std::to_string(g));
      return true;
    });
    // Low space as the moment asks about the games folder; the running
    // recording's own checks (its folder) see the real figure.
    watcher_.SetFreeSpaceQueryForTesting([this](const std::string& path, uint64_t& bytes) {
      if (lowSpace_.load() && path.size() >= 6 && path.compare(path.size() - 6, 6, "/games") == 0) {
        bytes = 1 << 20;
        return true;
      }
      return platform::FreeBytesAvailable(path, bytes);
    });
    watcher_.StartWatcher();
  }
  void TearDown() override {
    watcher_.StopWatcher();
    InstallShellPort({});
    valorant_.Stop();
    eternalReturn_.Stop();
    xvfb_.Stop();
    setenv("HOME", savedHome_.c_str(), 1);
    if (!root_.empty()) fs::remove_all(root_);
  }

  void Start(FakeGame& game, const std::string& title, const std::string& windowsPath, const std::string& prefix) {
    std::string loader = root_ + "/loader-" + std::to_string(loaders_++);
    fs::create_directories(loader);
    ASSERT_TRUE(game.Start({"--title", title, "--no-sound", "--size", "320x240", "--windows-exe", windowsPath,
                            "--wine-prefix", prefix, "--loader-dir", loader}));
    ASSERT_NE(game.WaitForWindow(), 0u);
  }

  std::string Game(const char* game, const char* state) {
    return std::string("{\"type\":\"game\",\"game\":\"") + game + "\",\"state\":\"" + state + "\"";
  }

  // Some picture recorded: a segment past its header. Stopped before its first
  // frame (a loaded machine starts the grabber late) a recording rightly fails.
  bool SomethingRecorded() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root_ + "/data", ec))
      if (e.path().filename().string().rfind("capture-", 0) == 0 && e.is_regular_file(ec) &&
          e.file_size(ec) >= 16384)
        return true;
    return false;
  }

  void ExpectRecording(const char* game) {
    watcher_.RequestManualRecording(kRequestHotKey);
    EXPECT_EQ(events_.Next(15000), Game(game, "rec") + "}");
    for (int i = 0; i < 150 && !SomethingRecorded(); ++i) usleep(100000);
    watcher_.RequestManualRecording(kRequestHotKey);
    EXPECT_EQ(events_.Next(15000), Game(game, "saving") + "}");
    std::string recorded = events_.Next(30000);
    EXPECT_EQ(recorded.rfind(Game(game, "recorded") + ",\"name\":\"", 0), 0u) << recorded;
  }

  test::Xvfb xvfb_;
  EncoderProbe encoders_;
  test::EventLog events_;
  CaptureRegistry captureSources_;
  Account account_;
  Watcher watcher_{account_, captureSources_};
  std::string root_, savedHome_;
  FakePrefix prefix_, proton_;
  FakeSteam steam_;
  FakeGame valorant_, eternalReturn_;
  int loaders_ = 0;
  std::atomic<bool> lowSpace_{false};
  std::mutex registeredLock_;
  std::vector<std::string> registered_;
};

TEST_F(HotKey, StartsAndStopsTheGameThatRuns) {
  watcher_.RequestManualRecording(kRequestHotKey);
  EXPECT_EQ(events_.Next(5000), Game("eternal_return", "window_unavailable") + "}");
  EXPECT_EQ(events_.Next(1000), Game("valorant", "window_unavailable") + "}");

  Start(valorant_, "VALORANT  ", "C:\\Riot Games\\VALORANT\\live\\ShooterGame\\Binaries\\Win64\\VALORANT-Win64-Shipping.exe",
        prefix_.root);
  ExpectRecording("valorant");

  // Both games: Eternal Return comes first.
  std::string er = "Z:" + steam_.root + "/steamapps/common/Eternal Return/EternalReturn.exe";
  for (char& c : er)
    if (c == '/') c = '\\';
  Start(eternalReturn_, "Eternal Return", er, proton_.root);
  ExpectRecording("eternal_return");
  EXPECT_TRUE(events_.Quiet(1500));
}

TEST_F(HotKey, TheMomentKeySavesWhatTheRunningRecordingHas) {
  // Nothing runs: nothing to save, said at once.
  auto asked = std::chrono::steady_clock::now();
  watcher_.RequestMoment();
  EXPECT_EQ(events_.Next(5000), "{\"type\":\"moment\",\"state\":\"none\"}");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(900));

  Start(valorant_, "VALORANT  ", "C:\\Riot Games\\VALORANT\\live\\ShooterGame\\Binaries\\Win64\\VALORANT-Win64-Shipping.exe",
        prefix_.root);
  ASSERT_TRUE(watcher_.HandleRecordingCommand("recording:valorant"));
  ASSERT_EQ(events_.Next(15000), Game("valorant", "rec") + "}");
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 150 && !SomethingRecorded(); ++i) usleep(100000);
  std::this_thread::sleep_for(std::chrono::seconds(4));

  // Two presses at once make two clips, each of all there is (the recording is
  // younger than 30 s), with a thumbnail, registered under the recording's sign-in.
  ASSERT_TRUE(watcher_.HandleRecordingCommand("moment:save"));
  watcher_.RequestMoment();
  const double age = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string recording;
  for (int n = 1; n <= 2; ++n) {
    std::string saved = events_.Next(20000);
    ASSERT_EQ(JsonMemberText(saved, "state"), "saved") << saved;
    EXPECT_EQ(JsonMemberText(saved, "game"), "valorant");
    recording = JsonMemberText(saved, "name");
    const std::string file = JsonMemberText(saved, "file");
    EXPECT_EQ(file, "moment_" + std::to_string(n) + "_00m00s.mp4");
    const std::string moments = root_ + "/data/QUIRO/games/" + recording + "/moments/";
    const double seconds = Mp4Seconds(moments + file);
    EXPECT_GT(seconds, 3.0) << file;
    // The first frame comes before "rec": the encoder's start is waited for.
    EXPECT_LT(seconds, age + 2.0) << file;
    EXPECT_NEAR(JsonMemberNumber(saved, "seconds"), seconds, 0.1) << saved;
    EXPECT_TRUE(fs::is_regular_file(moments + file.substr(0, file.size() - 4) + ".jpg")) << file;
  }
  {
    std::lock_guard<std::mutex> hold(registeredLock_);
    const std::string moments = root_ + "/data/QUIRO/games/" + recording + "/moments/";
    EXPECT_EQ(registered_, (std::vector<std::string>{moments + "moment_1_00m00s.mp4 5",
                                                     moments + "moment_2_00m00s.mp4 5"}));
  }

  // Too little space: refused, and the recording goes on.
  lowSpace_ = true;
  watcher_.RequestMoment();
  EXPECT_EQ(events_.Next(5000), "{\"type\":\"moment\",\"state\":\"failed\",\"err\":\"storage_low\"}");
  lowSpace_ = false;
  EXPECT_TRUE(events_.Quiet(1500));

  // A press just before the stop is cut before the recording is finalised.
  watcher_.RequestMoment();
  ASSERT_TRUE(watcher_.HandleRecordingCommand("recording:stop"));
  std::string saved = events_.Next(20000);
  EXPECT_EQ(JsonMemberText(saved, "state"), "saved") << saved;
  EXPECT_EQ(events_.Next(15000), Game("valorant", "saving") + "}");
  EXPECT_EQ(events_.Next(30000), Game("valorant", "recorded") + ",\"name\":\"" + recording + "\"}");
  // What stays: the clips and their thumbnails, nothing half-written.
  const std::string last = JsonMemberText(saved, "file");
  EXPECT_EQ(last.rfind("moment_3_00m", 0), 0u) << last;
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(root_ + "/data/QUIRO/games/" + recording + "/moments"))
    left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"moment_1_00m00s.mp4", "moment_1_00m00s.jpg", "moment_2_00m00s.mp4",
                                         "moment_2_00m00s.jpg", last, last.substr(0, last.size() - 4) + ".jpg"}));
}

}  // namespace
}  // namespace quiro
