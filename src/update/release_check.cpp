#include "update/release_check.h"

#include <array>
#include <cstring>

#include "platform/crypto.h"

#ifndef QUIRO_RELEASE_PUBLIC_KEY_HEX
#error "QUIRO_RELEASE_PUBLIC_KEY_HEX is a build setting"
#endif
#ifndef QUIRO_RELEASE_SIGN_PREFIX_HEX
#error "QUIRO_RELEASE_SIGN_PREFIX_HEX is a build setting"
#endif

namespace quiro {
namespace {

constexpr int HexValue(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

template <size_t N>
constexpr bool IsHexOf(const char (&hex)[N], size_t bytes) {
  if (N != 2 * bytes + 1) return false;
  for (size_t i = 0; i + 1 < N; ++i)
    if (HexValue(hex[i]) < 0) return false;
  return true;
}

template <size_t Bytes, size_t N>
constexpr std::array<uint8_t, Bytes> FromHex(const char (&hex)[N]) {
  std::array<uint8_t, Bytes> bytes{};
  for (size_t i = 0; i < Bytes; ++i)
    bytes[i] = static_cast<uint8_t>(HexValue(hex[2 * i]) * 16 + HexValue(hex[2 * i + 1]));
  return bytes;
}

// A build without a release key (a user's own) verifies nothing.
constexpr bool kHasReleaseKey = sizeof(QUIRO_RELEASE_PUBLIC_KEY_HEX) > 1;
static_assert(!kHasReleaseKey || IsHexOf(QUIRO_RELEASE_PUBLIC_KEY_HEX, 64),
              "the release key is X then Y, 128 hex digits");
static_assert(IsHexOf(QUIRO_RELEASE_SIGN_PREFIX_HEX, 6), "the signed-message prefix is 6 bytes");
constexpr std::array<uint8_t, 64> kReleaseKey =
    kHasReleaseKey ? FromHex<64>(QUIRO_RELEASE_PUBLIC_KEY_HEX) : std::array<uint8_t, 64>{};
constexpr std::array<uint8_t, 6> kSignPrefix = FromHex<6>(QUIRO_RELEASE_SIGN_PREFIX_HEX);
static_assert(kSignPrefix[5] == '\n', "the signed-message prefix ends in a line feed");

}  // namespace

bool IsWellFormedVersion(std::string_view text) {
  int dots = 0;
  int digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (++digits > 4) return false;
    } else if (c == '.') {
      if (digits == 0 || ++dots > 2) return false;
      digits = 0;
    } else {
      return false;
    }
  }
  return !text.empty() && dots == 2 && digits > 0;
}

bool ParseVersion(std::string_view text, ReleaseVersion& version) {
  if (!IsWellFormedVersion(text)) return false;
  int parts[3] = {0, 0, 0};
  int part = 0;
  for (char c : text) {
    if (c == '.') ++part;
    else parts[part] = parts[part] * 10 + (c - '0');
  }
  version = {parts[0], parts[1], parts[2]};
  return true;
}

bool IsNewerVersion(const ReleaseVersion& candidate, const ReleaseVersion& running) {
  if (candidate.major != running.major) return candidate.major > running.major;
  if (candidate.minor != running.minor) return candidate.minor > running.minor;
  return candidate.patch > running.patch;
}

bool IsLowerHexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (HexValue(c) < 0) return false;
  return true;
}

bool ParseReleaseSize(std::string_view text, uint64_t& size) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  size = value;
  return true;
}

std::string SignedReleaseMessage(std::string_view version, std::string_view sha256) {
  std::string message(reinterpret_cast<const char*>(kSignPrefix.data()), kSignPrefix.size());
  message.append(version);
  message += '\n';
  message.append(sha256);
  return message;
}

bool HasReleaseKey() { return kHasReleaseKey; }

bool VerifyReleaseSignature(std::string_view version, std::string_view sha256, std::string_view signature) {
  if (!kHasReleaseKey) return false;
  std::string raw;
  if (!platform::Base64Decode(signature, raw) || raw.size() != 64) return false;
  uint8_t key[64], sig[64];
  std::memcpy(key, kReleaseKey.data(), sizeof key);
  std::memcpy(sig, raw.data(), sizeof sig);
  return platform::VerifyEcdsaP256Sha256(key, SignedReleaseMessage(version, sha256), sig);
}

}  // namespace quiro
