#pragma once
// The game's own sound to rec.wav, on a thread of its own per recording.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace quiro {

// audio.log texts.
namespace audio_log {
inline constexpr const char* kStarted = "Process audio capture started";
inline constexpr const char* kCouldNotStart = "Process audio capture could not start";
inline constexpr const char* kSizeLimit = "Process audio reached the WAV size limit";
inline constexpr const char* kWriteError = "Process audio stopped after a write error";
inline constexpr const char* kFinalized = "Process audio file finalized";
inline constexpr const char* kUnavailable = "Process audio file unavailable";
inline constexpr const char* kShutdownTimedOut = "Process audio shutdown timed out; saving video alone";
}  // namespace audio_log

// The thread and what the recorder shares with it: the stop request and the
// one-shot result (the precise time of rec.wav's first frame, or 0).
struct AudioCapture {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> stop;
  std::future<int64_t> result;

  bool running() const { return thread.joinable(); }
  void RequestStop() {
    if (stop) stop->store(true);
  }
  // Stop, join and drop the result.
  void StopAndJoin();
};

// Starts the thread for the sound of process `pid` and its descendants.
AudioCapture StartAudioCapture(const std::string& folder, uint32_t pid);

// The thread body on its own, for tests: runs until `stop` and returns the result.
int64_t RunAudioCapture(const std::string& folder, uint32_t pid, const std::atomic<bool>& stop);

}  // namespace quiro
