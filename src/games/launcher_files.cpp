#include "games/launcher_files.h"

namespace quiro {
namespace {

// ECMAScript \s for char in the classic locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// From `at`, matches "key"\s*"value" where value is one or more characters that
// `allowed` accepts; on success sets the value and the end of the match.
template <typename Allowed>
bool QuotedPairAt(std::string_view text, size_t at, std::string_view quotedKey, Allowed allowed,
                  std::string_view& value, size_t& end) {
  if (text.substr(at, quotedKey.size()) != quotedKey) return false;
  size_t p = at + quotedKey.size();
  while (p < text.size() && IsSpace(text[p])) ++p;
  if (p >= text.size() || text[p] != '"') return false;
  size_t start = ++p;
  while (p < text.size() && allowed(text[p])) ++p;
  if (p == start || p >= text.size() || text[p] != '"') return false;
  value = text.substr(start, p - start);
  end = p + 1;
  return true;
}

bool NotQuote(char c) { return c != '"'; }

}  // namespace

bool FindRiotInstallFolder(std::string_view yaml, std::string& folder) {
  constexpr std::string_view kKey = "product_install_full_path:";
  auto valueChar = [](char c) { return c != '"' && c != '\r' && c != '\n'; };
  for (size_t key = yaml.find(kKey); key != std::string_view::npos; key = yaml.find(kKey, key + 1)) {
    if (key != 0 && yaml[key - 1] != '\n') continue;
    const size_t colon = key + kKey.size();
    size_t blanks = colon;
    while (blanks < yaml.size() && (yaml[blanks] == ' ' || yaml[blanks] == '\t')) ++blanks;
    // The backtracking order of [ \t]*"?(...): most blanks first, with the quote
    // before without it; the group may then begin with a blank.
    for (size_t p = blanks;; --p) {
      size_t start = std::string_view::npos;
      if (p < yaml.size() && yaml[p] == '"' && p + 1 < yaml.size() && valueChar(yaml[p + 1]))
        start = p + 1;
      else if (p < yaml.size() && valueChar(yaml[p]))
        start = p;
      if (start != std::string_view::npos) {
        size_t end = start;
        while (end < yaml.size() && valueChar(yaml[end])) ++end;
        folder = std::string(yaml.substr(start, end - start));
        return true;
      }
      if (p == colon) break;
    }
  }
  folder.clear();
  return false;
}

std::vector<std::string> FindSteamLibraryPaths(std::string_view vdf) {
  std::vector<std::string> out;
  constexpr std::string_view kKey = "\"path\"";
  size_t from = 0;
  for (size_t at = vdf.find(kKey, from); at != std::string_view::npos; at = vdf.find(kKey, from)) {
    std::string_view value;
    size_t end = 0;
    if (QuotedPairAt(vdf, at, kKey, NotQuote, value, end)) {
      out.emplace_back(value);
      from = end;
    } else {
      from = at + 1;
    }
  }
  return out;
}

bool HasEternalReturnAppId(std::string_view acf) {
  constexpr std::string_view kKey = "\"appid\"";
  for (size_t at = acf.find(kKey); at != std::string_view::npos; at = acf.find(kKey, at + 1)) {
    std::string_view value;
    size_t end = 0;
    if (QuotedPairAt(acf, at, kKey, NotQuote, value, end) && value == "1049590") return true;
  }
  return false;
}

bool FindSteamInstallDir(std::string_view acf, std::string& dir) {
  constexpr std::string_view kKey = "\"installdir\"";
  auto allowed = [](char c) { return c != '"' && c != '\\' && c != '/' && c != ':'; };
  for (size_t at = acf.find(kKey); at != std::string_view::npos; at = acf.find(kKey, at + 1)) {
    std::string_view value;
    size_t end = 0;
    if (QuotedPairAt(acf, at, kKey, allowed, value, end)) {
      dir = std::string(value);
      return true;
    }
  }
  dir.clear();
  return false;
}

}  // namespace quiro
