#include "capture/capture_sources.h"

namespace quiro {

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

bool CaptureRegistry::RegisterCaptureSource(const std::string& folder, int32_t generation) {
  auto source = std::make_shared<CaptureSource>();
  if (!platform::OpenFolderNoFollow(folder, source->folder, source->folderIdentity) ||
      !source->folderIdentity.directory)
    return false;
  if (!platform::OpenFileInFolderNoFollow(source->folder, kRecording, source->file, source->fileIdentity) ||
      !source->fileIdentity.regular)
    return false;
  source->generation = generation;
  MutexLock lock(mutex_);
  sources_[folder] = std::move(source);
  while (sources_.size() > kMaxCaptureSources) sources_.erase(sources_.begin());
  return true;
}

std::shared_ptr<CaptureSource> CaptureRegistry::Find(const std::string& folder) const {
  MutexLock lock(mutex_);
  auto it = sources_.find(folder);
  return it == sources_.end() ? nullptr : it->second;
}

bool CaptureRegistry::Remove(const std::string& folder) {
  MutexLock lock(mutex_);
  return sources_.erase(folder) > 0;
}

void CaptureRegistry::Clear() {
  MutexLock lock(mutex_);
  sources_.clear();
}

size_t CaptureRegistry::Size() const {
  MutexLock lock(mutex_);
  return sources_.size();
}

std::vector<std::string> CaptureRegistry::Folders() const {
  MutexLock lock(mutex_);
  std::vector<std::string> folders;
  for (const auto& [folder, source] : sources_) folders.push_back(folder);
  return folders;
}

}  // namespace quiro
