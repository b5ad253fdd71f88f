#include "cloud/catalog.h"

#include <system_error>

#include "account/account.h"
#include "cloud/cloud_media.h"
#include "common/host_events.h"
#include "common/http.h"
#include "common/json.h"
#include "common/service.h"
#include "media/media_files.h"
#include "platform/crypto.h"

namespace quiro {

namespace {

constexpr size_t kCatalogAnswerLimit = 262144;
constexpr size_t kSmallAnswerLimit = 4096;

struct SocialAction {
  const char* name;
  bool visibility;    // publish, private
  bool owner;         // publish, private, delete
  bool funny;         // funny, unfunny
  bool deleteMethod;  // unlike, unfunny, delete
};
constexpr SocialAction kSocialActions[] = {
    {"publish", true, true, false, false}, {"private", true, true, false, false},
    {"delete", false, true, false, true},  {"view", false, false, false, false},
    {"like", false, false, false, false},  {"unlike", false, false, false, true},
    {"funny", false, false, true, false},  {"unfunny", false, false, true, true},
};

const SocialAction* FindSocialAction(std::string_view name) {
  for (const SocialAction& a : kSocialActions)
    if (name == a.name) return &a;
  return nullptr;
}

std::string SocialPath(const SocialAction& action, const std::string& id) {
  if (action.visibility) return service::ClipVisibilityPath(id);
  if (action.owner) return service::ClipPath(id);
  if (std::string_view(action.name) == "view") return service::ClipViewPath(id);
  return service::ClipReactionPath(id, action.funny ? "funny" : "like");
}

}  // namespace

bool IsCatalogView(std::string_view text) { return text == "home" || text == "mine" || text == "rank"; }

bool IsCatalogOffset(std::string_view text) {
  if (text.empty() || text == "0") return true;
  if (text.size() > 6 || text[0] == '0') return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

void Cloud::Start(std::function<void()> job) {
  try {
    requests_.Start([job = std::move(job)](std::stop_token) { job(); });
  } catch (const std::system_error&) {
    // No thread: the command is dropped and the host stays up.
  }
}

bool Cloud::Exchange(int32_t generation, std::string_view verb, const std::string& url, std::string_view extraHeaders,
                     std::string_view body, size_t limit, Answer& answer) {
  std::string token = generation != 0 ? account_.BearerToken() : std::string();
  if ((generation != 0 && token.empty()) || account_.signedInGeneration.load() != generation) {
    platform::SecureZero(token);
    return false;
  }
  std::string headers;
  if (generation != 0) headers = "Authorization: Bearer " + AsciiToUtf8(token);
  if (!extraHeaders.empty()) {
    if (!headers.empty()) headers += "\r\n";
    headers += extraHeaders;
  }
  std::string text;
  int status = HttpRequestInto(verb, url, headers, body, text, limit);
  platform::SecureZero(headers);
  platform::SecureZero(token);
  // A request cut short by the host's exit is no answer of the service's.
  if (ThisWorkerStop().stop_requested()) return false;
  if (account_.signedInGeneration.load() != generation) return false;
  if (status == 401 && generation != 0) {
    account_.ReportUnauthorized(generation);
    return false;
  }
  answer.status = status;
  std::string converted = ValidUtf8(text, Utf8Mode::kStrict);
  answer.data = status == 200 && !converted.empty() && converted[0] == '{' ? std::move(converted) : "null";
  return true;
}

bool Cloud::HandleCloudCommand(std::string_view command) {
  constexpr std::string_view kCatalog = "catalog:", kSocial = "clip-social:";
  const int32_t generation = account_.signedInGeneration.load();

  if (command == "stats") {
    if (generation == 0) return true;
    Start([this, generation] {
      Answer a;
      if (!Exchange(generation, "GET", ServiceBaseUrl() + service::kStatsPath, "", "", kSmallAnswerLimit, a)) return;
      PostHostEvent(JsonEvent("stats").Raw("data", a.data));
    });
    return true;
  }

  if (command.substr(0, kCatalog.size()) == kCatalog) {
    std::string_view rest = command.substr(kCatalog.size());
    size_t bar = rest.find('|');
    std::string_view view = rest.substr(0, bar), game = "lol", offset;
    if (bar != std::string_view::npos) {
      std::string_view tail = rest.substr(bar + 1);
      size_t second = tail.find('|');
      game = tail.substr(0, second);
      if (second != std::string_view::npos) offset = tail.substr(second + 1);
    }
    if (!IsCatalogView(view) || !IsGameId(game) || !IsCatalogOffset(offset)) return true;
    if (!offset.empty() && view != "rank") return true;
    if (view == "mine" && generation == 0) return true;
    Start([this, generation, view = std::string(view), game = std::string(game), offset = std::string(offset)] {
      const std::string base = ServiceBaseUrl();
      Answer a;
      if (!Exchange(generation, "GET", base + service::ClipsPath(view, game, offset), "", "", kCatalogAnswerLimit, a))
        return;
      PostHostEvent(JsonEvent("catalog")
                        .Str("view", view)
                        .Str("game", game)
                        .Num("offset", offset.empty() ? 0 : std::stoll(offset))
                        .Str("origin", base)
                        .Raw("data", a.data));
    });
    return true;
  }

  if (command.substr(0, kSocial.size()) == kSocial) {
    std::string_view rest = command.substr(kSocial.size());
    size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return true;
    const SocialAction* action = FindSocialAction(rest.substr(0, bar));
    std::string_view id = rest.substr(bar + 1);
    if (!action || !IsClipId(id) || generation == 0) return true;
    Start([this, generation, action, id = std::string(id)] {
      const char* verb = action->visibility ? "PUT" : action->deleteMethod ? "DELETE" : "POST";
      std::string_view body;
      if (action->visibility)
        body = std::string_view(action->name) == "publish" ? "{\"public\":true}" : "{\"public\":false}";
      Answer a;
      if (!Exchange(generation, verb, ServiceBaseUrl() + SocialPath(*action, id),
                    action->visibility ? "Content-Type: application/json" : "", body, kSmallAnswerLimit, a))
        return;
      PostHostEvent(JsonEvent("clip-social")
                        .Str("id", id)
                        .Str("action", action->name)
                        .Num("status", a.status)
                        .Raw("data", a.data));
    });
    return true;
  }
  return false;
}

}  // namespace quiro
