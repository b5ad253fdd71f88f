#include "cloud/upload.h"

#include <chrono>

#include "account/account.h"
#include "cloud/cloud_media.h"
#include "common/host_events.h"
#include "common/http.h"
#include "common/json.h"
#include "common/service.h"
#include "common/storage.h"
#include "media/cleanup.h"
#include "media/media_files.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace quiro {

namespace {

constexpr size_t kMaxThumbnailBytes = 307200;
constexpr size_t kAnswerLimit = 4096;

struct Exchange {
  int status = 0;
  std::string answer;
};

// One job's state: the token is kept for its requests and zeroed when it ends.
class UploadJob {
 public:
  UploadJob(MediaLibrary& media, const std::string& name, const std::string& mode, const std::string& file,
            const std::string& query, bool isPublic, int32_t generation, const UploadPauses& pauses)
      : media_(media),
        account_(media.account()),
        name_(name),
        mode_(mode),
        file_(file),
        query_(query),
        public_(isPublic),
        generation_(generation),
        pauses_(pauses) {}
  ~UploadJob() { platform::SecureZero(token_); }

  // True when it posted "ok".
  bool Run();

 private:
  bool SignedInAsBefore() const { return account_.signedInGeneration.load() == generation_; }
  void Post(const std::string& state, const std::string& id, const std::string& err) {
    PostHostEvent(UploadEventText(name_, mode_, file_, state, id, err));
  }
  bool Fail(const std::string& err) {
    Post("fail", "", err);
    return false;
  }
  Exchange Send(const char* verb, const std::string& url, const std::string& extraHeaders,
                std::string_view body) {
    std::string headers = "Authorization: Bearer " + AsciiToUtf8(token_) + "\r\n" + extraHeaders;
    Exchange e;
    e.status = HttpRequestInto(verb, url, headers, body, e.answer, kAnswerLimit);
    platform::SecureZero(headers);
    return e;
  }
  // Grant and video; false when the job has already ended with its event (or
  // the host stopped during the retry wait).
  bool Transfer(const std::string& content, const std::string& digest, Exchange& last);
  // After an "ok": the short, its thumbnail, the registry entry and the recording.
  void Tidy(const platform::FileIdentity& shortInfo, const std::string& digest, bool thumbnailRead,
            const platform::FileIdentity& thumbnailInfo);

