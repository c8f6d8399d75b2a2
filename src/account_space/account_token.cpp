/*
 * Implements the account token commands over a TokenBackend. Tokens are checked against a fixed
 * alphabet and a length bound before storing, and values read back are checked for length and
 * UTF-8. Every backend failure is rethrown as CommandError: a step text, a full-width colon, then
 * the backend's own what() text. Each credential is kept under a target built from the server base
 * URL.
 */
#include "account_space/account_token.h"

#include <openssl/crypto.h>

#include "core/utf8.h"
#include "core/reply.h"

namespace norvel {

namespace {

// The same bound applies when saving and when loading.
constexpr std::size_t kMaxTokenBytes = 128;

bool is_token_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool follows_token_rules(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  for (char c : token) {
    if (!is_token_byte(c)) return false;
  }
  return true;
}

[[noreturn]] void fail(const char* step, const std::exception& cause) {
  throw CommandError(std::string(step) + "：" + cause.what());
}

}  // namespace

// OPENSSL_cleanse is used because a plain memset of memory about to be freed may be removed by the
// optimizer.
SecretBytes::~SecretBytes() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

std::string account_token_target(std::string_view server_base_url) {
  return "Norvel/account/" + std::string(server_base_url);
}

void save_account_token(TokenBackend& backend, std::string_view server_base_url,
                        std::string& token) {
  if (!follows_token_rules(token)) {
    wipe(token);
    throw CommandError("登录凭据格式无效");
  }
  try {
    backend.store(account_token_target(server_base_url), token);
  } catch (const TokenBackendError& error) {
    // The token is wiped before calling fail, because fail always throws.
    wipe(token);
    fail("无法保存登录凭据", error);
  }
  wipe(token);
}

std::optional<std::string> load_account_token(TokenBackend& backend,
                                              std::string_view server_base_url) {
  std::optional<SecretBytes> stored;
  try {
    stored = backend.lookup(account_token_target(server_base_url));
  } catch (const TokenBackendError& error) {
    fail("无法读取登录凭据", error);
  }
  if (!stored) return std::nullopt;
  if (stored->size() == 0 || stored->size() > kMaxTokenBytes || !is_utf8(stored->view())) {
    throw CommandError("本机登录凭据无效");
  }
  // The bytes are copied out into the returned string. `stored` wipes its own copy when it leaves
  // scope, on this return or on the throw above.
  return std::string(stored->view());
}

void delete_account_token(TokenBackend& backend, std::string_view server_base_url) {
  try {
    backend.clear(account_token_target(server_base_url));
  } catch (const TokenBackendError& error) {
    fail("无法清除登录凭据", error);
  }
}

}  // namespace norvel
