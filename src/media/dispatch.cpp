#include "media/media_library.h"

#include <algorithm>
#include <vector>

#include "account/account.h"
#include "media/media_files.h"

namespace quiro {

namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kNicknameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()%";
constexpr std::string_view kClipFileAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789_.";
constexpr std::string_view kQueryAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789=&'._%";

// 1 to `max` characters, each one of `alphabet`.
bool Within(std::string_view text, size_t max, std::string_view alphabet) {
  return !text.empty() && text.size() <= max &&
         std::all_of(text.begin(), text.end(),
                     [alphabet](char c) { return c != '\0' && alphabet.find(c) != std::string_view::npos; });
}

bool IsRequest(std::string_view text) { return Within(text, 12, kDigits); }

bool IsClipFile(std::string_view text) {
  return Within(text, 40, kClipFileAlphabet) && text.find("..") == std::string_view::npos &&
         text.size() > 4 && text.substr(text.size() - 4) == ".mp4";
}

// Every "|" separates; empty parts count.
std::vector<std::string> SplitParts(std::string_view text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t bar = text.find('|', from);
    parts.emplace_back(text.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
    if (bar == std::string_view::npos) return parts;
    from = bar + 1;
  }
}

}  // namespace

void MediaLibrary::MediaDispatch(std::string_view command) {
  const MediaTargets& t = targets;
  const int32_t generation = account_.signedInGeneration.load();
  const bool signedIn = generation != 0;

  if (command == "media:keep" || command == "media:cleanup") {
    keepMedia = command == "media:keep";
    if (!sweepTaken_.exchange(true) && !keepMedia && t.sweep) StartJob(t.sweep);
    return;
  }
  if (command == "ai:status" || command == "ai:prepare") {
    if (!t.runAi || aiBusy.exchange(true)) return;
    std::string action(command.substr(3));
    bool started = StartJob([this, run = t.runAi, action] {
      run(action);
      aiBusy = false;
    });
    if (!started) aiBusy = false;
    return;
  }
  if (command == "review:show") {
    if (signedIn && t.activate) t.activate();
    return;
  }

  std::vector<std::string> p = SplitParts(command);
  const std::string& verb = p[0];
  if (verb == "er:games") {
    if (p.size() != 4 || !signedIn || !IsRequest(p[1]) || !Within(p[2], 500, kNicknameAlphabet) ||
        !(p[3].empty() || IsRecordingName(p[3])))
      return;
    if (t.lookupErGames) StartJob([run = t.lookupErGames, generation, p] { run(generation, p[1], p[2], p[3]); });
  } else if (verb == "game:history") {
    if (p.size() != 3 || !signedIn || !IsGameId(p[1]) || !IsRequest(p[2])) return;
    if (t.sendGameHistory) StartJob([run = t.sendGameHistory, generation, p] { run(generation, p[1], p[2]); });
  } else if (verb == "death:delete") {
    if (p.size() != 3 || !IsRecordingName(p[1]) || !IsDeathClipName(p[2]) || !signedIn) return;
    if (t.deleteDeathClip) StartJob([run = t.deleteDeathClip, generation, p] { run(generation, p[1], p[2]); });
  } else if (verb == "process") {
    if (p.size() != 3 || !IsRecordingName(p[1]) || !IsHighlightMethod(p[2]) || !signedIn) return;
    if (t.runHighlightJob) StartJob([run = t.runHighlightJob, generation, p] { run(p[1], p[2], generation); });
  } else if (verb == "upload") {
    if (p.size() != 6 || !IsRecordingName(p[1]) || !IsClipFolder(p[2]) || !IsClipFile(p[3]) ||
        !Within(p[4], 300, kQueryAlphabet) || !(p[5] == "0" || p[5] == "1") || !signedIn)
      return;
    if (t.uploadClip)
      StartJob([run = t.uploadClip, generation, p] { run(p[1], p[2], p[3], p[4], p[5] == "1", generation); });
  }
}

}  // namespace quiro
