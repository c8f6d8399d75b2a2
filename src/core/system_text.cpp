/*
 * Formats operating-system errors and byte sizes for messages, and draws version 4 UUIDs from
 * OpenSSL's random generator.
 */
#include "core/system_text.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <openssl/rand.h>

namespace norvel {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // Only exact multiples of a mebibyte read as MiB: 33554432 gives "32 MiB", while 1048577 and 700
  // stay in bytes.
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string os_error_text(const std::error_code& error) {
  // Only system and generic codes hold an errno value; codes of other categories use their own
  // message.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::string random_uuid_v4() {
  std::array<unsigned char, 16> bytes;
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the system's random source failed");
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  // 32 hex digits and 4 hyphens, plus the terminating NUL.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace norvel
