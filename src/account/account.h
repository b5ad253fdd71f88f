#pragma once
// The account: sign-in state, the sign-in generation, the protected key file and
// the "auth" event. Browser sign-in is in signin.h.
#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/host_events.h"
#include "common/thread_safety.h"
#include "common/workers.h"

namespace quiro {

inline constexpr uint32_t kSignInLifeMs = 600000;

// The signed-in user of this run. One object, owned by the host context; every
// service client reads the generation from it, asks it for the bearer token and
// reports a 401 to it. The workers it starts (sign-in listeners, stored sign-in
// checks) are stopped and joined when it goes away.
class Account {
 public:
  Account() = default;
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // "auth:check": proves the stored token against the service on a worker.
  void CheckStoredSignIn();
  // "login": the browser sign-in (signin.cpp); `lifeMs` shorter only in tests.
  void StartSignIn(uint32_t lifeMs = kSignInLifeMs);
  // "logout".
  void SignOut();
  // Window destruction: signed out in memory, key file kept, no event.
  void InvalidateSignIn();
  // A service client got 401 for a request made under `generation`.
  void ReportUnauthorized(int32_t generation);
  // The token when signed in and readable, else empty. The caller zeroes it.
  std::string BearerToken();
  bool KeyWriteInProgress() const { return pendingKeyWrites.load() > 0; }

  bool StoreCredentials(std::string_view handle, std::string_view token) EXCLUDES(keyFileLock_);
  bool LoadCredentials(std::string& handle, std::string& token) EXCLUDES(keyFileLock_);
  void DeleteCredentials() EXCLUDES(keyFileLock_);

  // The sign-in lock, for the sign-in's own steps (signin.cpp): whoever holds it
  // may change the generation and announce the result, and nobody else meanwhile.
  [[nodiscard]] HeldLock TakeAuth() { return HeldLock(authLock_); }

  // Asks the workers to stop and joins them; nothing new starts afterwards.
  void StopWorkers() { workers_.StopAndJoin(); }

  // Bumped at every sign-in start, sign-out, revocation and window destruction.
  std::atomic<int32_t> attemptCounter{1};
  // 0 = signed out; else the counter value under which the sign-in was confirmed.
  std::atomic<int32_t> signedInGeneration{0};
  std::atomic<int32_t> pendingKeyWrites{0};

 private:
  void CheckThread(int32_t captured, const std::stop_token& stop);

  Mutex authLock_ ACQUIRED_BEFORE(keyFileLock_);
  Mutex keyFileLock_;  // key.bin

  WorkerGroup workers_;
};

// "wait", "in" or "out"; err is one of the fixed texts or empty. A "wait" whose
// browser did not open also carries the sign-in address as "url", for the user
// to open by hand.
void PostAuthEvent(std::string_view state, std::string_view handle, std::string_view err,
                   std::string_view url = {});
JsonEvent AuthEventText(std::string_view state, std::string_view handle, std::string_view err,
                        std::string_view url = {});

// Texts of the "auth" event's err member.
namespace auth_err {
inline constexpr const char* kRevoked = "연결이 끊겼어요. 다시 로그인해 주세요";
inline constexpr const char* kCheckFailed = "서버에서 로그인을 확인하지 못했어요. 다시 로그인해 주세요";
inline constexpr const char* kCannotStart = "로그인을 시작하지 못했어요";
inline constexpr const char* kNoBrowser = "브라우저를 열지 못했어요";
inline constexpr const char* kTimedOut = "시간이 지났어요. 다시 눌러 주세요";
inline constexpr const char* kCancelled = "로그인이 취소됐어요";
inline constexpr const char* kConsent = "가입 동의를 먼저 해 주세요 (웹에서)";
inline constexpr const char* kCannotStore = "이 PC 에 저장하지 못했어요. 다시 눌러 주세요";
inline constexpr const char* kNoConnection = "연결하지 못했어요. 다시 눌러 주세요";
}  // namespace auth_err

// Path of key.bin; empty when the data folder is unresolved.
std::string KeyFilePath();

}  // namespace quiro
