#include "capture/capture_sources.h"

namespace quiro {

std::map<std::string, std::shared_ptr<CaptureSource>> captureSources;
std::mutex captureSourcesLock;

namespace {
constexpr const char* kRecording = "rec.mp4";
}

bool CaptureSource::Unchanged(const std::string& folderPath) const {
  platform::FileIdentity now;
  if (!platform::IdentityOfPath(folderPath, now) || now.link || !now.directory ||
      now.device != folderIdentity.device || now.inode != folderIdentity.inode)
    return false;
  if (!platform::IdentityInFolder(folder, kRecording, now) || !now.SameAs(fileIdentity)) return false;
  return platform::IdentityOfHandle(file, now) && now.SameAs(fileIdentity) && now.links > 0;
}

bool RegisterCaptureSource(const std::string& folder, int32_t generation) {
  auto source = std::make_shared<CaptureSource>();
  if (!platform::OpenFolderNoFollow(folder, source->folder, source->folderIdentity) ||
      !source->folderIdentity.directory)
    return false;
  if (!platform::OpenFileInFolderNoFollow(source->folder, kRecording, source->file, source->fileIdentity) ||
      !source->fileIdentity.regular)
    return false;
  source->generation = generation;
  std::lock_guard<std::mutex> lock(captureSourcesLock);
  captureSources[folder] = std::move(source);
  while (captureSources.size() > kMaxCaptureSources) captureSources.erase(captureSources.begin());
  return true;
}

}  // namespace quiro
