#pragma once
// The game history of the home page and the Eternal Return match lookup.
#include <cstdint>
#include <string>

#include "common/host_events.h"
#include "media/media_library.h"

namespace quiro {

// "game:history|<game>|<request>" (thread body): the newest four recordings of
// `game` with League match events and death clips, as one "game-history" event.
void SendGameHistory(MediaLibrary& media, int32_t generation, const std::string& game, const std::string& request);
// The event text itself.
JsonEvent GameHistoryEvent(const std::string& game, const std::string& request);

// "er:games|<request>|<nickname>|<recording>" (thread body): asks the service
// for the nickname's matches, within the recording's time span when it is an
// Eternal Return recording, and passes the answer on in an "er-games" event.
void LookupErGames(MediaLibrary& media, int32_t generation, const std::string& request, const std::string& nickname,
                   const std::string& recording);

}  // namespace quiro
