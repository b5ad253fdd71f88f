#include "platform/file_identity.h"

#include "platform/windows/win.h"

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

// Opens are relative to a held folder handle (NtCreateFile with a root
// directory, as openat), never follow a reparse point, and removal marks the
// opened object itself for deletion after its identity was checked through that
// same handle, so what is checked is what is removed.
namespace quiro::platform {
namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string::npos;
}

bool Describe(HANDLE h, FileIdentity& id) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandle(h, &info) ||
      !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
    return false;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.modifiedNs = (static_cast<int64_t>(win::FileTimeValue(info.ftLastWriteTime)) - win::kFileTimeUnixEpoch) * 100;
  // A file whose deletion is pending is as good as gone.
  id.links = standard.DeletePending ? 0 : info.nNumberOfLinks;
  id.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  id.directory = !id.link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  id.regular = !id.link && !id.directory && ::GetFileType(h) == FILE_TYPE_DISK;
  return true;
}

// `name` in `folder`; null on failure, with the status in `rc` when asked.
HANDLE OpenRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG options,
                    ULONG disposition = FILE_OPEN, NTSTATUS* status = nullptr) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  NTSTATUS rc = ::NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                               disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status) *status = rc;
  return rc >= 0 ? h : nullptr;
}

bool NameInFolder(const SystemHandle& folder, const std::string& name, std::wstring& wide) {
  return folder.valid() && ValidName(name) && win::ToWide(name, wide) && wide.size() < 32768;
}

bool HoldFolder(win::ScopedHandle h, SystemHandle& folder, FileIdentity& identity) {
  FileIdentity id;
  if (!h.valid() || !Describe(h.get(), id) || id.link || !id.directory) return false;
  identity = id;
  folder = SystemHandle(win::FromHandle(h.Release()));
  return true;
}

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// The same refusals, in the same order and with the same numbers as on Linux
// (ELOOP, EISDIR, EINVAL, ESTALE, EMLINK); what Windows itself refuses keeps its
// own error code (2 missing, 32 open elsewhere).
enum Refusal : int { kLink = 40, kFolder = 21, kNotRegular = 22, kNotExpected = 116, kOtherNames = 31 };
int RemovalRefusal(const FileIdentity& now, const RemovalChecks& checks) {
  if (now.link) return kLink;
  if (now.directory) return kFolder;
  if (!now.regular) return kNotRegular;
  if (checks.expected && !now.SameAs(*checks.expected)) return kNotExpected;
  if (checks.singleLink && now.links != 1) return kOtherNames;
  return 0;
}

std::wstring AsideName() {
  static std::atomic<unsigned> counter{0};
  return L".quiro-write-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
}

}  // namespace

bool OpenFolderNoFollow(const std::string& path, SystemHandle& folder, FileIdentity& identity) {
  std::wstring p;
  if (!win::ToWide(path, p) || p.empty()) return false;
  return HoldFolder(win::ScopedHandle(::CreateFileW(p.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)),
                    folder, identity);
}

bool OpenFolder(const std::string& path, SystemHandle& folder, FileIdentity& identity) {
  std::wstring p;
  if (!win::ToWide(path, p) || p.empty()) return false;
  return HoldFolder(win::ScopedHandle(::CreateFileW(p.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr)),
                    folder, identity);
}

bool OpenFolderInFolderNoFollow(const SystemHandle& folder, const std::string& name, SystemHandle& inner,
                                FileIdentity& identity) {
  std::wstring n;
  if (!NameInFolder(folder, name, n)) return false;
  return HoldFolder(win::ScopedHandle(OpenRelative(win::ToHandle(folder.get()), n, kFolderAccess, kShareAll,
                                                   FILE_DIRECTORY_FILE)),
                    inner, identity);
}

bool OpenFileInFolderNoFollow(const SystemHandle& folder, const std::string& name, SystemHandle& file,
                              FileIdentity& identity) {
  std::wstring n;
  if (!NameInFolder(folder, name, n)) return false;
  // Held without write sharing: nobody can change the content while it is open.
  win::ScopedHandle h(OpenRelative(win::ToHandle(folder.get()), n, GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_NON_DIRECTORY_FILE));
  FileIdentity id;
  if (!h.valid() || !Describe(h.get(), id) || id.link) return false;
  identity = id;
  file = SystemHandle(win::FromHandle(h.Release()));
  return true;
}

