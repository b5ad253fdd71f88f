// Catalog, statistics and social commands against the service double: one
// request for each good command, none for a refused one, and the answer's way
// into the event.
#include "cloud/catalog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "account/account.h"
#include "cloud_env.h"
#include "common/http.h"
#include "common/json.h"

namespace quiro {
namespace {

using std::string;

test::CloudEnv* env = nullptr;
::quiro::Account* account = nullptr;
::quiro::Cloud* cloud = nullptr;

class Catalog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!env) {
      env = new test::CloudEnv;
      ASSERT_TRUE(env->Start());
    }
    account = new ::quiro::Account;
    cloud = new ::quiro::Cloud(*account);
  }
  static void TearDownTestSuite() {
    delete cloud;
    delete account;
    cloud = nullptr;
    account = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(env, nullptr);
    env->ForgetClips();
    env->SignOut(*account);
  }
  string SignIn(const string& handle = "tester") {
    string token = env->SignIn(*account, handle);
    EXPECT_EQ(token.size(), 43u);
    return token;
  }
  static string Base() { return env->Base(); }
};

TEST_F(Catalog, EachGoodCommandMakesOneRequest) {
  string token = SignIn();
  string own = env->Seed(R"({"handle":"tester","public":false})");
  string other = env->Seed(R"({"handle":"someone","game":"valorant","views":3,"likes":["x1"]})");
  ASSERT_EQ(own.size(), 12u);
  ASSERT_EQ(other.size(), 12u);
  const string json = "application/json";
  const struct {
    string command, method, path, query, contentType, body, event;
  } cases[] = {
      {"catalog:home", "GET", "/api/client/clips", "view=home&game=lol", "", "",
       R"({"type":"catalog","view":"home","game":"lol","offset":0,"origin":")" + Base() +
           R"(","data":{"clips":[])"},
      {"catalog:rank|valorant|20", "GET", "/api/client/clips", "view=rank&game=valorant&offset=20", "", "",
       R"({"type":"catalog","view":"rank","game":"valorant","offset":20,)"},
      {"catalog:rank|valorant|0", "GET", "/api/client/clips", "view=rank&game=valorant&offset=0", "", "",
       R"({"type":"catalog","view":"rank","game":"valorant","offset":0,"origin":")" + Base() +
           R"(","data":{"clips":[{"id":")" + other},
      {"catalog:rank|eternal_return|", "GET", "/api/client/clips", "view=rank&game=eternal_return", "", "",
       R"({"type":"catalog","view":"rank","game":"eternal_return","offset":0,)"},
      {"catalog:mine|lol", "GET", "/api/client/clips", "view=mine&game=lol", "", "",
       R"({"type":"catalog","view":"mine","game":"lol","offset":0,"origin":")" + Base() +
           R"(","data":{"clips":[{"id":")" + own},
      {"stats", "GET", "/api/client/stats", "", "", "",
       R"({"type":"stats","data":{"public_clips":0,"likes":0,"views":0,"funny":0,"clips":1}})"},
      {"clip-social:publish|" + own, "PUT", "/api/clips/" + own + "/visibility", "", json,
       R"("body":"{\"public\":true}")",
       R"({"type":"clip-social","id":")" + own + R"(","action":"publish","status":200,"data":{"id":")" + own +
           R"(","public":true}})"},
      {"clip-social:private|" + own, "PUT", "/api/clips/" + own + "/visibility", "", json,
       R"("body":"{\"public\":false}")",
       R"({"type":"clip-social","id":")" + own + R"(","action":"private","status":200,"data":{"id":")" + own +
           R"(","public":false}})"},
      {"clip-social:view|" + other, "POST", "/api/client/clips/" + other + "/view", "", "", "",
       R"({"type":"clip-social","id":")" + other + R"(","action":"view","status":200,"data":{"id":")" +
           other + R"(","likes":1,"funny":0,"views":4,"mine":[]}})"},
      {"clip-social:like|" + other, "POST", "/api/client/clips/" + other + "/reactions/like", "", "", "",
       R"({"type":"clip-social","id":")" + other + R"(","action":"like","status":200,"data":{"id":")" +
           other + R"(","likes":2,"funny":0,"views":4,"mine":["like"]}})"},
      {"clip-social:funny|" + other, "POST", "/api/client/clips/" + other + "/reactions/funny", "", "", "",
       R"({"type":"clip-social","id":")" + other + R"(","action":"funny","status":200,"data":{"id":")" +
           other + R"(","likes":2,"funny":1,"views":4,"mine":["like","funny"]}})"},
      {"clip-social:unlike|" + other, "DELETE", "/api/client/clips/" + other + "/reactions/like", "", "", "",
       R"({"type":"clip-social","id":")" + other + R"(","action":"unlike","status":200,"data":{"id":")" +
           other + R"(","likes":1,"funny":1,"views":4,"mine":["funny"]}})"},
      {"clip-social:unfunny|" + other, "DELETE", "/api/client/clips/" + other + "/reactions/funny", "", "",
       "",
       R"({"type":"clip-social","id":")" + other + R"(","action":"unfunny","status":200,"data":{"id":")" +
           other + R"(","likes":1,"funny":0,"views":4,"mine":[]}})"},
      // Another user's clip: the service's refusal is passed on.
      {"clip-social:delete|" + other, "DELETE", "/api/clips/" + other, "", "", "",
       R"({"type":"clip-social","id":")" + other + R"(","action":"delete","status":403,"data":null})"},
      {"clip-social:delete|" + own, "DELETE", "/api/clips/" + own, "", "", "",
       R"({"type":"clip-social","id":")" + own + R"(","action":"delete","status":204,"data":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    env->ClearLog();
    EXPECT_TRUE(cloud->HandleCloudCommand(c.command));
    string event = env->events.Next();
    EXPECT_EQ(event.substr(0, c.event.size()), c.event) << event;
    std::vector<test::LoggedRequest> sent = env->Logged();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].query, c.query);
    EXPECT_EQ(sent[0].authorization, "Bearer " + token);
    EXPECT_EQ(sent[0].contentType, c.contentType);
    if (!c.body.empty()) {
      EXPECT_NE(sent[0].entry.find(c.body), string::npos) << sent[0].entry;
    }
    if (c.method != "PUT") {
      EXPECT_NE(sent[0].entry.find("\"body_length\":0"), string::npos) << sent[0].entry;
    }
  }

  // The body goes into the event unchanged.
  cloud->HandleCloudCommand("catalog:home|valorant");
  string event = env->events.Next();
  string expected =
      env->Call("GET", "/api/client/clips?view=home&game=valorant", "", "Authorization: Bearer " + token);
  ASSERT_NE(expected.find(other), string::npos);
  EXPECT_EQ(event, R"({"type":"catalog","view":"home","game":"valorant","offset":0,"origin":")" + Base() +
                       R"(","data":)" + expected + "}");
  EXPECT_TRUE(env->events.Quiet(100));
}

