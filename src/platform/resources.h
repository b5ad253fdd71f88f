#pragma once
// Files carried inside the executable, by resource id.
#include <cstddef>

namespace quiro::platform {

// The bytes of resource `id` in the executable's own memory; false when there is
// no such resource. The bytes live as long as the process.
bool LoadResource(int id, const unsigned char*& data, size_t& size);

}  // namespace quiro::platform
