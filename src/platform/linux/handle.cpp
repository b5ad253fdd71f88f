#include "platform/handle.h"

#include <errno.h>
#include <unistd.h>

namespace quiro::platform {

bool SystemHandle::Close() {
  if (fd_ < 0) return true;
  // Linux releases the descriptor even when close reports EINTR; never retry.
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 || errno == EINTR;
}

}  // namespace quiro::platform
