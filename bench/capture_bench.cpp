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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture/audio_timeline.h"
#include "capture/capture.h"
#include "capture/capture_rules.h"
#include "capture_media.h"
#include "capture_pulse.h"
#include "fixtures/games/games_fixture.h"
#include "games/detect.h"
#include "platform/clock.h"
#include "xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace quiro;

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double Cpu(int who) {
  rusage u{};
  getrusage(who, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// CPU seconds of a running process so far, from /proc.
double ProcessCpu(pid_t pid) {
  std::string stat = test::ReadFileText("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long long utime = 0, stime = 0;
  // Fields after the name: state (3) ... utime (14), stime (15).
  std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t ChildNamed(const std::string& name) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = test::ReadFileText(e.path().string() + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    int ppid = 0;
    char state;
    if (open != std::string::npos && close != std::string::npos &&
        stat.substr(open + 1, close - open - 1) == name &&
        std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
      return std::atoi(pid.c_str());
  }
  return 0;
}

int Fail(const char* what) {
  std::fprintf(stderr, "capture bench: %s\n", what);
  return 1;
}

int CaptureCost(double seconds) {
  test::PulseServer pulse;
  test::Xvfb xvfb;
  if (!pulse.Start() || !xvfb.Start(1920, 1080)) return Fail("no Xvfb or PulseAudio");
  test::games::FakeGame game;
  if (!game.Start({"--size", "1920x1080", "--flash-every-ms", "1000", "--flash-ms", "150"})) return Fail("no game");
  platform::WindowHandle window = game.WaitForWindow();
  if (!window) return Fail("no game window");
  CaptureRegistry captureSources;
  Recorder recorder(captureSources, {[&](int, platform::ProcessHandle& process) {
                                       process.Close();
                                       return process.Open(game.pid()) ? window : platform::kNoWindow;
                                     },
                                     IsWindowReady});
  std::string games = test::MakeTempFolder("capture-bench");
  std::string folder = games + "/20250203-090507";

  // The host: its own threads (sound, polls) plus every ffmpeg it started.
  double self0 = Cpu(RUSAGE_SELF), children0 = Cpu(RUSAGE_CHILDREN);
  if (recorder.Start(folder, 1, 1) != CaptureStartResult::kStarted) return Fail("the capture did not start");
  pid_t ffmpeg = ChildNamed("ffmpeg");
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    recorder.Poll();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  double recorded = recorder.Elapsed();
  double host = Cpu(RUSAGE_SELF) - self0;
  double hostFfmpeg = ProcessCpu(ffmpeg) + (Cpu(RUSAGE_CHILDREN) - children0);  // + failed encoder tries
  int failedTries = 0;
  for (size_t at = 0; (at = test::ReadFileText(folder + "/capture.log").find("encoder startup", at)) != std::string::npos; ++at)
    ++failedTries;
  recorder.Finalize(nullptr);
  int encoder = std::min(failedTries, EncoderCount() - 1);

  // The same window with the same encoder and nothing else.
  CommandLine plain = {"ffmpeg", "-nostats", "-v", "error", "-y"};
  AppendWords(plain, EncoderAt(encoder).deviceArgs);
  AppendWords(plain, std::string("-f x11grab -draw_mouse 0 -window_id ") + std::to_string(window) +
                         " -framerate 30 -i " + xvfb.display());
  plain.push_back("-vf");
  plain.push_back(std::string("format=nv12") + EncoderAt(encoder).upload);
  plain.push_back("-c:v");
  std::string text = EncoderAt(encoder).text;
  AppendWords(plain, text);
  for (const char* a : {"-g", "60", "-an"}) plain.push_back(a);
  plain.push_back(games + "/plain.mkv");
  double c0 = Cpu(RUSAGE_CHILDREN);
  uint64_t t0 = platform::TickMs();
  test::TestProcess plainFfmpeg;
  if (!plainFfmpeg.Start(plain)) return Fail("ffmpeg did not start");
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  plainFfmpeg.Stop(SIGINT);
  double plainSeconds = (platform::TickMs() - t0) / 1000.0;
  double plainCpu = Cpu(RUSAGE_CHILDREN) - c0;
  fs::remove_all(games);

  double perMinute = 60.0 / recorded;
  std::printf("capture cost, fake game at 1920x1080, 30 fps, encoder %s\n", text.substr(0, text.find(' ')).c_str());
  std::printf("  host process        %7.2f CPU s per recorded minute\n", host * perMinute);
  std::printf("  host's ffmpeg       %7.2f CPU s per recorded minute\n", hostFfmpeg * perMinute);
  std::printf("  host total          %7.2f CPU s per recorded minute (%.1f s recorded)\n",
              (host + hostFfmpeg) * perMinute, recorded);
  std::printf("  plain x11grab       %7.2f CPU s per recorded minute (%.1f s recorded)\n",
              plainCpu * 60.0 / plainSeconds, plainSeconds);
  std::printf("  ratio host / plain  %7.2f\n", (host + hostFfmpeg) * perMinute / (plainCpu * 60.0 / plainSeconds));
  return 0;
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
  fs::remove_all(copy);

  uint64_t tick = 1000000;
  std::vector<CaptureSegment> segments = {
      {"capture-1.mkv", tick, 100000000},
      {"capture-2.mkv", tick + static_cast<uint64_t>(half * 1000), 100000000 + static_cast<uint64_t>(half * 1e7)}};
  sync();
  auto m0 = std::chrono::steady_clock::now();
  CaptureRegistry captureSources;
  Recorder recorder(captureSources, {});
  bool ok = recorder.MergeRecording(folder, segments, tick, 100000000 + 1500000, 1, nullptr);
  sync();
  double mergeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count();
  if (!ok) return Fail("the merge failed");
  test::MediaInfo info;
  test::ProbeMedia(folder + "/rec.mp4", info);
  fs::remove_all(games);

  std::printf("finalization of a %.0f-minute recording (%.0f MB of segments and rec.wav)\n", minutes, bytes / 1e6);
  std::printf("  rec.mp4 (%.1f s)     %7.2f s\n", info.duration, mergeSeconds);
  std::printf("  cp of the inputs    %7.2f s\n", cpSeconds);
  std::printf("  ratio merge / cp    %7.2f\n", mergeSeconds / cpSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: quiro-capture-bench capture [seconds]   CPU per recorded minute (30 s by default)\n"
      "       quiro-capture-bench finalize [minutes]  time to finalize a recording (10 minutes, about\n"
      "                                               1 GB of segments and sound, by default)\n"
      "       quiro-capture-bench all                 both\n";
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "--help" || what == "-h") {
    std::fputs(usage, stdout);
    return 0;
  }
  // Nothing starts a long job unasked.
  if (what != "capture" && what != "finalize" && what != "all") {
    std::fputs(usage, stderr);
    return 2;
  }
  double amount = argc > 2 ? std::atof(argv[2]) : 0;
  int rc = 0;
  if (what == "capture" || what == "all") rc |= CaptureCost(amount > 0 ? amount : 30);
  if (what == "finalize" || what == "all") rc |= FinalizationTime(amount > 0 && what != "all" ? amount : 10);
  return rc;
}
