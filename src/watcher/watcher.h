#pragma once
// The game watcher: the one thread that decides when a recording starts and
// ends. League of Legends is recorded automatically from its live-data
// interface, Eternal Return and VALORANT by command or hot key. The watcher
// owns the match data and the death cam; its thread is the only caller of the
// recorder, the live-data reads and the death cam's entry points. The window's
// thread talks to it through three atomics only.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "capture/capture.h"
#include "watcher/deathcam.h"
#include "watcher/live_data.h"
#include "watcher/moments.h"

namespace quiro {

class Account;
class CaptureRegistry;

// Manual request values.
inline constexpr int kRequestNone = 0;
inline constexpr int kRequestEternalReturn = 1;
inline constexpr int kRequestValorant = 2;
inline constexpr int kRequestStop = 3;
inline constexpr int kRequestHotKey = 4;

// The length of a manual recording from QUIRO_SEGMENT_SECONDS: 60 to 86400 s
// given in 1 to 15 digits, else 3600 s.
uint64_t SegmentLengthMs(const std::optional<std::string>& variable);

// {"type":"game","game":"<game>","state":"<state>"} with ,"name":"<folder>" when
// a name is given.
JsonEvent GameEvent(std::string_view game, std::string_view state, std::string_view name = {});

class Watcher {
 public:
  // `account` and `captureSources` outlive the watcher.
  Watcher(Account& account, CaptureRegistry& captureSources);
  // Stops and joins the thread.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts the thread unless it runs; StopWatcher clears the run flag and joins
  // it after its current pass (never call it from the watcher's own thread).
  void StartWatcher();
  void StopWatcher();
  // "recording:on" / "recording:off".
  void SetAutoRecording(bool on) { autoRecording_.store(on); }
  // The hot key stores 4; a later request in the same pass replaces an earlier one.
  void RequestManualRecording(int request) { manualRequest_.exchange(request); }
  // Takes "recording:eternal_return", "recording:valorant", "recording:stop"
  // and "moment:save".
  bool HandleRecordingCommand(std::string_view command);
  // The moment key and "moment:save": any thread. Every press is answered, and
  // the watcher wakes for it at once.
  void RequestMoment();
  // Before StartWatcher: how a saved moment becomes uploadable.
  void SetMomentRegistration(MomentCutter::Registration registration) {
    moments_.SetRegistration(std::move(registration));
  }

  DeathCam& deathcam() { return deathcam_; }
  // Before StartWatcher: the recorder's free-space figure.
  void SetFreeSpaceQueryForTesting(FreeSpaceQuery query) { recorder_.SetFreeSpaceQueryForTesting(std::move(query)); }

 private:
  enum class Sound { kStart, kStop, kError };

  void Run();
  // Sleeps; false when the run flag was cleared meanwhile.
  bool Sleep(uint32_t ms);
  void Pass();
  // Decides about a running manual recording; true when the pass goes on with
  // a start request in `request` (a roll-over).
  bool ManualStep(int32_t generation, int& request, bool startRequested);
  void ManualStart(int request, int32_t generation);
  void LeagueStep(int32_t generation, bool mayPoll);
  void StopLeague(bool polling);
  void Finish();
  // Answers the presses that came since the last look.
  void SaveMoments();
  void SaveMoment();
  void Play(Sound sound);
  void Post(std::string_view game, std::string_view state, std::string_view name = {});

  Account& account_;
  Recorder recorder_;  // the watcher thread's alone
  std::atomic<bool> run_{false};
  std::atomic<bool> autoRecording_{false};
  std::atomic<int> manualRequest_{kRequestNone};
  std::atomic<int> momentPresses_{0};
  std::thread thread_;
  std::mutex sleepLock_;
  std::condition_variable wake_;

  // The watcher thread's own, for as long as it runs.
  uint64_t segmentMs_ = 0;
  std::string manualFolder_;  // empty: no manual recording
  std::string manualGame_;
  int32_t manualGeneration_ = 0;
  uint64_t manualStartTick_ = 0;
  std::string leagueFolder_;  // empty: no League recording
  int32_t leagueGeneration_ = 0;
  int pollFailures_ = 0;
  bool storageWarned_ = false;
  int momentNumber_ = 0;  // of the running recording
  DeathCam deathcam_;
  LeagueMatch match_;
  MomentCutter moments_;
};

}  // namespace quiro
