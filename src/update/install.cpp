#include "update/install.h"

#include <algorithm>
#include <vector>

#include "common/storage.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/readonly_file.h"
#include "platform/update_files.h"

namespace quiro {
namespace {

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of(platform::kPathSeparator);
  if (cut == std::string::npos) return ".";
  return cut == 0 ? std::string(1, platform::kPathSeparator) : path.substr(0, cut);
}

std::string NameOf(const std::string& path) {
  size_t cut = path.find_last_of(platform::kPathSeparator);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A rename cannot carry the download to another file system: it is copied beside
// the executable first, and the copy must have the digest that was verified.
bool CopyVerified(const std::string& from, const std::string& to, std::string_view sha256) {
  platform::ReadOnlyFile in;
  uint64_t size = 0;
  if (!in.Open(from, platform::ReadOnlyFile::Links::kRefuseLast) || !in.Size(size)) return false;
  platform::SystemHandle out;
  if (!platform::CreateFileForWriting(to, out)) return false;
  platform::Sha256 hash;
  std::vector<char> chunk(65536);
  bool ok = true;
  for (uint64_t done = 0; ok && done < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - done));
    ok = in.ReadAt(done, chunk.data(), n) && platform::WriteAll(out, chunk.data(), n);
    hash.Update(chunk.data(), n);
    done += n;
  }
  platform::Sha256Digest digest = hash.Finish();
  ok = ok && platform::FlushFileToDisk(out);
  ok = out.Close() && ok;
  return ok && platform::LowerHex(digest.data(), digest.size()) == sha256;
}

}  // namespace

std::string RunningExecutablePath() {
  std::string path = platform::ExecutablePath();
  return platform::NamesRunningExecutable(path) ? path : std::string();
}

std::string UpdateFolder() {
  std::string app = AppDataFolder();
  return app.empty() ? std::string() : platform::JoinPath(app, "update");
}

std::string DownloadTargetPath(const std::string& updateFolder, std::string_view version) {
  return platform::JoinPath(updateFolder, "QUIRO-" + std::string(version) + ".part");
}

void RemoveUpdateLeftovers(const std::string& executable, const std::string& updateFolder) {
  if (!executable.empty()) {
    platform::RemoveFileReporting(executable + ".old");
    platform::RemoveFileReporting(executable + ".new");
    std::string folder = FolderOf(executable);
    for (const std::string& name : platform::FolderEntries(folder, NameOf(executable) + ".old-", ""))
      platform::RemoveFileReporting(platform::JoinPath(folder, name));
  }
  if (!updateFolder.empty())
    for (const std::string& name : platform::FolderEntries(updateFolder, "", ".part"))
      platform::RemoveFileReporting(platform::JoinPath(updateFolder, name));
}

bool InstallUpdate(const std::string& executable, const std::string& target, std::string_view sha256,
                   std::atomic<bool>& installing) {
  if (executable.empty()) return false;
  std::string aside = executable + ".old";
  if (platform::RemoveFileReporting(aside) == platform::RemoveResult::kFailed)
    aside = executable + ".old-" + std::to_string(platform::TickMs());

  std::string incoming = target;
  if (!platform::OnSameFileSystem(target, FolderOf(executable))) {
    incoming = executable + ".new";
    if (!CopyVerified(target, incoming, sha256)) {
      platform::RemoveFileReporting(incoming);
      return false;
    }
  }
  installing.store(true);
  platform::SwapResult result = platform::SwapExecutable(executable, incoming, aside);
  installing.store(false);
  if (incoming != target) {
    // The copy is in place or goes; the download it came from is no longer needed.
    if (result != platform::SwapResult::kSwapped) platform::RemoveFileReporting(incoming);
    else platform::RemoveFileReporting(target);
  }
  return result == platform::SwapResult::kSwapped;
}

}  // namespace quiro
