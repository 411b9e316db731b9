/*
 * Decodes a PNG into the shell's Image. GdkPixbuf's PNG loader is fed the whole buffer and then
 * closed. The picture is given an alpha channel if it lacks one, and its rows are copied without
 * their padding into a packed RGBA vector of four bytes per pixel.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "hosta/image.h"

namespace pellomar::hosta {

Result<Image> decode_png(std::span<const unsigned char> png) {
  using R = Result<Image>;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return R::fail("hosta has no PNG decoder.");
  GError* error = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) && gdk_pixbuf_loader_close(loader, &error);
  if (!written) {
    std::string sentence =
        std::string("hosta could not decode the PNG image: ") + (error ? error->message : "unknown error") + ".";
    if (error) g_error_free(error);
    // A loader released without being closed makes GdkPixbuf warn, so it is closed here too, and
    // the error of this second close is ignored.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return R::fail(sentence);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!decoded) {
    g_object_unref(loader);
    return R::fail("hosta could not decode the PNG image: no picture in it.");
  }
  // The loader owns the decoded pixbuf, so it is referenced here to match the new pixbuf that
  // gdk_pixbuf_add_alpha returns; either branch leaves one reference to drop below. With
  // substitute false, every added alpha byte is opaque.
  GdkPixbuf* rgba =
      gdk_pixbuf_get_has_alpha(decoded) ? g_object_ref(decoded) : gdk_pixbuf_add_alpha(decoded, false, 0, 0, 0);
  Image image{gdk_pixbuf_get_width(rgba), gdk_pixbuf_get_height(rgba), {}};
  // Rows may be padded past width*4 bytes, so each row is copied on its own: for a width of 3,
  // only 12 bytes are taken from each stride-wide row.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.rgba.reserve(static_cast<size_t>(image.width) * image.height * 4);
  for (int row = 0; row < image.height; ++row) {
    const guint8* line = pixels + static_cast<size_t>(row) * stride;
    image.rgba.insert(image.rgba.end(), line, line + static_cast<size_t>(image.width) * 4);
  }
  g_object_unref(rgba);
  g_object_unref(loader);
  return image;
}

}  // namespace pellomar::hosta
