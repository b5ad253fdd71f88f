#pragma once
// Starting with the desktop session: one entry named "QUIRO" whose value is a
// command line (the Run value on Windows, an XDG autostart entry here).
#include <string>

namespace quiro::platform {

// The entry's command line; false when there is none or it cannot be read.
bool ReadAutostartCommand(std::string& command);
// Creates or replaces the entry.
bool WriteAutostartCommand(const std::string& command);
// Removes the entry; an entry that is already absent counts as removed.
bool DeleteAutostartCommand();
// `path` as one quoted argument of such a command line.
std::string QuoteAutostartArgument(const std::string& path);
// The desktop whose words the pages use for starting with the session and the
// tray, named in the "startup" event; empty for the pages' own (Windows) words.
std::string DesktopKind();

}  // namespace quiro::platform
