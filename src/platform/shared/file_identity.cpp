// The parts of file_identity.h that are the same on every system.
#include "platform/file_identity.h"

namespace quiro::platform {

uint64_t FileSizeOr0(const std::string& path) {
  FileIdentity file;
  return IdentityOfPath(path, file) && file.regular ? file.size : 0;
}

}  // namespace quiro::platform
