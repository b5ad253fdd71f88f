#pragma once
// The rules a release offered by the service must meet before it is downloaded:
// its version, size, digest and the release signer's signature.
#include <cstdint>
#include <string>
#include <string_view>

namespace quiro {

inline constexpr uint64_t kMaxReleaseSize = 314572800;  // 300 MiB

struct ReleaseVersion {
  int major = 0, minor = 0, patch = 0;
};

// Three parts of 1 to 4 decimal digits joined by exactly two dots, nothing else.
bool IsWellFormedVersion(std::string_view text);
// The three numbers of a well-formed version; false for any other text.
bool ParseVersion(std::string_view text, ReleaseVersion& version);
// Compared part by part as numbers, so 0.10.0 is newer than 0.2.3.
bool IsNewerVersion(const ReleaseVersion& candidate, const ReleaseVersion& running);

// Exactly 64 characters of "0123456789abcdef".
bool IsLowerHexDigest(std::string_view text);
// Decimal digits only, as an unsigned 64-bit number; false for anything else,
// including a number too large for it.
bool ParseReleaseSize(std::string_view text, uint64_t& size);

// What the release signer signs: the build's 6-byte prefix, the version, a line
// feed and the 64 hex characters of the digest.
std::string SignedReleaseMessage(std::string_view version, std::string_view sha256);
// Whether this build was given the release signer's key; without one no release
// can be verified, so none is ever installed.
bool HasReleaseKey();
// `signature` is standard Base64 (with its padding) of exactly 64 bytes, r then s,
// over SignedReleaseMessage, by the build's release signer.
bool VerifyReleaseSignature(std::string_view version, std::string_view sha256, std::string_view signature);

}  // namespace quiro