bool IdentityOfHandle(const SystemHandle& handle, FileIdentity& identity) {
  return IdentityOfHandle(handle.get(), identity);
}

bool IdentityOfHandle(NativeHandle handle, FileIdentity& identity) {
  return handle != kNoNativeHandle && Describe(win::ToHandle(handle), identity);
}

bool IdentityOfPath(const std::string& path, FileIdentity& identity) {
  std::wstring p;
  if (!win::ToWide(path, p) || p.empty()) return false;
  // Attributes alone: no sharing rule stands in the way.
  win::ScopedHandle h(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return h.valid() && Describe(h.get(), identity);
}

bool IdentityInFolder(const SystemHandle& folder, const std::string& name, FileIdentity& identity) {
  std::wstring n;
  if (!NameInFolder(folder, name, n)) return false;
  win::ScopedHandle h(OpenRelative(win::ToHandle(folder.get()), n, FILE_READ_ATTRIBUTES, kShareAll, 0));
  return h.valid() && Describe(h.get(), identity);
}

bool RemoveFromFolderIfSame(const SystemHandle& folder, const std::string& name, const FileIdentity& expected) {
  std::wstring n;
  if (!NameInFolder(folder, name, n)) return false;
  win::ScopedHandle h(OpenRelative(win::ToHandle(folder.get()), n, DELETE | FILE_READ_ATTRIBUTES, kShareAll, 0));
  FileIdentity now;
  if (!h.valid() || !Describe(h.get(), now) || now.link || !now.SameAs(expected)) return false;
  FILE_DISPOSITION_INFO dispose{TRUE};
  return ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

bool ListFolder(const SystemHandle& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  if (!folder.valid()) return false;
  // A listing handle of its own, so that its position is nobody else's.
  win::ScopedHandle list(OpenRelative(win::ToHandle(folder.get()), L"", FILE_LIST_DIRECTORY, kShareAll,
                                      FILE_DIRECTORY_FILE));
  if (!list.valid()) return false;
  alignas(8) unsigned char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(list.get(), kind, buffer, sizeof buffer))
      return ::GetLastError() == ERROR_NO_MORE_FILES;
    kind = FileIdBothDirectoryInfo;
    for (auto* e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer);;
         e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<unsigned char*>(e) + e->NextEntryOffset)) {
      std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        FolderEntry entry;
        entry.name = win::Narrow(name);
        entry.link = (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entry.directory = !entry.link && (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        entry.regular = !entry.link && !entry.directory;
        entries.push_back(std::move(entry));
      }
      if (e->NextEntryOffset == 0) break;
    }
  }
}

int RemoveFileChecked(const SystemHandle& folder, const std::string& name, const RemovalChecks& checks) {
  std::wstring n;
  if (!NameInFolder(folder, name, n)) return kNotRegular;
  // Opened without sharing, the file is open nowhere else, and stays so while
  // this handle marks it for deletion.
  NTSTATUS status = 0;
  win::ScopedHandle h(OpenRelative(win::ToHandle(folder.get()), n, DELETE | FILE_READ_ATTRIBUTES,
                                   checks.notOpen ? 0 : kShareAll, 0, FILE_OPEN, &status));
  if (!h.valid()) return static_cast<int>(::RtlNtStatusToDosError(status));  // 2 missing, 32 open elsewhere
  FileIdentity now;
  if (!Describe(h.get(), now)) return static_cast<int>(::GetLastError());
  if (int refusal = RemovalRefusal(now, checks)) return refusal;
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &dispose, sizeof dispose))
    return static_cast<int>(::GetLastError());
  return 0;
}

bool WriteFileInFolder(const SystemHandle& folder, const std::string& name, std::string_view bytes, bool append) {
  std::wstring n;
  if (!NameInFolder(folder, name, n)) return false;
  HANDLE root = win::ToHandle(folder.get());
  // Appending adds to the named file; a whole write goes to a new file that then
  // takes the name, so another name of the old file keeps its content.
  std::wstring target = append ? n : AsideName();
  ACCESS_MASK access = (append ? FILE_APPEND_DATA : GENERIC_WRITE) | DELETE | FILE_READ_ATTRIBUTES;
  win::ScopedHandle h(OpenRelative(root, target, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_NON_DIRECTORY_FILE, append ? FILE_OPEN_IF : FILE_CREATE));
  FileIdentity id;
  bool ok = h.valid() && Describe(h.get(), id) && id.regular;
  while (ok && !bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30)), written = 0;
    ok = ::WriteFile(h.get(), bytes.data(), chunk, &written, nullptr) && written > 0;
    bytes.remove_prefix(written);
  }
  if (append || !h.valid()) return ok;
  if (ok) {
    // Renamed relative to the folder (the native call: the Win32 one wants no root).
    std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFO) + n.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = root;
    info->FileNameLength = static_cast<DWORD>(n.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, n.data(), n.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    ok = ::NtSetInformationFile(h.get(), &io, info, static_cast<ULONG>(rename.size()),
                                static_cast<FILE_INFORMATION_CLASS>(FileRenameInformation)) >= 0;
  }
  if (!ok) {
    FILE_DISPOSITION_INFO dispose{TRUE};
    ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &dispose, sizeof dispose);
  }
  return ok;
}

