#include "common/http.h"

#include <mutex>

#include "common/version.h"
#include "common/workers.h"
#include "platform/env.h"
#include "platform/http.h"

#ifndef QUIRO_DEFAULT_SERVICE_URL
#define QUIRO_DEFAULT_SERVICE_URL ""
#endif

namespace quiro {
namespace {

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Bytes that no URL may carry on the wire.
bool IsUrlSafe(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  return true;
}

int Perform(const HttpTarget& target, const HttpLimits& limits, std::string_view verb,
            std::string_view headers, std::string_view body, const platform::HttpChunkSink& sink) {
  platform::HttpExchange x;
  x.verb = std::string(verb);
  // The URL handed on is rebuilt from the checked parts, so the client library
  // connects to exactly the host and port the limits were chosen for.
  std::string host = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  x.url = target.scheme + "://" + host + ":" + std::to_string(target.port) + target.pathAndQuery;
  x.headers = std::string(headers);
  x.body = std::string(body);
  x.userAgent = UserAgent();
  x.resolveTimeoutMs = limits.resolveMs;
  x.connectTimeoutMs = limits.connectMs;
  x.sendTimeoutMs = limits.sendMs;
  x.receiveTimeoutMs = limits.receiveMs;
  x.acceptAnyCertificate = limits.acceptAnyCertificate;
  // A worker's request ends when its owner shuts down.
  x.stop = ThisWorkerStop();
  int status = platform::HttpExchangeRun(x, sink);
  platform::SecureZero(x.headers);
  platform::SecureZero(x.body);
  return status;
}

}  // namespace

bool SplitUrl(std::string_view url, HttpTarget& target) {
  target = HttpTarget{};
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = url.substr(colon + 3);
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  std::string path(slash == std::string_view::npos ? "/" : std::string(rest.substr(slash)));
  if (!path.empty() && path[0] == '?') path.insert(0, "/");
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;

  std::string_view host;
  std::string_view port;
  if (authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
    for (char c : host)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
            c == ':' || c == '.'))
        return false;
  } else {
    size_t pc = authority.find(':');
    host = authority.substr(0, pc);
    if (pc != std::string_view::npos) port = authority.substr(pc + 1);
    for (char c : host)
      if (!IsHostChar(c)) return false;
  }
  if (host.empty() || host.size() > 256 || path.size() > 2048 || !IsUrlSafe(path)) return false;
  int portValue = scheme == "https" ? 443 : 80;
  if (!port.empty()) {
    if (port.size() > 5) return false;
    portValue = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      portValue = portValue * 10 + (c - '0');
    }
    if (portValue < 1 || portValue > 65535) return false;
  }
  target.scheme = scheme;
  target.host = std::string(host);
  target.port = portValue;
  target.pathAndQuery = path;
  return true;
}

HttpLimits HttpLimitsFor(const HttpTarget& target) {
  HttpLimits limits;
  if (target.host == "127.0.0.1" && target.port == 2999) {
    limits.resolveMs = 1000;
    limits.connectMs = 1000;
    limits.acceptAnyCertificate = true;
  }
  return limits;
}

namespace {
int RequestIntoSink(const HttpTarget& target, const HttpLimits& limits, std::string_view verb,
                    std::string_view headers, std::string_view body, std::string& sink, size_t limit) {
  bool over = false;
  int status = Perform(target, limits, verb, headers, body, [&](const char* data, size_t size) {
    sink.append(data, size);
    if (sink.size() >= limit) {
      over = true;
      return false;
    }
    return true;
  });
  return over ? 0 : status;
}
}  // namespace

int HttpRequestWithLimits(const HttpLimits& limits, std::string_view verb, std::string_view url,
                          std::string_view headers, std::string_view body, std::string& sink,
                          size_t limit) {
  HttpTarget target;
  if (!SplitUrl(url, target)) return 0;
  return RequestIntoSink(target, limits, verb, headers, body, sink, limit);
}

int HttpRequest(std::string_view verb, std::string_view url, std::string_view headers,
                std::string_view body, std::string& sink, size_t limit) {
  HttpTarget target;
  if (!SplitUrl(url, target)) return 0;
  return RequestIntoSink(target, HttpLimitsFor(target), verb, headers, body, sink, limit);
}

int HttpRequestInto(std::string_view verb, std::string_view url, std::string_view headers,
                    std::string_view body, std::string& outText, size_t limit) {
  outText.clear();
  return HttpRequest(verb, url, headers, body, outText, limit);
}

int HttpDownload(std::string_view verb, std::string_view url, std::string_view headers,
                 std::string_view body, HttpDownloadSink& sink) {
  HttpTarget target;
  if (!SplitUrl(url, target)) return 0;
  return Perform(target, HttpLimitsFor(target), verb, headers, body,
                 [&](const char* data, size_t size) {
                   sink.count += size;
                   if (sink.count > sink.total) return false;
                   if (!sink.write || !sink.write(data, size)) return false;
                   sink.hash.Update(data, size);
                   int pct = static_cast<int>(sink.count * 100 / sink.total);
                   if (pct != sink.lastPct) {
                     sink.lastPct = pct;
                     if (sink.progress) sink.progress(pct);
                   }
                   return true;
                 });
}

std::string UserAgent() { return "QUIRO/" + std::string(HostVersion()); }

std::string DefaultServiceBaseUrl() { return QUIRO_DEFAULT_SERVICE_URL; }

namespace {
std::mutex localServiceLock;
std::string& LocalServiceUrl() {
  static std::string url;
  return url;
}
}  // namespace

void SetLocalServiceBaseUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(localServiceLock);
  LocalServiceUrl() = url;
}

std::optional<std::string> ServiceBaseUrlFromEnvironment() {
  auto value = platform::GetEnv("QUIRO_SERVER");
  if (value && !value->empty() && value->size() < 256) {
    for (std::string_view prefix : {"http://localhost:", "http://127.0.0.1:"}) {
      std::string_view v(*value);
      if (v.substr(0, prefix.size()) != prefix) continue;
      bool digits = true;
      for (char c : v.substr(prefix.size())) digits = digits && c >= '0' && c <= '9';
      if (digits) return *value;
    }
  }
  return std::nullopt;
}

std::string ServiceBaseUrl() {
  if (auto value = ServiceBaseUrlFromEnvironment()) return *value;
  std::string fixed = DefaultServiceBaseUrl();
  if (!fixed.empty()) return fixed;
  std::lock_guard<std::mutex> lock(localServiceLock);
  return LocalServiceUrl();
}

}  // namespace quiro
