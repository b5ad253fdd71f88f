#include "platform/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace quiro::platform {
namespace {

// Far above any real signature block; keeps a hostile file from making us allocate.
constexpr uint64_t kMaxCertificateTable = 16u << 20;
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kSpcPeImageDataOid = "1.3.6.1.4.1.311.2.1.15";
constexpr const char* kRfc3161TimestampOid = "1.3.6.1.4.1.311.3.3.1";
constexpr const char* kLifetimeSigningOid = "1.3.6.1.4.1.311.10.3.13";

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

void FreeX509Stack(STACK_OF(X509) * s) { sk_X509_free(s); }
using SignersPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeX509Stack>>;

using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Where the parts that the image digest leaves out lie in the file.
struct PeLayout {
  uint64_t checksum = 0;       // the 4-byte CheckSum field
  uint64_t securityEntry = 0;  // the 8-byte certificate table directory entry
  uint64_t certOffset = 0;     // the certificate table itself, at the end of the file
  uint64_t certSize = 0;
};

bool ReadLayout(const ReadOnlyFile& file, PeLayout& layout) {
  uint64_t size = 0;
  uint8_t dos[0x40];
  if (!file.Size(size) || size < sizeof dos || !file.ReadAt(0, dos, sizeof dos)) return false;
  if (dos[0] != 'M' || dos[1] != 'Z') return false;
  uint64_t pe = Le32(dos + 0x3c);
  uint8_t head[26];  // signature, file header, optional header magic
  if (pe + sizeof head > size || !file.ReadAt(pe, head, sizeof head)) return false;
  if (head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0) return false;
  uint16_t optionalSize = Le16(head + 4 + 16);
  uint16_t magic = Le16(head + 24);
  uint64_t optional = pe + 24;
  uint64_t countAt, directories;
  if (magic == 0x10b) {
    countAt = optional + 92;
    directories = optional + 96;
  } else if (magic == 0x20b) {
    countAt = optional + 108;
    directories = optional + 112;
  } else {
    return false;
  }
  const uint64_t securityEnd = directories + 5 * 8;
  if (securityEnd - optional > optionalSize || securityEnd > size) return false;
  uint8_t count[4], entry[8];
  if (!file.ReadAt(countAt, count, 4) || Le32(count) < 5) return false;
  layout.checksum = optional + 64;
  layout.securityEntry = directories + 4 * 8;
  if (!file.ReadAt(layout.securityEntry, entry, 8)) return false;
  layout.certOffset = Le32(entry);
  layout.certSize = Le32(entry + 4);
  // The table must follow the headers and end the file: nothing unsigned after it.
  return layout.certSize >= 8 && layout.certSize <= kMaxCertificateTable &&
         layout.certOffset >= securityEnd && layout.certOffset + layout.certSize == size;
}

bool HashRange(const ReadOnlyFile& file, EVP_MD_CTX* md, uint64_t from, uint64_t to) {
  std::vector<uint8_t> buf(1 << 16);
  while (from < to) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), to - from));
    if (!file.ReadAt(from, buf.data(), n) || EVP_DigestUpdate(md, buf.data(), n) != 1) return false;
    from += n;
  }
  return true;
}

bool ImageDigest(const ReadOnlyFile& file, const PeLayout& layout, const EVP_MD* type,
                 std::vector<uint8_t>& digest) {
  MdCtxPtr md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), type, nullptr) != 1) return false;
  if (!HashRange(file, md.get(), 0, layout.checksum) ||
      !HashRange(file, md.get(), layout.checksum + 4, layout.securityEntry) ||
      !HashRange(file, md.get(), layout.securityEntry + 8, layout.certOffset))
    return false;
  digest.resize(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(md.get(), digest.data(), &n) != 1) return false;
  digest.resize(n);
  return true;
}

bool IsOid(const ASN1_OBJECT* object, const char* oid) {
  ObjPtr want(OBJ_txt2obj(oid, 1));
  return object && want && OBJ_cmp(object, want.get()) == 0;
}

// The digests a signature may use: those of Authenticode today and before.
const EVP_MD* DigestOf(const X509_ALGOR* algorithm) {
  switch (algorithm ? OBJ_obj2nid(algorithm->algorithm) : NID_undef) {
    case NID_sha1: return EVP_sha1();
    case NID_sha256: return EVP_sha256();
    case NID_sha384: return EVP_sha384();
    case NID_sha512: return EVP_sha512();
    default: return nullptr;
  }
}

// SpcIndirectDataContent: the signed statement "this PE image has digest D".
struct IndirectData {
  const unsigned char* content = nullptr;  // the SEQUENCE's contents, what the signature covers
  long contentSize = 0;
  const EVP_MD* digestType = nullptr;
  std::vector<uint8_t> digest;
};

