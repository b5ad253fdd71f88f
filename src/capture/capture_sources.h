#pragma once
// The registry of finished recordings of this run: how media jobs know that a
// rec.mp4 is this program's own, from the current sign-in, and unchanged.
//
// Windows keeps a registered file from being written, moved or deleted through
// the sharing rules of the handles held here. Linux has no such lock, so the
// entry holds descriptors of the folder and of rec.mp4, opened without following
// links, and their identity; the guarantee becomes: any change to the file or
// to what the paths name is detected (`Unchanged`) before the file is trusted,
// and deletion goes through platform::RemoveFromFolderIfSame on the held folder
// with the registered identity.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/thread_safety.h"
#include "platform/file_identity.h"
#include "platform/handle.h"

namespace quiro {

inline constexpr size_t kMaxCaptureSources = 32;

class CaptureSource {
 public:
  platform::SystemHandle folder;
  platform::SystemHandle file;  // rec.mp4
  platform::FileIdentity folderIdentity;
  platform::FileIdentity fileIdentity;  // as read right after opening
  int32_t generation = 0;

  // `folderPath` still names the held folder, "rec.mp4" in it is still the held
  // file, the file has not been written since registration and is not deleted.
  bool Unchanged(const std::string& folderPath) const;
};

// The registry itself (`captureSources` of the host context): folder path ->
// entry, in byte order (the oldest recording first). Every method takes the
// registry's own lock, the last lock in any order of locks, and holds it only for
// the call; entries are shared, so one found stays valid after it is removed.
class CaptureRegistry {
 public:
  // Registers `folder` + "/rec.mp4"; false when the folder or the file is a link,
  // the folder is no folder, or the file no regular file. Keeps the newest 32.
  bool RegisterCaptureSource(const std::string& folder, int32_t generation);
  // The entry of `folder`, or null.
  std::shared_ptr<CaptureSource> Find(const std::string& folder) const;
  // Removes the entry of `folder`; false when there was none.
  bool Remove(const std::string& folder);
  void Clear();
  size_t Size() const;
  // The registered folders, oldest first.
  std::vector<std::string> Folders() const;

 private:
  mutable Mutex mutex_;
  std::map<std::string, std::shared_ptr<CaptureSource>> sources_ GUARDED_BY(mutex_);
};

}  // namespace quiro
