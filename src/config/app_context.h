// The application context: everything the shell needs to run the program,
// built once before the shell exists and never changed afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/assets.h"
#include "config/config.h"

namespace norvel::config {

// An image with 8-bit RGBA pixels, row by row.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct AppContext {
  Configuration config;
  PackageInfo package;
  std::optional<RgbaImage> default_window_icon;
  AssetTable assets;
  std::span<const std::string_view> command_grants;
};

// The edge of the default window icon, in pixels.
inline constexpr int kDefaultIconSize = 32;

// The program's icon artwork (PNG) compiled into the program.
std::span<const unsigned char> icon_png();

// Decodes a PNG and scales it to size x size RGBA; nothing when it cannot.
std::optional<RgbaImage> decode_icon(std::span<const unsigned char> png, int size);

// Fills the record in one pass. Throws only when a compiled-in value is
// unusable (which the build prevents).
AppContext build_app_context(AssetTable assets);

}  // namespace norvel::config
