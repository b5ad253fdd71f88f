// Authenticode verification of PE files, against a test root made at test time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "fixtures/games/dated_signing.h"
#include "fixtures/games/games_fixture.h"
#include "games/install.h"
#include "platform/authenticode.h"

namespace quiro {
namespace {

using namespace test::games;

bool Verify(const std::string& path, std::string& organisation) {
  platform::ReadOnlyFile file;
  if (!file.Open(path, platform::ReadOnlyFile::Links::kRefuseLast)) return false;
  return platform::VerifyAuthenticode(file, organisation);
}

bool Publisher(const std::string& path, const std::string& organisation) {
  platform::ReadOnlyFile file;
  return file.Open(path, platform::ReadOnlyFile::Links::kRefuseLast) &&
         PublisherIs(file, path, organisation);
}

TEST(Authenticode, SignedFilesOfBothFormatsPass) {
  QUIRO_NEED_SIGNING();
  for (bool pe32Plus : {true, false}) {
    SCOPED_TRACE(pe32Plus ? "PE32+" : "PE32");
    std::string path = SignedFiles::Get().Signed("Riot Games, Inc.", false, pe32Plus);
    ASSERT_FALSE(path.empty());
    std::string organisation;
    EXPECT_TRUE(Verify(path, organisation));
    EXPECT_EQ(organisation, "Riot Games, Inc.");
    EXPECT_TRUE(Publisher(path, "Riot Games, Inc."));
    EXPECT_TRUE(Publisher(path, "RIOT GAMES, INC."));  // ordinal, ignoring case
    EXPECT_FALSE(Publisher(path, "Riot Games"));
    EXPECT_FALSE(Publisher(path, "Nimbleneuron Corp."));
  }
}

// One change to a correctly signed file each.
TEST(Authenticode, ChangedFiles) {
  QUIRO_NEED_SIGNING();
  const std::string signedPath = SignedFiles::Get().Signed("Riot Games, Inc.");
  ASSERT_FALSE(signedPath.empty());
  const std::string original = test::ReadFileText(signedPath);
  const size_t table = GetLe(original, SecurityEntry(true), 4);
  ASSERT_EQ(original.substr(table + 8, 2), "\x30\x82");  // DER SEQUENCE, two length bytes
  const size_t derEnd = table + 8 + 4 + (GetLe(original, table + 10, 1) << 8 | GetLe(original, table + 11, 1));
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    bool passes;
  } cases[] = {
      {"one byte of code", [](std::string& b) { b[kCodeOffset + 7] ^= 1; }, false},
      {"one header byte", [](std::string& b) { b[OptionalHeader() + 56] ^= 1; }, false},
      // The checksum is left out of the image digest: signing tools rewrite it.
      {"the checksum", [](std::string& b) { b[ChecksumOffset()] ^= 0x5A; }, true},
      {"one byte of the signature value", [&](std::string& b) { b[derEnd - 1] ^= 1; }, false},
      {"a byte after the signature", [](std::string& b) { b.push_back('x'); }, false},
      {"the end cut off", [](std::string& b) { b.resize(b.size() - 16); }, false},
      {"no certificate table entry", [](std::string& b) { PutLe(b, SecurityEntry(true), 0, 8); }, false},
  };
  const std::string path = SignedFiles::Get().folder() + "/changed.exe";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = original;
    c.change(bytes);
    ASSERT_TRUE(WriteFile(path, bytes));
    std::string organisation;
    EXPECT_EQ(Verify(path, organisation), c.passes);
  }
}

TEST(Authenticode, SignersThatDoNotCount) {
  QUIRO_NEED_SIGNING();
  SignedFiles& files = SignedFiles::Get();
  std::string organisation;
  // Valid, but another publisher.
  std::string other = files.Signed("Other Games, Inc.");
  ASSERT_FALSE(other.empty());
  EXPECT_TRUE(Verify(other, organisation));
  EXPECT_EQ(organisation, "Other Games, Inc.");
  EXPECT_FALSE(Publisher(other, "Riot Games, Inc."));
  // The right name from a root nobody trusts.
  std::string untrusted = files.Signed("Riot Games, Inc.", true);
  ASSERT_FALSE(untrusted.empty());
  EXPECT_FALSE(Verify(untrusted, organisation));
  EXPECT_FALSE(Publisher(untrusted, "Riot Games, Inc."));
  // A certificate that is not for code signing.
  std::string server = files.Signed("Riot Games, Inc.", false, true, "serverAuth");
  ASSERT_FALSE(server.empty());
  EXPECT_FALSE(Verify(server, organisation));
  // Unsigned.
  EXPECT_FALSE(Verify(files.Unsigned(), organisation));
  EXPECT_FALSE(Publisher(files.Unsigned(), "Riot Games, Inc."));
}

