#include "platform/file_identity.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace quiro::platform {
namespace {

void Describe(const struct stat& st, FileIdentity& id) {
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.links = static_cast<uint64_t>(st.st_nlink);
  id.directory = S_ISDIR(st.st_mode);
  id.regular = S_ISREG(st.st_mode);
  id.link = S_ISLNK(st.st_mode);
}

bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

bool OpenFolderNoFollow(const std::string& path, SystemHandle& folder, FileIdentity& identity) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  SystemHandle held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  Describe(st, identity);
  folder = std::move(held);
  return true;
}

bool OpenFileInFolderNoFollow(const SystemHandle& folder, const std::string& name,
                              SystemHandle& file, FileIdentity& identity) {
  if (!folder.valid() || !ValidName(name)) return false;
  int fd = ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  SystemHandle held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  Describe(st, identity);
  file = std::move(held);
  return true;
}

bool IdentityOfHandle(const SystemHandle& handle, FileIdentity& identity) {
  struct stat st {};
  if (!handle.valid() || ::fstat(handle.get(), &st) != 0) return false;
  Describe(st, identity);
  return true;
}

bool IdentityOfPath(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  Describe(st, identity);
  return true;
}

bool IdentityInFolder(const SystemHandle& folder, const std::string& name, FileIdentity& identity) {
  struct stat st {};
  if (!folder.valid() || !ValidName(name) ||
      ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  Describe(st, identity);
  return true;
}

bool RemoveFromFolderIfSame(const SystemHandle& folder, const std::string& name,
                            const FileIdentity& expected) {
  if (!folder.valid() || !ValidName(name)) return false;
  static std::atomic<unsigned> counter{0};
  char aside[64];
  std::snprintf(aside, sizeof aside, ".quiro-remove-%d-%u", static_cast<int>(::getpid()),
                counter.fetch_add(1));
  if (::renameat2(folder.get(), name.c_str(), folder.get(), aside, RENAME_NOREPLACE) != 0)
    return false;
  struct stat st {};
  FileIdentity now;
  bool same = ::fstatat(folder.get(), aside, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              (Describe(st, now), now.SameAs(expected)) && !now.link;
  if (same && ::unlinkat(folder.get(), aside, now.directory ? AT_REMOVEDIR : 0) == 0) return true;
  // Not ours any more, or not removable: put it back unless the name was taken meanwhile.
  ::renameat2(folder.get(), aside, folder.get(), name.c_str(), RENAME_NOREPLACE);
  return false;
}

}  // namespace quiro::platform