bool ReadIndirectData(PKCS7* p7, IndirectData& out) {
  PKCS7* inner = p7->d.sign ? p7->d.sign->contents : nullptr;
  if (!inner || !IsOid(inner->type, kSpcIndirectDataOid) || !inner->d.other ||
      inner->d.other->type != V_ASN1_SEQUENCE || !inner->d.other->value.sequence)
    return false;
  const ASN1_STRING* der = inner->d.other->value.sequence;
  const unsigned char* p = der->data;
  const unsigned char* end = der->data + der->length;
  long length = 0;
  int tag = 0, cls = 0;
  if (ASN1_get_object(&p, &length, &tag, &cls, end - p) != V_ASN1_CONSTRUCTED ||
      tag != V_ASN1_SEQUENCE || length != end - p)
    return false;
  out.content = p;
  out.contentSize = length;
  // data: SpcAttributeTypeAndOptionalValue, whose type says what was digested.
  const unsigned char* q = p;
  long dataLength = 0;
  if (ASN1_get_object(&q, &dataLength, &tag, &cls, end - q) != V_ASN1_CONSTRUCTED ||
      tag != V_ASN1_SEQUENCE || dataLength > end - q)
    return false;
  const unsigned char* o = q;
  ObjPtr type(d2i_ASN1_OBJECT(nullptr, &o, dataLength));
  if (!IsOid(type.get(), kSpcPeImageDataOid)) return false;
  q += dataLength;
  // messageDigest: DigestInfo, which has the shape of X509_SIG.
  SigPtr info(d2i_X509_SIG(nullptr, &q, end - q));
  if (!info || q != end) return false;
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_get0(info.get(), &algorithm, &digest);
  if (!digest) return false;
  out.digestType = DigestOf(algorithm);
  out.digest.assign(digest->data, digest->data + digest->length);
  return out.digestType != nullptr;
}

#if QUIRO_TEST_TRUST_ANCHORS
// Test builds only: a test host (a whole program under test) trusts the PEM root
// that QUIRO_TEST_TRUST_ANCHOR names as well. Release builds hold neither this
// code nor the variable's name.
void AddAnchorFromEnvironment(X509_STORE* store) {
  const char* path = std::getenv("QUIRO_TEST_TRUST_ANCHOR");
  std::FILE* f = path && *path ? std::fopen(path, "re") : nullptr;
  if (!f) return;
  X509Ptr certificate(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  ERR_clear_error();
  if (certificate) X509_STORE_add_cert(store, certificate.get());
}
#endif

// The system's roots, read once per process (reading the bundle takes tens of
// milliseconds). The store locks itself, so verifications on several threads share
// it; each verification sets its time on its own context, never on the store. Kept
// to the very end, so a scan still running while the process exits finds it.
X509_STORE* TrustStore() {
  static X509_STORE* const store = [] {
    X509_STORE* s = X509_STORE_new();
    if (!s) return s;
    // The compiled-in system locations only: SSL_CERT_FILE and SSL_CERT_DIR are not
    // read, so the environment cannot add trust for code.
    if (X509_LOOKUP* dir = X509_STORE_add_lookup(s, X509_LOOKUP_hash_dir()))
      X509_LOOKUP_add_dir(dir, X509_get_default_cert_dir(), X509_FILETYPE_PEM);
    X509_STORE_load_file(s, X509_get_default_cert_file());
#if QUIRO_TEST_TRUST_ANCHORS
    AddAnchorFromEnvironment(s);
#endif
    ERR_clear_error();
    return s;
  }();
  return store;
}

// Whether the certificate's extended key usage lists `oid`.
bool HasExtendedUsage(X509* certificate, const char* oid) {
  using UsagePtr = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;
  UsagePtr usage(static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
  for (int i = 0; usage && i < sk_ASN1_OBJECT_num(usage.get()); ++i)
    if (IsOid(sk_ASN1_OBJECT_value(usage.get(), i), oid)) return true;
  return false;
}

bool MayCodeSign(X509* certificate) {
  uint32_t flags = X509_get_extension_flags(certificate);
  if (!(flags & EXFLAG_XKUSAGE)) return true;  // no usage restriction
  return (X509_get_extended_key_usage(certificate) & (XKU_CODE_SIGN | XKU_ANYEKU)) != 0;
}

// A time-stamping authority must say so: RFC 3161 requires the usage.
bool MayTimestamp(X509* certificate) {
  uint32_t flags = X509_get_extension_flags(certificate);
  return (flags & EXFLAG_XKUSAGE) && (X509_get_extended_key_usage(certificate) & XKU_TIMESTAMP);
}

// `certificate` chains to a trusted root through `untrusted`, at `when` (0: now).
bool Chains(X509* certificate, STACK_OF(X509) * untrusted, time_t when) {
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  X509_STORE* store = TrustStore();
  if (!ctx || !store || X509_STORE_CTX_init(ctx.get(), store, certificate, untrusted) != 1) return false;
  // Usages are checked on the leaf by the caller: the purposes OpenSSL knows are
  // those of S/MIME and TLS.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
  if (when != 0) X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), when);
  return X509_verify_cert(ctx.get()) == 1;
}

