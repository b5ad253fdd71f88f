#include "common/service.h"

namespace quiro::service {
namespace {
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}
}  // namespace

bool IsBase64UrlText(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      return false;
  return true;
}

std::string LoginPath(int port, std::string_view state, std::string_view challenge) {
  return Join({"/login?desktop=1&port=", std::to_string(port), "&state=", state,
               "&challenge=", challenge});
}

std::string DownloadPath(std::string_view version) {
  return Join({"/download/client/", version, ".exe"});
}

std::string EternalReturnGamesPath(std::string_view nickname, std::string_view start,
                                   std::string_view stop) {
  std::string path = Join({"/api/client/eternal-return/games?nickname=", nickname});
  if (!start.empty()) path += Join({"&start=", start});
  if (!stop.empty()) path += Join({"&stop=", stop});
  return path;
}

std::string ClipsPath(std::string_view view, std::string_view game, std::string_view offset) {
  std::string path = Join({"/api/client/clips?view=", view, "&game=", game});
  if (!offset.empty()) path += Join({"&offset=", offset});
  return path;
}

std::string ClipVisibilityPath(std::string_view id) { return Join({"/api/clips/", id, "/visibility"}); }
std::string ClipPath(std::string_view id) { return Join({"/api/clips/", id}); }
std::string ClipViewPath(std::string_view id) { return Join({"/api/client/clips/", id, "/view"}); }
std::string ClipReactionPath(std::string_view id, std::string_view kind) {
  return Join({"/api/client/clips/", id, "/reactions/", kind});
}
std::string UploadGrantPath(std::string_view query) {
  return Join({"/api/client/clip-upload-grants?", query});
}
std::string ClipUploadPath(std::string_view query) { return Join({"/api/client/clips?", query}); }
std::string ClipThumbnailPath(std::string_view id) { return Join({"/api/clips/", id, "/thumbnail"}); }
std::string CloudVideoPath(std::string_view id) { return Join({kCloudVideoPrefix, id, kCloudVideoSuffix}); }
std::string CloudThumbPath(std::string_view id) { return Join({kCloudThumbPrefix, id, kCloudThumbSuffix}); }

}  // namespace quiro::service