TEST_F(Catalog, RefusedCommandsMakeNoRequestAndPostNothing) {
  const string id = "AbCdEf012_-x";
  const struct {
    string command;
    bool taken;
  } refused[] = {
      {"catalog:", true},
      {"catalog:top", true},
      {"catalog:Home", true},
      {"catalog:home ", true},
      {"catalog:home|", true},
      {"catalog:home|tft", true},
      {"catalog:home|LOL", true},
      {"catalog:home|lol|20", true},  // an offset only with the ranking
      {"catalog:home|lol|5", true},
      {"catalog:mine|lol|5", true},
      {"catalog:mine|lol|0", true},
      {"catalog:rank|lol|020", true},
      {"catalog:rank|lol|00", true},
      {"catalog:rank|lol|1234567", true},
      {"catalog:rank|lol|-1", true},
      {"catalog:rank|lol|+1", true},
      {"catalog:rank|lol|1e3", true},
      {"catalog:rank|lol|2 0", true},
      {"catalog:rank|lol|20|x", true},
      {"catalog:rank|lol|20&view=mine", true},
      {"catalog:home|lol&view=mine", true},
      {"catalog:home\n", true},
      {"catalog:rank|lol|٢٠", true},
      {string("catalog:home\0", 13), true},
      {"clip-social:like", true},
      {"clip-social:like" + id, true},
      {"clip-social:|" + id, true},
      {"clip-social:love|" + id, true},
      {"clip-social:Like|" + id, true},
      {"clip-social:like |" + id, true},
      {"clip-social:like|abc", true},
      {"clip-social:like|" + id.substr(1), true},
      {"clip-social:like|" + id + "x", true},
      {"clip-social:like|" + id + "|x", true},
      {"clip-social:like|AbCdEf012_.x", true},
      {"clip-social:like|../../me/x", true},
      {"clip-social:like|AbCdEf012%2F", true},
      {"clip-social:like|AbCdEf012_-é", true},
      {"clip-social:like|AbCdEf012_-x?a", true},
      {"clip-social:like||" + id, true},
      {"stats:", false},
      {"stats ", false},
      {"Stats", false},
      {"catalog", false},
      {"clip-social", false},
      {"catalogs:home", false},
      {"", false},
  };
  // Signed in, every one is refused on its arguments.
  SignIn();
  env->ClearLog();
  for (const auto& c : refused) EXPECT_EQ(cloud->HandleCloudCommand(c.command), c.taken) << c.command;
  // Taken and dropped: nothing reached the service.
  for (int i = 0; i < 100 && cloud->RunningRequests() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(env->Logged().size(), 0u) << env->Requests();
  // Signed out, so are these.
  account->SignOut();
  env->events.Next();
  env->ClearLog();
  for (const string& c : {string("catalog:mine"), string("catalog:mine|valorant"), string("stats"),
                          "clip-social:like|" + id, "clip-social:publish|" + id, "clip-social:delete|" + id})
    EXPECT_TRUE(cloud->HandleCloudCommand(c)) << c;
  EXPECT_EQ(cloud->RunningRequests(), 0u);
  EXPECT_TRUE(env->events.Quiet(400));
  EXPECT_EQ(env->Logged().size(), 0u) << env->Requests();

  // The signed-out catalog goes without an authorization header.
  string shown = env->Seed(R"({"handle":"someone","likes":["a","b"]})");
  env->ClearLog();
  EXPECT_TRUE(cloud->HandleCloudCommand("catalog:home"));
  string event = env->events.Next();
  EXPECT_NE(event.find("\"id\":\"" + shown + "\""), string::npos) << event;
  EXPECT_NE(event.find("\"likes\":2,"), string::npos) << event;
  std::vector<test::LoggedRequest> sent = env->Logged();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].authorization, "");
  EXPECT_EQ(sent[0].entry.find("authorization"), string::npos) << sent[0].entry;
}

