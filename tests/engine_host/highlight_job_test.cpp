// The highlight job with the real engine, piped from the executable's own
// archive into the system's interpreter: which recordings it refuses and when,
// a League run from events to registered shorts, one job at a time, and a
// sign-out or a replaced recording in the middle of a run.
#include "engine_host/highlight_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "capture/capture_sources.h"
#include "media/clip_registry.h"
#include "media_env.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "20250131-214501";
constexpr int32_t kGeneration = 7;

// Two kills of the active player 20 and 24 s into the game, which the video
// shows 2 s later.
const char kEvents[] =
    R"({"clock_offset":2.0,"active":"Haneul#KR1","players":[)"
    R"({"championName":"Ahri","riotId":"Haneul#KR1","riotIdGameName":"Haneul","summonerName":"Haneul","team":"ORDER"},)"
    R"({"championName":"Orianna","riotId":"Gureum#KR1","riotIdGameName":"Gureum","summonerName":"Gureum","team":"CHAOS"}],)"
    R"("events":[{"EventName":"GameStart","EventTime":0.03},)"
    R"({"EventName":"ChampionKill","EventTime":20.0,"KillerName":"Haneul","VictimName":"Gureum","Assisters":[]},)"
    R"({"EventName":"ChampionKill","EventTime":24.0,"KillerName":"Haneul","VictimName":"Gureum","Assisters":[]}],"hp":[]})";

std::string Event(const char* state, const char* method = "kill") {
  return std::string(R"({"type":"clips","game":")") + kName + R"(","mode":")" + method + R"(","state":")" +
         state + R"("})";
}

// Processes whose command line names something under `folder`.
std::vector<int> ProcessesUsing(const std::string& folder) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == getpid()) continue;
    if (test::ReadFileText("/proc/" + pid + "/cmdline").find(folder) != std::string::npos)
      found.push_back(std::stoi(pid));
  }
  return found;
}

// Children of this test process that are still there (zombies included).
std::vector<int> OwnChildren() {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = test::ReadFileText("/proc/" + pid + "/stat");
    size_t close = stat.rfind(')');
    int parent = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent) == 1 &&
        parent == getpid())
      found.push_back(std::stoi(pid));
  }
  return found;
}

class HighlightJob : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    source_ = test::MakeTempFolder("highlight-source") + "/rec.mp4";
    std::string out;
    // 30 s of moving picture with sound, as small as the engine takes.
    ASSERT_TRUE(test::RunForOutput(
        {"ffmpeg", "-v",      "error",     "-y",
         "-f",     "lavfi",   "-i",        "testsrc2=size=320x180:rate=10:duration=30",
         "-f",     "lavfi",   "-i",        "sine=frequency=440:sample_rate=48000:duration=30",
         "-c:v",   "libx264", "-preset",   "ultrafast",
         "-c:a",   "aac",     "-shortest", source_},
        out));
  }
  static void TearDownTestSuite() { fs::remove_all(fs::path(source_).parent_path()); }

  void SetUp() override {
    ASSERT_TRUE(env.Start());
    env.SignIn(kGeneration);
    // A killed engine leaves its unpacked package in the temporary folder: this test's.
    const char* tmp = getenv("TMPDIR");
    savedTmp_ = tmp ? tmp : "";
    fs::create_directories(env.dir + "/tmp");
    setenv("TMPDIR", (env.dir + "/tmp").c_str(), 1);
  }
  void TearDown() override {
    if (savedTmp_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", savedTmp_.c_str(), 1);
  }

  // A finished recording of this run: rec.mp4, the files given, registered.
  std::string Recording(const std::map<std::string, std::string>& files, int32_t generation = kGeneration) {
    std::string folder = env.Recording(kName);
    fs::copy_file(source_, folder + "/rec.mp4", fs::copy_options::overwrite_existing);
    for (const auto& [file, content] : files) test::MediaEnv::Write(folder + "/" + file, content);
    EXPECT_TRUE(env.captureSources.RegisterCaptureSource(folder, generation));
    return folder;
  }
  void Start(const char* method = "kill") {
    ASSERT_TRUE(media.StartJob([this, method] { RunHighlightJob(media, kName, method, kGeneration); }));
  }
  // Waits for the jobs to end; true when every one did.
  bool JobsEnd() {
    for (int i = 0; i < 6000 && media.RunningJobs() > 0; ++i) usleep(10000);
    return media.RunningJobs() == 0;
  }

  static std::string source_;
  std::string savedTmp_;
  test::MediaEnv env;
  MediaLibrary media{env.account, env.captureSources};
};
std::string HighlightJob::source_;

