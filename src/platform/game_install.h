#pragma once
// Where the game launchers keep their files (known folders and the registry on
// Windows; inside a Wine prefix and the Steam client's folder here).
#include <string>

namespace quiro::platform {

// The Windows path of the ProgramData folder as programs in `winePrefix` see it;
// empty when it cannot be resolved (no prefix, or a prefix without that drive).
std::string ProgramDataFolder(const std::string& winePrefix);

// This system's path of an absolute Windows path ("C:\x", "C:/x", "\\server\share\x")
// as programs in `winePrefix` see it: through the prefix's drive links, each name
// found ignoring case as Windows does. Empty when the path is not absolute or its
// drive is not mapped. Names that do not exist are kept as written.
std::string MapWindowsPath(const std::string& winePrefix, const std::string& windowsPath);

// The Steam client's folder ("SteamPath"); empty when Steam is not installed.
std::string SteamClientFolder();

}  // namespace quiro::platform
