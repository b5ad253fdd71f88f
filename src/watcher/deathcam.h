#pragma once
// The death cam: the replay of the fight before a death, cut from the running
// recording with a stream copy and shown once in the pages' overlay. Its entry
// points run on the game watcher's thread; the setting is shared with the
// window's thread; the cut runs on a thread of its own, at most one at a time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture/capture.h"
#include "common/json_event.h"
#include "common/launcher.h"
#include "platform/process.h"

namespace quiro {

struct HealthReading {
  uint64_t tick = 0;  // tick clock, ms
  double ratio = 0;   // current / maximum health
};

// Owned by the watcher's match data: the dead flag and the recent readings,
// oldest first (at most 40 s of them). Emptied at the end of each match.
struct DeathcamMatchState {
  bool dead = false;
  std::deque<HealthReading> history;
  void Clear() {
    dead = false;
    history.clear();
  }
};

inline constexpr uint64_t kHealthHistoryMs = 40000;

// Where the clip of a death at `deathTick` starts: two seconds before the player
// was last at 90 % health or more, but 5 to 7 s before the death; 6 s before
// without readings in the last 7 s. Never below 0.
uint64_t ClipStart(uint64_t deathTick, const std::deque<HealthReading>& readings);

// "live_<n>.mp4" and the "show" event for it.
std::string DeathcamClipName(int number);
JsonEvent DeathcamShowEvent(const std::string& folderName, const std::string& clipName);

// The cut's command line.
CommandLine DeathcamCutCommand(const SegmentPosition& position, double duration, const std::string& clipPath);

class DeathCam {
 public:
  // Where a moment lies in the running capture segment (the recorder's
  // SegmentAt); nothing while no segment runs.
  using SegmentLookup = std::function<std::optional<SegmentPosition>(uint64_t tick)>;

  explicit DeathCam(SegmentLookup lookup);
  // A cut still running is stopped and joined; no event.
  ~DeathCam();
  DeathCam(const DeathCam&) = delete;
  DeathCam& operator=(const DeathCam&) = delete;

  // "deathcam:on" / "deathcam:off"; on when the program starts. Any thread.
  void SetEnabled(bool on) { enabled_.store(on); }
  bool enabled() const { return enabled_.load(); }

  // One reading of the active player's health, now on the tick clock.
  void OnHealth(DeathcamMatchState& state, double ratio);
  void OnHealthAt(DeathcamMatchState& state, double ratio, uint64_t now);
  // Cancels a cut in progress and hides a shown clip.
  void Hide();
  // The match in `folder` ended: hide, then delete its clips.
  void EndMatch(const std::string& folder);

  // Cuts started since the program started; the next clip is number + 1.
  int clipCounter() const { return clipCounter_; }

 private:
  void StartCut(const SegmentPosition& position, double duration);
  void StopCut();
  void Cut(int number, double duration, const SegmentPosition& position);
  // Sleeps up to `ms`; true when a stop was asked for meanwhile.
  bool StopRequestedWithin(uint32_t ms);
  // Runs one cut to its end; false when it was stopped. `code` is its exit code.
  bool RunCut(const CommandLine& command, const std::string& logPath, bool& launched, uint32_t& code);

  SegmentLookup lookup_;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> shown_{false};
  int clipCounter_ = 0;
  std::thread cutThread_;
  // The death cam lock: the stop request and the published cut process.
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  platform::Process* cutProcess_ = nullptr;
};

}  // namespace quiro