TEST(Authenticode, TheEnvironmentAddsNoTrust) {
  QUIRO_NEED_SIGNING();
  SignedFiles& files = SignedFiles::Get();
  std::string untrusted = files.Signed("Riot Games, Inc.", true);
  ASSERT_FALSE(untrusted.empty());
  std::string pem = files.folder() + "/env-root.pem";
  ASSERT_TRUE(WriteFile(pem, files.signing().UntrustedRootPem()));
  setenv("SSL_CERT_FILE", pem.c_str(), 1);
  setenv("SSL_CERT_DIR", files.folder().c_str(), 1);
  std::string organisation;
  EXPECT_FALSE(Verify(untrusted, organisation));
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
}

// Signers and time-stamping authorities dated around mid-2024, from a root valid
// 2020 to 2040 that this process trusts.
class Dated {
 public:
  static Dated& Get() {
    static Dated dated;
    return dated;
  }
  bool ok = false;
  std::string folder;
  DatedAuthority authority;
  const Issued* expired = nullptr;   // valid 2024-01-01 to 2025-01-01
  const Issued* current = nullptr;   // valid 2025-01-01 to 2035-01-01
  const Issued* lifetime = nullptr;  // as `expired`, made for lifetime signing
  const Issued* untrusted = nullptr;  // valid now, from the root nobody trusts
  const Issued* stamps = nullptr;    // a time-stamping authority, valid 2020 to 2040
  const Issued* stampsUntil2025 = nullptr;
  const Issued* untrustedStamps = nullptr;
  const Issued* notForStamps = nullptr;  // code signing only
  int files = 0;

  std::string Path() { return folder + "/dated-" + std::to_string(files++) + ".exe"; }

 private:
  Dated() {
#if QUIRO_TEST_TRUST_ANCHORS
    folder = SignedFiles::Get().folder() + "/dated";
    fs::create_directories(folder);
    const std::string riot = "Riot Games, Inc.";
    const time_t y2020 = Utc(2020, 1, 1), y2024 = Utc(2024, 1, 1), y2025 = Utc(2025, 1, 1), y2035 = Utc(2035, 1, 1),
                 y2040 = Utc(2040, 1, 1);
    ok = authority.Make(folder) && platform::AddTestTrustAnchor(authority.RootPem()) &&
         (expired = authority.Leaf(riot, "codeSigning", y2024, y2025)) &&
         (current = authority.Leaf(riot, "codeSigning", y2025, y2035)) &&
         (lifetime = authority.Leaf(riot, "codeSigning,1.3.6.1.4.1.311.10.3.13", y2024, y2025)) &&
         (untrusted = authority.Leaf(riot, "codeSigning", y2025, y2035, true)) &&
         (stamps = authority.Leaf("QUIRO test stamps", "critical,timeStamping", y2020, y2040)) &&
         (stampsUntil2025 = authority.Leaf("QUIRO test stamps", "critical,timeStamping", Utc(2023, 1, 1), y2025)) &&
         (untrustedStamps = authority.Leaf("QUIRO test stamps", "critical,timeStamping", y2020, y2040, true)) &&
         (notForStamps = authority.Leaf("QUIRO test stamps", "codeSigning", y2020, y2040));
#endif
  }
};

#define QUIRO_NEED_DATED()                                                       \
  do {                                                                           \
    QUIRO_NEED_SIGNING();                                                        \
    if (!Dated::Get().ok) {                                                      \
      GTEST_SKIP() << "no test trust anchors in this build, or signing failed"; \
    }                                                                            \
  } while (0)

// The file `signer` signs, stamped by `stamps` at `at` when given.
std::string SignedBy(const Issued* signer, const Issued* stamps = nullptr, time_t at = 0) {
  std::string out = Dated::Get().Path();
  return SignDated(SignedFiles::Get().Unsigned(), out, *signer, stamps, at) ? out : std::string();
}

