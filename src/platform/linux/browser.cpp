#include "platform/browser.h"

#include <gio/gio.h>

namespace quiro::platform {

bool OpenInBrowser(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) return false;
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace quiro::platform
