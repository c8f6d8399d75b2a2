// The update feed of the system the program was built for: its manifest
// lies under /updates/<target>-<arch>/latest.json.
#pragma once

#include <string_view>

namespace norvel::updater {

inline constexpr std::string_view kTarget = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kArch = "x86_64";
inline constexpr bool kPlatformHasFeed = true;
#else
inline constexpr std::string_view kArch = "";
inline constexpr bool kPlatformHasFeed = false;
#endif
// The kind of installer the feed offers for this system: a self-extracting
// package. A manifest entry "<target>-<arch>-run" wins over "<target>-<arch>".
inline constexpr std::string_view kInstallerKind = "run";

}  // namespace norvel::updater
