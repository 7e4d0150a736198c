// The Windows Credential Manager store, for real (under Wine in CI: the prefix's own store).
#include <gtest/gtest.h>

#include "credentials/credential_store.h"

namespace hub {
namespace {

// What load answers, or the failure's text.
std::optional<std::string> loaded(const std::string& name) {
  auto answer = credentials::load(name);
  if (!answer) return "failed: " + answer.error().message();
  return *answer;
}

TEST(WindowsCredentialManager, StoresReplacesLoadsAndRemovesSecrets) {
  const std::string name = "test-session \xF0\x9F\x98\x80";
  const std::string secret("token\0with \xC3\xA9 and a NUL", 25);
  ASSERT_TRUE(credentials::remove(name));
  EXPECT_EQ(loaded(name), std::optional<std::string>());

  ASSERT_TRUE(credentials::store(name, "first"));
  ASSERT_TRUE(credentials::store(name, secret));
  EXPECT_EQ(loaded(name), std::optional<std::string>(secret));
  // Names are kept apart.
  EXPECT_EQ(loaded("test-session"), std::optional<std::string>());

  ASSERT_TRUE(credentials::remove(name));
  EXPECT_EQ(loaded(name), std::optional<std::string>());
  EXPECT_TRUE(credentials::remove(name));
}

}  // namespace
}  // namespace hub
