#include "account/account.h"

#include "common/host_events.h"
#include "common/http.h"
#include "common/json.h"
#include "common/service.h"
#include "common/storage.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/secret.h"

namespace quiro {

namespace {

constexpr const char* kDescription = "QUIRO";
constexpr size_t kKeyFileReadLimit = 4096;

bool IsEventHandle(std::string_view handle) {
  if (handle.size() < 3 || handle.size() > 20) return false;
  for (char c : handle)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

Account::~Account() { StopWorkers(); }

void Account::CheckStoredSignIn() {
  int32_t captured = attemptCounter.load();
  workers_.Start([this, captured](std::stop_token stop) { CheckThread(captured, stop); });
}

void Account::CheckThread(int32_t captured, const std::stop_token& stop) {
  std::string handle, token, body;
  bool loaded = LoadCredentials(handle, token);
  platform::SecureZero(handle);
  int status = 0;
  if (loaded) {
    std::string header = "Authorization: Bearer " + AsciiToUtf8(token);
    status = HttpRequestInto("GET", ServiceBaseUrl() + service::kMePath, header, "", body, 4096);
    platform::SecureZero(header);
  }
  platform::SecureZero(token);
  if (stop.stop_requested()) return;  // shutting down: the answer is not the service's

  MutexLock lock(authLock_);
  if (attemptCounter.load() != captured) return;
  signedInGeneration.store(status == 200 ? captured : 0);
  if (status == 200) {
    PostAuthEvent("in", JsonMemberText(body, "handle"), "");
  } else if (status == 401) {
    DeleteCredentials();
    PostAuthEvent("out", "", auth_err::kRevoked);
  } else {
    PostAuthEvent("out", "", loaded ? auth_err::kCheckFailed : "");
  }
}

std::string KeyFilePath() {
  std::string folder = AppDataFolder();
  if (folder.empty()) return {};
  return platform::JoinPath(folder, "key.bin");
}

JsonEvent AuthEventText(std::string_view state, std::string_view handle, std::string_view err,
                        std::string_view url) {
  JsonEvent event("auth");
  event.Str("state", state);
  if (IsEventHandle(handle))
    event.Str("handle", handle);
  else
    event.Null("handle");
  event.Str("err", err);
  if (!url.empty()) event.Str("url", url);
  return event;
}

void PostAuthEvent(std::string_view state, std::string_view handle, std::string_view err,
                   std::string_view url) {
  PostHostEvent(AuthEventText(state, handle, err, url));
  NotifyAccountChanged();
}

void Account::SignOut() {
  MutexLock lock(authLock_);
  attemptCounter.fetch_add(1);
  signedInGeneration.store(0);
  DeleteCredentials();
  PostAuthEvent("out", "", "");
}

void Account::InvalidateSignIn() {
  MutexLock lock(authLock_);
  attemptCounter.fetch_add(1);
  signedInGeneration.store(0);
}

void Account::ReportUnauthorized(int32_t generation) {
  MutexLock lock(authLock_);
  if (generation == 0 || generation != signedInGeneration.load()) return;
  attemptCounter.fetch_add(1);
  signedInGeneration.store(0);
  DeleteCredentials();
  PostAuthEvent("out", "", auth_err::kRevoked);
}

std::string Account::BearerToken() {
  MutexLock lock(authLock_);
  if (signedInGeneration.load() == 0) return {};
  std::string handle, token;
  if (!LoadCredentials(handle, token)) return {};
  platform::SecureZero(handle);
  return token;
}

bool Account::StoreCredentials(std::string_view handle, std::string_view token) {
  pendingKeyWrites.fetch_add(1);
  bool ok = false;
  {
    MutexLock lock(keyFileLock_);
    std::string plain;
    plain.reserve(handle.size() + 1 + token.size());
    plain.append(handle).append("\n").append(token);
    std::string blob;
    bool sealed = platform::ProtectForUser(plain, kDescription, blob);
    platform::SecureZero(plain);
    std::string path = KeyFilePath();
    if (sealed && !path.empty() && platform::CreateFolders(AppDataFolder()))
      ok = platform::ReplaceFileDurably(path, path + ".tmp", blob);
    platform::SecureZero(blob);
    pendingKeyWrites.fetch_sub(1);
  }
  return ok;
}

bool Account::LoadCredentials(std::string& handle, std::string& token) {
  handle.clear();
  token.clear();
  MutexLock lock(keyFileLock_);
  std::string path = KeyFilePath();
  std::string blob, plain;
  if (path.empty() || !platform::ReadFilePrefix(path, kKeyFileReadLimit, blob) || blob.empty())
    return false;
  bool opened = platform::UnprotectForUser(blob, kDescription, plain);
  platform::SecureZero(blob);
  if (!opened) return false;
  size_t lf = plain.find('\n');
  bool ok = lf != std::string::npos && lf + 1 < plain.size();
  if (ok) {
    handle.assign(plain, 0, lf);
    token.assign(plain, lf + 1, std::string::npos);
  }
  platform::SecureZero(plain);
  return ok;
}

void Account::DeleteCredentials() {
  MutexLock lock(keyFileLock_);
  std::string path = KeyFilePath();
  if (!path.empty()) platform::RemoveFile(path);
}

}  // namespace quiro
