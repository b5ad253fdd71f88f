#pragma once
// A file another program writes by its path (ffmpeg), under a folder of the
// data folder. Names there may have been planted as links: the program writes
// to a fresh name inside a private folder made for it in the target folder, and
// the file takes its own name only once whole, never through a link.
#include <string>

#include "platform/file_identity.h"

namespace quiro {

class StagedFile {
 public:
  StagedFile() = default;
  // Removes what is left of a file that was not put in place.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // `folder` is held open (no link followed) and is `folderPath`; `name` is the
  // file's final name. False when the private folder cannot be made.
  bool Begin(const platform::SystemHandle& folder, const std::string& folderPath, const std::string& name);
  // Where the program writes.
  const std::string& path() const { return path_; }
  // Puts the written file in place: 0 when done, platform::kLinkRefused when a link has its name
  // (the link is left as it is), else why not.
  int Commit();

 private:
  void Discard();

  const platform::SystemHandle* folder_ = nullptr;
  platform::SystemHandle private_;
  std::string privateName_, name_, path_;
};

}  // namespace quiro
