// A per-user 256-bit master key lives in the desktop's Secret Service; blobs are
// AES-256-GCM under it. A blob copied to another user or machine finds no key (or
// another one) and fails to open, as with DPAPI.
#include "platform/secret.h"

#include <libsecret/secret.h>
#include <openssl/evp.h>

#include <atomic>
#include <mutex>

#include "platform/crypto.h"

namespace quiro::platform {
namespace {

constexpr char kMagic[4] = {'Q', 'K', 'B', '1'};
constexpr size_t kNonce = 12, kTag = 16, kKey = 32;

const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "gg.quiro.MasterKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// One caller at a time creates the key, so two first writes cannot store two keys.
std::mutex& KeyMutex() {
  static std::mutex m;
  return m;
}

bool LookupKey(std::string& key) {
  GError* error = nullptr;
  gchar* hex = secret_password_lookup_sync(Schema(), nullptr, &error, "purpose", "key.bin", nullptr);
  if (error) g_error_free(error);
  if (!hex) return false;
  std::string text(hex);
  secret_password_free(hex);
  key.assign(kKey, '\0');
  bool ok = text.size() == kKey * 2;
  for (size_t i = 0; ok && i < kKey; ++i) {
    unsigned v = 0;
    for (char c : text.substr(i * 2, 2)) {
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (d < 0) ok = false;
      v = v * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
    }
    key[i] = static_cast<char>(v);
  }
  SecureZero(text);
  if (!ok) SecureZero(key);
  return ok;
}

// Set when the last key could not be stored because no Secret Service answered
// (no session bus, or nobody owning the service's name), not for a locked or
// refused keyring.
std::atomic<bool> serviceMissing{false};

bool NoServiceError(const GError* error) {
  if (!error) return false;
  if (error->domain == G_DBUS_ERROR) return true;
  return error->domain == G_IO_ERROR && error->code != G_IO_ERROR_CANCELLED;
}

bool CreateKey(std::string& key) {
  key.assign(kKey, '\0');
  if (!RandomBytes(key.data(), key.size())) return false;
  std::string hex = LowerHex(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, "QUIRO",
                                               hex.c_str(), nullptr, &error, "purpose", "key.bin",
                                               nullptr);
  serviceMissing = !stored && NoServiceError(error);
  if (error) g_error_free(error);
  SecureZero(hex);
  if (!stored) SecureZero(key);
  return stored;
}

bool Gcm(bool seal, const std::string& key, const unsigned char* nonce, std::string_view aad,
         std::string_view in, const unsigned char* tagIn, std::string& out, unsigned char* tagOut) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  out.assign(in.size(), '\0');
  int len = 0;
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  auto* i = reinterpret_cast<const unsigned char*>(in.data());
  bool ok = (seal ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, nonce)
                  : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, nonce)) == 1;
  ok = ok && (seal ? EVP_EncryptUpdate(ctx, nullptr, &len,
                                       reinterpret_cast<const unsigned char*>(aad.data()),
                                       static_cast<int>(aad.size()))
                   : EVP_DecryptUpdate(ctx, nullptr, &len,
                                       reinterpret_cast<const unsigned char*>(aad.data()),
                                       static_cast<int>(aad.size()))) == 1;
  ok = ok && (seal ? EVP_EncryptUpdate(ctx, o, &len, i, static_cast<int>(in.size()))
                   : EVP_DecryptUpdate(ctx, o, &len, i, static_cast<int>(in.size()))) == 1;
  if (ok && seal) {
    ok = EVP_EncryptFinal_ex(ctx, o + len, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, tagOut) == 1;
  } else if (ok) {
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag,
                             const_cast<unsigned char*>(tagIn)) == 1 &&
         EVP_DecryptFinal_ex(ctx, o + len, &len) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) SecureZero(out);
  return ok;
}

}  // namespace

bool ProtectForUser(std::string_view plain, std::string_view description, std::string& blob) {
  blob.clear();
  std::string key;
  {
    std::lock_guard<std::mutex> lock(KeyMutex());
    if (!LookupKey(key) && !CreateKey(key)) return false;
  }
  unsigned char nonce[kNonce], tag[kTag];
  if (!RandomBytes(nonce, sizeof nonce)) {
    SecureZero(key);
    return false;
  }
  std::string sealed;
  bool ok = Gcm(true, key, nonce, description, plain, nullptr, sealed, tag);
  SecureZero(key);
  if (!ok) return false;
  blob.append(kMagic, sizeof kMagic);
  blob.append(reinterpret_cast<char*>(nonce), kNonce);
  blob.append(sealed);
  blob.append(reinterpret_cast<char*>(tag), kTag);
  return true;
}

bool UnprotectForUser(std::string_view blob, std::string_view description, std::string& plain) {
  plain.clear();
  if (blob.size() < sizeof kMagic + kNonce + kTag ||
      blob.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic))
    return false;
  std::string key;
  {
    std::lock_guard<std::mutex> lock(KeyMutex());
    if (!LookupKey(key)) return false;
  }
  auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + sizeof kMagic);
  std::string_view body = blob.substr(sizeof kMagic + kNonce, blob.size() - sizeof kMagic - kNonce - kTag);
  auto* tag = reinterpret_cast<const unsigned char*>(blob.data() + blob.size() - kTag);
  bool ok = Gcm(false, key, nonce, description, body, tag, plain, nullptr);
  SecureZero(key);
  return ok;
}

std::string ProtectionMissingText() {
  if (!serviceMissing) return {};
  return "로그인을 보관할 키링(Secret Service)이 없어요. gnome-keyring 을 설치하고 다시 로그인해 주세요";
}

}  // namespace quiro::platform
