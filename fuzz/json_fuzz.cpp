// The JSON readers on any bytes, each checked against a plain reference: the
// number reader against strtod in the C locale on the same text.
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/json.h"
#include "common/json_event.h"

namespace {

// JsonMemberNumber as its rule says, with the C library doing the reading.
double ReferenceNumber(const std::string& text, const std::string& name) {
  static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  size_t at = text.find("\"" + name + "\"");
  if (at == std::string::npos) return -1.0;
  size_t p = at + name.size() + 2;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n' || text[p] == ':'))
    ++p;
  if (p >= text.size()) return -1.0;
  const char* start = text.c_str() + p;
  char* end = nullptr;
  double v = strtod_l(start, &end, c);
  if (end == start || !(v >= 0.0)) return -1.0;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the name's length; the name is the bytes after it.
  if (size < 1) return 0;
  size_t nameSize = data[0] % 8;
  if (size < 1 + nameSize) return 0;
  std::string name(reinterpret_cast<const char*>(data + 1), nameSize);
  std::string text(reinterpret_cast<const char*>(data + 1 + nameSize), size - 1 - nameSize);

  std::string member = quiro::JsonMemberText(text, name);
  if (!member.empty() && text.find(member) == std::string::npos) abort();
  double got = quiro::JsonMemberNumber(text, name);
  // The reference reads up to the first NUL, as strtod does; so does the reader.
  double want = ReferenceNumber(text, name);
  if (!(got == want || (std::isnan(got) && std::isnan(want)))) abort();
  std::string span = quiro::JsonArraySpan(text);
  if (span != "[]" && (span.front() != '[' || span.back() != ']')) abort();
  std::string strict = quiro::ValidUtf8(text, quiro::Utf8Mode::kStrict);
  std::string lenient = quiro::ValidUtf8(text, quiro::Utf8Mode::kLenient);
  if (!strict.empty() && strict != text) abort();  // valid text comes back unchanged
  if (quiro::ValidUtf8(lenient, quiro::Utf8Mode::kStrict) != lenient) abort();  // always valid
  // Whatever goes in, the event stays one JSON value.
  quiro::JsonEvent event("x");
  event.Str(name, text).Raw("raw", text).RawObject("object", text);
  if (!quiro::IsJsonValue(event.Text())) abort();
  return 0;
}
