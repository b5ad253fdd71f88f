#include "watcher/live_data.h"

#include <cmath>

#include "common/http.h"
#include "common/json.h"
#include "common/numbers.h"
#include "common/storage.h"
#include "platform/files.h"

namespace quiro {
namespace {

constexpr size_t kSampleBuffer = 96;

bool StartsWith(std::string_view text, char c) { return !text.empty() && text[0] == c; }

}  // namespace

int LiveGet(std::string_view path, std::string& body) {
  return HttpRequestInto("GET", std::string(kLiveDataBase) + std::string(path), "", "", body, kLiveDataLimit);
}

std::string HealthSample(bool first, double t, double current, double maximum) {
  // The interface's own numbers, never "inf" or "nan", which JSON cannot hold.
  if (!std::isfinite(t) || !std::isfinite(current) || !std::isfinite(maximum)) return {};
  std::string sample = first ? "[" : ",[";
  sample += FormatFixed(t, 1) + "," + FormatFixed(current, 0) + "," + FormatFixed(maximum, 0) + "]";
  // What does not fit the fixed buffer is left out whole, never cut short.
  if (sample.size() >= kSampleBuffer) return {};
  return sample;
}

void LeagueMatch::TrackMatchPass(std::string_view stats, int32_t leagueGeneration) {
  MatchData& d = data;
  if (!d.clockKnown) {
    double gameTime = 0;
    ParseCDouble(JsonMemberText(stats, "gameTime"), gameTime);
    // A clock of infinity would give events.json an offset JSON cannot hold.
    if (gameTime > 0 && std::isfinite(gameTime)) {
      d.clockOffset = hooks_.elapsed() - gameTime;
      d.clockKnown = true;
    }
  }
  std::string body;
  if (d.active.empty() && hooks_.get("activeplayername", body) == 200) d.active = body;
  const uint64_t now = hooks_.now();
  const bool snapshotDue = d.lastSnapshotTick == 0 || now - d.lastSnapshotTick >= kSnapshotEveryMs;
  if ((d.players.empty() || snapshotDue) && hooks_.get("playerlist", body) == 200) d.players = body;
  if (hooks_.get("eventdata", body) == 200) d.events = body;

  double t = JsonMemberNumber(stats, "gameTime");
  if (t >= 0 && hooks_.get("activeplayer", body) == 200) {
    double current = JsonMemberNumber(body, "currentHealth");
    double maximum = JsonMemberNumber(body, "maxHealth");
    if (current >= 0 && maximum > 0) {
      d.samples += HealthSample(d.samples.empty(), t, current, maximum);
      hooks_.onHealth(d.deathcam, current / maximum);
    }
  }

  if (snapshotDue && hooks_.generation() == leagueGeneration) {
    std::optional<JsonEvent> event = SnapshotEvent(stats, d);
    if (event) hooks_.post(*event);
    d.lastSnapshotTick = now;
  }
}

std::optional<JsonEvent> SnapshotEvent(std::string_view stats, const MatchData& d) {
  if (!StartsWith(stats, '{') || !StartsWith(d.active, '"') || !StartsWith(d.players, '[')) return {};
  std::string events = JsonArraySpan(d.events);
  // The answers go in as they came; each must be one whole value (so that none
  // can add members of its own to the event) and valid UTF-8.
  for (std::string_view part : {stats, std::string_view(d.active), std::string_view(d.players), std::string_view(events)})
    if (!IsJsonValue(part) || ValidUtf8(part, Utf8Mode::kStrict).empty()) return {};
  JsonEvent event("game-snapshot");
  event.Raw("stats", stats).Raw("active", d.active).Raw("players", d.players).Raw("events", events);
  return event;
}

std::string EventsFileText(const MatchData& d) {
  std::string text = "{\"clock_offset\":" + FormatFixed(d.clockOffset, 3);
  text += ",\"active\":" + (d.active.empty() ? std::string("\"\"") : d.active);
  text += ",\"players\":" + (d.players.empty() ? std::string("[]") : d.players);
  text += ",\"events\":" + JsonArraySpan(d.events);
  text += ",\"hp\":[" + d.samples + "]}";
  return text;
}

bool LeagueMatch::WriteEventsFile(const std::string& folder) const {
  return WriteWholeFile(platform::JoinPath(folder, "events.json"), EventsFileText(data));
}

}  // namespace quiro
