#pragma once
// The recorder: one recording at a time of the game's window into Matroska
// segments, with the game's own sound beside it, and its finalization into
// rec.mp4. Every operation runs on the game watcher's thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/game_windows.h"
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

// Free space on the folder's volume is above the start threshold.
bool CaptureStorageOk(const std::string& folder);
// `folder` must not exist yet; `gameIndex` is the game kind (0 League of
// Legends, 1 Eternal Return, 2 VALORANT); `signInGeneration` is the account's
// generation now, handed on to finalization.
CaptureStartResult CaptureStart(const std::string& folder, int gameIndex, int32_t signInGeneration);
// True while the recording may go on (and when idle); false once it stopped for
// lack of space, the size cap or the window going away.
bool CapturePoll();
// Seconds since the recording's first video frame; 0 when idle.
double CaptureElapsed();
// A window is recorded, its process runs and the window still belongs to it.
bool CaptureWindowAlive();
// Stops, joins the segments, aligns the sound and writes rec.mp4; true when it
// was produced, registered and the intermediate files removed. `clockOffset`
// (video time minus game time, seconds) is corrected for video dropped at the
// start; null for none. The recorder is idle afterwards.
bool CaptureFinalize(double* clockOffset);

// For the death cam: where `tick` lies in the running segment.
struct SegmentPosition {
  std::string segmentPath;
  std::string ffmpegPath;
  std::string deathcamLogPath;
  double offsetSeconds = 0;
};
std::optional<SegmentPosition> CaptureSegmentAt(uint64_t tick);

// The window finder CaptureStart asks; the game detection's FindGameWindow
// unless another is set (an empty function restores it).
using CaptureWindowFinder =
    std::function<platform::WindowHandle(int kind, platform::ProcessHandle& process)>;
void SetCaptureWindowFinder(CaptureWindowFinder finder);

// Test seams: the free-space figure and a call just before the merge.
using FreeSpaceQuery = std::function<bool(const std::string& path, uint64_t& bytes)>;
void SetFreeSpaceQueryForTesting(FreeSpaceQuery query);
void SetBeforeMergeHookForTesting(std::function<void(const std::string& folder)> hook);

}  // namespace quiro