// Whether every digest a signed-data block names is one we compute. OpenSSL's
// PKCS7_verify loses a buffer when it meets one it cannot set up.
bool KnownDigests(PKCS7* p7) {
  if (!PKCS7_type_is_signed(p7) || !p7->d.sign) return false;
  STACK_OF(X509_ALGOR)* algorithms = p7->d.sign->md_algs;
  for (int i = 0; i < sk_X509_ALGOR_num(algorithms); ++i)
    if (!DigestOf(sk_X509_ALGOR_value(algorithms, i))) return false;
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
  if (sk_PKCS7_SIGNER_INFO_num(signers) < 1) return false;
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(signers); ++i)
    if (!DigestOf(sk_PKCS7_SIGNER_INFO_value(signers, i)->digest_alg)) return false;
  return true;
}

bool SameDigest(const EVP_MD* type, const ASN1_OCTET_STRING* of, const ASN1_OCTET_STRING* digest) {
  unsigned char actual[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  return type && of && digest && EVP_Digest(of->data, static_cast<size_t>(of->length), actual, &n, type, nullptr) == 1 &&
         static_cast<int>(n) == digest->length && CRYPTO_memcmp(actual, digest->data, n) == 0;
}

bool ToTime(const ASN1_TIME* time, time_t& out) {
  struct tm tm {};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return false;
  out = timegm(&tm);
  return out > 0;
}

// An RFC 3161 time-stamp token over the signature `signer` made: its own signature,
// the authority's chain at the stamped time, and the imprint of that signature.
bool StampedTime(const ASN1_STRING* der, PKCS7_SIGNER_INFO* signer, time_t& when) {
  const unsigned char* p = der->data;
  Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, der->length));
  if (!token || !KnownDigests(token.get()) || !token->d.sign->contents ||
      OBJ_obj2nid(token->d.sign->contents->type) != NID_id_smime_ct_TSTInfo)
    return false;
  if (PKCS7_verify(token.get(), nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1) return false;
  using InfoPtr = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>>;
  InfoPtr info(PKCS7_to_TS_TST_INFO(token.get()));
  TS_MSG_IMPRINT* imprint = info ? TS_TST_INFO_get_msg_imprint(info.get()) : nullptr;
  if (!imprint || !SameDigest(DigestOf(TS_MSG_IMPRINT_get_algo(imprint)), signer->enc_digest,
                              TS_MSG_IMPRINT_get_msg(imprint)) ||
      !ToTime(TS_TST_INFO_get_time(info.get()), when))
    return false;
  SignersPtr authorities(PKCS7_get0_signers(token.get(), nullptr, 0));
  X509* authority = authorities && sk_X509_num(authorities.get()) == 1 ? sk_X509_value(authorities.get(), 0) : nullptr;
  return authority && MayTimestamp(authority) && Chains(authority, token->d.sign->cert, when);
}

// The older Authenticode countersignature: a signer info whose message digest is
// that of the signature `signer` made, by a certificate of the outer block.
bool CountersignedTime(const ASN1_STRING* der, PKCS7* p7, PKCS7_SIGNER_INFO* signer, time_t& when) {
  const unsigned char* p = der->data;
  using InfoPtr = std::unique_ptr<PKCS7_SIGNER_INFO, Deleter<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>>;
  InfoPtr counter(d2i_PKCS7_SIGNER_INFO(nullptr, &p, der->length));
  if (!counter || !counter->issuer_and_serial || !counter->auth_attr || !counter->enc_digest) return false;
  const EVP_MD* type = DigestOf(counter->digest_alg);
  if (!SameDigest(type, signer->enc_digest, PKCS7_digest_from_attributes(counter->auth_attr))) return false;
  ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  if (!signingTime || (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME) ||
      !ToTime(signingTime->value.asn1_string, when))
    return false;
  X509* authority = X509_find_by_issuer_and_serial(p7->d.sign->cert, counter->issuer_and_serial->issuer,
                                                   counter->issuer_and_serial->serial);
  if (!authority || !MayTimestamp(authority)) return false;
  // The signature covers the DER of the signed attributes as a SET.
  unsigned char* attributes = nullptr;
  int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(counter->auth_attr), &attributes,
                        ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  MdCtxPtr md(EVP_MD_CTX_new());
  bool ok = n > 0 && md && EVP_DigestVerifyInit(md.get(), nullptr, type, nullptr, X509_get0_pubkey(authority)) == 1 &&
            EVP_DigestVerify(md.get(), counter->enc_digest->data, static_cast<size_t>(counter->enc_digest->length),
                             attributes, static_cast<size_t>(n)) == 1;
  OPENSSL_free(attributes);
  return ok && Chains(authority, p7->d.sign->cert, when);
}

