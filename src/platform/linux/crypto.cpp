#include "platform/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

namespace quiro::platform {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx) EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::Update(const void* data, size_t size) {
  if (state_->ctx && size) EVP_DigestUpdate(state_->ctx, data, size);
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int len = 0;
  if (state_->ctx) EVP_DigestFinal_ex(state_->ctx, digest.data(), &len);
  return digest;
}

bool VerifyEcdsaP256Sha256(const uint8_t (&publicKey)[64], std::string_view message,
                           const uint8_t (&signature)[64]) {
  // OpenSSL takes the point uncompressed and the signature in its DER form.
  unsigned char point[65];
  point[0] = 0x04;
  std::memcpy(point + 1, publicKey, 64);
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                         OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  bool ok = keyContext && EVP_PKEY_fromdata_init(keyContext) == 1 &&
            EVP_PKEY_fromdata(keyContext, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(keyContext);

  unsigned char* der = nullptr;
  int derLength = -1;
  if (ok) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(signature, 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature + 32, 32, nullptr);
    if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
      r = s = nullptr;  // owned by sig now
      derLength = i2d_ECDSA_SIG(sig, &der);
    }
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    ok = derLength > 0;
  }

  if (ok) {
    Sha256Digest digest = Sha256Of(message);
    EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(key, nullptr);
    // The key is checked on the curve before it is trusted with anything.
    ok = verify && EVP_PKEY_public_check(verify) == 1 && EVP_PKEY_verify_init(verify) == 1 &&
         EVP_PKEY_verify(verify, der, static_cast<size_t>(derLength), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(verify);
  }
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return ok;
}

bool RandomBytes(void* out, size_t size) {
  return RAND_priv_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1;
}

std::string Base64Encode(const uint8_t* data, size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                          static_cast<int>(size));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || (c == '=' && i + 2 >= text.size());
    if (!ok) return false;
  }
  if (text.size() >= 2 && text[text.size() - 2] == '=' && text.back() != '=') return false;
  std::string buf(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  buf.resize(static_cast<size_t>(n) - pad);
  out.swap(buf);
  return true;
}

void SecureZero(void* data, size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

void SecureZero(std::string& text) {
  SecureZero(text.data(), text.size());
  text.clear();
}

}  // namespace quiro::platform
