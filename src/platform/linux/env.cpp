#include "platform/env.h"

#include <cstdlib>
#include <mutex>

namespace quiro::platform {
namespace {
// getenv/setenv are not thread-safe against each other in glibc.
std::mutex& EnvMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::optional<std::string> GetEnv(const std::string& name) {
  std::lock_guard<std::mutex> lock(EnvMutex());
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

bool SetEnv(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(EnvMutex());
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool UnsetEnv(const std::string& name) {
  std::lock_guard<std::mutex> lock(EnvMutex());
  return ::unsetenv(name.c_str()) == 0;
}

char PathListSeparator() { return ':'; }

}  // namespace quiro::platform
