#include "desktop/panel_layout.h"

#include <algorithm>
#include <cstdint>

namespace kv::panel {

namespace {

int mul_div(int v, int num, int den) {
  const std::int64_t p = static_cast<std::int64_t>(v) * num;
  const std::int64_t half = den / 2;
  return static_cast<int>(p >= 0 ? (p + half) / den : -((-p + half) / den));
}

bool fits(const PanelGeometry& g, Size work) {
  return g.outer.width <= work.width && g.outer.height <= work.height;
}

PanelGeometry geometry_at(int layout_dpi, Size client_96, Size frame) {
  PanelGeometry g;
  g.layout_dpi = layout_dpi;
  g.client = {scale(client_96.width, layout_dpi), scale(client_96.height, layout_dpi)};
  g.outer = {g.client.width + frame.width, g.client.height + frame.height};
  for (std::size_t i = 0; i < layout.size(); ++i) g.controls[i] = scale(rect_of(layout[i]), layout_dpi);
  return g;
}

}  // namespace

int scale(int v, int dpi) { return mul_div(v, dpi, base_dpi); }

Rect rect_of(const ControlSpec& c) { return {c.x, c.y, c.x + c.width, c.y + c.height}; }

Rect scale(const Rect& r, int dpi) {
  return {scale(r.left, dpi), scale(r.top, dpi), scale(r.right, dpi), scale(r.bottom, dpi)};
}

PanelGeometry panel_geometry(int window_dpi, Size frame_96, Size frame, std::optional<Size> work_area) {
  const Size client_96{window_width - frame_96.width, window_height - frame_96.height};
  PanelGeometry g = geometry_at(window_dpi, client_96, frame);
  if (!work_area) return g;
  // One DPI step at a time: a few dozen layouts at most, and no rounding to reason about.
  for (int dpi = window_dpi - 1; !fits(g, *work_area) && dpi >= std::min(min_layout_dpi, window_dpi); --dpi)
    g = geometry_at(dpi, client_96, frame);
  return g;
}

std::optional<int> font_height(int stock_height, int stock_dpi, int layout_dpi) {
  if (layout_dpi == base_dpi && stock_dpi == base_dpi) return std::nullopt;
  if (stock_dpi <= 0) stock_dpi = base_dpi;
  return mul_div(stock_height, layout_dpi, stock_dpi);
}

Rect place_in(const Rect& window, const Rect& work) {
  const int w = window.width(), h = window.height();
  const int left = std::max(work.left, std::min(window.left, work.right - w));
  const int top = std::max(work.top, std::min(window.top, work.bottom - h));
  return {left, top, left + w, top + h};
}

bool is_tab_stop(const ControlSpec& c) { return (c.style & 0x00010000u) != 0; }  // WS_TABSTOP

std::optional<int> next_tab_stop(int id, const std::function<bool(int)>& enabled) {
  const auto n = static_cast<std::ptrdiff_t>(layout.size());
  const auto at =
      std::find_if(layout.begin(), layout.end(), [&](const ControlSpec& c) { return c.id == id; });
  const std::ptrdiff_t from = at == layout.end() ? n - 1 : at - layout.begin();
  for (std::ptrdiff_t k = 1; k < n; ++k) {
    const ControlSpec& c = layout[static_cast<std::size_t>((from + k) % n)];
    if (is_tab_stop(c) && enabled(c.id)) return c.id;
  }
  return std::nullopt;
}

std::optional<int> tab_stop_from(int id, const std::function<bool(int)>& enabled) {
  const auto at =
      std::find_if(layout.begin(), layout.end(), [&](const ControlSpec& c) { return c.id == id; });
  if (at != layout.end() && is_tab_stop(*at) && enabled(id)) return id;
  return next_tab_stop(id, enabled);
}

}  // namespace kv::panel