// A copy of the signed file at `path` with `edit` made to its signature block.
std::string Edited(const std::string& path, const std::function<bool(PKCS7*)>& edit) {
  std::string bytes = test::ReadFileText(path);
  Pkcs7 p7 = ReadSignature(bytes);
  if (!p7 || !edit(p7.get())) return {};
  std::string out = Dated::Get().Path();
  return WriteFile(out, WithSignature(bytes, p7.get())) ? out : std::string();
}

// Files made for one check each, all signed for Riot Games, Inc., and whether each
// passes.
struct Verdict {
  const char* name;
  std::function<std::string()> make;
  bool passes;
};

void ExpectVerdicts(const std::vector<Verdict>& cases) {
  for (const Verdict& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.make();
    ASSERT_FALSE(path.empty());
    std::string organisation;
    EXPECT_EQ(Verify(path, organisation), c.passes);
    EXPECT_EQ(organisation, c.passes ? "Riot Games, Inc." : "");
  }
}

constexpr const char* kStampOid = "1.3.6.1.4.1.311.3.3.1";
constexpr const char* kCountersignatureOid = "1.2.840.113549.1.9.6";

// Windows accepts a signature after its certificate expired when a trusted time
// stamp shows it was made while the certificate was valid.
TEST(Authenticode, TimeStampedSignatures) {
  QUIRO_NEED_DATED();
  Dated& d = Dated::Get();
  const time_t mid2024 = Utc(2024, 6, 1);
  auto breakLastByte = [](const char* oid) {
    return [oid](PKCS7* p7) {
      return EditAttributeValue(UnsignedAttribute(p7, oid), [](std::string& der) { der.back() ^= 1; });
    };
  };
  ExpectVerdicts({
      {"valid now, no stamp", [&] { return SignedBy(d.current); }, true},
      {"expired, no stamp", [&] { return SignedBy(d.expired); }, false},
      {"expired, stamped while valid", [&] { return SignedBy(d.expired, d.stamps, mid2024); }, true},
      {"expired, stamped by an authority expired since", [&] { return SignedBy(d.expired, d.stampsUntil2025, mid2024); },
       true},
      {"expired, countersigned while valid",
       [&] { return Edited(SignedBy(d.expired), [&](PKCS7* p7) { return Countersign(p7, *d.stamps, mid2024); }); },
       true},
      {"expired, stamped by an untrusted authority", [&] { return SignedBy(d.expired, d.untrustedStamps, mid2024); },
       false},
      {"expired, countersigned by an untrusted authority",
       [&] {
         return Edited(SignedBy(d.expired), [&](PKCS7* p7) { return Countersign(p7, *d.untrustedStamps, mid2024); });
       },
       false},
      {"expired, countersigned by a certificate not for time stamps",
       [&] {
         return Edited(SignedBy(d.expired), [&](PKCS7* p7) { return Countersign(p7, *d.notForStamps, mid2024); });
       },
       false},
      {"expired, the stamp of another signature",
       [&] {
         Pkcs7 donor = ReadSignature(test::ReadFileText(SignedBy(d.expired, d.stamps, mid2024)));
         X509_ATTRIBUTE* stamp = donor ? UnsignedAttribute(donor.get(), kStampOid) : nullptr;
         return Edited(SignedBy(d.expired), [&](PKCS7* p7) {
           return stamp && X509at_add1_attr(&FirstSigner(p7)->unauth_attr, stamp) != nullptr;
         });
       },
       false},
      {"expired, countersigned over other bytes",
       [&] {
         return Edited(SignedBy(d.expired),
                       [&](PKCS7* p7) { return Countersign(p7, *d.stamps, mid2024, "another signature"); });
       },
       false},
      {"expired, the stamp's own signature changed",
       [&] { return Edited(SignedBy(d.expired, d.stamps, mid2024), breakLastByte(kStampOid)); }, false},
      {"expired, the countersignature's own signature changed",
       [&] {
         std::string countersigned =
             Edited(SignedBy(d.expired), [&](PKCS7* p7) { return Countersign(p7, *d.stamps, mid2024); });
         return Edited(countersigned, breakLastByte(kCountersignatureOid));
       },
       false},
      {"expired, stamped after it expired", [&] { return SignedBy(d.expired, d.stamps, Utc(2025, 6, 1)); }, false},
      {"expired, stamped before it was valid", [&] { return SignedBy(d.expired, d.stamps, Utc(2023, 6, 1)); }, false},
      {"valid now, stamped before it was valid", [&] { return SignedBy(d.current, d.stamps, mid2024); }, false},
      // A stamp that does not verify shows nothing: the certificate must be valid now.
      {"valid now, stamped by an untrusted authority", [&] { return SignedBy(d.current, d.untrustedStamps, mid2024); },
       true},
      {"expired lifetime signing, stamped while valid", [&] { return SignedBy(d.lifetime, d.stamps, mid2024); }, false},
  });
}

