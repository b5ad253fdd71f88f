// The game history event byte for byte, and the death clips it lists and the
// pages delete.
#include "media/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "media/death_clips.h"
#include "media_env.h"
#include "platform/clock.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

class History : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env.Start()); }
  std::string League(const std::string& name, const std::string& events) {
    std::string folder = env.Recording(name);
    if (!events.empty()) test::MediaEnv::Write(folder + "/events.json", events);
    return folder;
  }
  std::string Game(const std::string& name, const std::string& gameFile) {
    std::string folder = env.Recording(name);
    test::MediaEnv::Write(folder + "/game.txt", gameFile);
    return folder;
  }
  static void Clips(const std::string& folder, const std::vector<std::string>& names) {
    for (const std::string& n : names) test::MediaEnv::Write(folder + "/death/" + n, "clip");
  }
  test::MediaEnv env;
  MediaLibrary media{env.account, env.captureSources};
};

TEST_F(History, TheNewestFourRecordingsOfTheGame) {
  std::string outside = env.dir + "/outside-death";
  test::MediaEnv::Write(outside + "/death_1_01m01s.mp4", "clip");

  League("20250102-100000", R"({"n":"B"})");
  League("20250103-100000", R"({"n":"C"})");
  std::string d = League("20250104-100000", R"({"n":"D"})");
  Clips(d, {"death_1_02m10s.mp4", "death_12_31m00s.mp4", "death_2_05m44s.mp4", "part_death_3_07m00s.mp4",
            "death_1_2m10s.mp4", "death_4_07m00s.mp4.part"});
  fs::create_symlink(outside + "/death_1_01m01s.mp4", d + "/death/death_5_05m05s.mp4");
  fs::create_directory(d + "/death/death_6_06m06s.mp4");
  League("20250105-100000", "{\"n\":\"\xff\"}");  // invalid UTF-8
  std::string f = League("20250106-100000", "{\"n\":\"한\"}");
  test::MediaEnv::Write(f + "/game.txt", "lol");
  std::string g = League("20250107-100000", R"({"n":"G"})");
  fs::create_directory_symlink(outside, g + "/death");  // a link: no clips
  League("20250108-100000", "{\"n\":\"H\"}\n");          // a line end after "}"
  std::string i = Game("20250109-100000", "valorant");
  Clips(i, {"death_1_00m10s.mp4"});
  League("20250110-100000", "");  // no events.json
  Game("20250111-100000", "valorant\n");
  Game("20250112-100000", "eternal_returns");
  League("notes", R"({"n":"notes"})");
  test::MediaEnv::Write(env.games + "/20250113-100000", R"({"n":"a file"})");
  fs::create_directory_symlink(d, env.games + "/20250114-100000");

  EXPECT_EQ(GameHistoryEvent("lol", "5"),
            "{\"type\":\"game-history\",\"game\":\"lol\",\"request\":\"5\",\"games\":["
            "{\"name\":\"20250107-100000\",\"data\":{\"n\":\"G\"},\"deaths\":[]},"
            "{\"name\":\"20250106-100000\",\"data\":{\"n\":\"한\"},\"deaths\":[]},"
            "{\"name\":\"20250104-100000\",\"data\":{\"n\":\"D\"},\"deaths\":"
            "[\"death_1_02m10s.mp4\",\"death_2_05m44s.mp4\",\"death_12_31m00s.mp4\"]},"
            "{\"name\":\"20250103-100000\",\"data\":{\"n\":\"C\"},\"deaths\":[]}]}");
  EXPECT_EQ(GameHistoryEvent("valorant", "7"),
            "{\"type\":\"game-history\",\"game\":\"valorant\",\"request\":\"7\",\"games\":["
            "{\"name\":\"20250109-100000\",\"data\":null,\"deaths\":[\"death_1_00m10s.mp4\"]}]}");
  EXPECT_EQ(GameHistoryEvent("eternal_return", "3"),
            "{\"type\":\"game-history\",\"game\":\"eternal_return\",\"request\":\"3\",\"games\":[]}");
}

// Neither a recording of another game that has an events file nor an events
// file with a second name (a hard link could make it any of the user's files).
TEST_F(History, AnotherGamesRecordingAndAHardLinkedEventsFileAreLeftOut) {
  League("20250102-100000", R"({"n":"B"})");
  std::string c = Game("20250103-100000", "valorant");
  test::MediaEnv::Write(c + "/events.json", R"({"n":"C"})");
  std::string outside = env.dir + "/outside.json";
  test::MediaEnv::Write(outside, R"({"secret":"S"})");
  std::string d = League("20250104-100000", "");
  fs::create_hard_link(outside, d + "/events.json");
  EXPECT_EQ(GameHistoryEvent("lol", "5"),
            "{\"type\":\"game-history\",\"game\":\"lol\",\"request\":\"5\",\"games\":["
            "{\"name\":\"20250102-100000\",\"data\":{\"n\":\"B\"},\"deaths\":[]}]}");
}

