#include "platform/secret.h"

#include "platform/windows/win.h"

#include <dpapi.h>

#include "platform/crypto.h"

// DPAPI in the current user's scope: another user or machine cannot open a blob.
namespace quiro::platform {

bool ProtectForUser(std::string_view plain, std::string_view description, std::string& blob) {
  blob.clear();
  std::wstring name;
  if (!win::ToWide(description, name) || plain.size() > 0xFFFFFFFFu) return false;
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, name.c_str(), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return false;
  blob.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  ::LocalFree(out.pbData);
  return true;
}

bool UnprotectForUser(std::string_view blob, std::string_view description, std::string& plain) {
  plain.clear();
  if (blob.empty() || blob.size() > 0xFFFFFFFFu) return false;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB out{};
  LPWSTR name = nullptr;
  if (!::CryptUnprotectData(&in, &name, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
  bool same = name && win::Narrow(name) == description;
  if (same) plain.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZero(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  ::LocalFree(name);
  return same;
}

// DPAPI is part of every Windows.
std::string ProtectionMissingText() { return {}; }

}  // namespace quiro::platform
