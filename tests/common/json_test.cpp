#include "common/json.h"
#include "common/json_event.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quiro {
namespace {

struct TextCase {
  const char* text;
  const char* name;
  const char* expected;
};

TEST(Json, MemberText) {
  const TextCase cases[] = {
      {R"({"token":"abc","handle":"x_y"})", "handle", "x_y"},
      {R"({"token":"abc","handle":"x_y"})", "nope", ""},
      {R"({"a":null})", "a", ""},
      {R"({"a":12})", "a", "12"},
      {R"({"a": "x"})", "a", R"( "x")"},
      {R"({"a":"x\"y"})", "a", "x\\"},
      {R"({"o":{"a":1,"b":2}})", "o", R"({"a":1)"},
      // The first match wins, even inside a nested object.
      {R"({"o":{"id":"in"},"id":"out"})", "id", "in"},
      // A space before the colon is not the pattern.
      {R"({"a" :"x"})", "a", ""},
      {R"({"a":"unterminated)", "a", ""},
      {R"({"a":true)", "a", "true"},
      {R"({"a":)", "a", ""},
      {R"({"a":"")", "a", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JsonMemberText(c.text, c.name), c.expected) << c.text << " / " << c.name;
}

TEST(Json, MemberNumber) {
  const struct {
    const char* text;
    const char* name;
    double expected;
  } cases[] = {
      {R"({"gameTime": 12.5})", "gameTime", 12.5},
      {R"({"x":-3})", "x", -1.0},
      {R"({"x":"abc"})", "x", -1.0},
      {R"({"x":0})", "x", 0.0},
      {R"({"x" : 	
 7})", "x", 7.0},
      {R"({"y":1})", "x", -1.0},
      {R"({"x":)", "x", -1.0},
      {R"({"x")", "x", -1.0},
      {R"({"x":1e3})", "x", 1000.0},
      // The C library's reading: no length limit, a sign, hexadecimal, out of range.
      {R"({"x":)" "0000000000000000000000000000000000000000000000000000000000000000" R"(5})", "x", 5.0},
      {R"({"x":0.)" "0000000000000000000000000000000000000000000000000000000000000000" R"(25e65})", "x", 2.5},
      {R"({"x":+2.5})", "x", 2.5},
      {R"({"x":0x1A})", "x", 26.0},
      {R"({"x":1e999})", "x", HUGE_VAL},
      {R"({"x":1e-999})", "x", 0.0},
      {R"({"x":+-1})", "x", -1.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(JsonMemberNumber(c.text, c.name), c.expected) << c.text;
}

TEST(Json, ArraySpan) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"Events":[{"a":[1]},{"b":2}]})", R"([{"a":[1]},{"b":2}])"},
      {"{}", "[]"},
      {"][", "[]"},
      {"[", "[]"},
      {"x[1]y", "[1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonArraySpan(c.text), c.expected) << c.text;
}

TEST(Json, Utf8Conversions) {
  const struct {
    std::string bytes;
    std::string strict;
    std::string lenient;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},
      {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
      {"a\xFF" "b", "", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong "/"
      {"\xED\xA0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", "", "\xEF\xBF\xBD"},                      // cut short
      {"\xF4\x90\x80\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUtf8(c.bytes, Utf8Mode::kStrict), c.strict);
    EXPECT_EQ(ValidUtf8(c.bytes, Utf8Mode::kLenient), c.lenient);
  }
  EXPECT_EQ(AsciiToUtf8("abc-_09"), "abc-_09");
  EXPECT_EQ(AsciiToUtf8("\xE9"), "\xC3\xA9");
}

TEST(Json, RawObjectMember) {
  JsonEvent event("x");
  event.RawObject("data", "").RawObject("data", "[1]").RawObject("data", "null");
  event.RawObject("data", R"({"a":1},"type":"y")").RawObject("data", " {}");
  EXPECT_EQ(event.Text(), R"({"type":"x"})");
  event.RawObject("data", "{\"a\":\"\xFF\"}");
  EXPECT_EQ(event.Text(), "{\"type\":\"x\",\"data\":{\"a\":\"\xEF\xBF\xBD\"}}");
}

// What a value holds never changes the event's members.
TEST(Json, EventWriterEscapesStringsAndLetsInOnlyWholeValues) {
  const struct {
    std::string value;
    std::string asString;  // Str
    std::string asRaw;     // Raw, otherwise null
  } cases[] = {
      {"plain", R"("plain")", "null"},
      {R"(a"b\c)", R"("a\"b\\c")", "null"},
      {"line\nend\ttab\r\x01\x1f", R"("line\nend\ttab\r\u0001\u001f")", "null"},
      {"\xED\xA0\x80x", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx\"", "null"},
      {"한글", "\"한글\"", "null"},
      {R"({"a":[1,{"b":null}]})", R"("{\"a\":[1,{\"b\":null}]}")", R"({"a":[1,{"b":null}]})"},
      {R"({"a":1},"type":"y")", R"("{\"a\":1},\"type\":\"y\"")", "null"},
      {R"(1,"type":"y")", R"("1,\"type\":\"y\"")", "null"},
      {"007", R"("007")", "null"},
      {"", R"("")", "null"},
      {"-1.5e3", R"("-1.5e3")", "-1.5e3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonEvent("t").Str("v", c.value).Text(), R"({"type":"t","v":)" + c.asString + "}") << c.value;
    EXPECT_EQ(JsonEvent("t").Raw("v", c.value).Text(), R"({"type":"t","v":)" + c.asRaw + "}") << c.value;
  }
  EXPECT_EQ(JsonEvent("t").Raw("v", "[", "{}").Text(), R"({"type":"t","v":{}})");
}

TEST(Json, EventWriterKeepsMemberOrderAndNests) {
  JsonArray deaths;
  deaths.Str("a.mp4").Str("b.mp4");
  JsonArray entries;
  entries.Object(JsonObject().Str("name", "n").Raw("data", "{}").Array("deaths", deaths)).Object(JsonObject());
  JsonEvent event("h");
  event.Num("n", -3).Bool("yes", true).Bool("no", false).Null("none").Array("list", entries).Array("empty", JsonArray());
  EXPECT_EQ(event.Text(), R"({"type":"h","n":-3,"yes":true,"no":false,"none":null,)"
                          R"("list":[{"name":"n","data":{},"deaths":["a.mp4","b.mp4"]},{}],"empty":[]})");
}

TEST(Json, WholeValue) {
  const struct {
    std::string text;
    bool whole;
  } cases[] = {
      {R"({"gameTime": 65.2, "gameMode":"CLASSIC"})", true},
      {"\n  [1, -0.5e+3, \"a\\u00e9\\n\", true, null, {}, []]  \r\n", true},
      {R"("퀴로테스터#KR1")", true},
      {"[]", true},
      // What could reach an event as a member of its own, or break it.
      {R"({"a":1},"type":"auth")", false},
      {R"([1],"x":2)", false},
      {R"("a","b")", false},
      {R"({"a":1)", false},
      {R"({"a" 1})", false},
      {R"({"a":1,})", false},
      {R"([1,])", false},
      {R"({1:2})", false},
      {"\"tab\there\"", false},
      {R"("\x")", false},
      {R"("\u12")", false},
      {"01", false},
      {"1.", false},
      {"-", false},
      {"tru", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsJsonValue(c.text), c.whole) << c.text;
  // Deep nesting is no matter for the stack.
  std::string deep(1 << 20, '[');
  EXPECT_FALSE(IsJsonValue(deep));
  EXPECT_TRUE(IsJsonValue(deep + std::string(1 << 20, ']')));
}

}  // namespace
}  // namespace quiro
