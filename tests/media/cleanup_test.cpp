// Recording clean-up: rec.mp4 goes only when it still is the registered file
// (or, in the sweep, a plain file nobody uses), and nothing else ever goes.
#include "media/cleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "capture/capture_sources.h"
#include "media_env.h"
#include "platform/clock.h"
#include "platform/file_identity.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

// Everything a recording folder may hold besides rec.mp4 and its motion readings.
const std::vector<std::string> kOtherFiles = {
    "capture.log", "events.json",         "game.txt", "kill/report.json", "kill/quiro_1_03m12s.mp4",
    "kill.log",    "death/death_1_03m05s.mp4"};

class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.Start());
  }
  bool Registered(const std::string& folder) { return env.captureSources.Find(folder) != nullptr; }
  // A recording folder with rec.mp4 and every other kind of file.
  std::string Full(const std::string& name) {
    std::string folder = env.Recording(name);
    test::MediaEnv::Write(folder + "/rec.mp4", "recording of " + name);
    test::MediaEnv::Write(folder + "/rec-motion.txt", "0.000 0.000\n");
    for (const std::string& f : kOtherFiles) test::MediaEnv::Write(folder + "/" + f, f);
    return folder;
  }
  static void ExpectOthersKept(const std::string& folder) {
    for (const std::string& f : kOtherFiles) EXPECT_EQ(test::ReadFileText(folder + "/" + f), f) << f;
  }
  test::MediaEnv env;
  MediaLibrary media{env.account, env.captureSources};
};

TEST_F(Cleanup, RemovesTheRegisteredRecordingAndNothingElse) {
  std::string folder = Full("20250131-214501");
  ASSERT_TRUE(env.captureSources.RegisterCaptureSource(folder, 7));
  platform::FileIdentity before;
  ASSERT_TRUE(platform::IdentityOfPath(folder + "/rec.mp4", before));
  // An earlier rec.time that shares its content with another file.
  test::MediaEnv::Write(env.dir + "/other", "keep me");
  fs::create_hard_link(env.dir + "/other", folder + "/rec.time");

  RemoveRecording(media, folder);
  EXPECT_EQ(env.events.Next(), R"({"type":"recording-removed","game":"20250131-214501"})");
  EXPECT_FALSE(test::MediaEnv::Exists(folder + "/rec.mp4"));
  EXPECT_FALSE(test::MediaEnv::Exists(folder + "/rec-motion.txt"));
  EXPECT_EQ(test::ReadFileText(folder + "/rec.time"),
            std::to_string(platform::FileTimeFromUnixNanos(before.modifiedNs)));
  EXPECT_EQ(test::ReadFileText(folder + "/rec.time").size(), 18u);
  EXPECT_EQ(test::ReadFileText(env.dir + "/other"), "keep me");
  EXPECT_FALSE(Registered(folder));
  EXPECT_FALSE(test::MediaEnv::Exists(folder + "/cleanup.log"));
  ExpectOthersKept(folder);
  // Nothing set aside on the way stays behind.
  for (auto& e : fs::directory_iterator(folder)) EXPECT_NE(e.path().filename().string()[0], '.');
}

TEST_F(Cleanup, KeptMediaOrAnUnregisteredRecordingIsLeftAlone) {
  std::string kept = Full("20250131-214501");
  std::string unregistered = Full("20250131-220000");
  ASSERT_TRUE(env.captureSources.RegisterCaptureSource(kept, 7));
  media.keepMedia = true;
  RemoveRecording(media, kept);
  media.keepMedia = false;
  RemoveRecording(media, unregistered);
  EXPECT_TRUE(env.events.Quiet(0));
  for (const std::string& folder : {kept, unregistered}) {
    EXPECT_TRUE(test::MediaEnv::Exists(folder + "/rec.mp4"));
    EXPECT_FALSE(test::MediaEnv::Exists(folder + "/rec.time"));
  }
  EXPECT_TRUE(Registered(kept));
}

