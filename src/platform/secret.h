#pragma once
// Sealing small secrets so that only the current user of this machine can open
// them again (what DPAPI's user scope gives on Windows).
#include <string>
#include <string_view>

namespace quiro::platform {

// Seals `plain` into `blob`. False when no per-user protection is available; then
// nothing is written anywhere.
bool ProtectForUser(std::string_view plain, std::string_view description, std::string& blob);
// Opens a blob made by ProtectForUser for the same user; false for anything else.
bool UnprotectForUser(std::string_view blob, std::string_view description, std::string& plain);
// After ProtectForUser failed: what this machine lacks for it, as a sentence for
// the user naming what to install; empty when nothing is missing (a refused or
// locked keyring, or a system that always has the protection).
std::string ProtectionMissingText();

}  // namespace quiro::platform
