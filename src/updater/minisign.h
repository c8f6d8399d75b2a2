// Verification of detached minisign signatures with libsodium, as update
// packages are signed: the public key and the signature arrive as base64 of
// the whole .pub and .minisig files.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace norvel::updater {

enum class SignatureFault {
  kBadPublicKey,     // not a minisign public key
  kBadSignature,     // not a minisign signature file
  kKeyMismatch,      // signed with another key
  kDataMismatch,     // the bytes are not the ones that were signed
  kCommentMismatch,  // the trusted comment is not the one that was signed
  kVersionMissing,   // the trusted comment names no version
  kVersionMismatch,  // the trusted comment names another version
  kUnreadable,       // the package file cannot be read
};

// Checks that data was signed with the key and that the signature's trusted
// comment holds a tab-separated field "version:<version>". A signed comment
// is what binds the bytes to the version the feed claims: without it an old
// signed package could be replayed under a newer version number. Accepts
// both the prehashed ("ED", BLAKE2b-512) and the legacy ("Ed") form.
std::optional<SignatureFault> verify_package(std::string_view public_key_base64,
                                             std::string_view signature_base64,
                                             std::string_view data, std::string_view version);

// The same check of a package on disk, read in pieces (the prehashed form)
// so that a large package never sits in memory whole.
std::optional<SignatureFault> verify_package_file(std::string_view public_key_base64,
                                                  std::string_view signature_base64,
                                                  const std::filesystem::path& file,
                                                  std::string_view version);

// A short English description, for logs and test output.
std::string_view describe(SignatureFault fault);

}  // namespace norvel::updater
