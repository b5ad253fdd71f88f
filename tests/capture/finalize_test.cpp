// Finalization on prepared recording folders: which segments are kept, the
// concat script, the clock-offset correction, the fallbacks and what is left
// behind when it fails.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "capture/audio_timeline.h"
#include "capture/capture.h"
#include "capture/capture_sources.h"
#include "capture_media.h"
#include "common/numbers.h"
#include "child_server.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

bool MakeSegment(const std::string& path, double seconds) {
  std::string out;
  return test::RunForOutput({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=30", "-t",
                             FormatFixed(seconds, 3), "-c:v", "libx264", "-preset", "ultrafast", "-g", "60",
                             path},
                            out);
}

void MakeWav(const std::string& path, double seconds) {
  uint64_t frames = static_cast<uint64_t>(seconds * kAudioRate);
  auto header = WavHeader(static_cast<uint32_t>(frames * 4));
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(header.data()), header.size());
  for (uint64_t i = 0; i < frames; ++i) {
    int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / kAudioRate));
    f.write(reinterpret_cast<const char*>(&v), 2);
    f.write(reinterpret_cast<const char*>(&v), 2);
  }
}

class Finalize : public ::testing::Test {
 protected:
  void SetUp() override {
    games_ = test::MakeTempFolder("capture-finalize");
    ASSERT_FALSE(games_.empty());
    folder_ = games_ + "/20250203-090507";
    fs::create_directories(folder_);
    recorder_.SetBeforeMergeHookForTesting(
        [this](const std::string& f) { script_ = test::ReadFileText(f + "/capture.ffconcat"); });
  }
  void TearDown() override { fs::remove_all(games_); }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string games_, folder_, script_;
  CaptureRegistry captureSources_;
  Recorder recorder_{captureSources_, {}};
};

