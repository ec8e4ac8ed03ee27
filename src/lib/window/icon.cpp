// The application icon: an amber square inside a slate ring on a dark ground, 64x64.
#include <cairo.h>

#include "lib/window/window_internal.hpp"

namespace hfm::window::detail {
namespace {

void fill_square(cairo_t* cr, int from, int to_inclusive, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
  const int side = to_inclusive - from + 1;
  cairo_rectangle(cr, from, from, side, side);
  cairo_fill(cr);
}

}  // namespace

GdkPixbuf* make_icon() {
  constexpr int kSize = 64;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  fill_square(cr, 0, kSize - 1, 0x161922);
  fill_square(cr, 9, 54, 0x272c3a);  // the ring: 8 pixels thick, its hole is the square below
  fill_square(cr, 17, 46, 0xf59e0b);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, kSize, kSize);
  cairo_surface_destroy(surface);
  return icon;
}

}  // namespace hfm::window::detail
