#include "watcher/deathcam.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "capture/capture_log.h"
#include "watcher/clip_length.h"
#include "common/numbers.h"
#include "platform/clock.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/origins.h"
#include "common/host_events.h"
#include "common/staged_file.h"

namespace quiro {
namespace {

constexpr uint64_t kWindowMs = 7000;
constexpr uint64_t kLatestStartMs = 5000;
constexpr uint64_t kUnknownStartMs = 6000;
constexpr uint64_t kFullHealthLeadMs = 2000;
constexpr double kFullHealth = 0.9;
constexpr double kShortestCut = 1.0;
constexpr double kAfterDeath = 1.0;
// The capture closes a cluster at least every second; the second after the
// death is on disk about two seconds after it.
constexpr uint32_t kClusterWaitMs = 2000;
constexpr uint32_t kWaitStepMs = 25;
// A cut that reaches past what the capture has written still succeeds, only
// shorter: it is cut again a little later, a few times at most.
constexpr uint32_t kRecutDelayMs = 250;
constexpr int kRecuts = 3;
constexpr double kLengthTolerance = 0.1;

uint64_t Before(uint64_t tick, uint64_t ms) { return tick > ms ? tick - ms : 0; }

void Log(const std::string& path, const char* text) {
  AppendToLog(path, std::string("[QUIRO] ") + text + "\n");
}

bool IsClipFileName(const std::string& name) {
  return name.size() > 9 && name.compare(0, 5, "live_") == 0 && name.compare(name.size() - 4, 4, ".mp4") == 0;
}

}  // namespace

uint64_t ClipStart(uint64_t a, const std::deque<HealthReading>& readings) {
  uint64_t w = Before(a, kWindowMs);
  bool any = false;
  bool full = false;
  uint64_t r = 0;
  for (const HealthReading& reading : readings) {
    if (reading.tick < w || reading.tick >= a) continue;
    any = true;
    if (reading.ratio >= kFullHealth && (!full || reading.tick > r)) {
      full = true;
      r = reading.tick;
    }
  }
  if (!any) return Before(a, kUnknownStartMs);
  uint64_t s = full ? Before(r, kFullHealthLeadMs) : w;
  return std::max(w, std::min(Before(a, kLatestStartMs), s));
}

std::string DeathcamClipName(int number) { return "live_" + std::to_string(number) + ".mp4"; }

JsonEvent DeathcamShowEvent(const std::string& folderName, const std::string& clipName) {
  JsonEvent event("deathcam");
  event.Str("state", "show").Str("url", std::string(platform::kMediaOrigin) + "/" + folderName + "/deathcam/" + clipName);
  return event;
}

CommandLine DeathcamCutCommand(const SegmentPosition& position, double duration, const std::string& clipPath) {
  return {position.ffmpegPath, "-nostdin", "-v", "error", "-y", "-ss", FormatFixed(position.offsetSeconds, 3),
          "-t", FormatFixed(duration, 3), "-i", position.segmentPath, "-an", "-sn", "-c", "copy",
          "-movflags", "+faststart", clipPath};
}

DeathCam::DeathCam(SegmentLookup lookup) : lookup_(std::move(lookup)) {}

DeathCam::~DeathCam() { StopCut(); }

void DeathCam::OnHealth(DeathcamMatchState& state, double ratio) {
  OnHealthAt(state, ratio, platform::TickMs());
}

void DeathCam::OnHealthAt(DeathcamMatchState& state, double ratio, uint64_t now) {
  if (ratio <= 0 && !state.dead) {
    state.dead = true;
    if (!enabled()) return;
    uint64_t start = ClipStart(now, state.history);
    std::optional<SegmentPosition> from = lookup_ ? lookup_(start) : std::nullopt;
    std::optional<SegmentPosition> to = lookup_ ? lookup_(now) : std::nullopt;
    if (from && to && from->segmentPath == to->segmentPath)
      StartCut(*from, to->offsetSeconds - from->offsetSeconds);
  } else if (ratio > 0 && state.dead) {
    state.dead = false;
    Hide();
  }
  state.history.push_back({now, ratio});
  while (!state.history.empty() && now - state.history.front().tick > kHealthHistoryMs) state.history.pop_front();
}

void DeathCam::StartCut(const SegmentPosition& position, double duration) {
  Hide();
  if (duration < kShortestCut) return;
  int number = ++clipCounter_;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = false;
  }
  cutThread_ = std::thread([this, number, duration, position] { Cut(number, duration + kAfterDeath, position); });
}

