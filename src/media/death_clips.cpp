#include "media/death_clips.h"

#include <algorithm>

#include "account/account.h"
#include "common/storage.h"
#include "media/media_files.h"
#include "common/host_events.h"
#include "platform/files.h"

namespace quiro {

namespace {

constexpr const char* kDeathFolder = "death";

// The recording folder and its "death" folder, neither one a link.
bool OpenDeathFolder(const std::string& folder, platform::SystemHandle& recording,
                     platform::SystemHandle& death) {
  platform::FileIdentity info;
  return platform::OpenFolderNoFollow(folder, recording, info) && info.directory &&
         platform::OpenFolderInFolderNoFollow(recording, kDeathFolder, death, info) && info.directory;
}

unsigned DeathNumber(const std::string& name) {
  unsigned n = 0;
  for (size_t i = 6; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) n = n * 10 + (name[i] - '0');
  return n;
}

}  // namespace

std::vector<std::string> ListDeathClips(const std::string& folder) {
  std::vector<std::string> names;
  platform::SystemHandle recording, death;
  std::vector<platform::FolderEntry> entries;
  if (!OpenDeathFolder(folder, recording, death) || !platform::ListFolder(death, entries)) return names;
  for (const platform::FolderEntry& e : entries)
    if (e.regular && IsDeathClipName(e.name)) names.push_back(e.name);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    unsigned na = DeathNumber(a), nb = DeathNumber(b);
    return na != nb ? na < nb : a < b;
  });
  return names;
}

void DeleteDeathClip(MediaLibrary& media, int32_t generation, const std::string& name, const std::string& file) {
  bool deleted = false;
  {
    // Both folders stay open while the file goes, so the file is removed from
    // the very folder that was checked, whatever is renamed meanwhile.
    platform::SystemHandle recording, death;
    if (OpenDeathFolder(platform::JoinPath(GamesFolder(), name), recording, death)) {
      platform::RemovalChecks checks;
      checks.notOpen = true;
      // The page lets go of a clip just before it asks; give it a moment.
      for (int attempt = 0; attempt < 5 && !deleted; ++attempt) {
        if (attempt > 0 && !media.Pause(300)) break;
        deleted = platform::RemoveFileChecked(death, file, checks) == 0;
      }
    }
  }
  if (media.account().signedInGeneration.load() != generation) return;
  PostHostEvent(JsonEvent("death-deleted").Str("game", name).Str("file", file).Bool("ok", deleted));
}

}  // namespace quiro
