#include "common/staged_file.h"

#include "platform/files.h"

namespace quiro {

StagedFile::~StagedFile() { Discard(); }

bool StagedFile::Begin(const platform::SystemHandle& folder, const std::string& folderPath,
                       const std::string& name) {
  Discard();
  if (!platform::CreatePrivateFolderInFolder(folder, privateName_, private_)) return false;
  folder_ = &folder;
  name_ = name;
  path_ = platform::JoinPath(folderPath, privateName_, name);
  return true;
}

int StagedFile::Commit() {
  if (!folder_) return EINVAL;
  int result = platform::MoveIntoFolder(private_, name_, *folder_, name_);
  Discard();
  return result;
}

void StagedFile::Discard() {
  if (!folder_) return;
  // Only what the program can have left there: the file itself.
  platform::RemoveFileChecked(private_, name_, {});
  platform::FileIdentity identity;
  if (platform::IdentityOfHandle(private_, identity))
    platform::RemoveFromFolderIfSame(*folder_, privateName_, identity);
  private_.Close();
  folder_ = nullptr;
  privateName_.clear();
  path_.clear();
}

}  // namespace quiro
