// Small helpers shared by the native commands.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>

namespace norvel {

// The operating system's text for an error number, written the way the
// program reports input/output errors: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// The size of `bytes` as a person reads it: "32 MiB" or "700 bytes".
std::string size_text(std::size_t bytes);

// A new random UUID, version 4, in lower-case hyphenated form, from the
// system's random source. Throws std::runtime_error when that source fails.
std::string random_uuid_v4();

}  // namespace norvel
