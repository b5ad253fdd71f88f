#include "platform/file_identity.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace quiro::platform {
static_assert(kLinkRefused == ELOOP);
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
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Takes an opened descriptor (or -1) into `out` with its identity.
bool Opened(int fd, SystemHandle& out, FileIdentity& identity) {
  if (fd < 0) return false;
  SystemHandle held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  Describe(st, identity);
  out = std::move(held);
  return true;
}

std::string AsideName() {
  static std::atomic<unsigned> counter{0};
  char aside[64];
  std::snprintf(aside, sizeof aside, ".quiro-remove-%d-%u", static_cast<int>(::getpid()),
                counter.fetch_add(1));
  return aside;
}

bool IsAllDigits(const char* text) {
  if (!*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// Whether any process whose descriptors we may read holds the object open. The
// /proc/<pid>/fd entries are stat'ed, which describes what each one refers to
// without opening it.
bool OpenedByAnyProcess(uint64_t device, uint64_t inode) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;  // cannot tell: count it as in use
  bool found = false;
  while (!found) {
    dirent* process = ::readdir(proc);
    if (!process) break;
    if (!IsAllDigits(process->d_name)) continue;
    std::string fdPath = std::string("/proc/") + process->d_name + "/fd";
    int fds = ::open(fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) continue;  // ended meanwhile, or another user's
    DIR* list = ::fdopendir(fds);
    if (!list) {
      ::close(fds);
      continue;
    }
    while (dirent* entry = ::readdir(list)) {
      if (!IsAllDigits(entry->d_name)) continue;
      struct stat st {};
      if (::fstatat(fds, entry->d_name, &st, 0) == 0 && static_cast<uint64_t>(st.st_dev) == device &&
          static_cast<uint64_t>(st.st_ino) == inode) {
        found = true;
        break;
      }
    }
    ::closedir(list);
  }
  ::closedir(proc);
  return found;
}

// Why `now` may not be removed under `checks`; 0 when it may.
int RemovalRefusal(const FileIdentity& now, const RemovalChecks& checks) {
  if (now.link) return ELOOP;
  if (now.directory) return EISDIR;
  if (!now.regular) return EINVAL;
  if (checks.expected && !now.SameAs(*checks.expected)) return ESTALE;
  if (checks.singleLink && now.links != 1) return EMLINK;
  return 0;
}

}  // namespace

bool OpenFolderNoFollow(const std::string& path, SystemHandle& folder, FileIdentity& identity) {
  return Opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), folder, identity);
}

bool OpenFolder(const std::string& path, SystemHandle& folder, FileIdentity& identity) {
  return Opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder, identity);
}

bool OpenFolderInFolderNoFollow(const SystemHandle& folder, const std::string& name,
                                SystemHandle& inner, FileIdentity& identity) {
  if (!folder.valid() || !ValidName(name)) return false;
  return Opened(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), inner,
                identity);
}

bool OpenFileInFolderNoFollow(const SystemHandle& folder, const std::string& name,
                              SystemHandle& file, FileIdentity& identity) {
  if (!folder.valid() || !ValidName(name)) return false;
  return Opened(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY), file,
                identity);
}

bool IdentityOfHandle(const SystemHandle& handle, FileIdentity& identity) {
  return IdentityOfHandle(handle.get(), identity);
}

