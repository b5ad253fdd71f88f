#pragma once
// The user's own web browser.
#include <string>

namespace quiro::platform {

// Opens an http or https URL with the desktop's default handler; false when none
// could be started. Other schemes are refused.
bool OpenInBrowser(const std::string& url);

}  // namespace quiro::platform
