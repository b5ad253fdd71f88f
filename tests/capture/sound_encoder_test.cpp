// The sound encoded while recording: how the timeline is lined up with the
// first video frame, and a real encoder whose stream, copied into an MP4,
// holds each click where rec.wav has it and lasts until it was told.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "capture/audio_encoder.h"
#include "capture/audio_timeline.h"
#include "capture_media.h"
#include "child_server.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

TEST(SoundEncoder, AlignmentAndPad) {
  const int64_t t = 5000000000;
  struct Case {
    const char* name;
    int64_t videoMinusBase;  // 100 ns
    uint64_t drop, silence;
  } cases[] = {
      {"same moment: only the encoder's own frames are made up for", 0, 1024, 0},
      {"sound 100 ms before the picture is cut", 1000000, 4410 + 1024, 0},
      {"sound 100 ms after the picture gets silence in front", -1000000, 0, 4410 - 1024},
      {"sound 10 ms after: less than the encoder's frames", -100000, 1024 - 441, 0},
      {"half a frame rounds to the nearer", 113, 1024, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoundAlignment a = AlignSound(t, t + c.videoMinusBase);
    EXPECT_EQ(a.dropFrames, c.drop);
    EXPECT_EQ(a.silenceFrames, c.silence);
  }
  // Fed 1 s from the first frame on: it lasts 1 s plus the encoder's frames.
  EXPECT_EQ(SoundPadFrames(t, 44100, t + 10000000), 0u);
  EXPECT_EQ(SoundPadFrames(t, 44100, t + 20000000), 44100u - 1024);
  EXPECT_EQ(SoundPadFrames(t, 44100, t - 1), 0u);
}

// Clicks 1 s apart in a timeline whose first frame was 250 ms before the
// picture; fed in packets as the audio thread does, with the first frame
// known only after a while.
TEST(SoundEncoder, CopiedStreamKeepsTheTimeline) {
  std::string folder = test::MakeTempFolder("sound-encoder");
  ASSERT_FALSE(folder.empty());
  const std::string aac = folder + "/" + kEncodedSoundFile;
  const int64_t base = 7000000000, videoStart = base + 2500000;
  SoundEncoder encoder;
  ASSERT_TRUE(encoder.Start("ffmpeg", aac, folder + "/capture.log"));
  encoder.SetBase(base);
  std::vector<int16_t> packet(2 * 441);
  for (uint64_t frame = 0; frame < 5 * kAudioRate; frame += 441) {
    for (size_t i = 0; i < 441; ++i) {
      uint64_t f = frame + i;
      bool click = f % kAudioRate < 220 && f >= kAudioRate;
      packet[2 * i] = packet[2 * i + 1] = click ? 12000 : 0;
    }
    if (frame == 2 * kAudioRate) encoder.SetVideoStart(videoStart);
    encoder.Feed(packet.data(), packet.size() * 2);
  }
  // Told to last 3 s past its 5 s of sound.
  ASSERT_TRUE(encoder.Finish(base + 80000000, videoStart, 20000));

  std::string out;
  ASSERT_TRUE(test::RunForOutput({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=64x64:r=30",
                                  "-t", "7.6", "-c:v", "libx264", "-preset", "ultrafast", folder + "/v.mkv"},
                                 out));
  ASSERT_TRUE(test::RunForOutput({"ffmpeg", "-v", "error", "-y", "-i", folder + "/v.mkv", "-i", aac, "-map",
                                  "0:v", "-map", "1:a", "-c", "copy", "-shortest", folder + "/rec.mp4"},
                                 out));
  test::MediaInfo info;
  ASSERT_TRUE(test::ProbeMedia(folder + "/rec.mp4", info));
  EXPECT_NEAR(info.duration, 7.6, 0.05) << "the sound outlasts the picture, which sets the length";
  std::vector<double> clicks = test::SoundOnsets(test::DecodeAudio(folder + "/rec.mp4"), 0.3);
  ASSERT_EQ(clicks.size(), 4u);
  for (size_t i = 0; i < clicks.size(); ++i) EXPECT_NEAR(clicks[i], 0.75 + static_cast<double>(i), 0.002);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quiro
