#pragma once
// Opening files and folders without following links, and telling whether a
// file is still the one that was opened. Windows keeps a registered file from
// being changed through sharing rules; here no such lock exists, so callers
// hold descriptors and compare identities before they trust or delete a file.
#include <cstdint>
#include <string>

#include "platform/handle.h"

namespace quiro::platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;  // last write, ns since 1970
  uint64_t links = 0;
  bool directory = false;
  bool regular = false;
  bool link = false;  // a symbolic link itself (never followed)

  // Same object, same content as far as size and last write tell.
  bool SameAs(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs;
  }
};

// A folder for reading its attributes; fails when `path` is a link.
bool OpenFolderNoFollow(const std::string& path, SystemHandle& folder, FileIdentity& identity);
// `name` inside an open folder for reading; fails when it is a link.
bool OpenFileInFolderNoFollow(const SystemHandle& folder, const std::string& name,
                              SystemHandle& file, FileIdentity& identity);
bool IdentityOfHandle(const SystemHandle& handle, FileIdentity& identity);
// What `path` names now; a link is described, not followed.
bool IdentityOfPath(const std::string& path, FileIdentity& identity);
// What `name` inside an open folder names now; a link is described, not followed.
bool IdentityInFolder(const SystemHandle& folder, const std::string& name, FileIdentity& identity);

// Removes `name` from the open folder only when it still is `expected` (same
// object, size and last write). The entry is first moved to a private name and
// checked there, so that what is checked is what is removed; a mismatch is put
// back. False when nothing was removed.
bool RemoveFromFolderIfSame(const SystemHandle& folder, const std::string& name,
                            const FileIdentity& expected);

}  // namespace quiro::platform
