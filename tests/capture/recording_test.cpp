// Real recordings of the fake game under Xvfb and openbox with a private
// PulseAudio: segments across a minimised gap, picture and sound in line, the
// refused starts, an ffmpeg killed mid-segment, a damaged rec.wav, and the
// space rules with an injected free-space figure.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "capture/capture.h"
#include "capture/capture_rules.h"
#include "capture/capture_sources.h"
#include "capture/encoder_probe.h"
#include "capture_media.h"
#include "capture_pulse.h"
#include "fixtures/games/games_fixture.h"
#include "games/detect.h"
#include "platform/clock.h"
#include "platform/screen_grab.h"
#include "xvfb.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;
using test::games::FakeGame;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Shell(const std::vector<std::string>& argv) {
  std::string out;
  return test::RunForOutput(argv, out);
}

// "<seconds> <difference>" lines of a motion file.
std::vector<std::pair<double, double>> MotionLines(const std::string& text) {
  std::vector<std::pair<double, double>> lines;
  std::istringstream in(text);
  double t = 0, v = 0;
  while (in >> t >> v) lines.emplace_back(t, v);
  return lines;
}

// The motion of a recording measured from its file, as the engine does without readings.
std::vector<std::pair<double, double>> MotionOfFile(const std::string& video, const std::string& printed) {
  std::string out;
  if (!test::RunForOutput({"ffmpeg", "-v", "error", "-i", video, "-an", "-vf",
                           "fps=2,scale=160:-2,format=gray,scdet=threshold=100,metadata=print:key=lavfi.scd.mafd:file=" +
                               printed,
                           "-f", "null", "-"},
                          out))
    return {};
  std::vector<std::pair<double, double>> lines;
  std::istringstream in(test::ReadFileText(printed));
  std::string line;
  double t = -1;
  while (std::getline(in, line)) {
    size_t at = line.find("pts_time:");
    if (at != std::string::npos) t = std::atof(line.c_str() + at + 9);
    else if (line.rfind("lavfi.scd.mafd=", 0) == 0) lines.emplace_back(t, std::atof(line.c_str() + 15));
  }
  return lines;
}

// The capture ffmpeg: our child process named ffmpeg that writes a segment
// (the other one encodes the sound).
pid_t CaptureFfmpegPid() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = test::ReadFileText(entry.path().string() + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state;
    if (stat.substr(open + 1, close - open - 1) == "ffmpeg" &&
        std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
        test::ReadFileText(entry.path().string() + "/cmdline").find(".mkv") != std::string::npos)
      return std::atoi(name.c_str());
  }
  return 0;
}

// Picture and sound are checked against real time, so everything a recording
// runs on (this thread and the recorder's sound threads, the launcher's thread
// and through it the X server, the game, the sound server and the grabber) is in
// the real-time scheduling class where the machine allows it. Otherwise other
// programs loading the machine delay them: the grabber stamps each picture
// before two round trips to the X server, and under load the picture is taken
// 40-80 ms after its stamp. Set before this program starts its first child, so
// that the launcher's thread inherits it.
void RunInRealTime() {
  static const bool allowed = [] {
    sched_param priority{};
    priority.sched_priority = 1;
    bool ok = sched_setscheduler(0, SCHED_RR, &priority) == 0;
    if (!ok) std::fprintf(stderr, "note: no real-time scheduling here: recordings may lag under load\n");
    return ok;
  }();
  (void)allowed;
}

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    RunInRealTime();
    ASSERT_TRUE(pulse_.Start());
    ASSERT_TRUE(xvfb_.Start(1024, 768));
    ASSERT_TRUE(xvfb_.StartWindowManager());
    ASSERT_TRUE(test::games::WaitUntilManaging());
    games_ = test::MakeTempFolder("capture-recording");
    ASSERT_FALSE(games_.empty());
    folder_ = games_ + "/20250203-090507";
    unsetenv("QUIRO_FFMPEG");
  }
  void TearDown() override {
    recorder_.Finalize(nullptr);
    unsetenv("QUIRO_FFMPEG");
    game_.Stop();
    xvfb_.Stop();
    pulse_.Stop();
    fs::remove_all(games_);
  }

  // The fake game, flashing and beeping once a second.
  void StartGame(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--title", "Eternal Return", "--size", "641x361", "--flash-every-ms",
                                     "1000", "--flash-ms", "150"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(game_.Start(args));
    window_ = game_.WaitForWindow();
    ASSERT_NE(window_, 0u);
  }

  // Polls once every 100 ms for `seconds` (or until `until` holds); false if a
  // poll said stop.
  bool PollFor(double seconds, const std::function<bool()>& until = {}) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
      if (!recorder_.Poll()) return false;
      if (until && until()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !until;
  }

  std::string Window() { return std::to_string(window_); }

  test::PulseServer pulse_;
  test::Xvfb xvfb_;
  FakeGame game_;
  platform::WindowHandle window_ = 0;
  int processId_ = 0;
  std::string games_, folder_;
  CaptureRegistry captureSources_;
  // The game's window as the test knows it, its readiness as the detection sees it.
  Recorder recorder_{
      captureSources_,
      CaptureWindowLookup{[this](int, platform::ProcessHandle& process) {
                            process.Close();
                            if (!window_ || !process.Open(processId_ ? processId_ : game_.pid()))
                              return platform::kNoWindow;
                            return window_;
                          },
                          IsWindowReady}};
};

