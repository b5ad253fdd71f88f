#include "watcher/moments.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "capture/capture_log.h"
#include "common/host_events.h"
#include "common/numbers.h"
#include "common/staged_file.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/tone.h"
#include "watcher/clip_length.h"

namespace quiro {
namespace {

constexpr const char* kLogName = "moment.log";
// The capture closes a cluster at least every second: a cut at once may miss
// the newest second, so it is cut again a little later, a few times at most.
constexpr uint32_t kRecutDelayMs = 250;
constexpr int kRecuts = 5;
constexpr double kLengthTolerance = 0.1;
constexpr uint32_t kCutTimeoutMs = 60000;
constexpr uint32_t kThumbnailTimeoutMs = 20000;

void Log(const std::string& folder, const std::string& text) {
  AppendToLog(platform::JoinPath(folder, kLogName), "[QUIRO] " + text + "\n");
}

std::string FolderName(const std::string& folder) {
  return folder.substr(folder.rfind(platform::kPathSeparator) + 1);
}

// A process started and waited for later: true once it exited with code 0.
class Job {
 public:
  Job(const CommandLine& command, const std::string& logPath) {
    int error = 0;
    started_ = LaunchWithLog(command, logPath, process_, error);
  }
  ~Job() { Finish(1000); }
  bool Finish(uint32_t timeoutMs) {
    if (!started_) return ok_;
    started_ = false;
    uint32_t code = 1;
    if (process_.Wait(timeoutMs) != platform::WaitResult::kExited) {
      process_.Terminate(1);
      process_.Wait(1000);
    } else if (!process_.ExitCode(code)) {
      code = 1;
    }
    process_.Close();
    ok_ = code == 0;
    return ok_;
  }

 private:
  platform::Process process_;
  bool started_ = false;
  bool ok_ = false;
};

// Runs one ffmpeg to its end with its output in the log; true on exit code 0.
bool RunLogged(const CommandLine& command, const std::string& logPath, uint32_t timeoutMs) {
  return Job(command, logPath).Finish(timeoutMs);
}

}  // namespace

std::string MomentFileName(int number, double startSeconds) {
  long whole = startSeconds > 0 ? static_cast<long>(startSeconds) : 0;
  char text[48];
  std::snprintf(text, sizeof text, "moment_%d_%02ldm%02lds.mp4", number, whole / 60, whole % 60);
  return text;
}

JsonEvent MomentSavedEvent(const std::string& game, const std::string& recording, const std::string& file,
                           double seconds) {
  JsonEvent event("moment");
  event.Str("state", "saved").Str("game", game).Str("name", recording).Str("file", file);
  event.Raw("seconds", FormatFixed(seconds, 1));
  return event;
}

JsonEvent MomentFailedEvent(const std::string& why) {
  JsonEvent event("moment");
  event.Str("state", "failed").Str("err", why);
  return event;
}

JsonEvent MomentNoneEvent() {
  JsonEvent event("moment");
  event.Str("state", "none");
  return event;
}

CommandLine MomentPictureCommand(const MomentSource& s, const std::string& path) {
  return {s.video.ffmpegPath, "-nostdin", "-v", "error", "-y", "-ss", FormatFixed(s.video.offsetSeconds, 3),
          "-t", FormatFixed(s.seconds, 3), "-i", s.video.segmentPath, "-map", "0:v", "-an", "-sn", "-c:v", "copy",
          // Its length is read from the movie header, which this puts at the front.
          "-movflags", "+faststart", "-f", "mp4", path};
}

CommandLine MomentSoundCommand(const MomentSource& s, const std::string& path) {
  CommandLine c{s.video.ffmpegPath, "-nostdin", "-v", "error", "-y"};
  if (s.soundOffsetSeconds > 0) {
    c.emplace_back("-ss");
    c.push_back(FormatFixed(s.soundOffsetSeconds, 3));
  }
  // rec.wav's header gives no length while it is written.
  for (const char* a : {"-f", "wav", "-ignore_length", "1", "-i"}) c.emplace_back(a);
  c.push_back(s.soundPath);
  // Sound that began after the stretch starts later in the clip; sound not yet
  // written is silence; exactly the stretch's length.
  std::string filter;
  if (s.soundOffsetSeconds < 0) filter = "adelay=" + FormatFixed(-s.soundOffsetSeconds * 1000.0, 0) + ":all=1,";
  filter += "apad,atrim=end=" + FormatFixed(s.seconds, 3);
  for (const char* a : {"-vn", "-sn", "-af"}) c.emplace_back(a);
  c.push_back(filter);
  for (const char* a : {"-c:a", "aac", "-b:a", "160k", "-f", "mp4"}) c.emplace_back(a);
  c.push_back(path);
  return c;
}

CommandLine MomentJoinCommand(const std::string& ffmpeg, const std::string& picture, const std::string& sound,
                              const std::string& clipPath) {
  CommandLine c{ffmpeg, "-nostdin", "-v", "error", "-y", "-i", picture};
  if (!sound.empty()) {
    for (const char* a : {"-i"}) c.emplace_back(a);
    c.push_back(sound);
    for (const char* a : {"-map", "0:v", "-map", "1:a"}) c.emplace_back(a);
  }
  for (const char* a : {"-c", "copy", "-movflags", "+faststart", "-f", "mp4"}) c.emplace_back(a);
  c.push_back(clipPath);
  return c;
}

CommandLine MomentThumbnailCommand(const std::string& ffmpeg, const std::string& clipPath, double seconds,
                                   const std::string& jpgPath) {
  return {ffmpeg, "-nostdin", "-v", "error", "-y", "-ss", FormatFixed(seconds > 1 ? seconds - 1 : 0, 3),
          "-i", clipPath, "-frames:v", "1", "-vf", "scale=480:-2", "-q:v", "4", "-update", "1", "-f", "image2",
          jpgPath};
}

MomentCutter::~MomentCutter() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void MomentCutter::Queue(MomentJob job) {
  std::lock_guard<std::mutex> hold(lock_);
  queue_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  changed_.notify_all();
}

void MomentCutter::Drain() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return queue_.empty() && !busy_; });
}

