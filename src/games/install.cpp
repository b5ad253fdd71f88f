#include "games/install.h"

#include <filesystem>

#include "common/json.h"
#include "games/kinds.h"
#include "games/launcher_files.h"
#include "platform/authenticode.h"
#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/game_install.h"

namespace quiro {
namespace {

namespace fs = std::filesystem;

// The certificate name buffer holds 256 characters with its terminator.
constexpr size_t kOrganisationCharacters = 255;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A drive letter, a colon and a separator; or a UNC server and share.
bool IsAbsoluteWindowsPath(const std::string& p) {
  bool letter = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  if (letter && p[1] == ':' && IsSeparator(p[2])) return true;
  if (p.size() < 5 || !IsSeparator(p[0]) || !IsSeparator(p[1]) || IsSeparator(p[2])) return false;
  size_t share = 2;
  while (share < p.size() && !IsSeparator(p[share])) ++share;
  return share + 1 < p.size() && !IsSeparator(p[share + 1]);
}

std::string FirstCharacters(const std::string& utf8, size_t count) {
  size_t i = 0;
  for (size_t n = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && n++ == count) break;
  }
  return utf8.substr(0, i);
}

bool RiotCheck(int kind, const std::string& path, const std::string& prefix) {
  std::string programData = platform::ProgramDataFolder(prefix);
  if (programData.empty()) return false;
  const std::string product = kind == kGameValorant ? "valorant.live" : "league_of_legends.live";
  std::string settings = programData + "\\Riot Games\\Metadata\\" + product + "\\" + product +
                         ".product_settings.yaml";
  std::string yaml = ReadLauncherFile(platform::MapWindowsPath(prefix, settings), kLauncherFileLimit);
  std::string folder;
  if (!FindRiotInstallFolder(yaml, folder)) return false;
  folder = ValidUtf8(folder, Utf8Mode::kStrict);
  if (!IsAbsoluteWindowsPath(folder)) return false;
  auto at = [&](const char* tail) {
    return SameFile(path, platform::MapWindowsPath(prefix, folder + tail));
  };
  if (kind == kGameValorant)
    return at("\\ShooterGame\\Binaries\\Win64\\VALORANT-Win64-Shipping.exe") ||
           at("\\live\\ShooterGame\\Binaries\\Win64\\VALORANT-Win64-Shipping.exe");
  return at("\\Game\\League of Legends.exe");
}

bool IsSteamLibrary(const fs::path& library) {
  std::string steam = platform::SteamClientFolder();
  if (steam.empty()) return false;
  if (SameFile(library.string(), steam)) return true;
  std::string vdf = ReadLauncherFile(steam + "/steamapps/libraryfolders.vdf", kLauncherFileLimit);
  for (const std::string& written : FindSteamLibraryPaths(vdf)) {
    std::string path;
    for (size_t i = 0; i < written.size(); ++i) {
      path.push_back(written[i]);
      if (written[i] == '\\' && i + 1 < written.size() && written[i + 1] == '\\') ++i;
    }
    path = ValidUtf8(path, Utf8Mode::kStrict);
    if (!path.empty() && SameFile(library.string(), path)) return true;
  }
  return false;
}

bool SteamCheck(const std::string& path) {
  const fs::path game = fs::path(path).parent_path();
  const fs::path common = game.parent_path();
  const fs::path steamapps = common.parent_path();
  if (!EqualIgnoringCase(common.filename().string(), "common") ||
      !EqualIgnoringCase(steamapps.filename().string(), "steamapps"))
    return false;
  if (!IsSteamLibrary(steamapps.parent_path())) return false;
  std::string acf = ReadLauncherFile((steamapps / "appmanifest_1049590.acf").string(), kLauncherFileLimit);
  std::string dir;
  if (!HasEternalReturnAppId(acf) || !FindSteamInstallDir(acf, dir)) return false;
  dir = ValidUtf8(dir, Utf8Mode::kStrict);
  if (dir.empty()) return false;
  return SameFile(path, (steamapps / "common" / dir / "EternalReturn.exe").string());
}

}  // namespace

bool IsGenuineGameExecutable(int kind, const std::string& path, const std::string& winePrefix) {
  const GameKindInfo* info = GameKindInfoOf(kind);
  if (!info || !platform::IsAbsolutePath(path)) return false;
  bool placed = kind == kGameEternalReturn ? SteamCheck(path) : RiotCheck(kind, path, winePrefix);
  if (!placed) return false;
  platform::ReadOnlyFile file;
  if (!file.Open(path, platform::ReadOnlyFile::Links::kRefuseLast)) return false;
  return PublisherIs(file, path, info->publisher);
}

std::string ReadLauncherFile(const std::string& path, uint64_t limit) {
  platform::ReadOnlyFile file;
  uint64_t size = 0;
  if (!file.Open(path, platform::ReadOnlyFile::Links::kFollow) || !file.Size(size) || size == 0 ||
      size > limit)
    return {};
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!file.ReadAt(0, bytes.data(), bytes.size())) return {};
  return bytes;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::string ca, cb;
  if (a.empty() || b.empty() || !platform::CanonicalPath(a, ca) || !platform::CanonicalPath(b, cb)) return false;
  if (!EqualIgnoringCase(ca, cb)) return false;
  platform::FileIdentity ia, ib;
  return platform::IdentityOfPath(ca, ia) && platform::IdentityOfPath(cb, ib) && ia.device == ib.device &&
         ia.inode == ib.inode;
}

bool PublisherIs(const platform::ReadOnlyFile& file, const std::string& /*path*/,
                 const std::string& organisation) {
  std::string signer;
  if (!platform::VerifyAuthenticode(file, signer)) return false;
  signer = FirstCharacters(signer, kOrganisationCharacters);
  return !signer.empty() && EqualIgnoringCase(signer, organisation);
}

}  // namespace quiro
