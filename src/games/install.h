#pragma once
// Whether an executable is the real game: installed where the game's launcher put
// it, not a link, and signed by the game's publisher.
#include <cstdint>
#include <string>

#include "platform/readonly_file.h"

namespace quiro {

// Size limit of every launcher file read here.
constexpr uint64_t kLauncherFileLimit = 1048576;

// `path` is the executable's path on this system, as the running process gives it;
// `winePrefix` is the Wine prefix the game runs in (empty for a native process),
// whose ProgramData holds the Riot client's files.
bool IsGenuineGameExecutable(int kind, const std::string& path, const std::string& winePrefix);

// The whole file; empty when it is missing, empty, larger than `limit` or unreadable.
std::string ReadLauncherFile(const std::string& path, uint64_t limit);

// Both paths made canonical, then compared ordinal ignoring case; false if either
// cannot be made canonical (for example because it does not exist). Here the
// two must also be one file, since this file system tells case apart.
bool SameFile(const std::string& a, const std::string& b);

// True when the open file's Authenticode signature is valid and its signing
// certificate's organisation equals `organisation`, ordinal ignoring case.
bool PublisherIs(const platform::ReadOnlyFile& file, const std::string& path,
                 const std::string& organisation);

}  // namespace quiro
