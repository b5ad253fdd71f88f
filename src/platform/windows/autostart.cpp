#include "platform/autostart.h"

#include "platform/windows/win.h"

#include <vector>

// The string value "QUIRO" under the user's Run key.
namespace quiro::platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"QUIRO";

HKEY OpenForSetting() {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return nullptr;
  return key;
}

}  // namespace

bool ReadAutostartCommand(std::string& command) {
  std::vector<wchar_t> buffer(65536 / sizeof(wchar_t));
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) !=
      ERROR_SUCCESS)
    return false;
  size_t characters = size / sizeof(wchar_t);
  while (characters > 0 && buffer[characters - 1] == L'\0') --characters;
  command = win::Narrow(std::wstring_view(buffer.data(), characters));
  return true;
}

bool WriteAutostartCommand(const std::string& command) {
  std::wstring value;
  if (!win::ToWide(command, value)) return false;
  HKEY key = OpenForSetting();
  if (!key) return false;
  LSTATUS rc = ::RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool DeleteAutostartCommand() {
  HKEY key = OpenForSetting();
  if (!key) return false;
  LSTATUS rc = ::RegDeleteValueW(key, kValue);
  ::RegCloseKey(key);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

std::string QuoteAutostartArgument(const std::string& path) { return "\"" + path + "\""; }

std::string DesktopKind() { return {}; }

}  // namespace quiro::platform
