#pragma once
// League of Legends' live-data interface during a recorded match: what is kept
// from it, the health samples that feed the death cam, the "game-snapshot"
// event and events.json beside the recording. Everything here runs on the game
// watcher's thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_event.h"
#include "watcher/deathcam.h"

namespace quiro {

inline constexpr const char* kLiveDataBase = "https://127.0.0.1:2999/liveclientdata/";
inline constexpr size_t kLiveDataLimit = 4194304;  // an answer must stay below 4 MiB
inline constexpr uint64_t kSnapshotEveryMs = 5000;

// GET of base + path ("gamestats", "activeplayername", "playerlist", "eventdata",
// "activeplayer"); `body` is emptied first. The HTTP status, or 0.
int LiveGet(std::string_view path, std::string& body);

// Kept from the interface during one match; emptied when the recording ends.
struct MatchData {
  double clockOffset = 0;  // video time minus game time, seconds
  bool clockKnown = false;
  std::string active;      // "activeplayername" as received (a JSON string)
  std::string players;     // "playerlist" as received (a JSON array)
  std::string events;      // "eventdata" as received (an object holding the events)
  std::string samples;     // [game time,current,maximum],... without the outer brackets
  uint64_t lastSnapshotTick = 0;  // 0: none yet
  DeathcamMatchState deathcam;
};

// What a pass reaches outside the match data; the watcher gives the real ones.
struct MatchHooks {
  std::function<int(std::string_view path, std::string& body)> get = LiveGet;
  std::function<double()> elapsed;          // seconds since the recording's first frame
  std::function<int32_t()> generation;      // the sign-in generation now
  std::function<void(DeathcamMatchState&, double ratio)> onHealth;
  std::function<uint64_t()> now;            // tick clock
  std::function<void(const JsonEvent& event)> post;
};

class LeagueMatch {
 public:
  explicit LeagueMatch(MatchHooks hooks) : hooks_(std::move(hooks)) {}

  // One pass while the recording runs and "gamestats" answered 200 with `stats`.
  void TrackMatchPass(std::string_view stats, int32_t leagueGeneration);
  // events.json in `folder`; true only when the whole text was written.
  bool WriteEventsFile(const std::string& folder) const;
  void ClearMatchData() { data = MatchData{}; }

  MatchData data;

 private:
  MatchHooks hooks_;
};

// {"clock_offset":...,"active":...,"players":...,"events":[...],"hp":[...]}
std::string EventsFileText(const MatchData& data);
// The snapshot event for these answers; empty when one of them is not what the
// pages can show (or not valid UTF-8).
std::optional<JsonEvent> SnapshotEvent(std::string_view stats, const MatchData& data);
// ",[t,current,maximum]" (no comma for the first); empty when it cannot be written.
std::string HealthSample(bool first, double gameTime, double current, double maximum);

}  // namespace quiro
