#pragma once
// Every path of the remote service, spelled once. Callers prepend ServiceBaseUrl()
// and pass only arguments they have already checked against their alphabets.
#include <string>
#include <string_view>

namespace quiro::service {

// Exactly `length` characters of "A-Z a-z 0-9 - _": the form of sign-in codes,
// tokens, grants and clip ids.
bool IsBase64UrlText(std::string_view text, size_t length);

// Opened in the user's browser; the service later sends the browser to
// http://127.0.0.1:<port>/callback with "state" and "code" or "error".
std::string LoginPath(int port, std::string_view state, std::string_view challenge);

inline constexpr const char* kLinkPath = "/api/client/link";        // POST, no auth
inline constexpr const char* kMePath = "/api/client/me";            // GET, bearer
inline constexpr const char* kVersionPath = "/api/client/version";  // GET, no auth
inline constexpr const char* kStatsPath = "/api/client/stats";      // GET, bearer
inline constexpr const char* kUploadGrantHeader = "X-QUIRO-Upload-Grant";

// GET, no auth. The service names release files this way on every platform.
std::string DownloadPath(std::string_view version);
// GET, bearer; start and stop are left out when empty.
std::string EternalReturnGamesPath(std::string_view nickname, std::string_view start,
                                   std::string_view stop);
// GET, bearer when signed in; offset left out when empty.
std::string ClipsPath(std::string_view view, std::string_view game, std::string_view offset);
// PUT, bearer, {"public":true|false}.
std::string ClipVisibilityPath(std::string_view id);
// DELETE, bearer.
std::string ClipPath(std::string_view id);
// POST, bearer.
std::string ClipViewPath(std::string_view id);
// POST or DELETE, bearer; kind is "like" or "funny".
std::string ClipReactionPath(std::string_view id, std::string_view kind);
// POST, bearer, {"sha256","size"}.
std::string UploadGrantPath(std::string_view query);
// POST, bearer and the upload grant header, body video/mp4.
std::string ClipUploadPath(std::string_view query);
// PUT, bearer, body image/jpeg.
std::string ClipThumbnailPath(std::string_view id);

// Loaded by the pages themselves; the host adds the bearer header.
inline constexpr const char* kCloudVideoPrefix = "/api/client/video/";
inline constexpr const char* kCloudVideoSuffix = ".mp4";
inline constexpr const char* kCloudThumbPrefix = "/api/client/thumb/";
inline constexpr const char* kCloudThumbSuffix = ".jpg";
std::string CloudVideoPath(std::string_view id);
std::string CloudThumbPath(std::string_view id);

}  // namespace quiro::service
