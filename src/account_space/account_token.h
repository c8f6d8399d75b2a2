// The account token store: the signed-in account's access token, kept in the
// desktop's credential store (never in a file of ours) under one target name
// per server, so that the next start can restore the sign-in.
//
// The three commands keep no state: every call goes to the backend. Each
// failure throws CommandError with the text the user sees.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norvel {

// Bytes of a secret; wiped when destroyed.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(SecretBytes&&) noexcept = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<char> bytes_;
};

// Wipes `text` in a way the compiler cannot drop, then empties it.
void wipe(std::string& text);

// A failure of the credential store; what() is the store's own text.
class TokenBackendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One credential store. Each operation throws TokenBackendError when the
// store cannot be reached or refuses.
class TokenBackend {
 public:
  virtual ~TokenBackend() = default;
  // Creates the credential of `target` or replaces the one there.
  virtual void store(const std::string& target, std::string_view secret) = 0;
  // The stored bytes, unchecked, or none when there is no credential.
  virtual std::optional<SecretBytes> lookup(const std::string& target) = 0;
  // Removes every credential of `target`; an absent one is no failure.
  virtual void clear(const std::string& target) = 0;
};

// "Norvel/account/" followed by the server's base URL.
std::string account_token_target(std::string_view server_base_url);

// Checks the token rules (1 to 128 bytes of A-Z, a-z, 0-9, "-", "_") and
// stores it. `token` is wiped on every path, refused or not.
void save_account_token(TokenBackend& backend, std::string_view server_base_url,
                        std::string& token);

// The stored token, or none. A stored value that is empty, longer than 128
// bytes or not UTF-8 is refused and left stored.
std::optional<std::string> load_account_token(TokenBackend& backend,
                                              std::string_view server_base_url);

// Removes the stored token; removing an absent one succeeds.
void delete_account_token(TokenBackend& backend, std::string_view server_base_url);

// The program's credential store: the freedesktop Secret Service on the
// session bus. Never null; lives as long as the program.
TokenBackend& system_token_backend();

// Connects to the session bus and opens a session with the Secret Service,
// which the store then keeps for its calls. Meant for a thread of
// its own at start-up: the page's first call then finds both ready instead
// of holding up the window while it makes them. Never throws.
void warm_up_token_backend();

}  // namespace norvel
