#include "media/history.h"

#include <vector>

#include "account/account.h"
#include "common/http.h"
#include "common/json.h"
#include "common/service.h"
#include "common/storage.h"
#include "media/death_clips.h"
#include "media/media_files.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "common/host_events.h"

namespace quiro {

namespace {

constexpr size_t kGameFileLimit = 32;
constexpr size_t kEventsLimit = 524288;
constexpr size_t kHistoryEntries = 4;
constexpr size_t kErAnswerLimit = 16384;

// The history entry's "data": the events file as it stands, or empty when this
// recording is not one of `game`'s (or, for League, has no usable events).
bool QualifyingData(const std::string& folder, const std::string& game, std::string& data) {
  std::string gameFile = ReadSmallFile(platform::JoinPath(folder, kGameFileName), kGameFileLimit);
  if (game != "lol") {
    data = "null";
    return gameFile == game;
  }
  if (!gameFile.empty() && gameFile != "lol") return false;
  std::string events = ReadPageFile(platform::JoinPath(folder, "events.json"), kEventsLimit);
  if (events.empty() || events.front() != '{' || events.back() != '}' || !IsJsonValue(events)) return false;
  data = ValidUtf8(events, Utf8Mode::kStrict);
  return !data.empty();
}

}  // namespace

JsonEvent GameHistoryEvent(const std::string& game, const std::string& request) {
  const std::string games = GamesFolder();
  std::vector<std::string> names = ListRecordings(games);
  JsonArray entries;
  size_t added = 0;
  for (auto it = names.rbegin(); it != names.rend() && added < kHistoryEntries; ++it) {
    const std::string folder = platform::JoinPath(games, *it);
    std::string data;
    if (!QualifyingData(folder, game, data)) continue;
    ++added;
    JsonArray deaths;
    for (const std::string& death : ListDeathClips(folder)) deaths.Str(death);
    entries.Object(JsonObject().Str("name", *it).Raw("data", data).Array("deaths", deaths));
  }
  JsonEvent event("game-history");
  event.Str("game", game).Str("request", request).Array("games", entries);
  return event;
}

void SendGameHistory(MediaLibrary& media, int32_t generation, const std::string& game, const std::string& request) {
  JsonEvent event = GameHistoryEvent(game, request);
  if (media.account().signedInGeneration.load() == generation) PostHostEvent(event);
}

void LookupErGames(MediaLibrary& media, int32_t generation, const std::string& request, const std::string& nickname,
                   const std::string& recording) {
  Account& account = media.account();
  std::string token = account.BearerToken();
  if (token.empty() || account.signedInGeneration.load() != generation) {
    platform::SecureZero(token);
    return;
  }
  std::string start, stop;
  if (!recording.empty()) {
    const std::string folder = platform::JoinPath(GamesFolder(), recording);
    uint64_t recTime =
        UnsignedDecimal(ReadSmallFile(platform::JoinPath(folder, kRecTimeFileName), kGameFileLimit));
    uint64_t created = 0;
    if (ReadSmallFile(platform::JoinPath(folder, kGameFileName), kGameFileLimit) == "eternal_return" &&
        platform::CreationFileTime(folder, created)) {
      platform::FileIdentity video;
      bool hasVideo = platform::IdentityOfPath(platform::JoinPath(folder, "rec.mp4"), video);
      uint64_t end = hasVideo ? FileTimeOf(video) : recTime;
      if (hasVideo || recTime != 0) {
        uint64_t from = UnixMsFromFileTime(created), to = UnixMsFromFileTime(end);
        if (from != 0 && from < to) {
          start = std::to_string(from);
          stop = std::to_string(to);
        }
      }
    }
  }
  std::string url = ServiceBaseUrl() + service::EternalReturnGamesPath(nickname, start, stop);
  std::string header = "Authorization: Bearer " + AsciiToUtf8(token);
  std::string body;
  int status = HttpRequestInto("GET", url, header, "", body, kErAnswerLimit);
  platform::SecureZero(header);
  platform::SecureZero(token);
  if (account.signedInGeneration.load() != generation) return;
  bool object = status != 0 && !body.empty() && body.front() == '{' && body.back() == '}';
  PostHostEvent(JsonEvent("er-games")
                    .Str("request", request)
                    .Str("recording", recording)
                    .Num("status", status)
                    .Raw("data", object ? AsciiToUtf8(body) : std::string("{}"), "{}"));
}

}  // namespace quiro
