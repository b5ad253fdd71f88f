#include "games/detect.h"

#include <string>
#include <utility>

#include "common/json.h"
#include "games/install.h"

namespace quiro {
namespace {

// GetWindowText's buffer of 128 characters keeps 127 and the terminator.
constexpr size_t kTitleCharacters = 127;
constexpr std::string_view kLeagueTitle = "League of Legends";
constexpr int kMinReadySide = 64;

bool TitleFits(int kind, const std::string& title) {
  if (title.empty()) return false;
  if (kind != kGameLeagueOfLegends) return true;
  return title.size() >= kLeagueTitle.size() &&
         EqualIgnoringCase(std::string_view(title).substr(0, kLeagueTitle.size()), kLeagueTitle);
}

// The name after the last separator; empty when there is none.
std::string FileName(const std::string& path) {
  size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? std::string() : path.substr(at + 1);
}

}  // namespace

platform::WindowHandle FindGameWindowWith(int kind, platform::ProcessHandle& process,
                                          const GenuineCheck& isGenuine) {
  platform::WindowHandle foundWindow = platform::kNoWindow;
  platform::ProcessHandle foundProcess;
  const GameKindInfo* info = GameKindInfoOf(kind);
  platform::DesktopWindows desktop;
  if (info && desktop.IsConnected()) {
    for (platform::WindowHandle window : desktop.TopLevelWindows()) {
      if (!desktop.IsVisible(window) || desktop.HasOwner(window)) continue;
      if (!TitleFits(kind, desktop.Title(window, kTitleCharacters))) continue;
      const int pid = desktop.ProcessId(window);
      platform::ProcessHandle candidate;  // closed when this window is skipped
      if (pid <= 0 || !candidate.Open(pid)) continue;
      platform::ProcessImage image;
      if (!platform::ReadProcessImage(candidate, image)) continue;
      if (ValidUtf8(image.reportedPath, Utf8Mode::kStrict).empty()) continue;
      std::string name = FileName(image.reportedPath);
      if (name.empty() || !EqualIgnoringCase(name, info->executable)) continue;
      if (!isGenuine(kind, image)) continue;
      // Still the window's process, and still running.
      if (desktop.ProcessId(window) != pid || !candidate.IsRunning()) continue;
      foundWindow = window;
      foundProcess = std::move(candidate);
      break;
    }
  }
  process = std::move(foundProcess);
  return foundWindow;
}

platform::WindowHandle FindGameWindow(int kind, platform::ProcessHandle& process) {
  return FindGameWindowWith(kind, process, [](int k, const platform::ProcessImage& image) {
    return IsGenuineGameExecutable(k, image.path, image.winePrefix);
  });
}

bool IsWindowReady(platform::WindowHandle window) {
  if (window == platform::kNoWindow) return false;
  platform::DesktopWindows desktop;
  int width = 0, height = 0;
  return desktop.IsConnected() && !desktop.IsMinimised(window) &&
         desktop.ClientSize(window, width, height) && width >= kMinReadySide &&
         height >= kMinReadySide;
}

}  // namespace quiro
