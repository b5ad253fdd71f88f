#include "common/http.h"

#include <gtest/gtest.h>
#include <vector>

#include "child_server.h"
#include "platform/crypto.h"
#include "platform/env.h"

namespace quiro {
namespace {

std::vector<std::string> ServerArgs(std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"python3", test::SourcePath("tools/testhttp/httpd.py")};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

class Http : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::ChildServer;
    ASSERT_TRUE(server_->Start(ServerArgs()));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string Url(const std::string& path) { return server_->BaseUrl() + path; }
  static test::ChildServer* server_;
};
test::ChildServer* Http::server_ = nullptr;

TEST_F(Http, StatusIsPassedThroughAndRedirectsAreNotFollowed) {
  for (int status : {200, 201, 204, 401, 403, 404, 429, 500}) {
    std::string body;
    EXPECT_EQ(HttpRequestInto("GET", Url("/status/" + std::to_string(status)), "", "", body, 4096),
              status);
    if (status != 204) {
      EXPECT_EQ(body, "status " + std::to_string(status));
    }
  }
  std::string body;
  EXPECT_EQ(HttpRequestInto("GET", Url("/redirect"), "", "", body, 4096), 302);
  EXPECT_EQ(body, "moved");
}

TEST_F(Http, BodyMustStayBelowTheLimit) {
  std::string body;
  EXPECT_EQ(HttpRequestInto("GET", Url("/size/100"), "", "", body, 100), 0);
  EXPECT_EQ(HttpRequestInto("GET", Url("/size/100"), "", "", body, 101), 200);
  EXPECT_EQ(body.size(), 100u);
  // Across chunk boundaries too.
  EXPECT_EQ(HttpRequestInto("GET", Url("/size/200000"), "", "", body, 200000), 0);
  EXPECT_EQ(HttpRequestInto("GET", Url("/size/200000"), "", "", body, 200001), 200);
  EXPECT_EQ(body.size(), 200000u);
  // The plain form appends; the Into form starts empty.
  std::string sink = "old";
  EXPECT_EQ(HttpRequest("GET", Url("/size/3"), "", "", sink, 100), 200);
  EXPECT_EQ(sink, "oldxxx");
}

TEST_F(Http, SendsExactlyWhatWasAsked) {
  std::string body;
  ASSERT_EQ(HttpRequestInto("POST", Url("/echo"),
                            "Authorization: Bearer tok\r\nContent-Type: application/json",
                            "{\"a\":1}", body, 65536),
            200);
  EXPECT_EQ(body.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << body;
  EXPECT_NE(body.find("User-Agent: QUIRO/0.2.3"), std::string::npos);
  EXPECT_NE(body.find("Authorization: Bearer tok"), std::string::npos);
  EXPECT_NE(body.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(body.find("Content-Length: 7"), std::string::npos);
  EXPECT_EQ(body.find("Accept:"), std::string::npos);
  EXPECT_EQ(body.find("Expect:"), std::string::npos);
  EXPECT_EQ(body.substr(body.size() - 7), "{\"a\":1}");

  for (const char* verb : {"PUT", "DELETE", "GET"}) {
    ASSERT_EQ(HttpRequestInto(verb, Url("/echo?q=1"), "", "", body, 65536), 200);
    EXPECT_EQ(body.rfind(std::string(verb) + " /echo?q=1 HTTP/1.1", 0), 0u) << body;
    EXPECT_EQ(body.find("Content-Type"), std::string::npos);
  }
  // An empty POST still says how long its body is.
  ASSERT_EQ(HttpRequestInto("POST", Url("/echo"), "", "", body, 65536), 200);
  EXPECT_NE(body.find("Content-Length: 0"), std::string::npos);
}

TEST_F(Http, ReceiveLimitIsAStallLimit) {
  HttpLimits limits;
  limits.receiveMs = 1000;
  std::string body;
  // Pauses 4 s after 5 of 10 bytes: a client without the stall limit would finish.
  EXPECT_EQ(HttpRequestWithLimits(limits, "GET", Url("/stall/4000"), "", "", body, 4096), 0);
  limits.receiveMs = 15000;
  EXPECT_EQ(HttpRequestWithLimits(limits, "GET", Url("/stall/1500"), "", "", body, 4096), 200);
  // Slower in total than the limit but never stalled for it.
  body.clear();
  EXPECT_EQ(HttpRequestWithLimits(limits, "GET", Url("/slowsize/6144/300"), "", "", body, 65536),
            200);
  EXPECT_EQ(body.size(), 6144u);
}

TEST_F(Http, FailuresAreZero) {
  std::string body;
  // A port nobody listens on: take one from a server that has just stopped.
  test::ChildServer gone;
  ASSERT_TRUE(gone.Start(ServerArgs()));
  std::string goneUrl = gone.BaseUrl() + "/status/200";
  gone.Stop();
  EXPECT_EQ(HttpRequestInto("GET", goneUrl, "", "", body, 4096), 0);
  for (std::string url : {std::string("ftp://127.0.0.1/x"), std::string("http://"),
                          std::string("not a url"), "http://u@127.0.0.1:" + std::to_string(server_->port()) + "/status/200",
                          std::string("http://127.0.0.1:99999/"),
                          Url("/status/200 x"), Url("/" + std::string(2048, 'a'))})
    EXPECT_EQ(HttpRequestInto("GET", url, "", "", body, 4096), 0) << url;
}

TEST(HttpUrl, SplitAndLimits) {
  const struct {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* path;
    bool relaxed;
  } cases[] = {
      {"https://127.0.0.1:2999/liveclientdata/allgamedata", true, "127.0.0.1", 2999,
       "/liveclientdata/allgamedata", true},
      {"https://localhost:2999/x", true, "localhost", 2999, "/x", false},
      {"https://127.0.0.1:2998/x", true, "127.0.0.1", 2998, "/x", false},
      {"http://127.0.0.1:2999", true, "127.0.0.1", 2999, "/", true},
      {"https://quiro.gg/api/client/me?x=1#frag", true, "quiro.gg", 443, "/api/client/me?x=1", false},
      {"HTTP://Example.com?q", true, "Example.com", 80, "/?q", false},
      {"http://[::1]:8080/a", true, "::1", 8080, "/a", false},
      {"http://a:0/", false, "", 0, "", false},
      {"http://a:b/", false, "", 0, "", false},
      {"http://a b/", false, "", 0, "", false},
      // Bytes no URL carries on the wire, in the path: refused here, not by libcurl later.
      {"http://a/x y", false, "", 0, "", false},
      {"http://a/x\ty", false, "", 0, "", false},
      {"http://a/x\x7fy", false, "", 0, "", false},
      {"http://a/x?q=\x01", false, "", 0, "", false},
      {"file:///etc/passwd", false, "", 0, "", false},
  };
  for (const auto& c : cases) {
    HttpTarget t;
    ASSERT_EQ(SplitUrl(c.url, t), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(t.host, c.host);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.pathAndQuery, c.path);
    HttpLimits l = HttpLimitsFor(t);
    EXPECT_EQ(l.acceptAnyCertificate, c.relaxed) << c.url;
    EXPECT_EQ(l.resolveMs, c.relaxed ? 1000u : 5000u);
    EXPECT_EQ(l.connectMs, c.relaxed ? 1000u : 5000u);
    EXPECT_EQ(l.sendMs, 5000u);
    EXPECT_EQ(l.receiveMs, 15000u);
  }
  HttpTarget t;
  EXPECT_FALSE(SplitUrl("http://" + std::string(257, 'a') + "/", t));
}

TEST(HttpTls, SelfSignedOnlyForTheLiveClientPort) {
  std::string body;
  {
    test::ChildServer live;
    ASSERT_TRUE(live.Start(ServerArgs({"--port", "2999", "--self-signed"})))
        << "port 2999 busy?";
    EXPECT_EQ(HttpRequestInto("GET", "https://127.0.0.1:2999/status/200", "", "", body, 4096), 200);
    EXPECT_EQ(body, "status 200");
    EXPECT_EQ(HttpRequestInto("GET", "https://localhost:2999/status/200", "", "", body, 4096), 0);
  }
  test::ChildServer other;
  ASSERT_TRUE(other.Start(ServerArgs({"--self-signed"})));
  EXPECT_EQ(HttpRequestInto("GET", other.BaseUrl("https") + "/status/200", "", "", body, 4096), 0);
}

TEST_F(Http, DownloadChecksTotalAndReportsEachPercentOnce) {
  HttpDownloadSink sink;
  std::string file;
  std::vector<int> reported;
  sink.total = 1000000;
  sink.write = [&](const char* d, size_t n) {
    file.append(d, n);
    return true;
  };
  sink.progress = [&](int pct) { reported.push_back(pct); };
  ASSERT_EQ(HttpDownload("GET", Url("/size/1000000"), "", "", sink), 200);
  EXPECT_EQ(sink.count, 1000000u);
  auto digest = sink.hash.Finish();
  EXPECT_EQ(digest, platform::Sha256Of(file));
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 100);
  for (size_t i = 1; i < reported.size(); ++i) EXPECT_LT(reported[i - 1], reported[i]);

  // One byte more than announced fails as soon as it arrives.
  HttpDownloadSink over;
  over.total = 999;
  size_t written = 0;
  over.write = [&](const char*, size_t n) {
    written += n;
    return true;
  };
  EXPECT_EQ(HttpDownload("GET", Url("/size/1000"), "", "", over), 0);
  EXPECT_EQ(written, 0u);  // the chunk that passed the total is not written

  // A write that fails stops the download.
  HttpDownloadSink broken;
  broken.total = 1000;
  broken.write = [](const char*, size_t) { return false; };
  EXPECT_EQ(HttpDownload("GET", Url("/size/1000"), "", "", broken), 0);
}

TEST(ServiceUrl, LoopbackOverrideOnly) {
  const struct {
    const char* value;  // nullptr: unset
    bool taken;
  } cases[] = {
      {"http://127.0.0.1:8787", true},
      {"http://localhost:8787", true},
      {"http://localhost:", true},
      {"http://localhost:8787/", false},
      {"https://localhost:8787", false},
      {"http://example.com:80", false},
      {"http://127.0.0.1:87a", false},
      {"http://127.0.0.1", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    if (c.value)
      platform::SetEnv("QUIRO_SERVER", c.value);
    else
      platform::UnsetEnv("QUIRO_SERVER");
    EXPECT_EQ(ServiceBaseUrl(), c.taken ? std::string(c.value) : DefaultServiceBaseUrl())
        << (c.value ? c.value : "(unset)");
  }
  std::string longValue = "http://127.0.0.1:" + std::string(256 - 17, '1');
  platform::SetEnv("QUIRO_SERVER", longValue);
  EXPECT_EQ(ServiceBaseUrl(), DefaultServiceBaseUrl());
  longValue.pop_back();
  platform::SetEnv("QUIRO_SERVER", longValue);
  EXPECT_EQ(ServiceBaseUrl(), longValue);
  platform::UnsetEnv("QUIRO_SERVER");
  // A build names an https origin, or none and runs on its local service.
  std::string def = DefaultServiceBaseUrl();
  if (!def.empty()) {
    EXPECT_EQ(def.rfind("https://", 0), 0u);
    EXPECT_NE(def.back(), '/');
  }
}

TEST(ServiceBaseUrl, LocalServiceOnlyWhereTheBuildNamesNone) {
  platform::UnsetEnv("QUIRO_SERVER");
  SetLocalServiceBaseUrl("http://127.0.0.1:4567");
  std::string def = DefaultServiceBaseUrl();
  EXPECT_EQ(ServiceBaseUrl(), def.empty() ? "http://127.0.0.1:4567" : def);
  platform::SetEnv("QUIRO_SERVER", "http://127.0.0.1:8787");
  EXPECT_EQ(ServiceBaseUrl(), "http://127.0.0.1:8787");  // still overrides
  EXPECT_EQ(ServiceBaseUrlFromEnvironment(), std::optional<std::string>("http://127.0.0.1:8787"));
  SetLocalServiceBaseUrl("");
  platform::UnsetEnv("QUIRO_SERVER");
  EXPECT_EQ(ServiceBaseUrl(), def);
  EXPECT_FALSE(ServiceBaseUrlFromEnvironment());
}

}  // namespace
}  // namespace quiro
