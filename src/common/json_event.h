#pragma once
// The one writer of host events (and of the JSON inside them): members in the
// order they are added, strings escaped, ready-made JSON let in only when it is
// one whole value, so that no text can add members of its own to an event.
//
//   PostHostEvent(JsonEvent("catalog").Str("view", view).Num("offset", n).Raw("data", body));
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quiro {

// Appends `value` as a JSON string: quotes, backslashes and control characters
// escaped, invalid UTF-8 replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view value);

class JsonArray;

template <typename Self>
class JsonMembers {
 public:
  Self& Str(std::string_view name, std::string_view value) {
    AppendJsonString(Member(name), value);
    return self();
  }
  Self& Num(std::string_view name, int64_t value) {
    Member(name) += std::to_string(value);
    return self();
  }
  Self& Bool(std::string_view name, bool value) {
    Member(name) += value ? "true" : "false";
    return self();
  }
  Self& Null(std::string_view name) {
    Member(name) += "null";
    return self();
  }
  // `json` as it is when it is one whole JSON value, else `otherwise` (a value).
  Self& Raw(std::string_view name, std::string_view json, std::string_view otherwise = "null");
  // The member only when `json` is one whole JSON object; else nothing.
  Self& RawObject(std::string_view name, std::string_view json);
  Self& Array(std::string_view name, const JsonArray& array);
  template <typename Other>
  Self& Object(std::string_view name, const JsonMembers<Other>& object) {
    Member(name) += object.Text();
    return self();
  }

  // The object's text, closed.
  std::string Text() const { return text_ + "}"; }

 protected:
  std::string& Member(std::string_view name) {
    if (text_.size() > 1) text_ += ',';
    AppendJsonString(text_, name);
    text_ += ':';
    return text_;
  }
  Self& self() { return static_cast<Self&>(*this); }
  std::string text_ = "{";
};

// A nested object.
class JsonObject : public JsonMembers<JsonObject> {};

class JsonArray {
 public:
  JsonArray& Str(std::string_view value) {
    AppendJsonString(Next(), value);
    return *this;
  }
  template <typename Other>
  JsonArray& Object(const JsonMembers<Other>& object) {
    Next() += object.Text();
    return *this;
  }
  bool Empty() const { return text_.size() == 1; }
  std::string Text() const { return text_ + "]"; }

 private:
  std::string& Next() {
    if (text_.size() > 1) text_ += ',';
    return text_;
  }
  std::string text_ = "[";
};

// A host event: a compact JSON object whose first member is "type".
class JsonEvent : public JsonMembers<JsonEvent> {
 public:
  explicit JsonEvent(std::string_view type) { Str("type", type); }
  operator std::string() const { return Text(); }
  friend bool operator==(const JsonEvent& event, std::string_view text) { return event.Text() == text; }
  friend bool operator==(std::string_view text, const JsonEvent& event) { return event.Text() == text; }
  friend std::ostream& operator<<(std::ostream& out, const JsonEvent& event) { return out << event.Text(); }
};

template <typename Self>
Self& JsonMembers<Self>::Raw(std::string_view name, std::string_view json, std::string_view otherwise) {
  Member(name) += IsJsonValue(json) ? ValidUtf8(json, Utf8Mode::kLenient) : std::string(otherwise);
  return self();
}

template <typename Self>
Self& JsonMembers<Self>::RawObject(std::string_view name, std::string_view json) {
  if (!json.empty() && json.front() == '{' && IsJsonValue(json))
    Member(name) += ValidUtf8(json, Utf8Mode::kLenient);
  return self();
}

template <typename Self>
Self& JsonMembers<Self>::Array(std::string_view name, const JsonArray& array) {
  Member(name) += array.Text();
  return self();
}

}  // namespace quiro
