#pragma once
// Free space of a volume.
#include <cstdint>
#include <string>

namespace quiro::platform {

// Bytes that the calling user may still write on the volume holding `path`;
// false when the volume cannot be asked.
bool FreeBytesAvailable(const std::string& path, uint64_t& bytes);

}  // namespace quiro::platform