TEST_F(Catalog, AnswersThatAreNotObjectsStatusesAndLimits) {
  SignIn();
  const string id = env->Seed(R"({"handle":"someone"})");
  auto Override = [](const string& path, const string& answer) {
    env->Control(R"({"override":{")" + path + R"(":)" + answer + "}}");
  };
  // An object of `size` bytes, and the same as it is written inside a JSON string.
  auto Body = [](size_t size) { return "{\"x\":\"" + string(size - 8, 'a') + "\"}"; };
  auto Quoted = [](size_t size) { return "{\\\"x\\\":\\\"" + string(size - 8, 'a') + "\\\"}"; };
  const struct {
    string path, answer, command, event;
  } cases[] = {
      {"/api/client/clips", R"({"status":200,"body":"[1,2]"})", "catalog:home",
       R"({"type":"catalog","view":"home","game":"lol","offset":0,"origin":")" + Base() +
           R"(","data":null})"},
      {"/api/client/clips", R"({"status":200,"body":"ok"})", "catalog:home", "\"data\":null}"},
      {"/api/client/clips", R"({"status":200,"body":""})", "catalog:home", "\"data\":null}"},
      {"/api/client/clips", R"({"status":500})", "catalog:home", "\"data\":null}"},
      {"/api/client/clips", R"({"status":201,"body":"{}"})", "catalog:home", "\"data\":null}"},
      {"/api/client/clips", R"({"status":200,"body":"{\"k\":\"한\"}"})", "catalog:home",
       "\"data\":{\"k\":\"한\"}}"},
      {"/api/client/clips", R"({"status":200,"body":")" + Quoted(262143) + "\"}", "catalog:home",
       "\"data\":" + Body(262143) + "}"},
      {"/api/client/clips", R"({"status":200,"body":")" + Quoted(262144) + "\"}", "catalog:home",
       "\"data\":null}"},
      {"/api/client/stats", R"({"status":200,"body":")" + Quoted(4095) + "\"}", "stats",
       "{\"type\":\"stats\",\"data\":" + Body(4095) + "}"},
      {"/api/client/stats", R"({"status":200,"body":")" + Quoted(4096) + "\"}", "stats",
       "{\"type\":\"stats\",\"data\":null}"},
      {"/api/client/stats", R"({"status":503})", "stats", "{\"type\":\"stats\",\"data\":null}"},
      {"/api/client/clips/" + id + "/reactions/like", R"({"status":429,"body":"{\"error\":\"slow\"}"})",
       "clip-social:like|" + id,
       R"({"type":"clip-social","id":")" + id + R"(","action":"like","status":429,"data":null})"},
      {"/api/client/clips/" + id + "/reactions/like", R"({"status":200,"body":")" + Quoted(4096) + "\"}",
       "clip-social:like|" + id,
       R"({"type":"clip-social","id":")" + id + R"(","action":"like","status":0,"data":null})"},
      {"/api/clips/" + id + "/visibility", R"({"status":302,"headers":{"Location":"/elsewhere"}})",
       "clip-social:publish|" + id,
       R"({"type":"clip-social","id":")" + id + R"(","action":"publish","status":302,"data":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.answer.substr(0, 60));
    Override(c.path, c.answer);
    EXPECT_TRUE(cloud->HandleCloudCommand(c.command));
    string event = env->events.Next();
    ASSERT_GE(event.size(), c.event.size());
    if (c.event[0] == '{') EXPECT_EQ(event, c.event);
    else EXPECT_EQ(event.substr(event.size() - c.event.size()), c.event);
    Override(c.path, "null");
  }

  // No service: catalog and stats with null data, the social action with status 0.
  string base = Base();
  setenv("QUIRO_SERVER", "http://127.0.0.1:9", 1);
  for (const string& c : {string("catalog:rank|lol|5"), string("stats"), "clip-social:view|" + id}) {
    EXPECT_TRUE(cloud->HandleCloudCommand(c));
    string event = env->events.Next();
    EXPECT_NE(event.find("\"data\":null}"), string::npos) << event;
    if (c == "stats") continue;
    EXPECT_NE(event.find(c[0] == 'c' && c[1] == 'a' ? "\"origin\":\"http://127.0.0.1:9\"" : "\"status\":0,"),
              string::npos)
        << event;
  }
  setenv("QUIRO_SERVER", base.c_str(), 1);
  EXPECT_NE(account->signedInGeneration.load(), 0);
}

