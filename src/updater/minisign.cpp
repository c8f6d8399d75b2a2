/*
 * Verifies minisign signatures over package bytes held in memory or read from a file. read_both
 * decodes the base64 .pub and .minisig files into PublicKey and Signature and checks that their
 * key ids agree. The two public functions then hand verify_message either the bytes themselves
 * (legacy "Ed") or their BLAKE2b-512 digest (prehashed "ED"). verify_message checks the data
 * signature, then the global signature over signature and trusted comment, then the version field,
 * and reports the first fault. Nothing is kept between calls.
 */
#include "updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shell/unique_fd.h"

namespace norvel::updater {

namespace {

// The length of the key id carried by both the public key and the signature, which read_both
// compares byte for byte.
constexpr std::size_t kKeyIdSize = 8;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using Bytes = std::vector<unsigned char>;

std::optional<Bytes> base64_decode(std::string_view text) {
  // Sized for the largest possible decode plus slack. sodium_base642bin skips "\r" and "\n" inside
  // the text, so a base64 file wrapped over several lines still decodes.
  Bytes out(text.size() * 3 / 4 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Decoding must consume the whole input: a trailing character that is not base64 fails the
  // decode instead of being dropped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The outer layer: callers pass base64 of the whole file, which decodes to the file's text.
std::optional<std::string> base64_text(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// The lines of a text file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // A final line end adds no empty line: "a\nb\n" gives "a" and "b", while empty lines in between
  // are kept.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The 32-byte Ed25519 key and the id that names it.
struct PublicKey {
  std::array<unsigned char, kKeyIdSize> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// prehashed is set for the "ED" algorithm, where signature covers the BLAKE2b-512 digest of the
// data. global_signature covers signature followed by trusted_comment.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, kKeyIdSize> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// "untrusted comment: …" then base64 of "Ed" ‖ key id ‖ key.
std::optional<PublicKey> read_public_key(std::string_view file_base64) {
  auto file = base64_text(file_base64);
  if (!file) return std::nullopt;
  auto lines = lines_of(*file);
  // The first line, the untrusted comment, is never looked at.
  if (lines.size() < 2) return std::nullopt;
  auto blob = base64_decode(lines[1]);
  // Only 2 + 8 + 32 = 42 bytes are accepted; any other length is rejected before the algorithm
  // bytes are read.
  if (!blob || blob->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  if ((*blob)[0] != 'E' || (*blob)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(blob->begin() + 2, kKeyIdSize, key.key_id.begin());
  std::copy_n(blob->begin() + 2 + kKeyIdSize, key.key.size(), key.key.begin());
  return key;
}

// "untrusted comment: …", base64 of algorithm ‖ key id ‖ signature,
// "trusted comment: …", base64 of the global signature.
std::optional<Signature> read_signature(std::string_view file_base64) {
  auto file = base64_text(file_base64);
  if (!file) return std::nullopt;
  auto lines = lines_of(*file);
  // The trusted comment must be the third line; any lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) return std::nullopt;
  auto blob = base64_decode(lines[1]);
  // Only 2 + 8 + 64 = 74 bytes are accepted.
  if (!blob || blob->size() != 2 + kKeyIdSize + crypto_sign_BYTES) return std::nullopt;
  Signature sig;
  if ((*blob)[0] != 'E') return std::nullopt;
  if ((*blob)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*blob)[1] != 'd') {
    return std::nullopt;
  }
  std::copy_n(blob->begin() + 2, kKeyIdSize, sig.key_id.begin());
  std::copy_n(blob->begin() + 2 + kKeyIdSize, sig.signature.size(), sig.signature.begin());
  // The comment text after the prefix, exactly as it is signed: the global signature is checked
  // over these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return std::nullopt;
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

// crypto_sign_verify_detached returns 0 only when signature is a valid Ed25519 signature of the
// size bytes under the key.
bool verify(const std::array<unsigned char, crypto_sign_BYTES>& signature,
            const unsigned char* data, std::size_t size, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), data, size, key.key.data()) == 0;
}

// The value of the first tab-separated field "version:…", if any.
std::optional<std::string_view> comment_version(std::string_view comment) {
  // Fields are matched by prefix, so "note:version:0.7.1" has no version field. An empty value
  // after "version:" comes back as an empty view.
  constexpr std::string_view kField = "version:";
  while (true) {
    std::size_t end = comment.find('\t');
    std::string_view field = comment.substr(0, end);
    if (field.starts_with(kField)) return field.substr(kField.size());
    if (end == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(end + 1);
  }
}

// The checks after the signature over the message: the key, then the
// trusted comment and the version it names. message is the data itself for
// the legacy form and its BLAKE2b-512 digest for the prehashed one.
std::optional<SignatureFault> verify_message(const PublicKey& key, const Signature& sig,
                                             const unsigned char* message, std::size_t size,
                                             std::string_view version) {
  // This order decides which fault a caller sees when several apply. Bad data is reported before a
  // bad comment, and the version is read only from a comment whose signature holds.
  if (!verify(sig.signature, message, size, key)) return SignatureFault::kDataMismatch;
  // The input to the global signature: the 64 signature bytes, then the trusted comment, with no
  // separator.
  std::string signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment += sig.trusted_comment;
  if (!verify(sig.global_signature, reinterpret_cast<const unsigned char*>(signed_comment.data()),
              signed_comment.size(), key)) {
    return SignatureFault::kCommentMismatch;
  }
  auto signed_version = comment_version(sig.trusted_comment);
  if (!signed_version) return SignatureFault::kVersionMissing;
  // The comparison is exact, so "0.7" does not match a signed "0.7.1".
  if (*signed_version != version) return SignatureFault::kVersionMismatch;
  return std::nullopt;
}

// The key and the signature, or the fault that stops verification before
// any data is looked at.
std::variant<std::pair<PublicKey, Signature>, SignatureFault> read_both(
    std::string_view public_key_base64, std::string_view signature_base64) {
  // sodium_init returns 0 on first success and 1 when it has already run, so only a negative
  // result fails. That failure is reported as a bad public key.
  if (sodium_init() < 0) return SignatureFault::kBadPublicKey;
  auto key = read_public_key(public_key_base64);
  if (!key) return SignatureFault::kBadPublicKey;
  auto sig = read_signature(signature_base64);
  if (!sig) return SignatureFault::kBadSignature;
  // Checked before any data is hashed, so a package signed with another key is refused as
  // kKeyMismatch rather than as a data mismatch.
  if (sig->key_id != key->key_id) return SignatureFault::kKeyMismatch;
  return std::pair{*key, *sig};
}

}  // namespace

std::optional<SignatureFault> verify_package(std::string_view public_key_base64,
                                             std::string_view signature_base64,
                                             std::string_view data, std::string_view version) {
  auto both = read_both(public_key_base64, signature_base64);
  if (auto* fault = std::get_if<SignatureFault>(&both)) return *fault;
  const auto& [key, sig] = std::get<0>(both);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!sig.prehashed) return verify_message(key, sig, bytes, data.size(), version);
  // crypto_generichash with the maximum output of 64 bytes and no key is BLAKE2b-512.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
  return verify_message(key, sig, digest.data(), digest.size(), version);
}

std::optional<SignatureFault> verify_package_file(std::string_view public_key_base64,
                                                  std::string_view signature_base64,
                                                  const std::filesystem::path& file,
                                                  std::string_view version) {
  auto both = read_both(public_key_base64, signature_base64);
  if (auto* fault = std::get_if<SignatureFault>(&both)) return *fault;
  const auto& [key, sig] = std::get<0>(both);
  // O_NOFOLLOW refuses a symlink in the last path component, and the fstat check refuses
  // directories, devices and FIFOs. All of these, and a missing file, give kUnreadable. Faults in
  // the key or signature are found before the file is opened.
  shell::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return SignatureFault::kUnreadable;
  }
  if (!sig.prehashed) {
    // The legacy form signs the bytes themselves: they are mapped, not
    // copied, and only for as long as the check takes.
    auto size = static_cast<std::size_t>(st.st_size);
    // mmap of zero bytes fails, so an empty file is checked against an empty message directly.
    if (size == 0) return verify_message(key, sig, nullptr, 0, version);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) return SignatureFault::kUnreadable;
    // The mapping is released whatever the result, before the result is returned.
    auto fault = verify_message(key, sig, static_cast<const unsigned char*>(mapped), size, version);
    ::munmap(mapped, size);
    return fault;
  }
  crypto_generichash_state state;
  // Streams the file in 64 KiB reads so memory use stays bounded. A read cut short by a signal is
  // retried, and any other read error ends the check.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::array<unsigned char, 65536> buffer;
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SignatureFault::kUnreadable;
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return verify_message(key, sig, digest.data(), digest.size(), version);
}

std::string_view describe(SignatureFault fault) {
  switch (fault) {
    case SignatureFault::kBadPublicKey:
      return "the update public key is not a minisign key";
    case SignatureFault::kBadSignature:
      return "the signature is not a minisign signature";
    case SignatureFault::kKeyMismatch:
      return "the package was signed with another key";
    case SignatureFault::kDataMismatch:
      return "the package does not match its signature";
    case SignatureFault::kCommentMismatch:
      return "the trusted comment does not match its signature";
    case SignatureFault::kVersionMissing:
      return "the trusted comment names no version";
    case SignatureFault::kVersionMismatch:
      return "the trusted comment names another version";
    case SignatureFault::kUnreadable:
      return "the package file cannot be read";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "unknown signature fault";
}

}  // namespace norvel::updater
