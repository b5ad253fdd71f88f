#include "account/signin.h"

#include "account/account.h"
#include "common/http.h"
#include "common/json.h"
#include "common/service.h"
#include "platform/browser.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/secret.h"
#include "common/host_events.h"

namespace quiro {
namespace {

constexpr const char* kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr const char* kForeignPage =
    "이 창은 QUIRO 앱에서 연 로그인이 아니에요. 앱에서 다시 눌러 주세요.";
constexpr const char* kCancelledPage = "로그인이 취소됐어요. QUIRO 앱에서 다시 로그인할 수 있어요.";
constexpr const char* kFailedPage = "로그인을 완료하지 못했어요. QUIRO 앱에서 다시 눌러 주세요.";

struct Attempt {
  std::string verifier;
  std::string state;
  int32_t generation = 0;
  platform::Socket listener = platform::kNoSocket;
  uint32_t lifeMs = kSignInLifeMs;
};

std::string ReadRequest(platform::Socket connection) {
  std::string request;
  char chunk[2048];
  for (;;) {
    if (request.size() >= 4 && request.find("\r\n\r\n") != std::string::npos) break;
    long n = platform::ReceiveSome(connection, chunk, sizeof chunk);
    if (n <= 0) break;
    request.append(chunk, static_cast<size_t>(n));
    if (request.size() >= 8192) break;
  }
  return request;
}

// One callback connection. Returns true when the attempt has ended.
bool HandleConnection(Account& account, Attempt& attempt, platform::Socket connection) {
  std::string request = ReadRequest(connection);
  if (request.size() < 14 || request.rfind("GET /callback?", 0) != 0) {
    platform::SendAll(connection, kNotFound);
    return false;
  }
  if (QueryParameter(request, "state") != attempt.state) {
    SendMessagePage(connection, kForeignPage);
    return false;
  }
  if (QueryParameter(request, "error") == "cancelled") {
    SendMessagePage(connection, kCancelledPage);
    HeldLock auth = account.TakeAuth();
    if (account.attemptCounter.load() == attempt.generation) PostAuthEvent("out", "", auth_err::kCancelled);
    return true;
  }

  std::string code = QueryParameter(request, "code");
  int status = 0;
  std::string response;
  if (service::IsBase64UrlText(code, 43)) {
    std::string body = "{\"code\":\"" + code + "\",\"verifier\":\"" + attempt.verifier + "\"}";
    status = HttpRequestInto("POST", ServiceBaseUrl() + service::kLinkPath,
                             "Content-Type: application/json", body, response, 4096);
    platform::SecureZero(body);
  }
  platform::SecureZero(code);
  platform::SecureZero(request);
  std::string token = JsonMemberText(response, "token");
  std::string handle = JsonMemberText(response, "handle");

  HeldLock auth = account.TakeAuth();
  bool current = account.attemptCounter.load() == attempt.generation;
  bool ok = current && status == 201 && service::IsBase64UrlText(token, 43) &&
            account.StoreCredentials(handle, token);
  platform::SecureZero(token);
  platform::SecureZero(response);
  if (ok) {
    SendSuccessPage(connection);
    account.signedInGeneration.store(attempt.generation);
    PostAuthEvent("in", handle, "");
    PostActivate();
  } else {
    SendMessagePage(connection, kFailedPage);
    if (current) {
      std::string missing = status == 201 ? platform::ProtectionMissingText() : std::string();
      const char* err = status == 403   ? auth_err::kConsent
                        : status == 201 ? auth_err::kCannotStore
                                        : auth_err::kNoConnection;
      // Pressing again cannot help where the machine lacks the keyring: say what it lacks.
      PostAuthEvent("out", "", missing.empty() ? std::string_view(err) : std::string_view(missing));
    }
  }
  return true;
}

void CallbackListener(Account& account, Attempt attempt, const std::stop_token& stop) {
  uint64_t deadline = platform::TickMs() + attempt.lifeMs;
  for (;;) {
    if (stop.stop_requested() || account.attemptCounter.load() != attempt.generation) break;
    if (platform::TickMs() >= deadline) {
      // Still under the lock when announcing, so a sign-out racing the deadline wins.
      HeldLock auth = account.TakeAuth();
      if (account.attemptCounter.load() == attempt.generation) PostAuthEvent("out", "", auth_err::kTimedOut);
      break;
    }
    if (platform::WaitReadable(attempt.listener, 500) != platform::Wait::kReady) continue;
    platform::Socket connection = platform::AcceptConnection(attempt.listener);
    if (connection == platform::kNoSocket) continue;
    platform::SetReceiveTimeout(connection, 5000);
    bool ended = HandleConnection(account, attempt, connection);
    platform::CloseSocket(connection);
    if (ended) break;
  }
  platform::CloseSocket(attempt.listener);
  platform::SecureZero(attempt.verifier);
}

}  // namespace

std::string Base64Url(const uint8_t* data, size_t size) {
  std::string text = platform::Base64Encode(data, size);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

std::string QueryParameter(std::string_view request, std::string_view name) {
  size_t space = request.size() > 4 ? request.find(' ', 4) : std::string_view::npos;
  std::string_view line = request.substr(0, space);
  size_t q = line.find('?');
  if (q == std::string_view::npos) return {};
  size_t p = q + 1;
  for (;;) {
    std::string_view rest = line.substr(p);
    if (rest.size() > name.size() && rest.substr(0, name.size()) == name && rest[name.size()] == '=') {
      std::string_view value = rest.substr(name.size() + 1);
      return std::string(value.substr(0, value.find('&')));
    }
    size_t amp = line.find('&', p);
    if (amp == std::string_view::npos) return {};
    p = amp + 1;
  }
}

void SendHtmlPage(platform::Socket connection, std::string_view body) {
  std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nConnection: close\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  response.append(body);
  platform::SendAll(connection, response);
}

void SendMessagePage(platform::Socket connection, std::string_view message) {
  std::string body =
      "<!doctype html><meta charset=utf-8><title>QUIRO</title><body "
      "style=\"background:#0f1923;color:#ece8e1;font:16px "
      "sans-serif;display:grid;place-items:center;height:90vh;margin:0\"><p>";
  body.append(message).append("</p>");
  SendHtmlPage(connection, body);
}

void SendSuccessPage(platform::Socket connection) {
  std::string u = ServiceBaseUrl() + "/";
  std::string body =
      "<!doctype html><meta charset=utf-8><title>QUIRO</title><noscript><meta http-equiv=refresh "
      "content=\"0;url=" + u + "\"></noscript><script>window.close();setTimeout(()=>{if(!window.closed)location.replace('" +
      u + "')},100);</script>";
  SendHtmlPage(connection, body);
}

void Account::StartSignIn(uint32_t lifeMs) {
  int port = 0;
  platform::Socket listener = platform::ListenOnLoopback(4, port);
  if (listener == platform::kNoSocket) {
    PostAuthEvent("out", "", auth_err::kCannotStart);
    return;
  }
  MutexLock lock(authLock_);
  int32_t generation = attemptCounter.fetch_add(1) + 1;
  signedInGeneration.store(0);

  uint8_t random[32];
  Attempt attempt;
  bool ok = platform::RandomBytes(random, 16);
  attempt.state = Base64Url(random, 16);
  ok = ok && platform::RandomBytes(random, 32);
  attempt.verifier = Base64Url(random, 32);
  platform::SecureZero(random, sizeof random);
  auto digest = platform::Sha256Of(attempt.verifier);
  std::string challenge = Base64Url(digest.data(), digest.size());
  if (!ok) {
    // Never hand out a state or verifier that is not random.
    platform::CloseSocket(listener);
    PostAuthEvent("out", "", auth_err::kCannotStart);
    return;
  }
  std::string url = ServiceBaseUrl() + service::LoginPath(port, attempt.state, challenge);
  // Without a browser to open, the attempt still waits: the page shows the
  // address so that it can be opened by hand.
  if (platform::OpenInBrowser(url)) PostAuthEvent("wait", "", "");
  else PostAuthEvent("wait", "", auth_err::kNoBrowser, url);
  attempt.generation = generation;
  attempt.listener = listener;
  attempt.lifeMs = lifeMs;
  bool started = workers_.Start(
      [this, attempt = std::move(attempt)](std::stop_token stop) mutable {
        CallbackListener(*this, std::move(attempt), stop);
      },
      WorkerGroup::Kind::kListener);
  if (!started) platform::CloseSocket(listener);  // shutting down
}

}  // namespace quiro