TEST_F(Recording, SegmentsAcrossAMinimisedGapMakeOneAlignedRecording) {
  StartGame();
  ASSERT_EQ(recorder_.Start(folder_, 1, 5), CaptureStartResult::kStarted);
  EXPECT_EQ(recorder_.Start(games_ + "/other", 1, 5), CaptureStartResult::kStartFailed);
  EXPECT_FALSE(fs::exists(games_ + "/other"));
  EXPECT_TRUE(recorder_.WindowAlive());
  ASSERT_TRUE(recorder_.SegmentAt(platform::TickMs()).has_value());
  EXPECT_EQ(recorder_.SegmentAt(platform::TickMs())->segmentPath, folder_ + "/capture-1.mkv");
  ASSERT_TRUE(PollFor(3.5));

  // Minimised: x11grab stops by itself; the recording waits for the window.
  ASSERT_TRUE(Shell({"xdotool", "windowminimize", Window()}));
  ASSERT_TRUE(PollFor(5, [this] { return !recorder_.SegmentAt(platform::TickMs()); }));
  ASSERT_TRUE(PollFor(1.5));
  EXPECT_FALSE(recorder_.SegmentAt(platform::TickMs()).has_value());
  EXPECT_TRUE(recorder_.WindowAlive());
  ASSERT_TRUE(Shell({"xdotool", "windowactivate", "--sync", Window()}));
  ASSERT_TRUE(PollFor(6, [this] { return recorder_.SegmentAt(platform::TickMs()).has_value(); }));
  std::string second = recorder_.SegmentAt(platform::TickMs())->segmentPath;
  ASSERT_TRUE(PollFor(3.5));

  double elapsed = recorder_.Elapsed();
  double offset = 10.0;
  ASSERT_TRUE(recorder_.Finalize(&offset));
  EXPECT_DOUBLE_EQ(offset, 10.0);  // the first segment was kept
  EXPECT_EQ(recorder_.Elapsed(), 0);
  EXPECT_FALSE(recorder_.Finalize(nullptr)) << "finalizing twice";

  const std::string mp4 = folder_ + "/rec.mp4";
  test::MediaInfo info;
  ASSERT_TRUE(test::ProbeMedia(mp4, info));
  EXPECT_TRUE(info.video);
  EXPECT_TRUE(info.audio);
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 360);
  // The gap is kept as real time: from the first frame to the stop, less at
  // most two frames, plus what was grabbed while "q" was on its way.
  EXPECT_GE(info.duration, elapsed - 0.07);
  EXPECT_LE(info.duration, elapsed + 0.5);
  for (const auto& e : fs::directory_iterator(folder_)) {
    std::string name = e.path().filename();
    EXPECT_TRUE(name == "rec.mp4" || name == "capture.log" || name == "audio.log" || name == kMotionFile) << name;
  }

  // The motion measured while recording, in the recording's time: two readings a
  // second, none in the gap, up to the end; where the file is measured with the
  // same sampling (the first segment) the two agree, flashes included.
  auto motion = MotionLines(test::ReadFileText(folder_ + "/" + kMotionFile));
  ASSERT_GE(motion.size(), 10u);
  EXPECT_LT(motion.front().first, 0.1);
  double widest = 0, firstGap = 0;
  for (size_t i = 1; i < motion.size(); ++i) {
    EXPECT_GT(motion[i].first, motion[i - 1].first);
    if (motion[i].first - motion[i - 1].first > widest) {
      widest = motion[i].first - motion[i - 1].first;
      firstGap = motion[i - 1].first;
    }
  }
  EXPECT_GE(widest, 1.0) << "no gap in the readings";
  EXPECT_GE(motion.back().first, info.duration - 1.0);
  EXPECT_LE(motion.back().first, info.duration);
  auto measured = MotionOfFile(mp4, games_ + "/measured.txt");
  int compared = 0;
  for (auto [t, v] : motion) {
    if (t > firstGap) break;
    for (auto [u, w] : measured)
      if (std::fabs(u - t) < 0.01) {
        ++compared;
        EXPECT_NEAR(v, w, 0.5 + 0.1 * w) << "at " << t << " s";
      }
  }
  EXPECT_GE(compared, 5);
  std::string audioLog = test::ReadFileText(folder_ + "/audio.log");
  EXPECT_EQ(Count(audioLog, "Video first frame measured\n"), 2) << audioLog;
  EXPECT_EQ(Count(audioLog, "Audio start relative to first video frame: "), 1);
  EXPECT_EQ(Count(audioLog, "Process audio file finalized\n"), 1);
  std::string captureLog = test::ReadFileText(folder_ + "/capture.log");
  EXPECT_EQ(Count(captureLog, "[QUIRO] capture exited before stop: FFmpeg exit code 0\n"), 1) << captureLog;
  EXPECT_EQ(Count(captureLog, "[QUIRO] capture stopped: FFmpeg exit code 0\n"), 1);
  // Without a GPU the hardware encoders fail once, for the first segment only.
  int startups = Count(captureLog, "[QUIRO] encoder startup: FFmpeg exit code ");
  EXPECT_LE(startups, 3);
  {
    auto source = captureSources_.Find(folder_);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->generation, 5);
    EXPECT_TRUE(source->Unchanged(folder_));
  }

  // Each flash of the picture has its beep within 40 ms.
  std::vector<double> flashes = test::FlashOnsets(mp4);
  std::vector<double> beeps = test::SoundOnsets(test::DecodeAudio(mp4), 0.3);
  int paired = 0;
  for (double beep : beeps) {
    double best = 1e9;
    for (double flash : flashes)
      if (std::fabs(flash - beep) < std::fabs(best)) best = flash - beep;
    if (std::fabs(best) > 0.5) continue;  // a beep whose flash fell into the gap
    ++paired;
    EXPECT_LE(std::fabs(best), 0.040) << "beep at " << beep << " s, flash " << best * 1000 << " ms away";
  }
  EXPECT_GE(paired, 4) << flashes.size() << " flashes, " << beeps.size() << " beeps";
}

