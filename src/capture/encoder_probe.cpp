#include "capture/encoder_probe.h"

#include <atomic>

#include "capture/capture_rules.h"
#include "common/launcher.h"
#include "platform/env.h"

namespace quiro {
namespace {

constexpr int kUnknown = -1;
constexpr uint32_t kProbeLimitMs = 15000;
std::atomic<int> firstWorking{kUnknown};

// True when the encoder takes a few frames; false when it fails, takes too long
// or the stop came first.
bool EncoderWorks(int index, const std::stop_token& stop) {
  std::string ffmpeg = ToolPrefixFrom(platform::GetEnv("QUIRO_FFMPEG")) + "ffmpeg";
  LaunchedProcess launched = LaunchProcess(EncoderProbeCommand(ffmpeg, index));
  if (!launched.started()) return false;
  for (uint32_t waited = 0; waited < kProbeLimitMs; waited += 100) {
    if (launched.process.Wait(100) == platform::WaitResult::kExited) {
      uint32_t code = 1;
      return launched.process.ExitCode(code) && code == 0;
    }
    if (stop.stop_requested()) break;
  }
  launched.process.Terminate(1);
  launched.process.Wait(1000);
  return false;
}

}  // namespace

void EncoderProbe::Start() {
  if (thread_.joinable() || firstWorking.load() != kUnknown) return;
  thread_ = std::jthread([](std::stop_token stop) {
    for (int index = 0; index < EncoderCount(); ++index) {
      if (stop.stop_requested()) return;
      if (EncoderWorks(index, stop)) {
        firstWorking.store(index);
        return;
      }
    }
    // None works (no ffmpeg at all): recordings try the whole table, as before.
    if (!stop.stop_requested()) firstWorking.store(0);
  });
}

void EncoderProbe::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

int FirstWorkingEncoder() {
  int index = firstWorking.load();
  return index == kUnknown ? 0 : index;
}

bool EncodersLearned() { return firstWorking.load() != kUnknown; }

void SetFirstWorkingEncoderForTesting(int index) { firstWorking.store(index); }

}  // namespace quiro