void MomentCutter::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return stop_ || !queue_.empty(); });
    // Queued presses are still cut at the end: each was answered with nothing yet.
    if (queue_.empty()) return;
    MomentJob job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    hold.unlock();
    Cut(job);
    hold.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void MomentCutter::Cut(const MomentJob& job) {
  const std::string& folder = job.folder;
  const MomentSource& source = job.source;
  const std::string fileName = MomentFileName(job.number, source.recordingSeconds);
  const std::string jpgName = fileName.substr(0, fileName.size() - 4) + ".jpg";
  const std::string moments = platform::JoinPath(folder, kMomentsFolder);
  auto fail = [&](const std::string& line) {
    Log(folder, "moment: " + line);
    PostHostEvent(MomentFailedEvent("cut"));
    platform::PlayTones({{330, 120}, {0, 60}, {330, 120}});
  };
  // Written beside nothing anyone planted: a link in place of the recording
  // folder, the moments folder or the clip is refused, never written through.
  platform::SystemHandle recording, held;
  platform::FileIdentity identity;
  StagedFile clip, thumbnail, picture, sound;
  if (!platform::OpenFolderNoFollow(folder, recording, identity) ||
      !platform::CreateFolderInFolderNoFollow(recording, kMomentsFolder, held, identity) ||
      !clip.Begin(held, moments, fileName) || !thumbnail.Begin(held, moments, jpgName) ||
      !picture.Begin(held, moments, "picture.mp4") || !sound.Begin(held, moments, "sound.m4a"))
    return fail("no folder for the clip (a link is refused)");

  const std::string logPath = platform::JoinPath(folder, kLogName);
  const std::string& ffmpeg = source.video.ffmpegPath;
  const auto began = std::chrono::steady_clock::now();
  auto since = [&began] {
    return FormatFixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 2) + " s";
  };
  // The sound is encoded while the picture is copied, perhaps more than once.
  std::optional<Job> soundJob;
  if (!source.soundPath.empty()) soundJob.emplace(MomentSoundCommand(source, sound.path()), logPath);
  double seconds = -1;
  int cuts = 0;
  for (int attempt = 0;; ++attempt) {
    ++cuts;
    if (!RunLogged(MomentPictureCommand(source, picture.path()), logPath, kCutTimeoutMs)) return fail("cut failed");
    seconds = Mp4Seconds(picture.path());
    if (seconds < 0) return fail("cut failed");
    if (seconds >= source.seconds - kLengthTolerance || attempt == kRecuts) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRecutDelayMs));
  }
  const std::string pictured = since();
  Job thumbnailJob(MomentThumbnailCommand(ffmpeg, picture.path(), seconds, thumbnail.path()), logPath);
  const bool withSound = soundJob && soundJob->Finish(kCutTimeoutMs);
  const std::string sounded = since();
  if (soundJob && !withSound) Log(folder, "moment: no sound");
  if (!RunLogged(MomentJoinCommand(ffmpeg, picture.path(), withSound ? sound.path() : std::string(), clip.path()),
                 logPath, kCutTimeoutMs))
    return fail("cut failed");
  if (!thumbnailJob.Finish(kThumbnailTimeoutMs) || thumbnail.Commit() != 0) Log(folder, "moment: no thumbnail");
  if (int refused = clip.Commit())
    return fail(refused == platform::kLinkRefused ? "a link has the clip's name, refused"
                                                  : "the clip could not be put in place");
  const std::string path = platform::JoinPath(moments, fileName);
  if (!registration_ || !registration_(path, job.generation)) Log(folder, "moment: not registered for upload");
  PostHostEvent(MomentSavedEvent(job.game, FolderName(folder), fileName, seconds));
  Log(folder, "moment: saved " + fileName + " (picture " + std::to_string(cuts) + "x by " + pictured +
                  ", sound by " + sounded + ", done in " + since() + ")");
  platform::PlayTones({{990, 70}, {1320, 130}});
}

}  // namespace quiro
