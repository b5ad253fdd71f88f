// Without a Secret Service the sign-in cannot be stored, and nothing is written in
// the clear. Its own program: the desktop's services are looked up once per process.
#include <gtest/gtest.h>

#include <filesystem>

#include "account/account.h"
#include "account/signin.h"
#include "account_env.h"
#include "platform/secret.h"

namespace quiro {
namespace {

TEST(AccountWithoutSecretService, SignInIsNotStored) {
  test::AccountEnv env;
  ASSERT_TRUE(env.Start(/*withSecretService=*/false));
  Account account;
  EXPECT_FALSE(account.StoreCredentials("tester", std::string(43, 't')));
  EXPECT_FALSE(std::filesystem::exists(KeyFilePath()));
  EXPECT_FALSE(std::filesystem::exists(KeyFilePath() + ".tmp"));

  env.SetBrowserFollows(true);
  account.StartSignIn();
  EXPECT_EQ(env.events.Next(), R"({"type":"auth","state":"wait","handle":null,"err":""})");
  // Pressing again cannot help: the text says what is missing and what to install.
  std::string missing = platform::ProtectionMissingText();
  EXPECT_NE(missing.find("gnome-keyring"), std::string::npos) << missing;
  EXPECT_EQ(env.events.Next(), std::string(R"({"type":"auth","state":"out","handle":null,"err":")") + missing +
                                   "\"}");
  EXPECT_NE(env.BrowserPage().find("로그인을 완료하지 못했어요"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(KeyFilePath()));
  EXPECT_EQ(account.signedInGeneration.load(), 0);
}

}  // namespace
}  // namespace quiro
