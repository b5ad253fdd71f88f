#include "watcher/moments.h"

#include <chrono>
#include <cstdio>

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

constexpr char kSep = platform::kPathSeparator;
constexpr const char* kLogName = "moment.log";
// The capture closes a cluster at least every second: a cut at once may miss
// the newest second, so it is cut again a little later, a few times at most.
constexpr uint32_t kRecutDelayMs = 250;
constexpr int kRecuts = 5;
constexpr double kLengthTolerance = 0.1;
constexpr uint32_t kCutTimeoutMs = 60000;
constexpr uint32_t kThumbnailTimeoutMs = 20000;

void Log(const std::string& folder, const std::string& text) {
  AppendToLog(folder + kSep + kLogName, "[QUIRO] " + text + "\n");
}

std::string FolderName(const std::string& folder) { return folder.substr(folder.rfind(kSep) + 1); }

// Runs one ffmpeg to its end with its output in the log; true on exit code 0.
bool RunLogged(const CommandLine& command, const std::string& logPath, uint32_t timeoutMs) {
  platform::Process process;
  int error = 0;
  if (!LaunchWithLog(command, logPath, process, error)) return false;
  uint32_t code = 1;
  if (process.Wait(timeoutMs) != platform::WaitResult::kExited) {
    process.Terminate(1);
    process.Wait(1000);
  } else if (!process.ExitCode(code)) {
    code = 1;
  }
  process.Close();
  return code == 0;
}

}  // namespace

std::string MomentFileName(int number, double startSeconds) {
  long whole = startSeconds > 0 ? static_cast<long>(startSeconds) : 0;
  char text[48];
  std::snprintf(text, sizeof text, "moment_%d_%02ldm%02lds.mp4", number, whole / 60, whole % 60);
  return text;
}

std::string MomentSavedEvent(const std::string& game, const std::string& recording, const std::string& file,
                             double seconds) {
  return "{\"type\":\"moment\",\"state\":\"saved\",\"game\":\"" + game + "\",\"name\":\"" + recording +
         "\",\"file\":\"" + file + "\",\"seconds\":" + FormatFixed(seconds, 1) + "}";
}

std::string MomentFailedEvent(const std::string& why) {
  return "{\"type\":\"moment\",\"state\":\"failed\",\"err\":\"" + why + "\"}";
}

std::string MomentNoneEvent() { return "{\"type\":\"moment\",\"state\":\"none\"}"; }

CommandLine MomentCutCommand(const MomentSource& s, const std::string& clipPath) {
  CommandLine c{s.video.ffmpegPath, "-nostdin", "-v", "error", "-y", "-ss", FormatFixed(s.video.offsetSeconds, 3),
                "-t", FormatFixed(s.seconds, 3), "-i", s.video.segmentPath};
  if (s.soundPath.empty()) {
    for (const char* a : {"-map", "0:v", "-an"}) c.emplace_back(a);
  } else {
    // rec.wav's header gives no length while it is written.
    if (s.soundOffsetSeconds > 0) {
      c.emplace_back("-ss");
      c.push_back(FormatFixed(s.soundOffsetSeconds, 3));
    }
    for (const char* a : {"-f", "wav", "-ignore_length", "1", "-i"}) c.emplace_back(a);
    c.push_back(s.soundPath);
    // Sound that began after the stretch starts later in the clip; the end is
    // filled with silence up to the picture's end.
    std::string filter = "apad";
    if (s.soundOffsetSeconds < 0) filter = "adelay=" + FormatFixed(-s.soundOffsetSeconds * 1000.0, 0) + ":all=1,apad";
    for (const char* a : {"-map", "0:v", "-map", "1:a", "-c:a", "aac", "-b:a", "160k", "-af"}) c.emplace_back(a);
    c.push_back(filter);
    c.emplace_back("-shortest");
  }
  for (const char* a : {"-sn", "-c:v", "copy", "-movflags", "+faststart", "-f", "mp4"}) c.emplace_back(a);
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
  const std::string fileName = MomentFileName(job.number, job.source.recordingSeconds);
  const std::string jpgName = fileName.substr(0, fileName.size() - 4) + ".jpg";
  const std::string moments = folder + kSep + kMomentsFolder;
  auto fail = [&](const std::string& line) {
    Log(folder, "moment: " + line);
    platform::PlayTones({{330, 120}, {0, 60}, {330, 120}});
    PostHostEvent(MomentFailedEvent("cut"));
  };
  // Written beside nothing anyone planted: a link in place of the recording
  // folder, the moments folder or the clip is refused, never written through.
  platform::SystemHandle recording, held;
  platform::FileIdentity identity;
  StagedFile clip, thumbnail;
  if (!platform::OpenFolderNoFollow(folder, recording, identity) ||
      !platform::CreateFolderInFolderNoFollow(recording, kMomentsFolder, held, identity) ||
      !clip.Begin(held, moments, fileName) || !thumbnail.Begin(held, moments, jpgName))
    return fail("no folder for the clip (a link is refused)");

  const std::string logPath = folder + kSep + kLogName;
  const CommandLine command = MomentCutCommand(job.source, clip.path());
  double seconds = -1;
  for (int attempt = 0;; ++attempt) {
    if (!RunLogged(command, logPath, kCutTimeoutMs)) return fail("cut failed");
    seconds = Mp4Seconds(clip.path());
    if (seconds < 0) return fail("cut failed");
    if (seconds >= job.source.seconds - kLengthTolerance || attempt == kRecuts) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRecutDelayMs));
  }
  bool pictured = RunLogged(MomentThumbnailCommand(job.source.video.ffmpegPath, clip.path(), seconds, thumbnail.path()),
                            logPath, kThumbnailTimeoutMs) &&
                  thumbnail.Commit() == 0;
  if (!pictured) Log(folder, "moment: no thumbnail");
  if (int refused = clip.Commit())
    return fail(refused == platform::kLinkRefused ? "a link has the clip's name, refused"
                                                  : "the clip could not be put in place");
  const std::string path = moments + kSep + fileName;
  if (!registration_ || !registration_(path, job.generation)) Log(folder, "moment: not registered for upload");
  PostHostEvent(MomentSavedEvent(job.game, FolderName(folder), fileName, seconds));
  Log(folder, "moment: saved " + fileName);
  platform::PlayTones({{990, 70}, {1320, 130}});
}

}  // namespace quiro