  MediaLibrary& media_;
  Account& account_;
  const std::string& name_;
  const std::string& mode_;
  const std::string& file_;
  const std::string& query_;
  const bool public_;
  const int32_t generation_;
  const UploadPauses& pauses_;
  std::string token_;
  std::string base_;
  std::string shortPath_;
};

const char* FailureCode(int status) {
  switch (status) {
    case 401: return "login";
    case 429: return "daily_limit";
    case 400: return "bad";
    case 403: return "upload_grant";
    default: return "net";
  }
}

bool UploadJob::Run() {
  if (EnvironmentValue("QUIRO_LOCAL_ONLY") == "1") return Fail("local_only");
  token_ = account_.BearerToken();
  if (token_.empty() || !SignedInAsBefore()) return Fail("login");

  shortPath_ = platform::JoinPath(GamesFolder(), name_, mode_, file_);
  std::string content, digest;
  platform::FileIdentity shortInfo;
  switch (media_.clips.ReadVerified(shortPath_, generation_, content, shortInfo, digest)) {
    case ShortCheck::kOk: break;
    case ShortCheck::kUnreadable: return Fail("file");
    case ShortCheck::kNotRegistered:
    case ShortCheck::kChanged: return Fail("upload_source");
  }

  Exchange last;
  if (!Transfer(content, digest, last)) return false;
  std::string().swap(content);  // up to 30 MiB, not held through the pause
  if (last.status == 401) account_.ReportUnauthorized(generation_);
  const std::string id = JsonMemberText(last.answer, "id");
  if (last.status != 201 || !IsClipId(id)) return Fail(FailureCode(last.status));

  // The clip is on the service. What follows only decides whether it is made
  // public and whether the local copies go.
  const std::string thumbnailPath = shortPath_.substr(0, shortPath_.size() - 4) + ".jpg";
  platform::FileIdentity thumbnailInfo;
  std::string thumbnail;
  if (SignedInAsBefore()) thumbnail = ReadSmallFile(thumbnailPath, kMaxThumbnailBytes, &thumbnailInfo);
  bool tidy = SignedInAsBefore();
  if (!thumbnail.empty())
    tidy =
        Send("PUT", base_ + service::ClipThumbnailPath(id), "Content-Type: image/jpeg", thumbnail).status ==
        204;

  bool posted = false;
  if (public_ && SignedInAsBefore()) {
    int status = Send("PUT", base_ + service::ClipVisibilityPath(id), "Content-Type: application/json",
                      "{\"public\":true}")
                     .status;
    if (status != 200) {
      Post("ok", id, status == 429 ? "publish_limit" : status == 403 ? "blocked" : "publish");
      posted = true;
    }
  }
  if (!posted) {
    Post("ok", id, "");
    if (tidy && SignedInAsBefore()) Tidy(shortInfo, digest, !thumbnail.empty(), thumbnailInfo);
  }
  return true;
}

bool UploadJob::Transfer(const std::string& content, const std::string& digest, Exchange& last) {
  const std::string grantBody =
      JsonObject().Str("sha256", digest).Num("size", static_cast<int64_t>(content.size())).Text();
  base_ = ServiceBaseUrl();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (!SignedInAsBefore()) return Fail("login");
    last =
        Send("POST", base_ + service::UploadGrantPath(query_), "Content-Type: application/json", grantBody);
    if (last.status == 201) {
      std::string grant = JsonMemberText(last.answer, "grant");
      if (!service::IsBase64UrlText(grant, 43)) return Fail("upload_grant");
      if (!SignedInAsBefore()) return Fail("login");
      last = Send("POST", base_ + service::ClipUploadPath(query_),
                  "Content-Type: video/mp4\r\n" + std::string(service::kUploadGrantHeader) + ": " + grant,
                  content);
    }
    std::string err = JsonMemberText(last.answer, "error");
    if (attempt == 2 || last.status != 429 || (err != "rate_limit" && err != "grant_rate_limit")) break;
    if (!MediaLibrary::Pause(pauses_.rateLimitRetryMs)) return false;
  }
  return true;
}

void UploadJob::Tidy(const platform::FileIdentity& shortInfo, const std::string& digest, bool thumbnailRead,
                     const platform::FileIdentity& thumbnailInfo) {
  if (!media_.keepMedia) {
    if (!DeleteIfSameFile(shortPath_, shortInfo)) return;
    if (thumbnailRead) DeleteIfSameFile(shortPath_.substr(0, shortPath_.size() - 4) + ".jpg", thumbnailInfo);
  }
  media_.clips.Remove(shortPath_, generation_, digest);
  HeldLock job = media_.TakeHighlightJob();
  if (SignedInAsBefore()) RemoveRecording(media_, platform::JoinPath(GamesFolder(), name_));
}

}  // namespace

JsonEvent UploadEventText(const std::string& name, const std::string& mode, const std::string& file,
                          const std::string& state, const std::string& id, const std::string& err) {
  JsonEvent event("upload");
  event.Str("game", name).Str("mode", mode).Str("file", file).Str("state", state).Str("id", id).Str("err", err);
  event.Str("origin", ServiceBaseUrl());
  return event;
}

void UploadClip(MediaLibrary& media, const std::string& name, const std::string& mode,
                const std::string& file, const std::string& query, bool isPublic, int32_t generation,
                const UploadPauses& pauses) {
  MediaLibrary::UploadTurn turn = media.TakeUploadTurn();
  // The pause after a success is taken here, by the next upload, so that a job
  // is over once its answer is out and nobody waits for a pause at exit.
  auto now = std::chrono::steady_clock::now();
  if (now < turn.quietUntil) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(turn.quietUntil - now).count();
    if (!MediaLibrary::Pause(static_cast<uint32_t>(ms))) return;
  }
  if (UploadJob(media, name, mode, file, query, isPublic, generation, pauses).Run())
    turn.quietUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauses.afterSuccessMs);
}

}  // namespace quiro