TEST_F(Catalog, UnauthorizedSignsOutAndPostsNothingElse) {
  const string id = env->Seed(R"({"handle":"someone"})");
  for (const string& command : {string("catalog:home"), string("stats"), "clip-social:like|" + id}) {
    SCOPED_TRACE(command);
    SignIn();
    env->Control(R"({"override":{"/api/client/clips":{"status":401},"/api/client/stats":{"status":401},)"
                 R"("/api/client/clips/)" +
                 id + R"(/reactions/like":{"status":401}}})");
    EXPECT_TRUE(cloud->HandleCloudCommand(command));
    EXPECT_EQ(env->events.Next(),
              R"({"type":"auth","state":"out","handle":null,"err":")" + string(auth_err::kRevoked) + "\"}");
    EXPECT_TRUE(env->events.Quiet(300));
    EXPECT_EQ(account->signedInGeneration.load(), 0);
    EXPECT_EQ(account->BearerToken(), "");
  }
  // Signed out, a 401 is only an answer without data.
  EXPECT_TRUE(cloud->HandleCloudCommand("catalog:home"));
  EXPECT_EQ(env->events.Next(), R"({"type":"catalog","view":"home","game":"lol","offset":0,"origin":")" +
                                    Base() + R"(","data":null})");
  EXPECT_TRUE(env->events.Quiet(200));
}

TEST_F(Catalog, AnswersAfterTheSignInMovedAreDropped) {
  const string id = env->Seed(R"({"handle":"someone"})");
  const string stall =
      R"({"override":{"/api/client/clips":{"stall_ms":800},"/api/client/stats":{"stall_ms":800},)"
      R"("/api/client/clips/)" +
      id + R"(/view":{"stall_ms":800}}})";
  // Signed out while in flight.
  SignIn();
  env->Control(stall);
  EXPECT_TRUE(cloud->HandleCloudCommand("catalog:home"));
  EXPECT_TRUE(cloud->HandleCloudCommand("stats"));
  EXPECT_TRUE(cloud->HandleCloudCommand("clip-social:view|" + id));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  account->SignOut();
  EXPECT_EQ(JsonMemberText(env->events.Next(), "state"), "out");
  EXPECT_TRUE(env->events.Quiet(1200));
  // A signed-out catalog request while someone signs in.
  EXPECT_TRUE(cloud->HandleCloudCommand("catalog:rank"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SignIn("other_one");
  EXPECT_TRUE(env->events.Quiet(1200));
  // And one made under this sign-in after another: only the other's answer is dropped.
  env->Control(stall);
  EXPECT_TRUE(cloud->HandleCloudCommand("stats"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SignIn("third_one");
  EXPECT_TRUE(cloud->HandleCloudCommand("clip-social:view|" + id));
  string event = env->events.Next();
  EXPECT_NE(event.find("\"action\":\"view\",\"status\":200,"), string::npos) << event;
  EXPECT_TRUE(env->events.Quiet(300));
}

TEST_F(Catalog, StoppingEndsRequestsInFlightWithoutEvents) {
  SignIn();
  env->Control(R"({"override":{"/api/client/clips":{"stall_ms":20000}}})");
  ::quiro::Cloud own(*account);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(own.HandleCloudCommand("catalog:home"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto before = std::chrono::steady_clock::now();
  own.StopRequests();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_TRUE(env->events.Quiet(300));
  // Stopped: later commands are still taken and start nothing.
  EXPECT_TRUE(own.HandleCloudCommand("catalog:home"));
  EXPECT_EQ(own.RunningRequests(), 0u);
}

}  // namespace
}  // namespace quiro
