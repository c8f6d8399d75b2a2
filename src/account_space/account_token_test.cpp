// The token commands' rules against an in-memory credential store; the same
// paths against a real Secret Service run in tests/keyring.
#include "account_space/account_token.h"

#include <gtest/gtest.h>

#include "account_space/memory_token_backend.h"
#include "core/reply.h"

namespace norvel {
namespace {

using testing::MemoryTokenBackend;

// kTarget spells out account_token_target(kServer), so these tests also fix the target's format.
constexpr const char* kServer = "http://127.0.0.1:1";
const std::string kTarget = "Norvel/account/http://127.0.0.1:1";

// Only CommandError is caught, so any other exception escapes and fails the test.
std::string error_of(auto&& call) {
  try {
    call();
  } catch (const CommandError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(AccountToken, SavesLoadsReplacesAndDeletesUnderOneTarget) {
  MemoryTokenBackend store;
  EXPECT_EQ(load_account_token(store, kServer), std::nullopt);

  // Exactly 128 bytes, the upper bound, starting with an upper-case letter, a digit, a hyphen and
  // an underscore.
  std::string longest(128, 'a');
  longest.replace(0, 4, "Z9-_");
  std::string token = longest;
  save_account_token(store, kServer, token);
  EXPECT_EQ(token, "") << "the command's copy is wiped";
  EXPECT_EQ(load_account_token(store, kServer), longest);

  std::string second = "second";
  save_account_token(store, kServer, second);
  // Saving a second time replaces the credential, leaving one entry under the target.
  ASSERT_EQ(store.items.size(), 1u);
  EXPECT_EQ(store.items.at(kTarget), "second");

  delete_account_token(store, kServer);
  EXPECT_EQ(load_account_token(store, kServer), std::nullopt);
  delete_account_token(store, kServer);  // absent: still fine
  EXPECT_TRUE(store.items.empty());
  // Another server reads another credential.
  std::string other = "other";
  // A token saved for another base URL goes under another target, so kServer still finds none.
  save_account_token(store, "http://127.0.0.1:2", other);
  EXPECT_EQ(load_account_token(store, kServer), std::nullopt);
}

TEST(AccountToken, RefusesTokensOutsideTheRulesAndKeepsTheStoredOne) {
  // Each value breaks a rule: 129 bytes, empty, punctuation or a space outside the alphabet,
  // non-ASCII UTF-8, or an embedded NUL kept by giving the length 3.
  const std::string refused[] = {
      std::string(129, 'a'), "", "a.b", "a=", "a+b", "a/b", "a b", "caf\xc3\xa9",
      std::string("a\0b", 3)};
  MemoryTokenBackend store;
  // A value stored beforehand shows that a refused save never reaches the store.
  store.items[kTarget] = "kept";
  for (std::string token : refused) {
    EXPECT_EQ(error_of([&] { save_account_token(store, kServer, token); }), "登录凭据格式无效")
        << token;
    EXPECT_EQ(token, "");
    EXPECT_EQ(store.items.at(kTarget), "kept");
  }
}

TEST(AccountToken, LoadChecksLengthAndUtf8ButNotTheAlphabet) {
  struct Case {
    std::string stored;
    std::optional<std::string> loaded;  // none: refused
  };
  // Load refuses by emptiness, length and UTF-8 only. 128 bytes load and 129 do not, and UTF-8
  // text with punctuation and a space loads because the alphabet is not checked here.
  const Case cases[] = {
      {std::string(200, 'a'), std::nullopt},
      {std::string(129, 'a'), std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe", std::nullopt},
      {"\xc3", std::nullopt},                // cut short
      {"caf\xc3\xa9. =", "caf\xc3\xa9. ="},  // outside the alphabet, still UTF-8
      {std::string(128, 'x'), std::string(128, 'x')},
  };
  for (const Case& c : cases) {
    MemoryTokenBackend store;
    store.items[kTarget] = c.stored;
    if (c.loaded) {
      EXPECT_EQ(load_account_token(store, kServer), c.loaded);
    } else {
      EXPECT_EQ(error_of([&] { load_account_token(store, kServer); }), "本机登录凭据无效")
          << c.stored;
      EXPECT_EQ(store.items.at(kTarget), c.stored) << "an invalid credential stays stored";
    }
  }
}

TEST(AccountToken, StoreFailuresCarryTheStoresText) {
  MemoryTokenBackend store;
  // Setting failure makes every store operation fail with this text. Each command must pass it on
  // unchanged after its own step text.
  store.failure = "The name org.freedesktop.secrets was not provided";
  std::string token = "abc";
  EXPECT_EQ(error_of([&] { save_account_token(store, kServer, token); }),
            "无法保存登录凭据：The name org.freedesktop.secrets was not provided");
  EXPECT_EQ(token, "");
  EXPECT_EQ(error_of([&] { load_account_token(store, kServer); }),
            "无法读取登录凭据：The name org.freedesktop.secrets was not provided");
  EXPECT_EQ(error_of([&] { delete_account_token(store, kServer); }),
            "无法清除登录凭据：The name org.freedesktop.secrets was not provided");
}

}  // namespace
}  // namespace norvel
