#pragma once
// What the game launchers' own files say, read as their fixed patterns say (ECMAScript
// regular expressions, case-sensitive, on the files' bytes). The matching is done
// by hand with the same results, because the standard library's matcher recurses
// once per character and a 1 MiB file could exhaust the stack.
#include <string>
#include <string_view>
#include <vector>

namespace quiro {

// Riot product settings: group 1 of the first match of
// (?:^|\n)product_install_full_path:[ \t]*"?([^"\r\n]+)"?
bool FindRiotInstallFolder(std::string_view yaml, std::string& folder);

// Steam libraryfolders.vdf: group 1 of every match of "path"\s*"([^"]+)", in order.
std::vector<std::string> FindSteamLibraryPaths(std::string_view vdf);

// Steam app manifest: whether "appid"\s*"1049590" matches.
bool HasEternalReturnAppId(std::string_view acf);

// Steam app manifest: group 1 of the first match of "installdir"\s*"([^"\\/:]+)".
bool FindSteamInstallDir(std::string_view acf, std::string& dir);

}  // namespace quiro