TEST_F(HighlightJob, RefusesRecordingsThatAreNotThisSignInsOwn) {
  struct Case {
    const char* name;
    std::function<void(HighlightJob&)> prepare;
  } cases[] = {{"not registered", [](HighlightJob& t) { t.env.Recording(kName); }},
               {"another sign-in's",
                [](HighlightJob& t) {
                  t.Recording({{"events.json", kEvents}}, kGeneration - 1);
                }},
               {"rec.mp4 replaced",
                [](HighlightJob& t) {
                  std::string folder = t.Recording({{"events.json", kEvents}});
                  fs::copy_file(source_, folder + "/other.mp4");
                  fs::rename(folder + "/other.mp4", folder + "/rec.mp4");
                }},
               {"signed out since the command", [](HighlightJob& t) {
                  t.Recording({{"events.json", kEvents}});
                  t.env.SignIn(kGeneration + 1);
                }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.captureSources.Clear();
    fs::remove_all(env.games + "/" + kName);
    env.SignIn(kGeneration);
    c.prepare(*this);
    RunHighlightJob(media, kName, "kill", kGeneration);
    EXPECT_EQ(env.events.Next(), Event("fail"));
    EXPECT_TRUE(env.events.Quiet(100));
    EXPECT_FALSE(fs::exists(env.games + std::string("/") + kName + "/kill.log"));
  }
}

TEST_F(HighlightJob, FailsAfterRunWhenTheEngineCannotWorkOnIt) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* method;
    const char* log;  // what kill.log or model.log says; null: no engine ran
  } cases[] = {
      {"kill for VALORANT", {{"game.txt", "valorant"}}, "kill", nullptr},
      {"kill for Eternal Return", {{"game.txt", "eternal_return"}}, "kill", nullptr},
      // A League recording always gets its events file, there or not.
      {"League without events.json", {}, "kill", "events not found: "},
      {"an unknown game is League", {{"game.txt", "tft"}}, "model", "events not found: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.captureSources.Clear();
    fs::remove_all(env.games + "/" + kName);
    std::string folder = Recording(c.files);
    RunHighlightJob(media, kName, c.method, kGeneration);
    EXPECT_EQ(env.events.Next(), Event("run", c.method));
    EXPECT_EQ(env.events.Next(), Event("fail", c.method));
    std::string log = folder + "/" + c.method + ".log";
    if (c.log) {
      EXPECT_NE(test::ReadFileText(log).find(c.log + folder + "/events.json"), std::string::npos)
          << test::ReadFileText(log);
    } else {
      EXPECT_FALSE(fs::exists(log));
    }
    EXPECT_TRUE(fs::exists(folder + "/rec.mp4"));
  }
}

TEST_F(HighlightJob, ALeagueRunRegistersItsShortsAndReportsThem) {
  std::string folder = Recording({{"events.json", kEvents}});
  // The last run's log, which has another name too.
  test::MediaEnv::Write(env.dir + "/kept.log", "the last run's log\n");
  fs::create_hard_link(env.dir + "/kept.log", folder + "/kill.log");
  // Two jobs on the same recording: the second waits for the first.
  Start();
  Start();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(env.events.Next(), Event("run"));
    std::string done = env.events.Next(60000);
    std::string report = test::ReadFileText(folder + "/kill/report.json");
    ASSERT_FALSE(report.empty()) << done << test::ReadFileText(folder + "/kill.log");
    EXPECT_EQ(done, R"({"type":"clips","game":")" + std::string(kName) +
                        R"(","mode":"kill","state":"done","report":)" + report + ",\"events\":" + kEvents +
                        "}");
  }
  ASSERT_TRUE(JobsEnd());
  // One short, registered once for this sign-in; the recording stays for it.
  EXPECT_NE(test::ReadFileText(folder + "/kill/report.json").find("\"file\": \"quiro_1_00m"),
            std::string::npos);
  EXPECT_EQ(media.clips.size(), 1u);
  EXPECT_TRUE(fs::exists(folder + "/rec.mp4"));
  // The engine's output of the last run only, with what it was given.
  std::string log = test::ReadFileText(folder + "/kill.log");
  EXPECT_EQ(log.find("the last run's log"), std::string::npos);
  EXPECT_EQ(test::ReadFileText(env.dir + "/kept.log"), "the last run's log\n");
  EXPECT_NE(log.find("quiro [lol]: rec.mp4 -> " + folder + "/kill\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[2/3] picking by game events"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(folder + "/death/.done"));
  EXPECT_TRUE(env.events.Quiet(100));
}

