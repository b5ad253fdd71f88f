#include "media/media_files.h"

#include <algorithm>
#include <cerrno>
#include <regex>

#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/readonly_file.h"
#include "platform/files.h"

namespace quiro {

namespace {

// Splits at the last separator; false when there is no folder part or no name.
bool SplitPath(const std::string& path, std::string& folder, std::string& name) {
  size_t cut = path.find_last_of(platform::kPathSeparator);
  if (cut == std::string::npos || cut + 1 >= path.size()) return false;
  folder = cut == 0 ? "/" : path.substr(0, cut);
  name = path.substr(cut + 1);
  return true;
}

int RemoveByPath(const std::string& path, const platform::RemovalChecks& checks) {
  std::string folderPath, name;
  if (!SplitPath(path, folderPath, name)) return EINVAL;
  platform::SystemHandle folder;
  platform::FileIdentity folderInfo;
  if (!platform::OpenFolderNoFollow(folderPath, folder, folderInfo)) return ENOTDIR;
  return platform::RemoveFileChecked(folder, name, checks);
}

}  // namespace

bool IsRecordingName(std::string_view text) {
  if (text.size() != 15) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

bool IsDeathClipName(std::string_view text) {
  if (text.size() > 40) return false;
  static const std::regex pattern("death_[0-9]{1,3}_[0-9]{2,3}m[0-9]{2}s\\.mp4", std::regex::ECMAScript);
  return std::regex_match(text.begin(), text.end(), pattern);
}

bool IsGameId(std::string_view text) {
  return text == "lol" || text == "eternal_return" || text == "valorant";
}

bool IsHighlightMethod(std::string_view text) { return text == "kill" || text == "model"; }

bool IsClipFolder(std::string_view text) { return IsHighlightMethod(text) || text == "moments"; }

std::string ReadSmallFile(const std::string& path, size_t limit, platform::FileIdentity* info) {
  platform::ReadOnlyFile file;
  if (!file.Open(path, platform::ReadOnlyFile::Links::kRefuseLast)) return {};
  platform::FileIdentity identity;
  if (!platform::IdentityOfHandle(file.Native(), identity) || !identity.regular || identity.size == 0 ||
      identity.size > limit)
    return {};
  std::string content(static_cast<size_t>(identity.size), '\0');
  if (!file.ReadAt(0, content.data(), content.size())) return {};
  if (info) *info = identity;
  return content;
}

std::string ReadPageFile(const std::string& path, size_t limit) {
  platform::FileIdentity info;
  std::string content = ReadSmallFile(path, limit, &info);
  if (info.links != 1) content.clear();
  return content;
}

bool IsSameFile(const std::string& path, const platform::FileIdentity& info) {
  platform::FileIdentity now;
  return platform::IdentityOfPath(path, now) && !now.link && !now.directory && now.regular &&
         now.SameAs(info);
}

bool DeleteIfSameFile(const std::string& path, const platform::FileIdentity& info, int* error) {
  platform::RemovalChecks checks;
  checks.expected = &info;
  checks.singleLink = true;
  checks.notOpen = true;
  int e = RemoveByPath(path, checks);
  if (error) *error = e;
  return e == 0;
}

bool DeleteFileNoFollow(const std::string& path, int* error) {
  platform::RemovalChecks checks;
  checks.notOpen = true;
  int e = RemoveByPath(path, checks);
  if (error) *error = e;
  return e == 0;
}

std::string EnvironmentValue(const std::string& name) {
  std::string value = platform::GetEnv(name).value_or("");
  return value.size() >= 1024 ? std::string() : value;
}

std::string Sha256Hex(std::string_view bytes) {
  platform::Sha256Digest digest = platform::Sha256Of(bytes);
  return platform::LowerHex(digest.data(), digest.size());
}

std::vector<std::string> ListRecordings(const std::string& gamesFolder) {
  std::vector<std::string> names;
  platform::SystemHandle folder;
  platform::FileIdentity info;
  std::vector<platform::FolderEntry> entries;
  if (!platform::OpenFolder(gamesFolder, folder, info) || !platform::ListFolder(folder, entries)) return names;
  for (const platform::FolderEntry& e : entries)
    if (e.directory && !e.link && IsRecordingName(e.name)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

uint64_t FileTimeOf(const platform::FileIdentity& info) {
  return platform::FileTimeFromUnixNanos(info.modifiedNs);
}

uint64_t UnixMsFromFileTime(uint64_t fileTime) {
  constexpr uint64_t kUnixEpoch = 116444736000000000ULL;
  return fileTime <= kUnixEpoch ? 0 : (fileTime - kUnixEpoch) / 10000;
}

uint64_t UnsignedDecimal(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace quiro
