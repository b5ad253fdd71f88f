#include "media/clip_registry.h"

#include "media/media_files.h"
#include "platform/files.h"

namespace quiro {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips one or more digits at `p`.
bool Digits(std::string_view s, size_t& p) {
  size_t start = p;
  while (p < s.size() && IsDigit(s[p])) ++p;
  return p > start;
}

// The whole of `name` is "quiro_[0-9]+_[0-9]+m[0-9]+s\.mp4".
bool IsShortName(std::string_view name) {
  constexpr std::string_view kHead = "quiro_";
  if (name.substr(0, kHead.size()) != kHead) return false;
  size_t p = kHead.size();
  if (!Digits(name, p) || p >= name.size() || name[p++] != '_') return false;
  if (!Digits(name, p) || p >= name.size() || name[p++] != 'm') return false;
  if (!Digits(name, p)) return false;
  return name.substr(p) == "s.mp4";
}

// The value of a "file" member whose opening quote starts at `at`: the short's
// name and the position after the closing quote, when it is one.
bool ShortAt(std::string_view s, size_t at, std::string_view& name, size_t& end) {
  size_t p = at + 6;  // "file"
  while (p < s.size() && IsSpace(s[p])) ++p;
  if (p >= s.size() || s[p++] != ':') return false;
  while (p < s.size() && IsSpace(s[p])) ++p;
  if (p >= s.size() || s[p++] != '"') return false;
  size_t close = s.find('"', p);
  if (close == std::string_view::npos) return false;
  std::string_view value = s.substr(p, close - p);
  size_t slash = value.find_last_of("/\\");
  name = slash == std::string_view::npos ? value : value.substr(slash + 1);
  end = close + 1;
  return IsShortName(name);
}

}  // namespace

// A regular-expression engine that backtracks per character overflows its stack
// on a long string value; this scan finds the same matches in one pass.
std::vector<std::string> ShortNamesInReport(std::string_view report) {
  std::vector<std::string> names;
  size_t from = report.size() > 7 ? report.find("\"shorts\"") : std::string_view::npos;
  while (from != std::string_view::npos) {
    size_t at = report.find("\"file\"", from);
    if (at == std::string_view::npos) break;
    std::string_view name;
    size_t end = 0;
    if (ShortAt(report, at, name, end)) {
      names.emplace_back(name);
      from = end;
    } else {
      from = at + 1;
    }
  }
  return names;
}

void ClipRegistry::PurgeClipRegistry(const std::string& outputFolder, int32_t generation) {
  const std::string prefix = outputFolder + platform::kPathSeparator;
  MutexLock lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    bool drop = it->second.generation != generation || it->first.compare(0, prefix.size(), prefix) == 0;
    it = drop ? entries_.erase(it) : std::next(it);
  }
}

int ClipRegistry::RegisterShorts(const std::string& outputFolder, std::string_view report, int32_t generation) {
  std::vector<std::string> names = ShortNamesInReport(report);
  for (const std::string& name : names) RegisterClip(platform::JoinPath(outputFolder, name), generation);
  return static_cast<int>(names.size());
}

bool ClipRegistry::RegisterClip(const std::string& path, int32_t generation) {
  std::string content = ReadSmallFile(path, kMaxShortBytes);
  if (content.empty()) return false;
  std::string digest = Sha256Hex(content);
  if (digest.empty()) return false;
  MutexLock lock(mutex_);
  entries_[path] = Entry{generation, std::move(digest)};
  return true;
}

bool ClipRegistry::Lookup(const std::string& path, int32_t generation, std::string& digest) const {
  MutexLock lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.generation != generation) return false;
  digest = it->second.digest;
  return true;
}

ShortCheck ClipRegistry::ReadVerified(const std::string& path, int32_t generation, std::string& content,
                                      platform::FileIdentity& info, std::string& digest) const {
  content.clear();
  std::string registered;
  if (generation == 0 || !Lookup(path, generation, registered)) return ShortCheck::kNotRegistered;
  std::string bytes = ReadSmallFile(path, kMaxShortBytes, &info);
  if (bytes.empty()) return ShortCheck::kUnreadable;
  if (Sha256Hex(bytes) != registered) return ShortCheck::kChanged;
  content = std::move(bytes);
  digest = std::move(registered);
  return ShortCheck::kOk;
}

void ClipRegistry::Remove(const std::string& path, int32_t generation, const std::string& digest) {
  MutexLock lock(mutex_);
  auto it = entries_.find(path);
  if (it != entries_.end() && it->second.generation == generation && it->second.digest == digest) entries_.erase(it);
}

size_t ClipRegistry::size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace quiro
