#include "platform/files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/clock.h"
#include "platform/env.h"

namespace quiro::platform {

std::string ExecutablePath() {
  std::vector<char> buf(32768);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string LocalAppDataRoot() {
  // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
  auto xdg = GetEnv("XDG_DATA_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg;
  std::string home;
  if (auto h = GetEnv("HOME"); h && !h->empty() && (*h)[0] == '/') {
    home = *h;
  } else {
    passwd pw{};
    passwd* result = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
        result->pw_dir && result->pw_dir[0] == '/')
      home = result->pw_dir;
  }
  if (home.empty()) return {};
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home + "/.local/share";
}

bool LastWriteFileTime(const std::string& path, uint64_t& fileTime) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  fileTime = FileTimeFromUnixNanos(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                                   st.st_mtim.tv_nsec);
  return true;
}

}  // namespace quiro::platform
