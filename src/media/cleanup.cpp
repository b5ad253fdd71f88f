#include "media/cleanup.h"

#include <memory>

#include "capture/capture_rules.h"
#include "capture/capture_sources.h"
#include "common/storage.h"
#include "media/media_files.h"
#include "common/host_events.h"
#include "platform/files.h"

namespace quiro {

namespace {

constexpr const char* kRecording = "rec.mp4";
constexpr const char* kCleanupLog = "cleanup.log";

std::string LastComponent(const std::string& path) {
  size_t cut = path.find_last_of(platform::kPathSeparator);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The capture's motion readings describe rec.mp4 alone and go with it.
void RemoveMotionReadings(const platform::SystemHandle& folder) {
  platform::RemovalChecks checks;
  checks.singleLink = true;
  platform::RemoveFileChecked(folder, kMotionFile, checks);
}

}  // namespace

void RemoveRecording(MediaLibrary& media, const std::string& folder) {
  if (media.keepMedia) return;
  std::shared_ptr<CaptureSource> source = media.captureSources().Find(folder);
  if (!source) return;
  media.captureSources().Remove(folder);
  const platform::FileIdentity folderInfo = source->folderIdentity;
  const platform::FileIdentity fileInfo = source->fileIdentity;
  // The registry's descriptors go: from here on only others can hold rec.mp4 open.
  source.reset();

  // Everything below goes through the folder as registered; a folder put in its
  // place (or a link) gets neither rec.time nor a log line.
  platform::SystemHandle held;
  platform::FileIdentity now;
  if (!platform::OpenFolderNoFollow(folder, held, now) || !now.directory ||
      now.device != folderInfo.device || now.inode != folderInfo.inode)
    return;
  platform::WriteFileInFolder(held, kRecTimeFileName, std::to_string(FileTimeOf(fileInfo)), false);
  platform::RemovalChecks checks;
  checks.expected = &fileInfo;
  checks.singleLink = true;
  checks.notOpen = true;
  int error = platform::RemoveFileChecked(held, kRecording, checks);
  if (error == 0) {
    RemoveMotionReadings(held);
    PostHostEvent(JsonEvent("recording-removed").Str("game", LastComponent(folder)));
    return;
  }
  platform::WriteFileInFolder(held, kCleanupLog, "rec.mp4 delete failed: " + std::to_string(error) + "\n",
                              true);
}

void SweepRecordings(MediaLibrary& media) {
  HeldLock job = media.TakeHighlightJob();
  const std::string games = GamesFolder();
  for (const std::string& name : ListRecordings(games)) {
    if (media.keepMedia) return;
    const std::string folder = platform::JoinPath(games, name);
    if (media.captureSources().Find(folder)) continue;  // this run's: its results may still be wanted
    platform::SystemHandle held;
    platform::FileIdentity info;
    if (!platform::OpenFolderNoFollow(folder, held, info) || !info.directory) continue;
    platform::FileIdentity recording;
    if (!platform::IdentityInFolder(held, kRecording, recording)) continue;
    platform::RemovalChecks checks;
    checks.singleLink = true;
    checks.notOpen = true;
    if (platform::RemoveFileChecked(held, kRecording, checks) != 0)
      platform::WriteFileInFolder(held, kCleanupLog, "sweep: rec.mp4 delete failed (in use?)\n", true);
    else
      RemoveMotionReadings(held);
  }
}

}  // namespace quiro
