/*
 * Checks the panel's arithmetic on plain sizes and rectangles, without opening a window.
 * panel_geometry() picks a layout DPI, scales the control table to it and adds the window frame;
 * place_in() then moves a finished window rectangle into a work area. Font height and keyboard
 * focus are tested apart from these, the focus functions being given a predicate that says which
 * controls are enabled. Expected values are either worked out in the case tables or stated as
 * rules that must hold over a range of DPIs.
 */
#include "desktop/panel_layout.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace kv::panel {
namespace {

// right and bottom lie just outside the rectangle, so a control may reach exactly to the client's
// width or height.
bool inside(const Rect& r, Size client) {
  return r.left >= 0 && r.top >= 0 && r.right <= client.width && r.bottom <= client.height;
}
// Rectangles that merely share an edge do not overlap, hence the strict comparisons.
bool overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Frames as Windows draws them for this window style (width and height added to the client area).
constexpr Size frame_96{6, 25};
constexpr Size frame_144{8, 37};

// Rounds to the nearest whole number, with halves away from zero: 3 at 112 DPI is 3.5 and gives 4,
// and -3 gives -4. Truncation would give 3 and -3.
TEST(PanelLayout, ScalesAsMulDiv) {
  struct Case {
    int v, dpi, want;
  } cases[] = {{11, 96, 11},     {11, 120, 14},    {11, 144, 17}, {-11, 144, -17}, {-11, 120, -14},
               {719, 144, 1079}, {686, 192, 1372}, {3, 112, 4},   {0, 192, 0},     {-3, 112, -4}};
  for (const Case& c : cases) EXPECT_EQ(scale(c.v, c.dpi), c.want) << c.v << " at " << c.dpi;
}

TEST(PanelLayout, At96DpiTheTableAndOuterSizeAreKeptExactly) {
  // The outer size is fixed at 96 DPI, so a thicker frame takes its space from the client area:
  // the second one leaves it 2 narrower and 6 lower than the first.
  for (Size f96 : {frame_96, Size{8, 31}}) {
    const PanelGeometry g = panel_geometry(96, f96, f96, Size{1366, 768});
    EXPECT_EQ(g.layout_dpi, 96);
    EXPECT_EQ(g.outer, (Size{window_width, window_height}));
    EXPECT_EQ(g.client, (Size{window_width - f96.width, window_height - f96.height}));
    for (std::size_t i = 0; i < layout.size(); ++i)
      EXPECT_EQ(g.controls[i], rect_of(layout[i])) << layout[i].id;
  }
}

TEST(PanelLayout, EveryDpiKeepsControlsInsideTheClientAreaAndApart) {
  // Each DPI is tried because rounding moves edges by a pixel at some values and not at others.
  // Without a work area the requested DPI is used as it is.
  for (int dpi = 72; dpi <= 288; ++dpi) {
    const PanelGeometry g = panel_geometry(dpi, frame_96, frame_144, std::nullopt);
    ASSERT_EQ(g.layout_dpi, dpi);
    for (std::size_t i = 0; i < layout.size(); ++i) {
      EXPECT_TRUE(inside(g.controls[i], g.client)) << layout[i].id << " at " << dpi;
      EXPECT_GT(g.controls[i].width(), 0);
      EXPECT_GT(g.controls[i].height(), 0);
      for (std::size_t j = i + 1; j < layout.size(); ++j)
        EXPECT_FALSE(overlap(g.controls[i], g.controls[j]))
            << layout[i].id << " and " << layout[j].id << " at " << dpi;
    }
    // Sizes grow with the DPI, as a scaled window would.
    EXPECT_EQ(g.client.height, scale(window_height - frame_96.height, dpi));
    // The frame is added after scaling and is not scaled itself: at 144 DPI the client height of
    // 719 becomes 1079, and 37 more make 1116.
    EXPECT_EQ(g.outer.height, g.client.height + frame_144.height);
  }
}

TEST(PanelLayout, TheLayoutDpiIsTheLargestThatFitsTheWorkArea) {
  struct Case {
    int dpi;
    Size work;
    int want;  // worked out by hand for the two known ones, -1 for the others
  } cases[] = {
      {144, {1920, 1080}, 139},  // 719 * 139 / 96 = 1041 client + 37 frame = 1078 <= 1080; 140 gives 1086
      {144, {1920, 1040}, 133},  // a taskbar of 40: 133 gives 996 + 37 = 1033; 134 gives 1004 + 37 = 1041
      {120, {1920, 1080}, 120}, {192, {1920, 1080}, -1}, {120, {1366, 768}, -1}, {144, {1366, 768}, -1},
      {192, {1366, 768}, -1},   {96, {1366, 728}, -1},   {144, {600, 2000}, -1}, {192, {300, 300}, 72},
  };
  // Rows with -1 are checked by rule alone: the result fits, and one DPI more would not. At the
  // minimum the window may still be too large, as in the 300 by 300 work area, where 72 is used
  // all the same.
  for (const Case& c : cases) {
    const PanelGeometry g = panel_geometry(c.dpi, frame_96, frame_144, c.work);
    SCOPED_TRACE(testing::Message() << c.dpi << " DPI in " << c.work.width << "x" << c.work.height);
    EXPECT_LE(g.layout_dpi, c.dpi);
    EXPECT_GE(g.layout_dpi, min_layout_dpi);
    const bool fits = g.outer.width <= c.work.width && g.outer.height <= c.work.height;
    if (g.layout_dpi > min_layout_dpi) {
      EXPECT_TRUE(fits);
    }
    if (g.layout_dpi < c.dpi) {
      // Asked for without a work area, as otherwise this size would be reduced as well. One step
      // up is enough to test, because sizes grow with the DPI.
      const PanelGeometry larger = panel_geometry(g.layout_dpi + 1, frame_96, frame_144, std::nullopt);
      EXPECT_TRUE(larger.outer.width > c.work.width || larger.outer.height > c.work.height);
    }
    if (c.want > 0) {
      EXPECT_EQ(g.layout_dpi, c.want);
    }
  }
}

// The stock height is scaled from the DPI it was made for to the layout DPI: -17 at 144 becomes
// -11.33 at 96, so -11, and -11 at 96 becomes -15.93 at 139, so -16. No value means that the stock
// font can be used as it is.
TEST(PanelLayout, FontHeightFollowsTheLayoutDpi) {
  struct Case {
    int stock, stock_dpi, layout_dpi;
    std::optional<int> want;
  } cases[] = {
      {-11, 96, 96, std::nullopt},  // the stock font itself
      {-11, 96, 120, -14},         {-11, 96, 144, -17},  {-11, 96, 192, -22},
      {-11, 96, 139, -16},         {-17, 144, 144, -17},  // a stock font made for a 144-DPI system, at that
                                                          // DPI
      {-17, 144, 96, -11},                                // the same on a 96-DPI monitor of that system
      {-11, 0, 120, -14},                                 // no system DPI known: taken as 96
  };
  for (const Case& c : cases)
    EXPECT_EQ(font_height(c.stock, c.stock_dpi, c.layout_dpi), c.want)
        << c.stock << " " << c.stock_dpi << " " << c.layout_dpi;
}

// The window is moved but never resized, and its top-left corner wins when it is too large. The
// 1116-high window would have to rise to -76 to bring its bottom to 1040, so it stays at 0 and
// hangs over. Work areas of other monitors may have negative coordinates.
TEST(PanelLayout, PlacedInsideTheWorkArea) {
  struct Case {
    const char* name;
    Rect window, work, want;
  } cases[] = {
      {"already inside", {100, 0, 600, 744}, {0, 0, 1920, 1040}, {100, 0, 600, 744}},
      // Taller than the work area: the top-left corner stays on the work area's.
      {"taller than the work area", {100, 20, 600, 1136}, {0, 0, 1920, 1040}, {100, 0, 600, 1116}},
      {"bottom below the work area", {100, 300, 600, 1044}, {0, 0, 1920, 1040}, {100, 296, 600, 1040}},
      {"off the right edge", {1800, 0, 2300, 744}, {0, 0, 1920, 1040}, {1420, 0, 1920, 744}},
      {"monitor left of the primary", {-300, 10, 200, 754}, {-1920, 0, 0, 1040}, {-500, 10, 0, 754}},
      {"monitor above, taskbar on top", {50, -1100, 550, -356}, {0, -1040, 1920, 0}, {50, -1040, 550, -296}},
      {"left of the work area", {-600, 0, -100, 744}, {0, 40, 1366, 768}, {0, 40, 500, 784}},
  };
  for (const Case& c : cases) EXPECT_EQ(place_in(c.window, c.work), c.want) << c.name;
}

// next_tab_stop() looks past the starting control, while tab_stop_from() keeps it if it is an
// enabled stop. That is why id_claim, when enabled, gives id_analyse for the first and itself for
// the second. Both follow the table and wrap round at its end.
TEST(PanelLayout, FocusMovesToTheNextEnabledTabStop) {
  struct Case {
    const char* name;
    int from;
    std::set<int> disabled;
    std::optional<int> next, back;  // next_tab_stop, tab_stop_from
  } cases[] = {
      {"Analizza while sampling: Revoca", id_analyse, {id_analyse, id_share}, id_revoke, id_revoke},
      {"Condividi once shared: Revoca", id_share, {id_share}, id_revoke, id_revoke},
      {"Chrome button, diagnostics off: the invite box",
       id_claim,
       {id_claim, id_analyse, id_share, id_revoke},
       id_invite_box,
       id_invite_box},
      {"enabled control keeps the focus back", id_claim, {}, id_analyse, id_claim},
      {"the last one wraps round", id_end_screen, {id_end_screen}, id_usb, id_usb},
      {"from a static: the next stop", id_phone_line, {}, id_usb, id_usb},
      {"an unknown id: the first stop", 999, {}, id_usb, id_usb},
  };
  for (const Case& c : cases) {
    const auto enabled = [&](int id) { return !c.disabled.contains(id); };
    EXPECT_EQ(next_tab_stop(c.from, enabled), c.next) << c.name;
    EXPECT_EQ(tab_stop_from(c.from, enabled), c.back) << c.name;
  }
  // Nothing else enabled: no control to take the focus.
  EXPECT_EQ(next_tab_stop(id_analyse, [](int id) { return id == id_analyse; }), std::nullopt);
  // With nothing enabled the search has to end after one round instead of circling for ever.
  EXPECT_EQ(next_tab_stop(id_analyse, [](int) { return false; }), std::nullopt);
}

TEST(PanelLayout, TabStopsAreTheButtonsAndTheInviteBoxInTableOrder) {
  std::vector<int> stops;
  for (const ControlSpec& c : layout)
    if (is_tab_stop(c)) stops.push_back(c.id);
  // Focus follows the position in the table and not the number: 115 comes before 110, and 121
  // before 120. Moving a row in the table therefore changes the tab order.
  EXPECT_EQ(stops,
            (std::vector<int>{101, 102, 103, 115, 110, 111, 112, 121, 120, 122, 123, 124, 127, 128, 129}));
}

}  // namespace
}  // namespace kv::panel
