#pragma once
// Opening files and folders without following links, and telling whether a
// file is still the one that was opened. Windows keeps a registered file from
// being changed through sharing rules; here no such lock exists, so callers
// hold descriptors and compare identities before they trust or delete a file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// The same, following links on the way and at the end (a folder the user moved
// elsewhere and linked back).
bool OpenFolder(const std::string& path, SystemHandle& folder, FileIdentity& identity);
// `name` inside an open folder as a folder; fails when it is a link or no folder.
bool OpenFolderInFolderNoFollow(const SystemHandle& folder, const std::string& name,
                                SystemHandle& inner, FileIdentity& identity);
// `name` inside an open folder for reading; fails when it is a link.
bool OpenFileInFolderNoFollow(const SystemHandle& folder, const std::string& name,
                              SystemHandle& file, FileIdentity& identity);
bool IdentityOfHandle(const SystemHandle& handle, FileIdentity& identity);
bool IdentityOfHandle(NativeHandle handle, FileIdentity& identity);
// What `path` names now; a link is described, not followed.
bool IdentityOfPath(const std::string& path, FileIdentity& identity);
// The size of the regular file `path` names (not through a link); 0 for anything else.
uint64_t FileSizeOr0(const std::string& path);
// What `name` inside an open folder names now; a link is described, not followed.
bool IdentityInFolder(const SystemHandle& folder, const std::string& name, FileIdentity& identity);

// Removes `name` from the open folder only when it still is `expected` (same
// object, size and last write). The entry is first moved to a private name and
// checked there, so that what is checked is what is removed; a mismatch is put
// back. False when nothing was removed.
bool RemoveFromFolderIfSame(const SystemHandle& folder, const std::string& name,
                            const FileIdentity& expected);

struct FolderEntry {
  std::string name;
  bool directory = false;
  bool regular = false;
  bool link = false;  // described, never followed
};
// The entries of an open folder without "." and ".."; false when it cannot be read.
bool ListFolder(const SystemHandle& folder, std::vector<FolderEntry>& entries);

// What must still hold when a file is removed.
struct RemovalChecks {
  const FileIdentity* expected = nullptr;  // the same object, size and last write
  bool singleLink = false;                 // no other name refers to it
  // No process has it open. Only processes whose descriptors this user may
  // inspect are seen (all of this user's, every one for root).
  bool notOpen = false;
};

// Removes the regular file `name` from the open folder, never through a link.
// The entry is first moved to a private name, so that nobody can open it by its
// name any more, and checked there; a mismatch is put back. 0 when removed, else
// the system's error number saying why: ENOENT (missing), ELOOP (a link),
// EISDIR or EINVAL (no regular file), ESTALE (not the expected file), EMLINK
// (other names), EBUSY (open), or that of the failing call.
int RemoveFileChecked(const SystemHandle& folder, const std::string& name, const RemovalChecks& checks);

// Writes `bytes` to `name` in the open folder without following a link. Append
// adds to the end (the file is created when missing); otherwise the file is
// replaced whole by a new one, so another name of the old file keeps its content.
// False when the file is not a regular file or a write failed.
bool WriteFileInFolder(const SystemHandle& folder, const std::string& name, std::string_view bytes,
                       bool append);

// `name` inside an open folder as a folder, made when missing; fails when a link
// or no folder has that name.
bool CreateFolderInFolderNoFollow(const SystemHandle& folder, const std::string& name,
                                  SystemHandle& inner, FileIdentity& identity);
// A new folder for this user alone inside an open folder, under a name nobody had
// taken (so nothing in it can have been planted); its name goes to `name`.
bool CreatePrivateFolderInFolder(const SystemHandle& folder, std::string& name, SystemHandle& inner);
// What MoveIntoFolder and RemoveFileChecked give for a link on every system
// (ELOOP's number on Linux).
inline constexpr int kLinkRefused = 40;
// Moves `fromName` of the open folder `from` to `toName` of `to`, replacing a
// regular file of that name but never a link (nor anything else): 0 when moved,
// kLinkRefused when a link has the name, EISDIR or EINVAL when no regular file has it,
// else the system's error number.
int MoveIntoFolder(const SystemHandle& from, const std::string& fromName, const SystemHandle& to,
                   const std::string& toName);

// A new empty regular file `name` in the open folder, open for writing, put in
// place of whatever file had that name (so another name of the old file keeps its
// content); never through a link. False when it cannot be made.
bool CreateFileInFolder(const SystemHandle& folder, const std::string& name, SystemHandle& file);

}  // namespace quiro::platform
