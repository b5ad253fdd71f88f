#pragma once
// Verification of the Authenticode signature embedded in a PE file (an .exe).
#include <string>

#include "platform/readonly_file.h"

namespace quiro::platform {

// True when the file carries a valid embedded Authenticode signature: the PE
// image digest it signs equals the file's, the signature verifies, and the signing
// certificate chains to a trusted root (no revocation check, no network). Then
// `organisation` receives the signing certificate's subject organisation (O), in
// UTF-8, empty when it has none.
bool VerifyAuthenticode(const ReadOnlyFile& file, std::string& organisation);

#if QUIRO_TEST_TRUST_ANCHORS
// Test builds only: trusts the PEM certificate `pem` as an extra root for the rest
// of the process. Nothing outside the program's own code can reach this.
bool AddTestTrustAnchor(const std::string& pem);
#endif

}  // namespace quiro::platform