// Without a hardware encoder every recording used to lose 1.5 s to each failing
// one first. What works is learned once, in the background; a recording begins
// with it, and one that fails to start still goes on down the table.
TEST_F(Recording, EachRecordingBeginsWithTheEncoderLearnedToWork) {
  StartGame();
  SetFirstWorkingEncoderForTesting(-1);
  {
    EncoderProbe probe;
    probe.Start();
    for (int i = 0; i < 300 && !EncodersLearned(); ++i) usleep(100000);
  }
  ASSERT_TRUE(EncodersLearned());
  const int learned = FirstWorkingEncoder();
  if (std::string(EncoderAt(learned).text).substr(0, 7) != "libx264")
    GTEST_SKIP() << "a hardware encoder works here: nothing is skipped";
  struct Case {
    const char* name;
    int first;
    int startups;  // encoders that failed before the one that worked
  } cases[] = {{"the learned one", learned, 0}, {"an earlier one that fails goes on", 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetFirstWorkingEncoderForTesting(c.first);
    ASSERT_EQ(recorder_.Start(folder_, 1, 1), CaptureStartResult::kStarted);
    ASSERT_TRUE(PollFor(1.5));
    ASSERT_TRUE(recorder_.Finalize(nullptr));
    EXPECT_EQ(Count(test::ReadFileText(folder_ + "/capture.log"), "[QUIRO] encoder startup: FFmpeg exit code "),
              c.startups);
    fs::remove_all(folder_);
  }
  SetFirstWorkingEncoderForTesting(-1);
}

TEST_F(Recording, RefusedStarts) {
  StartGame();
  // Tools: a folder with ffmpeg but no ffprobe.
  const std::string tools = games_ + "/tools";
  fs::create_directories(tools);
  fs::create_symlink("/usr/bin/ffmpeg", tools + "/ffmpeg");
  setenv("QUIRO_FFMPEG", tools.c_str(), 1);
  EXPECT_EQ(recorder_.Start(folder_, 1, 1), CaptureStartResult::kToolsMissing);
  fs::create_directories(tools + "/ffprobe");  // a folder is no tool either
  EXPECT_EQ(recorder_.Start(folder_, 1, 1), CaptureStartResult::kToolsMissing);
  unsetenv("QUIRO_FFMPEG");

  platform::WindowHandle window = window_;
  window_ = 0;
  EXPECT_EQ(recorder_.Start(folder_, 1, 1), CaptureStartResult::kWindowUnavailable);
  window_ = window;
  processId_ = getpid();  // the window is not this process's
  EXPECT_EQ(recorder_.Start(folder_, 1, 1), CaptureStartResult::kWindowUnavailable);
  processId_ = 0;

  ASSERT_TRUE(Shell({"xdotool", "windowminimize", Window()}));
  for (int i = 0; i < 100 && !Shell({"sh", "-c", "xprop -id " + Window() + " _NET_WM_STATE | grep -q HIDDEN"}); ++i)
    usleep(20000);
  EXPECT_EQ(recorder_.Start(folder_, 1, 1), CaptureStartResult::kWindowNotReady);
  ASSERT_TRUE(Shell({"xdotool", "windowactivate", "--sync", Window()}));
  {
    FakeGame tiny;
    ASSERT_TRUE(tiny.Start({"--size", "63x200", "--no-sound"}));
    window_ = tiny.WaitForWindow();
    processId_ = tiny.pid();
    EXPECT_EQ(recorder_.Start(folder_, 1, 1), CaptureStartResult::kWindowNotReady);
    window_ = window;
    processId_ = 0;
  }
  EXPECT_FALSE(fs::exists(folder_));

  fs::create_directories(folder_);
  EXPECT_EQ(recorder_.Start(folder_, 1, 1), CaptureStartResult::kFolderError);
  fs::remove(folder_);

  // No encoder starts: every attempt leaves its exit line; launching at all
  // fails: one line and no further attempt.
  struct Case {
    const char* name;
    const char* script;
    mode_t mode;
    std::string log;
  } cases[] = {
      {"every encoder exits", "#!/bin/sh\nexit 1\n", 0755,
       "[QUIRO] encoder startup: FFmpeg exit code 1\n"
                                 "[QUIRO] encoder startup: FFmpeg exit code 1\n"
                                 "[QUIRO] encoder startup: FFmpeg exit code 1\n"
                                 "[QUIRO] encoder startup: FFmpeg exit code 1\n"},
      {"ffmpeg cannot be run", "#!/bin/sh\nexit 1\n", 0644,
       "[QUIRO] Could not launch FFmpeg (system error 13)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tools);
    fs::create_directories(tools);
    std::ofstream(tools + "/ffmpeg") << c.script;
    chmod((tools + "/ffmpeg").c_str(), c.mode);
    std::ofstream(tools + "/ffprobe") << c.script;
    setenv("QUIRO_FFMPEG", tools.c_str(), 1);
    EXPECT_EQ(recorder_.Start(folder_, 1, 1), CaptureStartResult::kStartFailed);
    unsetenv("QUIRO_FFMPEG");
    // This display has no compositing manager, which the log says first.
    std::string caveat = platform::GrabCaveat(platform::GrabDisplayName());
    EXPECT_NE(caveat, "");
    EXPECT_EQ(test::ReadFileText(folder_ + "/capture.log"), "[QUIRO] " + caveat + "\n" + c.log);
    EXPECT_FALSE(fs::exists(folder_ + "/capture-1.mkv"));
    EXPECT_FALSE(fs::exists(folder_ + "/rec.wav"));
    EXPECT_FALSE(recorder_.Finalize(nullptr)) << "the recorder is idle again";
    fs::remove_all(folder_);
  }
}

TEST_F(Recording, FfmpegKilledMidSegmentIsFollowedByTheNext) {
  StartGame();
  ASSERT_EQ(recorder_.Start(folder_, 2, 1), CaptureStartResult::kStarted);
  ASSERT_TRUE(PollFor(2.5));
  pid_t ffmpeg = CaptureFfmpegPid();
  ASSERT_GT(ffmpeg, 0);
  kill(ffmpeg, SIGKILL);
  ASSERT_TRUE(PollFor(5, [this] {
    auto at = recorder_.SegmentAt(platform::TickMs());
    return at && at->segmentPath == folder_ + "/capture-2.mkv";
  }));
  ASSERT_TRUE(PollFor(2.5));
  double elapsed = recorder_.Elapsed();
  ASSERT_TRUE(recorder_.Finalize(nullptr));
  EXPECT_EQ(Count(test::ReadFileText(folder_ + "/capture.log"), "[QUIRO] capture exited before stop: FFmpeg exit code 137\n"), 1);
  test::MediaInfo info;
  ASSERT_TRUE(test::ProbeMedia(folder_ + "/rec.mp4", info));
  EXPECT_TRUE(info.video);
  EXPECT_TRUE(info.audio);
  EXPECT_NEAR(info.duration, elapsed, 1.2) << "the killed segment lost at most its unwritten tail";
  EXPECT_FALSE(fs::exists(folder_ + "/capture-1.mkv"));
  EXPECT_FALSE(fs::exists(folder_ + "/capture-2.mkv"));
}

// The sound encoded while recording is only a short cut: when it is damaged
// the sound is encoded from rec.wav, and only without that the video is alone.
TEST_F(Recording, DamagedSoundGivesVideoAlone) {
  StartGame();
  struct Case {
    bool wavDamaged;
    bool audio;
  };
  int n = 0;
  for (Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.wavDamaged ? "rec.wav damaged too" : "encoded sound damaged");
    std::string folder = folder_ + "-" + std::to_string(++n);
    recorder_.SetBeforeMergeHookForTesting([c](const std::string& folder) {
      if (c.wavDamaged) std::ofstream(folder + "/rec.wav", std::ios::binary | std::ios::trunc) << "RIFF garbage";
      ASSERT_TRUE(fs::exists(folder + "/rec-audio.aac"));
      std::ofstream(folder + "/rec-audio.aac", std::ios::binary | std::ios::trunc) << "garbage";
    });
    ASSERT_EQ(recorder_.Start(folder, 1, 1), CaptureStartResult::kStarted);
    ASSERT_TRUE(PollFor(2.5));
    ASSERT_TRUE(recorder_.Finalize(nullptr));
    test::MediaInfo info;
    ASSERT_TRUE(test::ProbeMedia(folder + "/rec.mp4", info));
    EXPECT_TRUE(info.video);
    EXPECT_EQ(info.audio, c.audio);
    EXPECT_FALSE(fs::exists(folder + "/rec.wav"));
    EXPECT_FALSE(fs::exists(folder + "/rec-audio.aac"));
    EXPECT_FALSE(fs::exists(folder + "/capture.ffconcat"));
  }
}

TEST_F(Recording, SpaceRules) {
  StartGame();
  uint64_t freeBytes = kStartThreshold;
  recorder_.SetFreeSpaceQueryForTesting([&freeBytes](const std::string&, uint64_t& bytes) {
    bytes = freeBytes;
    return true;
  });
  EXPECT_FALSE(recorder_.StorageOk(games_));
  freeBytes = kStartThreshold + 1;
  EXPECT_TRUE(recorder_.StorageOk(games_));
  freeBytes = 100ull << 30;
  ASSERT_EQ(recorder_.Start(folder_, 1, 1), CaptureStartResult::kStarted);
  ASSERT_TRUE(PollFor(2));
  // Down to the threshold: the poll stops the recording with "q".
  freeBytes = kStartThreshold;
  EXPECT_FALSE(recorder_.Poll());
  EXPECT_EQ(Count(test::ReadFileText(folder_ + "/capture.log"), "[QUIRO] capture stopped: FFmpeg exit code 0\n"), 1);
  EXPECT_FALSE(recorder_.SegmentAt(platform::TickMs()).has_value());
  // Not enough room to merge next to the sources: nothing written, nothing removed.
  uint64_t segment = fs::file_size(folder_ + "/capture-1.mkv");
  uint64_t wav = fs::file_size(folder_ + "/rec.wav");
  freeBytes = segment + wav + kStartThreshold;
  EXPECT_FALSE(recorder_.Finalize(nullptr));
  EXPECT_TRUE(fs::exists(folder_ + "/capture-1.mkv"));
  EXPECT_TRUE(fs::exists(folder_ + "/rec.wav"));
  EXPECT_FALSE(fs::exists(folder_ + "/rec.mp4"));
  EXPECT_FALSE(fs::exists(folder_ + "/capture.ffconcat"));
  EXPECT_EQ(captureSources_.Find(folder_), nullptr);
}

}  // namespace
}  // namespace quiro
