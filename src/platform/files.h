#pragma once
// Where things live on this desktop.
#include <cstdint>
#include <string>

namespace quiro::platform {

// Full path of the running executable; empty when it cannot be read.
std::string ExecutablePath();

// The user's local application data root (the folder under which "QUIRO" lives);
// empty when it cannot be resolved.
std::string LocalAppDataRoot();

// Last-write time of a file as a Windows file time (100 ns since 1601-01-01
// UTC), the unit rec.time is kept in; false when the file cannot be examined.
bool LastWriteFileTime(const std::string& path, uint64_t& fileTime);

// Separator between path components.
constexpr char kPathSeparator = '/';

}  // namespace quiro::platform