// A rerun's report is all that is uploadable afterwards: a short of the run
// before that this one does not list is no longer registered, though its file stays.
TEST_F(HighlightJob, ARerunForgetsTheShortsOfTheRunBefore) {
  std::string folder = Recording({{"events.json", kEvents}});
  const std::string old = folder + "/kill/quiro_3_00m40s.mp4";
  fs::create_directories(folder + "/kill");
  test::MediaEnv::Write(old, "a short of the run before");
  ASSERT_EQ(media.clips.RegisterShorts(folder + "/kill", R"({"shorts":[{"file":"quiro_3_00m40s.mp4"}]})",
                                       kGeneration),
            1);
  std::string content, digest;
  platform::FileIdentity info;
  ASSERT_EQ(media.clips.ReadVerified(old, kGeneration, content, info, digest), ShortCheck::kOk);
  RunHighlightJob(media, kName, "kill", kGeneration);
  EXPECT_EQ(env.events.Next(), Event("run"));
  std::string done = env.events.Next(60000);
  EXPECT_NE(done.find("\"state\":\"done\""), std::string::npos) << done;
  EXPECT_EQ(media.clips.size(), 1u);
  EXPECT_EQ(media.clips.ReadVerified(old, kGeneration, content, info, digest), ShortCheck::kNotRegistered);
  EXPECT_TRUE(fs::exists(old));
}

TEST_F(HighlightJob, ASignOutKillsTheEngineAndAllItStarted) {
  std::string folder = Recording({{"events.json", kEvents}});
  Start();
  EXPECT_EQ(env.events.Next(), Event("run"));
  // Once the engine has children of its own (ffmpeg).
  bool busy = false;
  for (int i = 0; i < 1000 && !busy; ++i) {
    for (int pid : ProcessesUsing(folder))
      busy |= test::ReadFileText("/proc/" + std::to_string(pid) + "/cmdline").rfind("ffmpeg", 0) == 0;
    if (!busy) usleep(5000);
  }
  EXPECT_TRUE(busy) << "no ffmpeg seen";
  env.SignOut();
  EXPECT_EQ(env.events.Next(5000), Event("fail"));
  // By the time the job says so, nothing it started still runs. A process that
  // ended as an orphan of the engine comes to the host, whose reaper takes it
  // within half a second: at most that is left, as a zombie, for that long.
  EXPECT_EQ(ProcessesUsing(folder), std::vector<int>{});
  ASSERT_TRUE(JobsEnd());
  for (int pid : OwnChildren()) {
    std::string stat = test::ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    EXPECT_TRUE(close == std::string::npos || stat.compare(close, 4, ") Z ") == 0) << "still running: " << stat;
  }
  std::vector<int> left = OwnChildren();
  for (int i = 0; i < 100 && !left.empty(); ++i, usleep(10000)) left = OwnChildren();
  EXPECT_EQ(left, std::vector<int>{});
  EXPECT_EQ(media.clips.size(), 0u);
}

TEST_F(HighlightJob, ARecordingReplacedDuringTheRunFails) {
  std::string folder = Recording({{"events.json", kEvents}});
  Start();
  EXPECT_EQ(env.events.Next(), Event("run"));
  fs::copy_file(source_, folder + "/other.mp4");
  fs::rename(folder + "/other.mp4", folder + "/rec.mp4");
  EXPECT_EQ(env.events.Next(60000), Event("fail"));
  ASSERT_TRUE(JobsEnd());
  EXPECT_EQ(media.clips.size(), 0u);
}

TEST_F(HighlightJob, ModelFilesStatusWithoutFiles) {
  setenv("QUIRO_AI_CACHE", (env.dir + "/cache").c_str(), 1);
  RunAi(media, "status");
  unsetenv("QUIRO_AI_CACHE");
  EXPECT_EQ(env.events.Next(), R"({"type":"ai","state":"missing"})");
  EXPECT_TRUE(env.events.Quiet(100));
}

}  // namespace
}  // namespace quiro
