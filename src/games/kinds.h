#pragma once
// The supported games; the same kind numbers are used by capture and tracking.
#include <string_view>

namespace quiro {

enum GameKind : int { kGameLeagueOfLegends = 0, kGameEternalReturn = 1, kGameValorant = 2 };

struct GameKindInfo {
  const char* id;          // game id in events and folders
  const char* executable;  // file name of the game's executable
  const char* publisher;   // organisation its signing certificate names
};

// nullptr for a number that is no kind.
const GameKindInfo* GameKindInfoOf(int kind);

// Ordinal comparison that ignores the case of ASCII letters.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace quiro
