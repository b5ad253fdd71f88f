#include "account/cloud_media_auth.h"

#include "account/account.h"
#include "common/http.h"
#include "common/json.h"
#include "platform/crypto.h"

namespace quiro {

CloudMediaAuthorization CurrentCloudMediaAuthorization(Account& account) {
  CloudMediaAuthorization auth;
  auth.baseUrl = ServiceBaseUrl();
  int32_t generation = account.signedInGeneration.load();
  std::string token = account.BearerToken();
  if (!token.empty() && account.signedInGeneration.load() == generation)
    auth.headerValue = "Bearer " + AsciiToUtf8(token);
  platform::SecureZero(token);
  return auth;
}

}  // namespace quiro
