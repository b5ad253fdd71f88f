#include "games/kinds.h"

namespace quiro {

const GameKindInfo* GameKindInfoOf(int kind) {
  static const GameKindInfo kKinds[] = {
      {"lol", "League of Legends.exe", "Riot Games, Inc."},
      {"eternal_return", "EternalReturn.exe", "Nimbleneuron Corp."},
      {"valorant", "VALORANT-Win64-Shipping.exe", "Riot Games, Inc."},
  };
  return kind >= 0 && kind < 3 ? &kKinds[kind] : nullptr;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace quiro
