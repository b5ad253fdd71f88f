#include "platform/game_install.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/env.h"

namespace quiro::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return i == a.size() && !b[i];
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends one name to `folder` the way Wine looks it up: the exact name when it
// exists, else the first entry equal ignoring case, else the name as written.
std::string Child(const std::string& folder, const std::string& name) {
  std::string exact = folder + "/" + name;
  if (Exists(exact)) return exact;
  if (DIR* dir = ::opendir(folder.c_str())) {
    std::string found;
    while (dirent* entry = ::readdir(dir)) {
      if (EqualIgnoringCase(name, entry->d_name)) {
        found = entry->d_name;
        break;
      }
    }
    ::closedir(dir);
    if (!found.empty()) return folder + "/" + found;
  }
  return exact;
}

std::string HomeFolder() {
  auto home = GetEnv("HOME");
  if (home && !home->empty() && (*home)[0] == '/') return *home;
  passwd pw{};
  passwd* result = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
      result->pw_dir[0] == '/')
    return result->pw_dir;
  return {};
}

}  // namespace

std::string ProgramDataFolder(const std::string& winePrefix) {
  // Wine keeps ProgramData at its Windows default on drive C: of each prefix.
  if (winePrefix.empty() || winePrefix[0] != '/' || !IsFolder(winePrefix + "/dosdevices/c:"))
    return {};
  return "C:\\ProgramData";
}

std::string MapWindowsPath(const std::string& winePrefix, const std::string& windowsPath) {
  if (winePrefix.empty() || winePrefix[0] != '/') return {};
  if (windowsPath.find('\0') != std::string::npos) return {};
  std::string path = windowsPath;
  // NT forms of the same paths.
  if (path.size() >= 4 && (path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\??\\") == 0)) {
    path = path.substr(4);
    if (path.size() >= 4 && EqualIgnoringCase(path.substr(0, 3), "UNC") && IsSeparator(path[3]))
      path = "\\\\" + path.substr(4);
  }
  std::string root;
  size_t rest = 0;
  size_t fixed = 0;  // names that ".." cannot climb above (server and share)
  if (path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
      IsSeparator(path[2])) {
    root = winePrefix + "/dosdevices/" + static_cast<char>(path[0] | 0x20) + ":";
    rest = 3;
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    root = winePrefix + "/dosdevices/unc";
    rest = 2;
    fixed = 2;
  } else {
    return {};
  }
  std::vector<std::string> names;
  size_t at = rest;
  while (at <= path.size()) {
    size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string name = path.substr(at, end - at);
    if (names.size() < fixed && (name.empty() || name == "." || name == "..")) return {};
    if (name == "..") {
      if (names.size() > fixed) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  if (names.size() < fixed || !IsFolder(root)) return {};
  std::string out = root;
  for (const auto& name : names) out = Child(out, name);
  return out;
}

std::string SteamClientFolder() {
  // The Linux client keeps ~/.steam/steam pointing at its installation, as the
  // Windows client keeps SteamPath in the registry.
  std::string home = HomeFolder();
  if (home.empty()) return {};
  std::string link = home + "/.steam/steam";
  char* real = ::realpath(link.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return IsFolder(out) ? out : std::string();
}

}  // namespace quiro::platform
