/*
 * Builds the shell's application context in one pass: the compiled-in PNG icon is decoded with
 * gdk-pixbuf, scaled to a square RGBA image, and stored with the configuration, package info,
 * assets and command grants. A failed decode leaves the icon empty instead of failing the build.
 */
#include "config/app_context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>

#include "config/grants.h"
#include "core/gobject_ptr.h"

namespace norvel::config {

std::optional<RgbaImage> decode_icon(std::span<const unsigned char> png, int size) {
  // An empty PNG or a non-positive size gives nothing rather than a zero-sized image.
  if (png.empty() || size <= 0) return std::nullopt;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::nullopt;
  gboolean written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  gboolean closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  // The loader keeps ownership of this pixbuf, so it is held raw. It is taken only when both the
  // write and the close succeeded.
  GdkPixbuf* full = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!full) return std::nullopt;
  // Forces a fourth channel so every pixel is 4 bytes of RGBA. FALSE means no colour is made
  // transparent.
  GObjectPtr<GdkPixbuf> with_alpha(gdk_pixbuf_add_alpha(full, FALSE, 0, 0, 0));
  if (!with_alpha) return std::nullopt;
  GObjectPtr<GdkPixbuf> scaled(
      gdk_pixbuf_scale_simple(with_alpha.get(), size, size, GDK_INTERP_HYPER));
  if (!scaled) return std::nullopt;

  RgbaImage image{size, size, {}};
  image.pixels.resize(static_cast<std::size_t>(size) * size * 4);
  const guchar* src = gdk_pixbuf_read_pixels(scaled.get());
  // Rows may carry padding past size * 4 bytes, so each row is copied on its own. At size 32 that
  // is 128 bytes a row and 4096 in all.
  int stride = gdk_pixbuf_get_rowstride(scaled.get());
  for (int y = 0; y < size; ++y) {
    std::copy_n(src + static_cast<std::size_t>(y) * stride, size * 4,
                image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * size * 4);
  }
  return image;
}

AppContext build_app_context(AssetTable assets) {
  Configuration config = build_configuration();
  std::optional<RgbaImage> icon = decode_icon(icon_png(), kDefaultIconSize);
  PackageInfo package = build_package_info();
  return AppContext{std::move(config), std::move(package), std::move(icon), std::move(assets),
                    command_grants()};
}

}  // namespace norvel::config
