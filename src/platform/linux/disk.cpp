#include "platform/disk.h"

#include <sys/statvfs.h>

namespace quiro::platform {

bool FreeBytesAvailable(const std::string& path, uint64_t& bytes) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return false;
  // f_bavail leaves out the blocks reserved for root, as the caller's share.
  bytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  return true;
}

}  // namespace quiro::platform
