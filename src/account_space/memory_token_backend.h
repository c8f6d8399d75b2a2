// A credential store in memory, for the tests of the token commands only; the
// program itself never keeps the token anywhere but the Secret Service.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "account_space/account_token.h"

namespace norvel::testing {

class MemoryTokenBackend : public TokenBackend {
 public:
  void store(const std::string& target, std::string_view secret) override {
    if (failure) throw TokenBackendError(*failure);
    items[target] = std::string(secret);
  }
  std::optional<SecretBytes> lookup(const std::string& target) override {
    if (failure) throw TokenBackendError(*failure);
    auto item = items.find(target);
    if (item == items.end()) return std::nullopt;
    return SecretBytes(item->second);
  }
  void clear(const std::string& target) override {
    if (failure) throw TokenBackendError(*failure);
    items.erase(target);
  }

  std::map<std::string, std::string> items;
  std::optional<std::string> failure;  // every call fails with this text
};

}  // namespace norvel::testing