// When a valid time stamp says `signer` signed; false without one. As on Windows,
// a certificate made for lifetime signing is held to the present whatever the stamp.
bool SigningTime(PKCS7* p7, PKCS7_SIGNER_INFO* signer, X509* certificate, time_t& when) {
  if (HasExtendedUsage(certificate, kLifetimeSigningOid)) return false;
  for (int i = 0; i < X509at_get_attr_count(signer->unauth_attr); ++i) {
    X509_ATTRIBUTE* attribute = X509at_get_attr(signer->unauth_attr, i);
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (X509_ATTRIBUTE_count(attribute) != 1 || !value || value->type != V_ASN1_SEQUENCE) continue;
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
    bool stamped = IsOid(type, kRfc3161TimestampOid)
                       ? StampedTime(value->value.sequence, signer, when)
                       : OBJ_obj2nid(type) == NID_pkcs9_countersignature &&
                             CountersignedTime(value->value.sequence, p7, signer, when);
    ERR_clear_error();
    if (stamped) return true;
  }
  return false;
}

std::string Organisation(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  int index = subject ? X509_NAME_get_index_by_NID(subject, NID_organizationName, -1) : -1;
  if (index < 0) return {};
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  int n = value ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

// Only the first certificate-table entry and its primary signature count, as for
// Windows' own check: a further entry or a nested signature is not looked at.
bool Verify(const ReadOnlyFile& file, std::string& organisation) {
  PeLayout layout;
  if (!file.IsOpen() || !ReadLayout(file, layout)) return false;
  std::vector<uint8_t> table(static_cast<size_t>(layout.certSize));
  if (!file.ReadAt(layout.certOffset, table.data(), table.size())) return false;
  // The first WIN_CERTIFICATE: revision 2.0, PKCS#7 signed data.
  uint32_t length = Le32(table.data());
  if (length < 8 || length > table.size() || Le16(table.data() + 4) != 0x0200 ||
      Le16(table.data() + 6) != 0x0002)
    return false;
  const unsigned char* p = table.data() + 8;
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(length - 8)));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !KnownDigests(p7.get())) return false;

  IndirectData data;
  if (!ReadIndirectData(p7.get(), data)) return false;
  std::vector<uint8_t> actual;
  if (!ImageDigest(file, layout, data.digestType, actual) || actual.size() != data.digest.size() ||
      CRYPTO_memcmp(actual.data(), data.digest.data(), actual.size()) != 0)
    return false;

  BioPtr content(BIO_new_mem_buf(data.content, static_cast<int>(data.contentSize)));
  if (!content) return false;
  // Signature and signed attributes only; the chain is checked below for code
  // signing, which PKCS7_verify's S/MIME purpose would refuse.
  if (PKCS7_verify(p7.get(), nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
    return false;
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  SignersPtr signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  X509* signer = signers && sk_X509_num(signers.get()) > 0 ? sk_X509_value(signers.get(), 0) : nullptr;
  if (!signer || sk_PKCS7_SIGNER_INFO_num(infos) < 1 || !MayCodeSign(signer)) return false;
  // Signed while the certificate was valid, as a time stamp shows; else valid now.
  time_t when = 0;
  if (!SigningTime(p7.get(), sk_PKCS7_SIGNER_INFO_value(infos, 0), signer, when)) when = 0;
  if (!Chains(signer, p7->d.sign->cert, when)) return false;
  organisation = Organisation(signer);
  return true;
}

}  // namespace

bool VerifyAuthenticode(const ReadOnlyFile& file, std::string& organisation) {
  organisation.clear();
  bool ok = Verify(file, organisation);
  ERR_clear_error();  // failures are the answer, not errors for later callers
  if (!ok) organisation.clear();
  return ok;
}

#if QUIRO_TEST_TRUST_ANCHORS
bool AddTestTrustAnchor(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509* certificate = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  ERR_clear_error();
  if (!certificate) return false;
  X509Ptr held(certificate);
  X509_STORE* store = TrustStore();
  return store && X509_STORE_add_cert(store, certificate) == 1;
}
#endif

}  // namespace quiro::platform
