// Runs inside WebKit's web process. Adds the bearer header to the page's requests
// for cloud clip media, with the header value the host sends; the page's scripts
// never see it and it never touches the disk.
#include <string.h>
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "cloud/cloud_media.h"

namespace {

std::string baseUrl;
std::string headerValue;

void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

void Update(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return;
  const char* base = nullptr;
  const char* header = nullptr;
  g_variant_get(parameters, "(&s&s)", &base, &header);
  baseUrl = base;
  Wipe(headerValue);
  headerValue = header;
}

gboolean OnSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  const char* method = webkit_uri_request_get_http_method(request);
  if (!uri || headerValue.empty()) return FALSE;
  if (!quiro::IsCloudMediaRequest(uri, method ? method : "GET", baseUrl)) return FALSE;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (headers) soup_message_headers_replace(headers, "Authorization", headerValue.c_str());
  return FALSE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

gboolean OnUserMessage(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "quiro-cloud-auth") != 0) return FALSE;
  Update(webkit_user_message_get_parameters(message));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  Update(const_cast<GVariant*>(data));
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(OnUserMessage), nullptr);
}
