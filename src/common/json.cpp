#include "common/json.h"

#include <string>

#include "common/numbers.h"

namespace quiro {

std::string JsonMemberText(std::string_view text, std::string_view name) {
  std::string pattern;
  pattern.reserve(name.size() + 3);
  pattern.append("\"").append(name).append("\":");
  size_t at = text.find(pattern);
  if (at == std::string_view::npos) return {};
  size_t p = at + pattern.size();
  if (p < text.size() && text[p] == '"') {
    size_t end = text.find('"', p + 1);
    if (end == std::string_view::npos) return {};
    return std::string(text.substr(p + 1, end - p - 1));
  }
  size_t end = text.find_first_of(",}", p);
  std::string_view run = text.substr(p, end == std::string_view::npos ? text.npos : end - p);
  if (run == "null") return {};
  return std::string(run);
}

double JsonMemberNumber(std::string_view text, std::string_view name) {
  std::string pattern;
  pattern.reserve(name.size() + 2);
  pattern.append("\"").append(name).append("\"");
  size_t at = text.find(pattern);
  if (at == std::string_view::npos) return -1.0;
  size_t p = at + pattern.size();
  while (p < text.size() &&
         (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n' || text[p] == ':'))
    ++p;
  if (p >= text.size()) return -1.0;
  double v = 0;
  if (ParseCDouble(text.substr(p), v) == 0 || !(v >= 0.0)) return -1.0;
  return v;
}

std::string JsonArraySpan(std::string_view text) {
  size_t open = text.find('[');
  size_t close = text.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || open > close)
    return "[]";
  return std::string(text.substr(open, close - open + 1));
}

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is invalid; `bad`
// gets the length of the maximal invalid subpart to replace.
size_t ValidSequence(std::string_view s, size_t i, size_t& bad) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string ValidUtf8(std::string_view bytes, Utf8Mode mode) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 1;
    size_t n = ValidSequence(bytes, i, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    if (mode == Utf8Mode::kStrict) return {};
    out.append("\xEF\xBF\xBD");
    i += bad;
  }
  return out;
}

std::string AsciiToUtf8(std::string_view bytes) {
  // One unit per byte, as on Windows: a stray high byte becomes U+0080..U+00FF.
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

namespace {

class JsonChecker {
 public:
  explicit JsonChecker(std::string_view text) : s_(text) {}

  bool Check() {
    // Each open container remembers whether it is an object; a value inside an
    // object is preceded by its name.
    std::string open;
    for (;;) {
      Blanks();
      if (i_ >= s_.size()) return false;
      char c = s_[i_];
      if (c == '{' || c == '[') {
        ++i_;
        Blanks();
        if (!Take(c == '{' ? '}' : ']')) {
          open.push_back(c);
          if (c == '{' && !Name()) return false;
          continue;  // its first value
        }
      } else if (!Scalar()) {
        return false;
      }
      for (;;) {
        Blanks();
        if (open.empty()) return i_ == s_.size();
        if (Take(',')) {
          if (open.back() == '{' && !Name()) return false;
          break;  // the next value
        }
        if (!Take(open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

 private:
  bool Scalar() {
    char c = s_[i_];
    if (c == '"') return String();
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    return Word("true") || Word("false") || Word("null");
  }

  bool Name() {
    Blanks();
    if (!String()) return false;
    Blanks();
    return Take(':');
  }

  bool String() {
    if (!Take('"')) return false;
    while (i_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i_)
          if (i_ >= s_.size() || std::string_view("0123456789abcdefABCDEF").find(s_[i_]) == std::string_view::npos)
            return false;
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  bool Number() {
    Take('-');
    if (Take('0')) {
    } else if (!Digits()) {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return true;
  }

  bool Digits() {
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  void Blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

bool IsJsonValue(std::string_view text) { return JsonChecker(text).Check(); }

}  // namespace quiro