bool CreateFolderInFolderNoFollow(const SystemHandle& folder, const std::string& name, SystemHandle& inner,
                                  FileIdentity& identity) {
  std::wstring n;
  if (!NameInFolder(folder, name, n)) return false;
  // A reparse point in the name's place is opened itself, and refused.
  return HoldFolder(win::ScopedHandle(OpenRelative(win::ToHandle(folder.get()), n, kFolderAccess, kShareAll,
                                                   FILE_DIRECTORY_FILE, FILE_OPEN_IF)),
                    inner, identity);
}

bool CreatePrivateFolderInFolder(const SystemHandle& folder, std::string& name, SystemHandle& inner) {
  if (!folder.valid()) return false;
  // Made exclusively: a name someone planted is skipped, never used.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = AsideName();
    NTSTATUS status = 0;
    win::ScopedHandle h(OpenRelative(win::ToHandle(folder.get()), candidate, kFolderAccess | DELETE, kShareAll,
                                     FILE_DIRECTORY_FILE, FILE_CREATE, &status));
    if (!h.valid()) {
      if (status == static_cast<NTSTATUS>(0xC0000035L)) continue;  // STATUS_OBJECT_NAME_COLLISION
      return false;
    }
    FileIdentity identity;
    if (!HoldFolder(std::move(h), inner, identity)) return false;
    name = win::Narrow(candidate);
    return true;
  }
  return false;
}

int MoveIntoFolder(const SystemHandle& from, const std::string& fromName, const SystemHandle& to,
                   const std::string& toName) {
  std::wstring source, target;
  if (!NameInFolder(from, fromName, source) || !NameInFolder(to, toName, target)) return kNotRegular;
  FileIdentity there;
  if (IdentityInFolder(to, toName, there)) {
    if (there.link) return kLink;
    if (there.directory) return kFolder;
    if (!there.regular) return kNotRegular;
  }
  NTSTATUS status = 0;
  win::ScopedHandle h(OpenRelative(win::ToHandle(from.get()), source, DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                                   FILE_NON_DIRECTORY_FILE, FILE_OPEN, &status));
  if (!h.valid()) return static_cast<int>(::RtlNtStatusToDosError(status));
  // Renamed relative to the target folder; the entry is replaced, a reparse point never followed.
  std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = win::ToHandle(to.get());
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, target.data(), target.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  status = ::NtSetInformationFile(h.get(), &io, info, static_cast<ULONG>(rename.size()),
                                  static_cast<FILE_INFORMATION_CLASS>(FileRenameInformation));
  return status >= 0 ? 0 : static_cast<int>(::RtlNtStatusToDosError(status));
}

bool CreateFileInFolder(const SystemHandle& folder, const std::string& name, SystemHandle& file) {
  std::wstring n;
  if (!NameInFolder(folder, name, n)) return false;
  HANDLE root = win::ToHandle(folder.get());
  // A new file that then takes the name, so another name of the old file keeps its content.
  win::ScopedHandle h(OpenRelative(root, AsideName(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_NON_DIRECTORY_FILE,
                                   FILE_CREATE));
  if (!h.valid()) return false;
  std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFO) + n.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = root;
  info->FileNameLength = static_cast<DWORD>(n.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, n.data(), n.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  if (::NtSetInformationFile(h.get(), &io, info, static_cast<ULONG>(rename.size()),
                             static_cast<FILE_INFORMATION_CLASS>(FileRenameInformation)) < 0) {
    FILE_DISPOSITION_INFO dispose{TRUE};
    ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &dispose, sizeof dispose);
    return false;
  }
  file = SystemHandle(win::FromHandle(h.Release()));
  return true;
}

}  // namespace quiro::platform
