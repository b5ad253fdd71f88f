#pragma once
// The recorder's state, shared by the capture and its finalization only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/audio_capture.h"
#include "capture/capture.h"
#include "platform/game_windows.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "platform/process_info.h"

namespace quiro::recorder {

struct CaptureSegment {
  std::string fileName;         // relative to the recording folder
  uint64_t firstFrameTick = 0;  // tick clock, ms
  uint64_t firstFrameTime = 0;  // precise clock, 100 ns
};

struct Recorder {
  std::string folder;  // empty: idle
  platform::WindowHandle window = platform::kNoWindow;
  platform::ProcessHandle process;
  uint32_t pid = 0;
  int32_t generation = 0;
  std::vector<CaptureSegment> segments;
  int segmentCounter = 0;
  uint64_t nextRetryTick = 0;
  int encoderIndex = 0;
  platform::Process ffmpeg;
  platform::SystemHandle ffmpegInput;
  uint64_t originTick = 0;
  AudioCapture audio;
  std::unique_ptr<platform::DesktopWindows> desktop;

  ~Recorder();
};

Recorder& State();
std::string ToolPrefix();
std::string FfmpegPath();
// Free bytes for the caller on the volume of `path`; 0 when the query fails.
uint64_t FreeBytes(const std::string& path);
// Sum of the listed segments' sizes on disk; unreadable ones count 0.
uint64_t RecordedBytes();
void StopFfmpeg(bool graceful);
void RunBeforeMergeHook(const std::string& folder);

// Finalization once the captures have stopped: the kept segments, the space
// check, the concat script, the mux (or the video-only copy), registration, the
// clock-offset correction and the clean-up.
bool MergeRecording(const std::string& folder, const std::vector<CaptureSegment>& segments, uint64_t originTick,
                    int64_t audioStart, int32_t generation, double* clockOffset);

}  // namespace quiro::recorder
