#pragma once
// The recorder: one recording at a time of the game's window into Matroska
// segments, with the game's own sound beside it, and its finalization into
// rec.mp4. The game watcher owns it; every operation runs on the watcher's
// thread (checked in debug builds).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_capture.h"
#include "capture/audio_encoder.h"
#include "capture/capture_sources.h"
#include "common/thread_check.h"
#include "platform/game_windows.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/process_info.h"

namespace quiro {

enum class CaptureStartResult : int {
  kStarted = 0,
  kToolsMissing = 1,
  kWindowUnavailable = 2,
  kWindowNotReady = 3,
  kFolderError = 4,
  kStartFailed = 5,
};
// The state name the pages get for a refused start; "" for kStarted.
const char* CaptureStartStateName(CaptureStartResult result);

// For the death cam: where `tick` lies in the running segment.
struct SegmentPosition {
  std::string segmentPath;
  std::string ffmpegPath;
  std::string deathcamLogPath;
  double offsetSeconds = 0;
};

// For a saved moment: a stretch of the running segment and the sound beside it.
struct MomentSource {
  SegmentPosition video;          // where the stretch begins in the running segment
  double seconds = 0;             // its length
  double recordingSeconds = 0;    // where it begins in the recording (from its first frame)
  std::string soundPath;          // rec.wav as it is written; empty while there is no sound
  double soundOffsetSeconds = 0;  // the stretch's start minus the sound's first frame
};

struct CaptureSegment {
  std::string fileName;         // relative to the recording folder
  uint64_t firstFrameTick = 0;  // tick clock, ms
  uint64_t firstFrameTime = 0;  // precise clock, 100 ns
};

// How the recorder finds the game's window: the game detection's FindGameWindow
// and IsWindowReady, given by the watcher (tests give their own finder).
struct CaptureWindowLookup {
  std::function<platform::WindowHandle(int kind, platform::ProcessHandle& process)> find;
  std::function<bool(platform::WindowHandle window)> ready;
};

// The sound encoded while recording (kEncodedSoundFile in the folder): whole,
// and lined up with the first frame of the segment that began at `videoStart`.
struct EncodedSound {
  bool whole = false;
  int64_t videoStart = 0;
};

using FreeSpaceQuery = std::function<bool(const std::string& path, uint64_t& bytes)>;

class Recorder {
 public:
  // Finished recordings are registered in `captureSources`, which outlives it.
  Recorder(CaptureRegistry& captureSources, CaptureWindowLookup windows);
  // Host exit: the audio thread is asked to stop and joined.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Free space on the folder's volume is above the start threshold.
  bool StorageOk(const std::string& folder);
  // `folder` must not exist yet; `gameIndex` is the game kind (0 League of
  // Legends, 1 Eternal Return, 2 VALORANT); `signInGeneration` is the account's
  // generation now, handed on to finalization.
  CaptureStartResult Start(const std::string& folder, int gameIndex, int32_t signInGeneration);
  // True while the recording may go on (and when idle); false once it stopped for
  // lack of space, the size cap or the window going away.
  bool Poll();
  // Seconds since the recording's first video frame; 0 when idle.
  double Elapsed();
  // A window is recorded, its process runs and the window still belongs to it.
  bool WindowAlive();
  // Stops, joins the segments, aligns the sound and writes rec.mp4; true when it
  // was produced, registered and the intermediate files removed. `clockOffset`
  // (video time minus game time, seconds) is corrected for video dropped at the
  // start; null for none. The recorder is idle afterwards.
  bool Finalize(double* clockOffset);
  std::optional<SegmentPosition> SegmentAt(uint64_t tick);
  // The running segment from `fromTick` (or its first frame, if later) to
  // `toTick`; nothing while no segment runs or before its first frame.
  std::optional<MomentSource> MomentAt(uint64_t fromTick, uint64_t toTick);

  // Finalization once the captures have stopped: the kept segments, the space
  // check, the concat script, the mux (a stream copy when the encoded sound
  // fits, else the sound encoded from rec.wav, else the video alone),
  // registration, the clock-offset correction and the clean-up. Public for
  // tests and benchmarks.
  bool MergeRecording(const std::string& folder, const std::vector<CaptureSegment>& segments,
                      uint64_t originTick, int64_t audioStart, int32_t generation, double* clockOffset,
                      const EncodedSound& encoded = {});

  // Handing the recorder to another thread (the watcher restarted).
  void UnbindThread() { thread_.Unbind(); }

  // Test seams: the free-space figure and a call just before the merge.
  void SetFreeSpaceQueryForTesting(FreeSpaceQuery query) { freeSpaceQuery_ = std::move(query); }
  void SetBeforeMergeHookForTesting(std::function<void(const std::string& folder)> hook) {
    beforeMerge_ = std::move(hook);
  }

 private:
  std::string ToolPrefix();
  std::string FfmpegPath();
  // Free bytes for the caller on the volume of `path`; 0 when the query fails.
  uint64_t FreeBytes(const std::string& path);
  // Sum of the listed segments' sizes on disk; unreadable ones count 0.
  uint64_t RecordedBytes();
  bool WindowReady(platform::WindowHandle window);
  bool StartSegment();
  bool FfmpegRunning();
  bool StopRecording();
  void StopFfmpeg(bool graceful);

  CaptureRegistry& captureSources_;
  CaptureWindowLookup windows_;
  FreeSpaceQuery freeSpaceQuery_;
  std::function<void(const std::string&)> beforeMerge_;
  ThreadCheck thread_;

  std::string folder_;  // empty: idle
  platform::WindowHandle window_ = platform::kNoWindow;
  platform::ProcessHandle process_;
  uint32_t pid_ = 0;
  int32_t generation_ = 0;
  std::vector<CaptureSegment> segments_;
  int segmentCounter_ = 0;
  uint64_t nextRetryTick_ = 0;
  int encoderIndex_ = 0;
  platform::Process ffmpeg_;
  platform::SystemHandle ffmpegInput_;
  uint64_t originTick_ = 0;
  AudioCapture audio_;
  std::shared_ptr<SoundEncoder> encoder_;  // null when it could not start
  // Audio threads that did not end in time at finalization; joined at the end.
  std::vector<AudioCapture> lateAudio_;
  std::unique_ptr<platform::DesktopWindows> desktop_;
};

}  // namespace quiro
