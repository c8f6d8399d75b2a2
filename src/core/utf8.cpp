#include "core/utf8.h"

#include <array>
#include <cstdint>

namespace norvel {

namespace {

// The length of the well-formed sequence that starts at `i`, or 0 when the
// byte there begins none: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short.
std::size_t sequence_at(std::string_view bytes, std::size_t i) {
  auto byte = static_cast<unsigned char>(bytes[i]);
  std::size_t extra;
  std::uint32_t code;
  if (byte < 0x80) {
    return 1;
  } else if ((byte & 0xe0) == 0xc0) {
    extra = 1, code = byte & 0x1f;
  } else if ((byte & 0xf0) == 0xe0) {
    extra = 2, code = byte & 0x0f;
  } else if ((byte & 0xf8) == 0xf0) {
    extra = 3, code = byte & 0x07;
  } else {
    return 0;
  }
  if (i + extra >= bytes.size()) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    auto next = static_cast<unsigned char>(bytes[i + k]);
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  constexpr std::array<std::uint32_t, 4> kSmallest{0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return extra + 1;
}

// How many bytes at `i` one U+FFFD stands for, where no well-formed sequence
// starts: the lead byte with the continuation bytes that could still have
// completed it, or the one byte that begins nothing. The JSON writer counts
// the same way, so a text reads as it would be written.
std::size_t broken_length(std::string_view bytes, std::size_t i) {
  auto byte = static_cast<unsigned char>(bytes[i]);
  std::size_t extra;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  if (byte >= 0xc2 && byte <= 0xdf) {
    extra = 1;
  } else if (byte >= 0xe0 && byte <= 0xef) {
    extra = 2;
    if (byte == 0xe0) low = 0xa0;   // overlong below
    if (byte == 0xed) high = 0x9f;  // surrogates above
  } else if (byte >= 0xf0 && byte <= 0xf4) {
    extra = 3;
    if (byte == 0xf0) low = 0x90;   // overlong below
    if (byte == 0xf4) high = 0x8f;  // beyond U+10FFFF above
  } else {
    return 1;
  }
  std::size_t length = 1;
  for (std::size_t k = 1; k <= extra && i + k < bytes.size(); ++k, ++length) {
    auto next = static_cast<unsigned char>(bytes[i + k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) break;
  }
  return length;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = sequence_at(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string with_utf8_replacements(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = sequence_at(bytes, i);
    if (length == 0) {
      out += "\xef\xbf\xbd";
      i += broken_length(bytes, i);
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace norvel
