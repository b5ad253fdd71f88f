#include "platform/autostart.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/env.h"

namespace quiro::platform {
namespace {

// $XDG_CONFIG_HOME/autostart/QUIRO.desktop, ~/.config when unset or relative.
std::string AutostartFolder() {
  auto xdg = GetEnv("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg + "/autostart";
  auto home = GetEnv("HOME");
  if (home && !home->empty() && (*home)[0] == '/') return *home + "/.config/autostart";
  return {};
}

std::string EntryPath() {
  std::string folder = AutostartFolder();
  return folder.empty() ? std::string() : folder + "/QUIRO.desktop";
}

// The desktop entry's string escapes.
std::string EscapeValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UnescapeValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    char e = value[++i];
    switch (e) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += e;
    }
  }
  return out;
}

bool MakeFolders(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ReadAutostartCommand(std::string& command) {
  std::string path = EntryPath();
  if (path.empty()) return false;
  std::ifstream in(path);
  if (!in) return false;
  bool inEntry = false, hidden = false, found = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    if (line.compare(0, 5, "Exec=") == 0 && !found) {
      command = UnescapeValue(line.substr(5));
      found = true;
    } else if (line == "Hidden=true") {
      hidden = true;  // the autostart form of a deleted entry
    }
  }
  return found && !hidden;
}

bool WriteAutostartCommand(const std::string& command) {
  std::string folder = AutostartFolder();
  if (folder.empty() || !MakeFolders(folder)) return false;
  std::string path = folder + "/QUIRO.desktop";
  std::string temp = path + ".tmp";
  std::ostringstream text;
  text << "[Desktop Entry]\nType=Application\nName=QUIRO\nExec=" << EscapeValue(command)
       << "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text.str();
    out.flush();
    if (!out) {
      unlink(temp.c_str());
      return false;
    }
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool DeleteAutostartCommand() {
  std::string path = EntryPath();
  if (path.empty()) return false;
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::string QuoteAutostartArgument(const std::string& path) {
  // Exec quoting: inside double quotes these four take a backslash; "%" starts
  // a field code and is doubled.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::string DesktopKind() { return "linux"; }

}  // namespace quiro::platform