TEST_F(Finalize, EmptyLeadingSegmentIsDroppedAndTheOffsetCorrected) {
  std::ofstream(folder_ + "/capture-1.mkv");  // its ffmpeg died before writing
  ASSERT_TRUE(MakeSegment(folder_ + "/capture-3.mkv", 1.0));
  ASSERT_TRUE(MakeSegment(folder_ + "/capture-4.mkv", 1.0));
  MakeWav(folder_ + "/rec.wav", 4.0);
  const uint64_t origin = 1000000;
  std::vector<CaptureSegment> segments = {{"capture-1.mkv", origin, 90000000},
                                          {"capture-3.mkv", origin + 1500, 105000000},
                                          {"capture-4.mkv", origin + 3750, 127500000}};
  std::ofstream(folder_ + "/capture-1-motion.txt") << "frame:0    pts:0       pts_time:0\nlavfi.scd.mafd=9.000\n";
  // The second reading is past where the next segment begins; a cut-off last line counts for nothing.
  std::ofstream(folder_ + "/capture-3-motion.txt")
      << "frame:0    pts:0       pts_time:0\nlavfi.scd.mafd=0.000\nframe:1    pts:1       pts_time:0.5\n"
         "lavfi.scd.mafd=4.25\nframe:2    pts:5       pts_time:2.5\nlavfi.scd.mafd=7.000\nframe:3    pts:6    ";
  std::ofstream(folder_ + "/capture-4-motion.txt")
      << "frame:0    pts:0       pts_time:0\nlavfi.scd.mafd=0.000\nframe:1    pts:1       pts_time:0.5\n"
         "lavfi.scd.mafd=nan\nframe:2    pts:2       pts_time:1\nlavfi.scd.mafd=1.5\n";
  double offset = 20.0;
  // Sound began 250 ms after the first kept segment's first frame.
  ASSERT_TRUE(recorder_.MergeRecording(folder_, segments, origin, 107500000, 9, &offset));
  EXPECT_DOUBLE_EQ(offset, 18.5);
  EXPECT_EQ(script_, "ffconcat version 1.0\nfile capture-3.mkv\nduration 2.250\nfile capture-4.mkv\n");
  EXPECT_EQ(test::ReadFileText(folder_ + "/audio.log"), "Audio start relative to first video frame: 250.0 ms\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"audio.log", "rec-motion.txt", "rec.mp4"}));
  // Each kept segment's readings where the concat script puts the segment.
  EXPECT_EQ(test::ReadFileText(folder_ + "/rec-motion.txt"),
            "0.000 0.000\n0.500 4.250\n2.250 0.000\n3.250 1.500\n");
  test::MediaInfo info;
  ASSERT_TRUE(test::ProbeMedia(folder_ + "/rec.mp4", info));
  EXPECT_TRUE(info.video);
  EXPECT_TRUE(info.audio);
  EXPECT_NEAR(info.duration, 3.25, 0.1);  // 2.25 s to the second segment, which runs 1 s
  // The sound starts 250 ms in.
  std::vector<double> onsets = test::SoundOnsets(test::DecodeAudio(folder_ + "/rec.mp4"), 0.1);
  ASSERT_FALSE(onsets.empty());
  EXPECT_NEAR(onsets[0], 0.25, 0.03);
  ASSERT_NE(captureSources_.Find(folder_), nullptr);
  EXPECT_EQ(captureSources_.Find(folder_)->generation, 9);
}

TEST_F(Finalize, FallbacksAndFailures) {
  std::vector<CaptureSegment> one = {{"capture-1.mkv", 1000, 10000000}};
  {
    SCOPED_TRACE("no audio: the segments are copied alone; rec.wav is not touched; "
                 "motion without a reading gives no motion file");
    ASSERT_TRUE(MakeSegment(folder_ + "/capture-1.mkv", 1.0));
    MakeWav(folder_ + "/rec.wav", 1.0);
    std::ofstream(folder_ + "/capture-1-motion.txt") << "frame:0    pts:0       pts_time:0\n";
    ASSERT_TRUE(recorder_.MergeRecording(folder_, one, 1000, 0, 1, nullptr));
    test::MediaInfo info;
    ASSERT_TRUE(test::ProbeMedia(folder_ + "/rec.mp4", info));
    EXPECT_FALSE(info.audio);
    EXPECT_EQ(Files(), (std::vector<std::string>{"rec.mp4", "rec.wav"}));
    captureSources_.Clear();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  {
    SCOPED_TRACE("no segment with content: nothing is written");
    std::ofstream(folder_ + "/capture-1.mkv");
    EXPECT_FALSE(recorder_.MergeRecording(folder_, one, 1000, 0, 1, nullptr));
    EXPECT_EQ(Files(), (std::vector<std::string>{"capture-1.mkv"}));
    EXPECT_FALSE(recorder_.MergeRecording(folder_, {}, 1000, 0, 1, nullptr));
  }
  {
    SCOPED_TRACE("segments ffmpeg cannot read: false and everything stays");
    std::ofstream(folder_ + "/capture-1.mkv") << "not a video";
    MakeWav(folder_ + "/rec.wav", 1.0);
    double offset = 3.0;
    EXPECT_FALSE(recorder_.MergeRecording(folder_, one, 1000, 10000000, 1, &offset));
    EXPECT_DOUBLE_EQ(offset, 3.0);
    EXPECT_EQ(Files(), (std::vector<std::string>{"audio.log", "capture-1.mkv", "capture.ffconcat", "rec.wav"}));
    EXPECT_EQ(captureSources_.Find(folder_), nullptr);
  }
  {
    SCOPED_TRACE("rec.mp4 cannot be registered (a folder in its place): false, sources stay");
    fs::remove_all(folder_);
    fs::create_directories(folder_ + "/rec.mp4");
    ASSERT_TRUE(MakeSegment(folder_ + "/capture-1.mkv", 1.0));
    EXPECT_FALSE(recorder_.MergeRecording(folder_, one, 1000, 0, 1, nullptr));
    EXPECT_TRUE(fs::exists(folder_ + "/capture-1.mkv"));
  }
}

}  // namespace
}  // namespace quiro
