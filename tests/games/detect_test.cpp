// Finding the genuine game's window and process on a private X server, with the
// fake game presenting itself as Wine presents a Windows program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fixtures/games/frame_manager.h"
#include "fixtures/games/games_fixture.h"
#include "games/detect.h"
#include "games/install.h"
#include "xvfb.h"

namespace quiro {
namespace {

using namespace test::games;

constexpr const char* kLeagueWindows = "C:\\Riot Games\\League of Legends\\Game\\League of Legends.exe";

// The desktops a scan meets: no window manager; one that keeps a client list;
// one that keeps none and puts each client into a frame of its own.
enum class Desktop { kNone, kOpenbox, kFrames };

// A private display, a fake Wine prefix with a League and a VALORANT install, and
// a Steam library with Eternal Return (reached through the prefix's drive Z:).
class Detect : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    QUIRO_NEED_SIGNING();
    ASSERT_TRUE(xvfb_.Start(800, 600));
    if (GetParam() == Desktop::kOpenbox) {
      ASSERT_TRUE(xvfb_.StartWindowManager());
      ASSERT_TRUE(WaitUntilManaging());
    } else if (GetParam() == Desktop::kFrames) {
      ASSERT_TRUE(frames_.Start());
    }
    root_ = test::MakeTempFolder("games-detect");
    ASSERT_FALSE(root_.empty());
    savedHome_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (root_ + "/home").c_str(), 1);
    ASSERT_TRUE(prefix_.Make(root_ + "/pfx"));
    ASSERT_TRUE(prefix_.WriteRiotSettings("league_of_legends.live",
                                          "product_install_full_path: \"C:/Riot Games/League of Legends\"\n"));
    ASSERT_TRUE(prefix_.WriteRiotSettings("valorant.live", "product_install_full_path: \"C:/Riot Games/VALORANT\"\n"));
    SignedFiles& files = SignedFiles::Get();
    const std::string riot = files.Signed("Riot Games, Inc.");
    ASSERT_TRUE(Place(riot, prefix_.C("Riot Games/League of Legends/Game/League of Legends.exe")));
    ASSERT_TRUE(Place(riot, prefix_.C("Riot Games/League of Legends/Game/LeagueClient.exe")));
    ASSERT_TRUE(Place(riot, prefix_.C("Elsewhere/League of Legends.exe")));
    ASSERT_TRUE(Place(riot, prefix_.C("Riot Games/VALORANT/live/ShooterGame/Binaries/Win64/VALORANT-Win64-Shipping.exe")));
    ASSERT_TRUE(steam_.Make(root_ + "/home"));
    ASSERT_TRUE(FakeSteam::WriteManifest(steam_.root, FakeSteam::Manifest("Eternal Return")));
    ASSERT_TRUE(Place(files.Signed("Nimbleneuron Corp."), steam_.root + "/steamapps/common/Eternal Return/EternalReturn.exe"));
    ASSERT_TRUE(Place(files.Unsigned(), steam_.root + "/steamapps/common/Other/EternalReturn.exe"));
    // Proton's prefix of the game lies in the library.
    ASSERT_TRUE(proton_.Make(steam_.root + "/steamapps/compatdata/1049590/pfx"));
  }
  void TearDown() override {
    frames_.Stop();
    xvfb_.Stop();
    setenv("HOME", savedHome_.c_str(), 1);
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Starts the fake game as a Wine program at `windowsPath` in `prefix` (native
  // when the path is empty) and waits for its window.
  uint64_t StartGame(FakeGame& game, const std::string& title, const std::string& windowsPath,
                     std::vector<std::string> extra = {}, const std::string& prefix = "") {
    std::vector<std::string> args = {"--title", title, "--no-sound"};
    if (!windowsPath.empty()) {
      std::string loaderDir = root_ + "/loader-" + std::to_string(loaders_++);
      fs::create_directories(loaderDir);
      args.insert(args.end(), {"--windows-exe", windowsPath, "--wine-prefix", prefix.empty() ? prefix_.root : prefix,
                               "--loader-dir", loaderDir});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    if (!game.Start(args)) return 0;
    return game.WaitForWindow();
  }

  std::string ZPath(const std::string& unix) {
    std::string out = "Z:" + unix;
    for (char& c : out)
      if (c == '/') c = '\\';
    return out;
  }

  test::Xvfb xvfb_;
  FrameManager frames_;
  std::string root_, savedHome_;
  FakePrefix prefix_, proton_;
  FakeSteam steam_;
  int loaders_ = 0;
};

INSTANTIATE_TEST_SUITE_P(WindowManager, Detect, ::testing::Values(Desktop::kNone, Desktop::kOpenbox, Desktop::kFrames),
                         [](const auto& info) {
                           return info.param == Desktop::kNone ? "None" : info.param == Desktop::kOpenbox ? "Openbox" : "Frames";
                         });

TEST_P(Detect, FindsEachGameAndRefusesImpostors) {
  const std::string erUnix = steam_.root + "/steamapps/common/Eternal Return/EternalReturn.exe";
  struct Case {
    const char* name;
    int kind;
    std::string title;
    std::string windowsPath;  // empty: a native process
    std::vector<std::string> extra;
    bool proton;
    bool found;
  } cases[] = {
      {"League", kGameLeagueOfLegends, "League of Legends (TM) Client", kLeagueWindows, {}, false, true},
      {"League, title in lower case", kGameLeagueOfLegends, "league of legends", kLeagueWindows, {}, false, true},
      {"League, path in another case", kGameLeagueOfLegends, "League of Legends",
       "c:\\riot games\\league of legends\\game\\LEAGUE OF LEGENDS.EXE", {}, false, true},
      {"League, title too short", kGameLeagueOfLegends, "League of Legend", kLeagueWindows, {}, false, false},
      {"League, other title", kGameLeagueOfLegends, "Riot Client", kLeagueWindows, {}, false, false},
      {"League title, another executable", kGameLeagueOfLegends, "League of Legends",
       "C:\\Riot Games\\League of Legends\\Game\\LeagueClient.exe", {}, false, false},
      {"League title, native process", kGameLeagueOfLegends, "League of Legends", "", {}, false, false},
      {"right executable outside the install folder", kGameLeagueOfLegends, "League of Legends",
       "C:\\Elsewhere\\League of Legends.exe", {}, false, false},
      {"hidden window", kGameLeagueOfLegends, "League of Legends", kLeagueWindows, {"--unmapped"}, false, false},
      {"owned window", kGameLeagueOfLegends, "League of Legends", kLeagueWindows, {"--owned"}, false, false},
      {"VALORANT", kGameValorant, "VALORANT  ", "C:\\Riot Games\\VALORANT\\live\\ShooterGame\\Binaries\\Win64\\VALORANT-Win64-Shipping.exe",
       {}, false, true},
      {"Eternal Return under Proton", kGameEternalReturn, "Eternal Return", ZPath(erUnix), {}, true, true},
      {"Eternal Return by its Unix path", kGameEternalReturn, "Eternal Return", erUnix, {}, true, true},
      {"Eternal Return, unsigned copy in the library", kGameEternalReturn, "Eternal Return",
       ZPath(steam_.root + "/steamapps/common/Other/EternalReturn.exe"), {}, true, false},
      {"League asked for, Eternal Return running", kGameLeagueOfLegends, "League of Legends", ZPath(erUnix), {},
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGame game;
    uint64_t window = StartGame(game, c.title, c.windowsPath, c.extra, c.proton ? proton_.root : "");
    ASSERT_NE(window, 0u);
    platform::ProcessHandle process;
    platform::WindowHandle found = FindGameWindow(c.kind, process);
    if (c.found) {
      EXPECT_EQ(found, window);
      ASSERT_TRUE(process.IsOpen());
      EXPECT_EQ(process.Pid(), game.pid());
      EXPECT_TRUE(process.IsRunning());
      EXPECT_TRUE(IsWindowReady(found));
    } else {
      EXPECT_EQ(found, platform::kNoWindow);
      EXPECT_FALSE(process.IsOpen());
    }
    game.Stop();
    if (c.found) {
      EXPECT_FALSE(process.IsRunning());
    }
  }
}

TEST_P(Detect, AnImpostorAboveDoesNotHideTheGame) {
  FakeGame impostor, genuine;
  ASSERT_NE(StartGame(genuine, "League of Legends", kLeagueWindows), 0u);
  ASSERT_NE(StartGame(impostor, "League of Legends", "C:\\Elsewhere\\League of Legends.exe"), 0u);
  platform::ProcessHandle process;
  EXPECT_NE(FindGameWindow(kGameLeagueOfLegends, process), platform::kNoWindow);
  EXPECT_EQ(process.Pid(), genuine.pid());
}

TEST_P(Detect, ReadyNeedsAShownWindowOf64By64) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool ready;
  } cases[] = {
      {"64 x 64", {"--size", "64x64"}, true},
      {"63 x 200", {"--size", "63x200"}, false},
      {"200 x 63", {"--size", "200x63"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGame game;
    uint64_t window = StartGame(game, "League of Legends", kLeagueWindows, c.extra);
    ASSERT_NE(window, 0u);
    platform::ProcessHandle process;
    EXPECT_EQ(FindGameWindow(kGameLeagueOfLegends, process), window);
    EXPECT_EQ(IsWindowReady(window), c.ready);
  }
  EXPECT_FALSE(IsWindowReady(platform::kNoWindow));
}

TEST_P(Detect, AMinimisedWindowIsFoundButNotReady) {
  if (GetParam() == Desktop::kNone) {
    GTEST_SKIP() << "minimised needs a window manager";
  }
  FakeGame game;
  uint64_t window = StartGame(game, "League of Legends", kLeagueWindows, {"--iconic"});
  ASSERT_NE(window, 0u);
  platform::ProcessHandle process;
  EXPECT_EQ(FindGameWindow(kGameLeagueOfLegends, process), window);
  EXPECT_FALSE(IsWindowReady(window));
}

TEST_P(Detect, AProcessThatEndsBetweenTheChecksIsSkipped) {
  FakeGame game;
  ASSERT_NE(StartGame(game, "League of Legends", kLeagueWindows), 0u);
  int checks = 0;
  platform::ProcessHandle process;
  platform::WindowHandle found =
      FindGameWindowWith(kGameLeagueOfLegends, process, [&](int kind, const platform::ProcessImage& image) {
        ++checks;
        bool genuine = IsGenuineGameExecutable(kind, image.path, image.winePrefix);
        game.Kill();  // ends and is reaped before the scan looks again
        return genuine;
      });
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(found, platform::kNoWindow);
  EXPECT_FALSE(process.IsOpen());
}

// The kernel's view of a descriptor: the pid a pidfd names, or -1 when closed.
int PidOfDescriptor(int fd) {
  std::string info = test::ReadFileText("/proc/self/fdinfo/" + std::to_string(fd));
  size_t at = info.find("Pid:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 4);
}

TEST_P(Detect, TheCallersHandleIsClosedInEveryCase) {
  FakeGame other;
  ASSERT_TRUE(other.Start({"--unmapped", "--no-sound"}));
  ASSERT_NE(other.WaitForWindow(), 0u);
  for (bool gameRuns : {false, true}) {
    SCOPED_TRACE(gameRuns ? "game found" : "nothing found");
    platform::ProcessHandle process;
    ASSERT_TRUE(process.Open(other.pid()));
    const platform::NativeHandle old = process.Native();
    if (old < 0) {
      GTEST_SKIP() << "no pidfd on this kernel";
    }
    ASSERT_EQ(PidOfDescriptor(old), other.pid());
    FakeGame game;
    if (gameRuns) {
      ASSERT_NE(StartGame(game, "League of Legends", kLeagueWindows), 0u);
    }
    platform::WindowHandle found = FindGameWindow(kGameLeagueOfLegends, process);
    EXPECT_EQ(found != platform::kNoWindow, gameRuns);
    EXPECT_NE(PidOfDescriptor(old), other.pid());  // closed (or reused for the game's handle)
    EXPECT_EQ(process.IsOpen(), gameRuns);
    if (gameRuns) {
      EXPECT_EQ(process.Pid(), game.pid());
    }
  }
  // An unknown kind finds nothing and still closes the handle.
  platform::ProcessHandle process;
  ASSERT_TRUE(process.Open(other.pid()));
  const platform::NativeHandle old = process.Native();
  EXPECT_EQ(FindGameWindow(7, process), platform::kNoWindow);
  EXPECT_FALSE(process.IsOpen());
  EXPECT_NE(PidOfDescriptor(old), other.pid());
}

class ProcessHandle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(xvfb_.Start(320, 240)); }  // the fake game needs a display
  test::Xvfb xvfb_;
};

// A handle keeps naming its process: once that one is gone it is not running,
// whatever process gets the number next.
TEST_F(ProcessHandle, NamesOneProcess) {
  FakeGame game;
  ASSERT_TRUE(game.Start({"--unmapped", "--no-sound"}));
  ASSERT_NE(game.WaitForWindow(), 0u);
  platform::ProcessHandle process;
  ASSERT_TRUE(process.Open(game.pid()));
  EXPECT_TRUE(process.IsRunning());
  platform::ProcessImage image;
  EXPECT_TRUE(platform::ReadProcessImage(process, image));
  EXPECT_EQ(image.path, FakeGameProgram());
  EXPECT_TRUE(image.winePrefix.empty());
  game.Kill();
  EXPECT_FALSE(process.IsRunning());
  EXPECT_FALSE(platform::ReadProcessImage(process, image));
  EXPECT_FALSE(process.Open(0));
  EXPECT_FALSE(process.Open(-5));
}

TEST_F(ProcessHandle, ReadsAWineProgramsWindowsPathAndPrefix) {
  std::string folder = test::MakeTempFolder("games-wineimage");
  ASSERT_FALSE(folder.empty());
  FakePrefix prefix;
  ASSERT_TRUE(prefix.Make(folder + "/pfx"));
  FakeGame game;
  ASSERT_TRUE(game.Start({"--unmapped", "--no-sound", "--loader-dir", folder, "--windows-exe", kLeagueWindows,
                          "--wine-prefix", prefix.root + "/"}));
  ASSERT_NE(game.WaitForWindow(), 0u);
  platform::ProcessHandle process;
  ASSERT_TRUE(process.Open(game.pid()));
  platform::ProcessImage image;
  ASSERT_TRUE(platform::ReadProcessImage(process, image));
  EXPECT_EQ(image.reportedPath, kLeagueWindows);
  EXPECT_EQ(image.winePrefix, prefix.root);
  EXPECT_EQ(image.path, prefix.root + "/dosdevices/c:/Riot Games/League of Legends/Game/League of Legends.exe");
  game.Stop();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quiro
