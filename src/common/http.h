#pragma once
// The host's one HTTP client and the service's base URL.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto.h"

namespace quiro {

// "QUIRO/" and the running build's version, for every request.
std::string UserAgent();

struct HttpTarget {
  std::string scheme;  // "http" or "https"
  std::string host;
  int port = 0;
  std::string pathAndQuery;  // starts with "/"
};
// Splits an absolute http(s) URL; false for anything else, for user info, or for a
// host over 256 or a path over 2048 characters. A fragment is dropped.
bool SplitUrl(std::string_view url, HttpTarget& target);

struct HttpLimits {
  uint32_t resolveMs = 5000;
  uint32_t connectMs = 5000;
  uint32_t sendMs = 5000;
  uint32_t receiveMs = 15000;  // a stall limit, not a total
  bool acceptAnyCertificate = false;
};
// The game's live-data interface (exactly 127.0.0.1 port 2999) gets short connect
// limits and a self-signed certificate; everything else the defaults.
HttpLimits HttpLimitsFor(const HttpTarget& target);

// Sends the request and appends the body to `sink`. Returns the status, or 0 for
// any failure, including a body whose length reaches `limit`.
int HttpRequest(std::string_view verb, std::string_view url, std::string_view headers,
                std::string_view body, std::string& sink, size_t limit);
// The same, with `outText` emptied first.
int HttpRequestInto(std::string_view verb, std::string_view url, std::string_view headers,
                    std::string_view body, std::string& outText, size_t limit);
// HttpRequest with given limits instead of the target's own (tests shorten them).
int HttpRequestWithLimits(const HttpLimits& limits, std::string_view verb, std::string_view url,
                          std::string_view headers, std::string_view body, std::string& sink,
                          size_t limit);

struct HttpDownloadSink {
  uint64_t count = 0;
  uint64_t total = 0;  // expected size; one byte more fails the download
  // Writes one chunk whole; false stops the download.
  std::function<bool(const char* data, size_t size)> write;
  platform::Sha256 hash;
  int lastPct = -1;  // so the first chunk always reports
  // Each change of the whole percentage (count * 100 / total).
  std::function<void(int pct)> progress;
};
int HttpDownload(std::string_view verb, std::string_view url, std::string_view headers,
                 std::string_view body, HttpDownloadSink& sink);

// QUIRO_SERVER when it is a loopback http URL with a numeric port, else the
// build's default service URL, else (a build that names none) the local
// service's. Read afresh on every call.
std::string ServiceBaseUrl();
// The build's default service URL; empty when the build names no service.
std::string DefaultServiceBaseUrl();
// QUIRO_SERVER when it counts (a loopback http URL with a numeric port).
std::optional<std::string> ServiceBaseUrlFromEnvironment();
// The local service's base URL while it runs; empty when it stops.
void SetLocalServiceBaseUrl(const std::string& url);

}  // namespace quiro