bool IdentityOfHandle(NativeHandle handle, FileIdentity& identity) {
  struct stat st {};
  if (handle < 0 || ::fstat(static_cast<int>(handle), &st) != 0) return false;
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
  std::string aside = AsideName();
  if (::renameat2(folder.get(), name.c_str(), folder.get(), aside.c_str(), RENAME_NOREPLACE) != 0)
    return false;
  struct stat st {};
  FileIdentity now;
  bool same = ::fstatat(folder.get(), aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              (Describe(st, now), now.SameAs(expected)) && !now.link;
  if (same && ::unlinkat(folder.get(), aside.c_str(), now.directory ? AT_REMOVEDIR : 0) == 0)
    return true;
  // Not ours any more, or not removable: put it back unless the name was taken meanwhile.
  ::renameat2(folder.get(), aside.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE);
  return false;
}

int RemoveFileChecked(const SystemHandle& folder, const std::string& name, const RemovalChecks& checks) {
  if (!folder.valid() || !ValidName(name)) return EINVAL;
  FileIdentity now;
  if (!IdentityInFolder(folder, name, now)) return errno ? errno : ENOENT;
  // Refused before anything moves, in the common cases.
  if (int refusal = RemovalRefusal(now, checks)) return refusal;
  std::string aside = AsideName();
  if (::renameat2(folder.get(), name.c_str(), folder.get(), aside.c_str(), RENAME_NOREPLACE) != 0)
    return errno;
  // Under the private name nobody opens it by its name any more, so what is seen
  // open now stays all there is until it is gone.
  int refusal = IdentityInFolder(folder, aside, now) ? RemovalRefusal(now, checks) : ENOENT;
  if (!refusal && checks.notOpen && OpenedByAnyProcess(now.device, now.inode)) refusal = EBUSY;
  if (!refusal && ::unlinkat(folder.get(), aside.c_str(), 0) != 0) refusal = errno;
  if (!refusal) return 0;
  ::renameat2(folder.get(), aside.c_str(), folder.get(), name.c_str(), RENAME_NOREPLACE);
  return refusal;
}

bool ListFolder(const SystemHandle& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  if (!folder.valid()) return false;
  // The listing gets a descriptor of its own: closing the listing closes it.
  int fd = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* list = ::fdopendir(fd);
  if (!list) {
    ::close(fd);
    return false;
  }
  while (dirent* entry = ::readdir(list)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry e;
    e.name = name;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
    }
    e.directory = type == DT_DIR;
    e.regular = type == DT_REG;
    e.link = type == DT_LNK;
    entries.push_back(std::move(e));
  }
  ::closedir(list);
  return true;
}

bool WriteFileInFolder(const SystemHandle& folder, const std::string& name, std::string_view bytes,
                       bool append) {
  if (!folder.valid() || !ValidName(name)) return false;
  std::string target = append ? name : AsideName();
  // O_NONBLOCK: a FIFO put there must not hold the writer.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= append ? O_APPEND : O_EXCL;
  int fd = ::openat(folder.get(), target.c_str(), flags, 0644);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  for (size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (append) return ok;
  if (ok) ok = ::renameat(folder.get(), target.c_str(), folder.get(), name.c_str()) == 0;
  if (!ok) ::unlinkat(folder.get(), target.c_str(), 0);
  return ok;
}

bool CreateFolderInFolderNoFollow(const SystemHandle& folder, const std::string& name,
                                  SystemHandle& inner, FileIdentity& identity) {
  if (!folder.valid() || !ValidName(name)) return false;
  // mkdirat never follows a link in the name's place: it fails with EEXIST, and
  // the open then refuses the link.
  if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return false;
  return OpenFolderInFolderNoFollow(folder, name, inner, identity);
}

bool CreatePrivateFolderInFolder(const SystemHandle& folder, std::string& name, SystemHandle& inner) {
  if (!folder.valid()) return false;
  // Made exclusively: a name someone planted is skipped, never used.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = AsideName();
    if (::mkdirat(folder.get(), candidate.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    FileIdentity identity;
    if (!OpenFolderInFolderNoFollow(folder, candidate, inner, identity)) return false;
    name = std::move(candidate);
    return true;
  }
  return false;
}

int MoveIntoFolder(const SystemHandle& from, const std::string& fromName, const SystemHandle& to,
                   const std::string& toName) {
  if (!from.valid() || !to.valid() || !ValidName(fromName) || !ValidName(toName)) return EINVAL;
  FileIdentity there;
  if (IdentityInFolder(to, toName, there)) {
    if (there.link) return ELOOP;
    if (there.directory) return EISDIR;
    if (!there.regular) return EINVAL;
  }
  // A rename replaces the entry itself: even a link put there meanwhile is not followed.
  return ::renameat(from.get(), fromName.c_str(), to.get(), toName.c_str()) == 0 ? 0 : errno;
}

bool CreateFileInFolder(const SystemHandle& folder, const std::string& name, SystemHandle& file) {
  if (!folder.valid() || !ValidName(name)) return false;
  std::string aside = AsideName();
  int fd = ::openat(folder.get(), aside.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return false;
  if (::renameat(folder.get(), aside.c_str(), folder.get(), name.c_str()) != 0) {
    ::unlinkat(folder.get(), aside.c_str(), 0);
    ::close(fd);
    return false;
  }
  file = SystemHandle(fd);
  return true;
}

}  // namespace quiro::platform