TEST_F(History, TheEventGoesOnlyToTheSignInThatAskedForIt) {
  League("20250102-100000", R"({"n":"B"})");
  env.SignIn(8);
  SendGameHistory(media, 7, "lol", "1");
  EXPECT_TRUE(env.events.Quiet(0));
  SendGameHistory(media, 8, "lol", "1");
  EXPECT_EQ(env.events.Next(), GameHistoryEvent("lol", "1"));
}

class DeathClips : public History {
 protected:
  void SetUp() override {
    History::SetUp();
    env.SignIn(7);
    folder = League(kName, "{}");
    Clips(folder, {kClip});
  }
  std::string Deleted(bool ok) {
    return "{\"type\":\"death-deleted\",\"game\":\"" + kName + "\",\"file\":\"" + kClip +
           "\",\"ok\":" + (ok ? "true" : "false") + "}";
  }
  const std::string kName = "20250131-214501";
  const std::string kClip = "death_2_14m03s.mp4";
  std::string folder;
};

TEST_F(DeathClips, DeletesTheClip) {
  DeleteDeathClip(media, 7, kName, kClip);
  EXPECT_EQ(env.events.Next(), Deleted(true));
  EXPECT_FALSE(test::MediaEnv::Exists(folder + "/death/" + kClip));
  EXPECT_TRUE(fs::is_directory(folder + "/death"));
}

TEST_F(DeathClips, NothingIsDeletedThroughALinkOrAsAFolder) {
  std::string outside = env.dir + "/outside";
  Clips(outside, {kClip});
  struct Case {
    std::string what;
    std::function<void()> setUp;
  };
  const std::vector<Case> cases = {
      {"no such clip", [&] { fs::remove(folder + "/death/" + kClip); }},
      {"the clip is a folder",
       [&] {
         fs::remove(folder + "/death/" + kClip);
         fs::create_directory(folder + "/death/" + kClip);
       }},
      {"the clip is a link",
       [&] {
         fs::remove(folder + "/death/" + kClip);
         fs::create_symlink(outside + "/death/" + kClip, folder + "/death/" + kClip);
       }},
      {"the death folder is a link",
       [&] {
         fs::remove_all(folder + "/death");
         fs::create_directory_symlink(outside + "/death", folder + "/death");
       }},
      {"the recording is a link",
       [&] {
         fs::remove_all(folder);
         fs::create_directory_symlink(outside, folder);
       }},
      {"no recording", [&] { fs::remove_all(folder); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp();
    DeleteDeathClip(media, 7, kName, kClip);
    EXPECT_EQ(env.events.Next(), Deleted(false));
    EXPECT_EQ(test::ReadFileText(outside + "/death/" + kClip), "clip");
    fs::remove_all(folder);
    folder = League(kName, "{}");
    Clips(folder, {kClip});
  }
}

TEST_F(DeathClips, AClipHeldOpenIsRetriedAndGivenUpAfterFiveAttempts) {
  {
    test::HoldOpen player(folder + "/death/" + kClip);
    ASSERT_TRUE(player.holding());
    DeleteDeathClip(media, 7, kName, kClip);
  }
  EXPECT_EQ(env.events.Next(), Deleted(false));
  EXPECT_TRUE(test::MediaEnv::Exists(folder + "/death/" + kClip));

  // Let go of while the attempts run: deleted.
  auto player = std::make_unique<test::HoldOpen>(folder + "/death/" + kClip);
  ASSERT_TRUE(media.StartJob([this] { DeleteDeathClip(media, 7, kName, kClip); }));
  platform::SleepMs(150);
  player.reset();
  EXPECT_EQ(env.events.Next(), Deleted(true));
  EXPECT_FALSE(test::MediaEnv::Exists(folder + "/death/" + kClip));
}

TEST_F(DeathClips, NoEventAfterTheSignInChanged) {
  env.SignIn(8);
  DeleteDeathClip(media, 7, kName, kClip);
  EXPECT_TRUE(env.events.Quiet(0));
  EXPECT_FALSE(test::MediaEnv::Exists(folder + "/death/" + kClip));
}

TEST_F(DeathClips, ShutdownCutsTheAttemptsShort) {
  test::HoldOpen player(folder + "/death/" + kClip);
  ASSERT_TRUE(media.StartJob([this] { DeleteDeathClip(media, 7, kName, kClip); }));
  media.StopJobs();  // returns without waiting out the pauses
  EXPECT_EQ(env.events.Next(), Deleted(false));
}

}  // namespace
}  // namespace quiro