// Windows' trust check verifies the primary signature of the first certificate-table
// entry; a nested signature or a further entry does not change the answer.
TEST(Authenticode, OnlyThePrimarySignatureCounts) {
  QUIRO_NEED_DATED();
  Dated& d = Dated::Get();
  auto nested = [&](const Issued* primary, const Issued* inner) {
    std::string first = SignedBy(primary, d.stamps, Utc(2025, 6, 1));
    std::string out = d.Path();
    return SignDated(first, out, *inner, d.stamps, Utc(2025, 6, 2), "-nest") ? out : std::string();
  };
  auto twoEntries = [&](const Issued* first, const Issued* second) {
    std::string bytes = test::ReadFileText(SignedBy(first));
    Pkcs7 p7 = ReadSignature(bytes);
    std::string out = d.Path();
    return p7 && WriteFile(out, WithSignature(bytes, p7.get(), FirstEntry(test::ReadFileText(SignedBy(second)))))
               ? out
               : std::string();
  };
  ExpectVerdicts({
      {"trusted, an untrusted one nested", [&] { return nested(d.current, d.untrusted); }, true},
      {"untrusted, a trusted one nested", [&] { return nested(d.untrusted, d.current); }, false},
      {"trusted first entry, untrusted second", [&] { return twoEntries(d.current, d.untrusted); }, true},
      {"untrusted first entry, trusted second", [&] { return twoEntries(d.untrusted, d.current); }, false},
  });
}

// A digest algorithm the reader does not know refuses the file before OpenSSL's
// verification (which lost memory on one); the leak check of sanitizer builds sees
// the rest.
TEST(Authenticode, UnknownDigestAlgorithms) {
  QUIRO_NEED_DATED();
  Dated& d = Dated::Get();
  // Expired: a stamp that no longer verifies refuses the file as well.
  const std::string stamped = SignedBy(d.expired, d.stamps, Utc(2024, 6, 1));
  ASSERT_FALSE(stamped.empty());
  const std::string original = test::ReadFileText(stamped);
  // Every DER sha256 identifier in the block in turn: the outer list, the signer's,
  // the indirect data's, the stamp's.
  const std::string sha256("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);
  const size_t table = GetLe(original, SecurityEntry(true), 4);
  int seen = 0;
  for (size_t at = original.find(sha256, table); at != std::string::npos; at = original.find(sha256, at + 1)) {
    SCOPED_TRACE("identifier at " + std::to_string(at));
    std::string bytes = original;
    bytes[at + 10] = 0x7F;  // 2.16.840.1.101.3.4.2.127: no digest
    ASSERT_TRUE(WriteFile(d.folder + "/changed.exe", bytes));
    std::string organisation;
    EXPECT_FALSE(Verify(d.folder + "/changed.exe", organisation));
    ++seen;
  }
  EXPECT_GE(seen, 3);
}

// The trust store is shared by every check in the process; each check keeps its
// own verification time (a stamped and an unstamped file side by side).
TEST(Authenticode, ChecksOnSeveralThreadsAtOnce) {
  QUIRO_NEED_DATED();
  Dated& d = Dated::Get();
  const std::string stamped = SignedBy(d.expired, d.stamps, Utc(2024, 6, 1));
  const std::string unstamped = SignedBy(d.expired);
  ASSERT_FALSE(stamped.empty());
  ASSERT_FALSE(unstamped.empty());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string organisation;
        bool stampedOne = (t + i) % 2 == 0;
        if (Verify(stampedOne ? stamped : unstamped, organisation) != stampedOne) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Authenticode, NotAPeFile) {
  std::string folder = test::MakeTempFolder("games-notpe");
  ASSERT_FALSE(folder.empty());
  std::string organisation;
  for (const std::string& bytes : {std::string(), std::string("MZ"), std::string(4096, 'M'),
                                   MakePe(true).substr(0, 0x100)}) {
    ASSERT_TRUE(WriteFile(folder + "/x.exe", bytes));
    EXPECT_FALSE(Verify(folder + "/x.exe", organisation));
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quiro
