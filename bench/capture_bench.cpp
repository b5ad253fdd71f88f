// Capture benchmarks; each prints its figures and a ratio.
//
//   quiro-capture-bench capture [seconds]   CPU per recorded minute of the fake game
//                                           at 1080p30: the host and its ffmpeg,
//                                           against a plain x11grab of the same
//                                           window with the same encoder (default 30 s each)
//   quiro-capture-bench finalize [minutes]  rec.mp4 from a recording of that length
//                                           against cp of the same bytes (default 10)
//
// Both run a private Xvfb and PulseAudio and need ffmpeg; nothing here asserts.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture/audio_encoder.h"
#include "capture/audio_timeline.h"
#include "capture/capture.h"
#include "capture/capture_rules.h"
#include "capture_media.h"
#include "child_server.h"
#include "platform/clock.h"

namespace {

namespace fs = std::filesystem;
using namespace quiro;

int Fail(const char* what) {
  std::fprintf(stderr, "capture bench: %s\n", what);
  return 1;
}

int FinalizationTime(double minutes) {
  std::string games = test::MakeTempFolder("finalize-bench");
  std::string folder = games + "/20250203-090507";
  fs::create_directories(folder);
  // Two segments of half the length each at the host's bit rate, and the sound.
  double half = minutes * 30;
  std::string out;
  std::printf("preparing a %.0f-minute recording...\n", minutes);
  std::fflush(stdout);
  if (!test::RunForOutput({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30", "-t",
                           std::to_string(half), "-pix_fmt", "nv12", "-c:v", "libx264", "-preset", "ultrafast",
                           "-b:v", "12M", "-maxrate", "12M", "-bufsize", "24M", "-g", "60", folder + "/capture-1.mkv"},
                          out))
    return Fail("cannot make the segments");
  fs::copy_file(folder + "/capture-1.mkv", folder + "/capture-2.mkv");
  {
    uint64_t frames = static_cast<uint64_t>(minutes * 60 * kAudioRate);
    auto header = WavHeader(static_cast<uint32_t>(frames * 4));
    std::ofstream f(folder + "/rec.wav", std::ios::binary);
    f.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::vector<int16_t> block(2 * 4410);
    for (uint64_t i = 0; i < frames; i += 4410) {
      for (size_t k = 0; k < 4410; ++k)
        block[2 * k] = block[2 * k + 1] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * (i + k) / kAudioRate));
      f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(std::min<uint64_t>(4410, frames - i) * 4));
    }
  }
  uint64_t bytes = fs::file_size(folder + "/capture-1.mkv") * 2 + fs::file_size(folder + "/rec.wav");

  // cp of the same input bytes, from a warm cache like the merge.
  std::string copy = games + "/copy";
  fs::create_directories(copy);
  sync();
  auto c0 = std::chrono::steady_clock::now();
  if (!test::RunForOutput({"cp", folder + "/capture-1.mkv", folder + "/capture-2.mkv", folder + "/rec.wav", copy}, out))
    return Fail("cp failed");
  sync();
  double cpSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();

  uint64_t tick = 1000000;
  const int64_t firstFrame = 100000000;
  std::vector<CaptureSegment> segments = {
      {"capture-1.mkv", tick, static_cast<uint64_t>(firstFrame)},
      {"capture-2.mkv", tick + static_cast<uint64_t>(half * 1000),
       static_cast<uint64_t>(firstFrame) + static_cast<uint64_t>(half * 1e7)}};
  const int64_t audioStart = firstFrame + 1500000;

  // As while recording: the sound fed to its encoder as rec.wav grows, all but
  // its last second, which the end encodes (with the pad past the picture).
  SoundEncoder encoder;
  if (!encoder.Start("ffmpeg", folder + "/" + kEncodedSoundFile, folder + "/capture.log"))
    return Fail("the sound encoder did not start");
  encoder.SetBase(audioStart);
  encoder.SetVideoStart(firstFrame);
  uint64_t wavFrames = 0;
  {
    std::ifstream wav(folder + "/rec.wav", std::ios::binary);
    wav.seekg(kWavHeaderBytes);
    std::vector<char> block(4 * 1470);  // 33 ms, about one wake of the audio thread
    uint64_t total = static_cast<uint64_t>(minutes * 60 * kAudioRate);
    while (wavFrames + 1470 + kAudioRate <= total && wav.read(block.data(), static_cast<std::streamsize>(block.size()))) {
      encoder.Feed(block.data(), block.size());
      wavFrames += 1470;
      // Real time is 60 times slower; this only lets the encoder keep up with the file.
      if (wavFrames % (300 * 1470) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    // A recording's encoder keeps up: the backlog is only the last second.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    while (wav.read(block.data(), static_cast<std::streamsize>(block.size()))) encoder.Feed(block.data(), block.size());
  }
  const int64_t videoEnd = firstFrame + static_cast<int64_t>(minutes * 60 * 1e7);

  sync();
  auto m0 = std::chrono::steady_clock::now();
  CaptureRegistry captureSources;
  Recorder recorder(captureSources, {});
  EncodedSound encoded;
  encoded.videoStart = firstFrame;
  encoded.whole = encoder.Finish(videoEnd + 1000000, firstFrame, 60000);
  if (!encoded.whole) return Fail("the sound encoder did not finish");
  bool ok = recorder.MergeRecording(folder, segments, tick, audioStart, 1, nullptr, encoded);
  sync();
  double mergeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count();
  if (!ok) return Fail("the merge failed");
  test::MediaInfo info;
  test::ProbeMedia(folder + "/rec.mp4", info);

  // The reference of before: the sound encoded from rec.wav at the end.
  std::string again = games + "/again";
  fs::create_directories(again);
  fs::rename(folder + "/rec.mp4", again + "/first.mp4");
  fs::copy_file(copy + "/capture-1.mkv", folder + "/capture-1.mkv");
  fs::copy_file(copy + "/capture-2.mkv", folder + "/capture-2.mkv");
  fs::copy_file(copy + "/rec.wav", folder + "/rec.wav");
  sync();
  auto w0 = std::chrono::steady_clock::now();
  bool wavOk = Recorder(captureSources, {}).MergeRecording(folder, segments, tick, audioStart, 2, nullptr);
  sync();
  double wavSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  fs::remove_all(games);
  if (!wavOk) return Fail("the merge from rec.wav failed");

  std::printf("finalization of a %.0f-minute recording (%.0f MB of segments and rec.wav)\n", minutes, bytes / 1e6);
  std::printf("  rec.mp4 (%.1f s), sound encoded while recording   %7.2f s\n", info.duration, mergeSeconds);
  std::printf("  rec.mp4, sound encoded from rec.wav at the end      %7.2f s\n", wavSeconds);
  std::printf("  cp of the inputs                                    %7.2f s\n", cpSeconds);
  std::printf("  ratio merge / cp    %7.2f   (goal <= 3; from rec.wav %.2f)\n", mergeSeconds / cpSeconds,
              wavSeconds / cpSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: quiro-capture-bench finalize [minutes]  time to finalize a recording (10 minutes, about\n"
      "                                               1 GB of segments and sound, by default)\n"
      "(what recording costs: sudo python3 bench/capture_bench.py)\n";
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "--help" || what == "-h") {
    std::fputs(usage, stdout);
    return 0;
  }
  // Nothing starts a long job unasked.
  if (what != "finalize") {
    std::fputs(usage, stderr);
    return 2;
  }
  double amount = argc > 2 ? std::atof(argv[2]) : 0;
  return FinalizationTime(amount > 0 ? amount : 10);
}
