// The panel's geometry at any DPI, platform-free: the layout table is in 96-DPI pixels; this scales
// it to the DPI of the window's monitor, limits the scale where the panel would not fit the work
// area, places the window inside that work area, and picks where the keyboard focus goes when the
// focused control is disabled. panel_win.cpp measures the frame and the work area and only applies
// what these functions compute.
#pragma once
#include <array>
#include <functional>
#include <optional>
#include <tuple>

#include "desktop/panel.h"

namespace kv::panel {

constexpr int base_dpi = 96;
// The scale is never limited below three quarters of the 96-DPI size: smaller text is no longer
// readable, and a work area that small leaves the bottom of the panel off the screen instead.
constexpr int min_layout_dpi = 72;

// A 96-DPI length at `dpi`, rounded to the nearest pixel, halves away from zero (as MulDiv).
int scale(int v, int dpi);

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// A layout table rectangle (client coordinates at 96 DPI).
Rect rect_of(const ControlSpec& c);
// Edges are scaled, not sizes, so that controls that touch or stand apart at 96 DPI still do at
// every DPI, and none leaves the client area that holds it at 96 DPI.
Rect scale(const Rect& r, int dpi);

struct PanelGeometry {
  int layout_dpi = base_dpi;  // the DPI the controls are laid out for; at most the window's
  Size client;                // client area
  Size outer;                 // window size, frame included
  std::array<Rect, std::tuple_size_v<decltype(layout)>> controls{};  // client coordinates, in table order
};

// The geometry for a window at `window_dpi` whose frame (outer size less the client area) is
// `frame_96` at 96 DPI and `frame` at the window's DPI. The 96-DPI client area is the table's outer
// size less `frame_96`, so that a window at 96 DPI keeps exactly that outer size. With a work area,
// the layout DPI is the largest one, down to min_layout_dpi, at which the window fits it.
PanelGeometry panel_geometry(int window_dpi, Size frame_96, Size frame, std::optional<Size> work_area);

// The height (a LOGFONT lfHeight) of the controls' font at `layout_dpi`, given the stock font's
// height and the system DPI it was made for; nothing when the stock font itself is the right one
// (the panel at 96 DPI on a 96-DPI system).
std::optional<int> font_height(int stock_height, int stock_dpi, int layout_dpi);

// `window` moved, keeping its size, into `work`; a window larger than the work area keeps its
// top-left corner on the work area's, so that the title bar and the first controls stay on screen.
Rect place_in(const Rect& window, const Rect& work);

// Tab stops of the table, in Tab order.
bool is_tab_stop(const ControlSpec& c);

// The control that takes the keyboard focus from `id` when `id` can no longer keep it: the next
// enabled tab stop after it in Tab order, wrapping round; nothing when no other one is enabled.
std::optional<int> next_tab_stop(int id, const std::function<bool(int)>& enabled);
// Where the focus goes back to `id` (after a box it opened, on reactivation): `id` while it is an
// enabled tab stop, else as next_tab_stop.
std::optional<int> tab_stop_from(int id, const std::function<bool(int)>& enabled);

}  // namespace kv::panel
