#include "platform/window.h"

namespace quiro::platform {

std::unique_ptr<WindowSystem> CreateDesktopWindowSystem(uint32_t& code) {
  code = 0x80004005;
  return nullptr;
}

}  // namespace quiro::platform
