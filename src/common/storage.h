#pragma once
// The roots of everything the host keeps, recording folder names and the two
// one-line files of a recording folder.
#include <cstdint>
#include <string>
#include <string_view>

namespace quiro {

// Folder of the running executable; "." when the path has no separator.
std::string ExecutableFolder();
// <local application data>/QUIRO, not created; empty when unresolved.
std::string AppDataFolder();
// <local application data>/QUIRO/games, created with its parents on every call.
// Relative ("QUIRO/games", not created) when the data root is unresolved, so that
// later free-space checks fail instead of writing somewhere unexpected.
std::string GamesFolder();
// gamesFolder + "/YYYYMMDD-HHMMSS" from the local time now; not created.
std::string NewRecordingFolderPath(const std::string& gamesFolder);
// The time stamp part on its own, from given calendar fields.
std::string RecordingFolderName(int year, int month, int day, int hour, int minute, int second);
// Digits and "-" only, as every recording folder name is.
bool IsRecordingFolderName(std::string_view name);

// Creates or truncates `path` and writes all bytes; true only if open, every write
// and close succeeded.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

// game.txt: the game id of a manual recording, no line end.
inline constexpr const char* kGameFileName = "game.txt";
bool WriteGameFile(const std::string& recordingFolder, std::string_view gameId);
// The game id of a recording: the whole of game.txt, or "lol" without one.
std::string ReadGameId(const std::string& recordingFolder);

// rec.time: last-write time of the removed rec.mp4 as a Windows file time in
// decimal digits, no line end.
inline constexpr const char* kRecTimeFileName = "rec.time";
bool WriteRecTime(const std::string& recordingFolder, uint64_t fileTime);
// Unsigned decimal of the leading digits; 0 when empty or missing.
uint64_t ReadRecTime(const std::string& recordingFolder);

}  // namespace quiro