void DeathCam::StopCut() {
  if (!cutThread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    if (cutProcess_) cutProcess_->Terminate(0);
    wake_.notify_all();
  }
  cutThread_.join();
}

void DeathCam::Hide() {
  StopCut();
  if (shown_.exchange(false)) PostHostEvent(JsonEvent("deathcam").Str("state", "hide"));
}

void DeathCam::EndMatch(const std::string& folder) {
  Hide();
  const std::string clips = platform::JoinPath(folder, "deathcam");
  {
    // Only our own folder, never where a link in its place points.
    platform::SystemHandle held;
    platform::FileIdentity identity;
    std::vector<platform::FolderEntry> entries;
    if (!platform::OpenFolderNoFollow(clips, held, identity) || !platform::ListFolder(held, entries)) return;
    for (const platform::FolderEntry& entry : entries)
      if (entry.regular && IsClipFileName(entry.name)) platform::RemoveFileChecked(held, entry.name, {});
  }
  platform::RemoveEmptyFolder(clips);
}

bool DeathCam::StopRequestedWithin(uint32_t ms) {
  std::unique_lock<std::mutex> hold(lock_);
  return wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stop_; });
}

bool DeathCam::RunCut(const CommandLine& command, const std::string& logPath, bool& launched, uint32_t& code) {
  platform::Process process;
  int error = 0;
  launched = LaunchWithLog(command, logPath, process, error);
  if (!launched) return true;
  std::unique_lock<std::mutex> hold(lock_);
  // Every use of the process is under the lock, so a cancel can end it at any
  // moment without racing its reaping here.
  cutProcess_ = &process;
  while (!stop_ && process.Wait(0) != platform::WaitResult::kExited)
    wake_.wait_for(hold, std::chrono::milliseconds(kWaitStepMs));
  bool stopped = stop_;
  code = 1;
  if (!stopped && !process.ExitCode(code)) code = 1;
  cutProcess_ = nullptr;
  process.Terminate(0);
  process.Close();
  return !stopped;
}

void DeathCam::Cut(int number, double duration, const SegmentPosition& position) {
  size_t slash = position.segmentPath.rfind(platform::kPathSeparator);
  if (slash == std::string::npos) return;
  const std::string folder = position.segmentPath.substr(0, slash);
  const std::string folderName = folder.substr(folder.rfind(platform::kPathSeparator) + 1);
  const std::string clipName = DeathcamClipName(number);
  if (StopRequestedWithin(kClusterWaitMs)) return;
  const std::string clips = platform::JoinPath(folder, "deathcam");
  // The clip is written beside nothing anyone planted: a link in place of the
  // recording folder, the clips' folder or the clip is refused, never written through.
  platform::SystemHandle recording, held;
  platform::FileIdentity identity;
  StagedFile clip;
  if (!platform::OpenFolderNoFollow(folder, recording, identity) ||
      !platform::CreateFolderInFolderNoFollow(recording, "deathcam", held, identity) ||
      !clip.Begin(held, clips, clipName)) {
    Log(position.deathcamLogPath, "death cam: no folder for the clip (a link is refused)");
    return;
  }
  const CommandLine command = DeathcamCutCommand(position, duration, clip.path());
  for (int attempt = 0;; ++attempt) {
    bool launched = false;
    uint32_t code = 1;
    if (!RunCut(command, position.deathcamLogPath, launched, code)) return;
    if (!launched) {
      Log(position.deathcamLogPath, "death cam: could not start ffmpeg");
      return;
    }
    if (code != 0) {
      Log(position.deathcamLogPath, "death cam: cut failed");
      return;
    }
    double seconds = Mp4Seconds(clip.path());
    if (seconds < 0) {
      Log(position.deathcamLogPath, "death cam: cut failed");
      return;
    }
    if (seconds >= duration - kLengthTolerance || attempt == kRecuts) break;
    if (StopRequestedWithin(kRecutDelayMs)) return;
  }
  if (int refused = clip.Commit()) {
    Log(position.deathcamLogPath, refused == platform::kLinkRefused ? "death cam: a link has the clip's name, refused"
                                                          : "death cam: the clip could not be put in place");
    return;
  }
  shown_.store(true);
  PostHostEvent(DeathcamShowEvent(folderName, clipName));
  Log(position.deathcamLogPath, "death cam: shown");
}

}  // namespace quiro
