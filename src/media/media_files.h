#pragma once
// The name checks and the small file operations that every media job uses.
// Files are opened without following a link in their last component; deletions
// compare a file's identity, or make sure nobody has it open, before they act.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace quiro {

// Exactly 15 characters of "0123456789-" (the form YYYYMMDD-HHMMSS).
bool IsRecordingName(std::string_view text);
// At most 40 characters, the whole of it "death_[0-9]{1,3}_[0-9]{2,3}m[0-9]{2}s\.mp4".
bool IsDeathClipName(std::string_view text);
// "lol", "eternal_return" or "valorant".
bool IsGameId(std::string_view text);
// "kill" or "model".
bool IsHighlightMethod(std::string_view text);
// A folder of uploadable clips: a highlight method's, or "moments" (saved moments).
bool IsClipFolder(std::string_view text);

// A whole regular file of 1 to `limit` bytes, read through one handle; empty for
// anything else (missing, a link, a folder, empty, too large, a short read).
// `info` receives the file's identity when the result is not empty.
std::string ReadSmallFile(const std::string& path, size_t limit,
                          platform::FileIdentity* info = nullptr);

// As ReadSmallFile, for a file whose content is handed to the page: empty too
// when the file has another name, since a hard link can make it any of the
// user's files.
std::string ReadPageFile(const std::string& path, size_t limit);

// `path` still names the file that `info` describes: the same object, not a
// link or folder, and (since nothing here stops a write) the same size and last
// write.
bool IsSameFile(const std::string& path, const platform::FileIdentity& info);

// Deletes `path` only if it still is the file `info` describes, has no other
// name and nobody has it open; the folder on the way is not followed if a link.
// `error` (optional) receives why not (see platform::RemoveFileChecked).
bool DeleteIfSameFile(const std::string& path, const platform::FileIdentity& info, int* error = nullptr);
// Deletes the regular file `path` without following a link, only if nobody has
// it open.
bool DeleteFileNoFollow(const std::string& path, int* error = nullptr);

// The variable's value when it has 1 to 1023 characters, else empty.
std::string EnvironmentValue(const std::string& name);
// SHA-256 in 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

// The recording folders in the games folder (folders, not links, with a
// recording name), oldest first; empty when it cannot be read.
std::vector<std::string> ListRecordings(const std::string& gamesFolder);

// Windows file times (100 ns since 1601-01-01 UTC), the unit of rec.time.
uint64_t FileTimeOf(const platform::FileIdentity& info);
// Milliseconds since 1970; 0 for a time not after 1970.
uint64_t UnixMsFromFileTime(uint64_t fileTime);
// The leading decimal digits of `text` (saturating); 0 when there are none.
uint64_t UnsignedDecimal(std::string_view text);

}  // namespace quiro
