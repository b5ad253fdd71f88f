#pragma once
// Member reading by text search and the few helpers for writing JSON.
//
// Host text ("UTF-16 strings" of the Windows build) is std::string holding valid
// UTF-8 on this platform; see docs/design-notes.md.
#include <string>
#include <string_view>

namespace quiro {

// First member `name` anywhere in `text`: a string value's raw bytes between the
// quotes (escapes not decoded), or an unquoted run up to "," or "}"; empty for
// absent, null or unreadable.
std::string JsonMemberText(std::string_view text, std::string_view name);

// First number after the quoted `name`; -1.0 for absent, unreadable or negative.
double JsonMemberNumber(std::string_view text, std::string_view name);

// From the first "[" to the last "]" inclusive, or "[]".
std::string JsonArraySpan(std::string_view text);

enum class Utf8Mode { kStrict, kLenient };
// Strict: any invalid UTF-8 empties the result. Lenient: each invalid sequence
// becomes U+FFFD.
std::string ValidUtf8(std::string_view bytes, Utf8Mode mode);

// One character per byte; the input is ASCII by contract.
std::string AsciiToUtf8(std::string_view bytes);

// `text` is exactly one well-formed JSON value (blanks around it allowed), so
// that it can be inserted into a host event as it is without changing what the
// event says. Nesting is not limited by the call stack.
bool IsJsonValue(std::string_view text);

}  // namespace quiro
