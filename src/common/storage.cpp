#include "common/storage.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/file_identity.h"
#include "platform/files.h"

namespace quiro {

namespace {

// game.txt and rec.time never hold more than a few bytes; a longer file is not theirs.
constexpr size_t kSmallFileLimit = 64;
bool ReadSmallFile(const std::string& path, std::string& out) {
  return platform::ReadFilePrefix(path, kSmallFileLimit + 1, out) && out.size() <= kSmallFileLimit;
}

}  // namespace

std::string ExecutableFolder() {
  std::string exe = platform::ExecutablePath();
  size_t cut = exe.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  return exe.substr(0, cut);
}

std::string AppDataFolder() {
  std::string root = platform::LocalAppDataRoot();
  if (root.empty()) return {};
  return platform::JoinPath(root, "QUIRO");
}

std::string GamesFolder() {
  std::string app = AppDataFolder();
  if (app.empty()) return platform::JoinPath(std::string("QUIRO"), "games");
  std::string games = platform::JoinPath(app, "games");
  platform::CreateFolders(games);
  return games;
}

std::string RecordingFolderName(int year, int month, int day, int hour, int minute, int second) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", year, month, day, hour, minute,
                second);
  return buf;
}

std::string NewRecordingFolderPath(const std::string& gamesFolder) {
  platform::LocalTime t = platform::LocalTimeNow();
  return platform::JoinPath(gamesFolder,
                            RecordingFolderName(t.year, t.month, t.day, t.hour, t.minute, t.second));
}

bool IsRecordingFolderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

bool WriteGameFile(const std::string& recordingFolder, std::string_view gameId) {
  return WriteWholeFile(platform::JoinPath(recordingFolder, kGameFileName), gameId);
}

std::string ReadGameId(const std::string& recordingFolder) {
  std::string path = platform::JoinPath(recordingFolder, kGameFileName);
  platform::FileIdentity present;
  if (!platform::IdentityOfPath(path, present)) return "lol";
  std::string id;
  // Larger than any game id: unknown rather than a prefix taken for a game.
  if (!ReadSmallFile(path, id)) return {};
  return id;
}

bool WriteRecTime(const std::string& recordingFolder, uint64_t fileTime) {
  return WriteWholeFile(platform::JoinPath(recordingFolder, kRecTimeFileName), std::to_string(fileTime));
}

uint64_t ReadRecTime(const std::string& recordingFolder) {
  std::string text;
  if (!ReadSmallFile(platform::JoinPath(recordingFolder, kRecTimeFileName), text)) return 0;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;  // saturates like strtoull
    v = v * 10 + d;
  }
  return v;
}

}  // namespace quiro