TEST_F(Cleanup, AChangedRecordingIsNotDeleted) {
  struct Case {
    std::string what;
    std::function<void(const std::string& rec)> change;
    int error;
  };
  std::string outside = env.dir + "/outside.mp4";
  const std::vector<Case> cases = {
      {"replaced by a copy",
       [](const std::string& rec) {
         test::MediaEnv::Write(rec + ".new", test::ReadFileText(rec));
         fs::rename(rec + ".new", rec);
       },
       ESTALE},
      {"written to", [](const std::string& rec) { test::MediaEnv::Write(rec, "other bytes"); }, ESTALE},
      {"touched",
       [](const std::string& rec) {
         fs::last_write_time(rec, fs::last_write_time(rec) + std::chrono::seconds(5));
       },
       ESTALE},
      {"hard-linked", [](const std::string& rec) { fs::create_hard_link(rec, rec + ".second-name"); }, EMLINK},
      {"a link now",
       [outside](const std::string& rec) {
         fs::rename(rec, outside);
         fs::create_symlink(outside, rec);
       },
       ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = Full("20250131-214501");
    std::string rec = folder + "/rec.mp4";
    ASSERT_TRUE(env.captureSources.RegisterCaptureSource(folder, 7));
    c.change(rec);
    std::string content = test::ReadFileText(rec);
    RemoveRecording(media, folder);
    EXPECT_TRUE(env.events.Quiet(0));
    EXPECT_EQ(test::ReadFileText(rec), content);  // still there, under its name
    EXPECT_EQ(test::ReadFileText(folder + "/cleanup.log"), "rec.mp4 delete failed: " + std::to_string(c.error) + "\n");
    EXPECT_FALSE(Registered(folder));  // no further job takes it
    ExpectOthersKept(folder);
    fs::remove_all(folder);
    fs::remove(outside);
  }
}

TEST_F(Cleanup, ARecordingSomeoneHasOpenIsNotDeleted) {
  const std::string line = "rec.mp4 delete failed: " + std::to_string(EBUSY) + "\n";
  std::string folder = Full("20250131-214501");
  for (const std::string& log : {line, line + line}) {
    ASSERT_TRUE(env.captureSources.RegisterCaptureSource(folder, 7));
    {
      test::HoldOpen player(folder + "/rec.mp4");
      ASSERT_TRUE(player.holding());
      RemoveRecording(media, folder);
    }
    EXPECT_TRUE(env.events.Quiet(0));
    EXPECT_TRUE(test::MediaEnv::Exists(folder + "/rec.mp4"));
    EXPECT_EQ(test::ReadFileText(folder + "/cleanup.log"), log);  // appended line by line
  }
}

TEST_F(Cleanup, AFolderPutInPlaceOfTheRecordingGetsNothing) {
  std::string folder = Full("20250131-214501");
  ASSERT_TRUE(env.captureSources.RegisterCaptureSource(folder, 7));
  fs::rename(folder, env.dir + "/moved");
  Full("20250131-214501");
  RemoveRecording(media, folder);
  EXPECT_TRUE(env.events.Quiet(0));
  for (const std::string& f : {folder, env.dir + "/moved"}) {
    EXPECT_TRUE(test::MediaEnv::Exists(f + "/rec.mp4"));
    EXPECT_FALSE(test::MediaEnv::Exists(f + "/rec.time"));
    EXPECT_FALSE(test::MediaEnv::Exists(f + "/cleanup.log"));
  }
}

TEST_F(Cleanup, TheSweepDeletesOnlyUnusedPlainRecordingsOfEarlierRuns) {
  const std::string sweepFailed = "sweep: rec.mp4 delete failed (in use?)\n";
  ASSERT_EQ(sweepFailed.size(), 39u);
  std::string old1 = Full("20250101-100000");
  std::string old2 = Full("20250102-100000");
  std::string registered = Full("20250103-100000");
  ASSERT_TRUE(env.captureSources.RegisterCaptureSource(registered, 7));
  std::string outsideFile = env.dir + "/outside.mp4";
  test::MediaEnv::Write(outsideFile, "not ours");
  std::string linked = env.Recording("20250104-100000");
  fs::create_symlink(outsideFile, linked + "/rec.mp4");
  std::string open = Full("20250105-100000");
  std::string hardLinked = Full("20250106-100000");
  fs::create_hard_link(hardLinked + "/rec.mp4", env.dir + "/second-name.mp4");
  std::string noRecording = env.Recording("20250107-100000");
  std::string folderRecording = env.Recording("20250108-100000");
  fs::create_directory(folderRecording + "/rec.mp4");
  std::string outsideFolder = env.dir + "/outside-folder";
  test::MediaEnv::Write(outsideFolder + "/rec.mp4", "not ours either");
  fs::create_directory_symlink(outsideFolder, env.games + "/20250109-100000");
  std::string notARecording = env.Recording("notes");
  test::MediaEnv::Write(notARecording + "/rec.mp4", "notes");

  {
    test::HoldOpen player(open + "/rec.mp4");
    ASSERT_TRUE(player.holding());
    SweepRecordings(media);
  }
  EXPECT_TRUE(env.events.Quiet(0));
  for (const std::string& f : {old1, old2}) {
    EXPECT_FALSE(test::MediaEnv::Exists(f + "/rec.mp4"));
    EXPECT_FALSE(test::MediaEnv::Exists(f + "/rec-motion.txt"));
    EXPECT_FALSE(test::MediaEnv::Exists(f + "/rec.time"));
    EXPECT_FALSE(test::MediaEnv::Exists(f + "/cleanup.log"));
    ExpectOthersKept(f);
  }
  for (const std::string& f : {registered, open, hardLinked}) {
    EXPECT_TRUE(test::MediaEnv::Exists(f + "/rec.mp4"));
    EXPECT_TRUE(test::MediaEnv::Exists(f + "/rec-motion.txt"));
    ExpectOthersKept(f);
  }
  EXPECT_FALSE(test::MediaEnv::Exists(registered + "/cleanup.log"));
  for (const std::string& f : {linked, open, hardLinked, folderRecording})
    EXPECT_EQ(test::ReadFileText(f + "/cleanup.log"), sweepFailed) << f;
  EXPECT_TRUE(fs::is_symlink(linked + "/rec.mp4"));
  EXPECT_EQ(test::ReadFileText(outsideFile), "not ours");
  EXPECT_TRUE(fs::is_directory(folderRecording + "/rec.mp4"));
  EXPECT_TRUE(fs::is_empty(noRecording));
  EXPECT_EQ(test::ReadFileText(outsideFolder + "/rec.mp4"), "not ours either");
  EXPECT_FALSE(test::MediaEnv::Exists(outsideFolder + "/cleanup.log"));
  EXPECT_EQ(test::ReadFileText(notARecording + "/rec.mp4"), "notes");
}

TEST_F(Cleanup, TheSweepStopsWhenMediaIsKeptAndWaitsForARunningJob) {
  std::string old = Full("20250101-100000");
  media.keepMedia = true;
  SweepRecordings(media);
  EXPECT_TRUE(test::MediaEnv::Exists(old + "/rec.mp4"));

  media.keepMedia = false;
  HeldLock job = media.TakeHighlightJob();
  ASSERT_TRUE(media.StartJob([this] { SweepRecordings(media); }));
  platform::SleepMs(100);
  EXPECT_TRUE(test::MediaEnv::Exists(old + "/rec.mp4"));  // no recording goes under a job
  job.unlock();
  media.StopJobs();
  EXPECT_FALSE(test::MediaEnv::Exists(old + "/rec.mp4"));
}

TEST_F(Cleanup, LogsAreNeverWrittenThroughALink) {
  std::string folder = env.Recording("20250101-100000");
  fs::create_directory(folder + "/rec.mp4");  // cannot be deleted: the sweep logs
  test::MediaEnv::Write(env.dir + "/target", "untouched");
  fs::create_symlink(env.dir + "/target", folder + "/cleanup.log");
  SweepRecordings(media);
  EXPECT_EQ(test::ReadFileText(env.dir + "/target"), "untouched");
}

}  // namespace
}  // namespace quiro
