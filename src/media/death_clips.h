#pragma once
// The per-death clips that the engine cuts into a recording's "death" folder:
// listed for the game history, deleted one at a time on request.
#include <cstdint>
#include <string>
#include <vector>

#include "media/media_library.h"

namespace quiro {

// The death clip names in `folder`/death, by death number; empty when the
// folder or its "death" folder is missing or a link.
std::vector<std::string> ListDeathClips(const std::string& folder);

// "death:delete|<name>|<file>" (thread body; both checked by the dispatcher):
// up to five attempts, 300 ms apart, then "death-deleted" unless the sign-in
// moved away from `generation`.
void DeleteDeathClip(MediaLibrary& media, int32_t generation, const std::string& name, const std::string& file);

}  // namespace quiro
