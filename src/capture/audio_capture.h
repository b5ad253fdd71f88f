#pragma once
// The game's own sound to rec.wav, on a thread of its own per recording.
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace quiro {

// How long the recorder's end waits for an audio thread that did not stop at
// its finalization.
inline constexpr uint32_t kLateAudioExitMs = 3000;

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

// The thread and what the recorder shares with it: the stop request, the
// precise time of rec.wav's first frame as soon as it is known (0 before), and
// the one-shot result (that time once the file is whole, or 0).
struct AudioCapture {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<int64_t>> firstFrame;
  std::future<int64_t> result;

  // While it runs: the precise time of rec.wav's first frame, 0 while unknown.
  int64_t FirstFrameTime() const { return firstFrame ? firstFrame->load() : 0; }

  bool running() const { return thread.joinable(); }
  void RequestStop() {
    if (stop) stop->store(true);
  }
  // Stop, join and drop the result.
  void StopAndJoin();
  // Joins the thread when it has ended (its result is in); true when joined or
  // when there was none.
  bool JoinIfEnded();
  // Stop; join when the thread ends within `ms`, else let it go: only for the
  // end of the process, when a thread stuck in the sound system must not hold
  // the exit.
  void StopAndJoinWithin(uint32_t ms);
};

class SoundEncoder;

// Starts the thread for the sound of process `pid` and its descendants; what
// goes into rec.wav also goes to `encoder` when there is one.
AudioCapture StartAudioCapture(const std::string& folder, uint32_t pid,
                               std::shared_ptr<SoundEncoder> encoder = nullptr);

// The thread body on its own, for tests: runs until `stop` and returns the result.
// `firstFrame` (optional) receives the time of the file's first frame once known.
int64_t RunAudioCapture(const std::string& folder, uint32_t pid, const std::atomic<bool>& stop,
                        std::atomic<int64_t>* firstFrame = nullptr, SoundEncoder* encoder = nullptr);

}  // namespace quiro
