#include "watcher/watcher.h"

#include <chrono>
#include <vector>

#include "account/account.h"
#include "capture/capture_sources.h"
#include "common/storage.h"
#include "games/detect.h"
#include "games/kinds.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/tone.h"
#include "common/host_events.h"

namespace quiro {
namespace {

constexpr uint32_t kPassMs = 1000;
constexpr uint32_t kFailedStartPauseMs = 2000;
constexpr int kPollFailuresToEnd = 5;
constexpr uint64_t kDefaultSegmentSeconds = 3600;
constexpr const char* kLeague = "lol";
constexpr const char* kEternalReturn = "eternal_return";
constexpr const char* kValorant = "valorant";

std::string FolderName(const std::string& folder) { return folder.substr(folder.rfind(platform::kPathSeparator) + 1); }

}  // namespace

uint64_t SegmentLengthMs(const std::optional<std::string>& variable) {
  uint64_t seconds = kDefaultSegmentSeconds;
  // The Windows build reads it into 16 characters: longer values do not count.
  if (variable && !variable->empty() && variable->size() <= 15 &&
      variable->find_first_not_of("0123456789") == std::string::npos) {
    uint64_t value = std::stoull(*variable);
    if (value >= 60 && value <= 86400) seconds = value;
  }
  return seconds * 1000;
}

JsonEvent GameEvent(std::string_view game, std::string_view state, std::string_view name) {
  JsonEvent event("game");
  event.Str("game", game).Str("state", state);
  if (!name.empty()) event.Str("name", name);
  return event;
}

Watcher::Watcher(Account& account, CaptureRegistry& captureSources)
    : account_(account),
      recorder_(captureSources, CaptureWindowLookup{FindGameWindow, IsWindowReady}),
      deathcam_([this](uint64_t tick) { return recorder_.SegmentAt(tick); }),
      match_(MatchHooks{LiveGet, [this] { return recorder_.Elapsed(); },
                        [this] { return account_.signedInGeneration.load(); },
                        [this](DeathcamMatchState& state, double ratio) { deathcam_.OnHealth(state, ratio); },
                        [] { return platform::TickMs(); }, [](const JsonEvent& event) { PostHostEvent(event); }}) {}

Watcher::~Watcher() { StopWatcher(); }

void Watcher::StartWatcher() {
  if (run_.exchange(true)) return;
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread([this] { Run(); });
}

void Watcher::StopWatcher() {
  {
    std::lock_guard<std::mutex> hold(sleepLock_);
    run_.store(false);
    wake_.notify_all();
  }
  // Joining from the watcher's own thread throws: a programming error.
  if (!thread_.joinable()) return;
  thread_.join();
  // A later start runs on a new thread.
  recorder_.UnbindThread();
}

bool Watcher::HandleRecordingCommand(std::string_view command) {
  int request = command == "recording:eternal_return" ? kRequestEternalReturn
                : command == "recording:valorant"     ? kRequestValorant
                : command == "recording:stop"         ? kRequestStop
                                                      : kRequestNone;
  if (command == "moment:save") {
    RequestMoment();
    return true;
  }
  if (request == kRequestNone) return false;
  manualRequest_.exchange(request);
  return true;
}

void Watcher::RequestMoment() {
  std::lock_guard<std::mutex> hold(sleepLock_);
  momentPresses_.fetch_add(1);
  wake_.notify_all();
}

bool Watcher::Sleep(uint32_t ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> hold(sleepLock_);
  for (;;) {
    // A moment is answered at once, not at the next pass.
    bool woken = wake_.wait_until(hold, until, [this] { return !run_.load() || momentPresses_.load() > 0; });
    if (!run_.load()) return false;
    if (!woken) return true;
    hold.unlock();
    SaveMoments();
    hold.lock();
  }
}

void Watcher::Run() {
  segmentMs_ = SegmentLengthMs(platform::GetEnv("QUIRO_SEGMENT_SECONDS"));
  manualFolder_.clear();
  leagueFolder_.clear();
  pollFailures_ = 0;
  storageWarned_ = false;
  match_.ClearMatchData();
  momentNumber_ = 0;
  // A stop during the pause between passes ends the thread at once; a pass
  // under way is finished first.
  while (Sleep(kPassMs)) Pass();
  Finish();
}

void Watcher::Pass() {
  const int32_t generation = account_.signedInGeneration.load();
  int r = manualRequest_.exchange(kRequestNone);
  if (r == kRequestHotKey) {
    if (!manualFolder_.empty()) {
      r = kRequestStop;
    } else {
      platform::ProcessHandle process;
      if (FindGameWindow(kGameEternalReturn, process) != platform::kNoWindow) {
        r = kRequestEternalReturn;
      } else if (FindGameWindow(kGameValorant, process) != platform::kNoWindow) {
        r = kRequestValorant;
      } else {
        Play(Sound::kError);
        Post(kEternalReturn, "window_unavailable");
        Post(kValorant, "window_unavailable");
        r = kRequestNone;
      }
      process.Close();
    }
  }
  const bool startRequested = r == kRequestEternalReturn || r == kRequestValorant;
  if (!manualFolder_.empty()) {
    if (!ManualStep(generation, r, startRequested)) return;
  } else if (!startRequested) {
    LeagueStep(generation, true);
    return;
  }
  ManualStart(r, generation);
}

bool Watcher::ManualStep(int32_t generation, int& r, bool startRequested) {
  bool rollOver = false;
  if (r != kRequestStop && generation == manualGeneration_ && recorder_.WindowAlive()) {
    if (platform::TickMs() - manualStartTick_ < segmentMs_) {
      if (recorder_.Poll()) {
        if (startRequested) Post(manualGame_, "busy");
        return false;
      }
    } else {
      rollOver = true;
    }
  }
  // The moments asked for so far are cut from the segments before they go.
  SaveMoments();
  moments_.Drain();
  Post(manualGame_, "saving");
  bool complete = recorder_.Finalize(nullptr) && generation == manualGeneration_ && WriteGameFile(manualFolder_, manualGame_);
  if (complete) {
    if (!rollOver) Play(Sound::kStop);
    Post(manualGame_, "recorded", FolderName(manualFolder_));
  } else if (manualGeneration_ == generation) {
    Play(Sound::kError);
    Post(manualGame_, "failed");
  }
  manualFolder_.clear();
  if (!rollOver || !complete) return false;
  r = manualGame_ == kValorant ? kRequestValorant : kRequestEternalReturn;
  return true;
}

void Watcher::ManualStart(int r, int32_t generation) {
  if (generation == 0) {
    Play(Sound::kError);
    LeagueStep(generation, false);
    return;
  }
  const char* game = r == kRequestValorant ? kValorant : kEternalReturn;
  if (!leagueFolder_.empty()) {
    Play(Sound::kError);
    Post(game, "busy");
    return;
  }
  const std::string games = GamesFolder();
  if (!recorder_.StorageOk(games)) {
    Play(Sound::kError);
    Post(game, "storage_low");
    return;
  }
  const std::string folder = NewRecordingFolderPath(games);
  CaptureStartResult result =
      recorder_.Start(folder, r == kRequestValorant ? kGameValorant : kGameEternalReturn, generation);
  if (result != CaptureStartResult::kStarted) {
    Play(Sound::kError);
    Post(game, CaptureStartStateName(result));
    return;
  }
  manualFolder_ = folder;
  manualGame_ = game;
  manualGeneration_ = generation;
  manualStartTick_ = platform::TickMs();
  momentNumber_ = 0;
  Play(Sound::kStart);
  Post(game, "rec");
}

void Watcher::LeagueStep(int32_t generation, bool mayPoll) {
  const bool recording = !leagueFolder_.empty();
  const bool polling = mayPoll && generation != 0 && autoRecording_.load() && (!recording || generation == leagueGeneration_);
  if (!polling && !recording) return;
  std::string stats;
  const bool running = polling && LiveGet("gamestats", stats) == 200;
  const bool alive = recording ? recorder_.WindowAlive() : true;
  // Up to four more chances: a recording ends after the fifth failed pass in a row.
  if (polling && recording && alive && !running && ++pollFailures_ < kPollFailuresToEnd) return;
  if (recording && (!running || !alive)) {
    StopLeague(polling);
    return;
  }
  pollFailures_ = 0;
  if (!running) {
    storageWarned_ = false;
    return;
  }
  if (!recording) {
    const std::string games = GamesFolder();
    if (!recorder_.StorageOk(games)) {
      if (!storageWarned_) Post(kLeague, "storage_low");
      storageWarned_ = true;
      return;
    }
    storageWarned_ = false;
    const std::string folder = NewRecordingFolderPath(games);
    CaptureStartResult result = recorder_.Start(folder, kGameLeagueOfLegends, generation);
    if (result == CaptureStartResult::kStarted) {
      leagueFolder_ = folder;
      leagueGeneration_ = generation;
      momentNumber_ = 0;
      Post(kLeague, "rec");
    } else {
      Post(kLeague, CaptureStartStateName(result));
      Sleep(kFailedStartPauseMs);
    }
    return;
  }
  match_.TrackMatchPass(stats, leagueGeneration_);
  if (!deathcam_.enabled() && match_.data.deathcam.dead) deathcam_.Hide();
  if (!storageWarned_ && !recorder_.Poll()) {
    storageWarned_ = true;
    Post(kLeague, "storage_limit");
  }
}

void Watcher::StopLeague(bool polling) {
  SaveMoments();
  moments_.Drain();
  deathcam_.EndMatch(leagueFolder_);
  match_.data.deathcam.Clear();
  Post(kLeague, "saving");
  double offset = match_.data.clockOffset;
  const bool ok = recorder_.Finalize(&offset);
  match_.data.clockOffset = offset;
  const bool written = match_.WriteEventsFile(leagueFolder_);
  if (ok && !polling)
    Post(kLeague, "stopped");
  else if (ok && written && match_.data.clockKnown && account_.signedInGeneration.load() == leagueGeneration_)
    Post(kLeague, "recorded", FolderName(leagueFolder_));
  else
    Post(kLeague, storageWarned_ ? "storage_pending" : "failed");
  leagueFolder_.clear();
  match_.ClearMatchData();
  storageWarned_ = false;
}

void Watcher::Finish() {
  SaveMoments();
  moments_.Drain();
  // The clips of a match are never kept, also when the program ends during it.
  if (!leagueFolder_.empty())
    deathcam_.EndMatch(leagueFolder_);
  else
    deathcam_.Hide();
  if (!leagueFolder_.empty() || !manualFolder_.empty()) recorder_.Finalize(nullptr);
  leagueFolder_.clear();
  manualFolder_.clear();
  match_.ClearMatchData();
}

void Watcher::SaveMoments() {
  for (int presses = momentPresses_.exchange(0); presses > 0; --presses) SaveMoment();
}

void Watcher::SaveMoment() {
  const bool league = !leagueFolder_.empty();
  const std::string& folder = league ? leagueFolder_ : manualFolder_;
  const int32_t generation = league ? leagueGeneration_ : manualGeneration_;
  // A recording of a sign-in that has ended is finalised silently: nothing of it is saved.
  if (folder.empty() || account_.signedInGeneration.load() != generation) {
    Play(Sound::kError);
    PostHostEvent(MomentNoneEvent());
    return;
  }
  if (!recorder_.StorageOk(GamesFolder())) {
    Play(Sound::kError);
    PostHostEvent(MomentFailedEvent("storage_low"));
    return;
  }
  const uint64_t now = platform::TickMs();
  std::optional<MomentSource> source = recorder_.MomentAt(now > kMomentMs ? now - kMomentMs : 0, now);
  if (!source) {
    Play(Sound::kError);
    PostHostEvent(MomentFailedEvent("cut"));
    return;
  }
  MomentJob job;
  job.source = std::move(*source);
  job.folder = folder;
  job.game = league ? kLeague : manualGame_;
  job.number = ++momentNumber_;
  job.generation = generation;
  moments_.Queue(std::move(job));
}

void Watcher::Play(Sound sound) {
  static const std::vector<platform::Tone> kStart = {{660, 90}, {990, 120}};
  static const std::vector<platform::Tone> kStop = {{990, 90}, {660, 120}};
  static const std::vector<platform::Tone> kError = {{330, 120}, {0, 60}, {330, 120}};
  platform::PlayTones(sound == Sound::kStart ? kStart : sound == Sound::kStop ? kStop : kError);
}

void Watcher::Post(std::string_view game, std::string_view state, std::string_view name) {
  PostHostEvent(GameEvent(game, state, name));
}

}  // namespace quiro
