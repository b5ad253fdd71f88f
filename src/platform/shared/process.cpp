// The parts of Process that are the same on every system.
#include <utility>

#include "platform/process.h"

namespace quiro::platform {

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Close();
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::exchange(other.handle_, kNoNativeHandle);
    job_ = std::exchange(other.job_, kNoNativeHandle);
    ended_ = std::exchange(other.ended_, false);
    waitStatus_ = other.waitStatus_;
    terminated_ = other.terminated_;
    terminateCode_ = other.terminateCode_;
  }
  return *this;
}

}  // namespace quiro::platform
