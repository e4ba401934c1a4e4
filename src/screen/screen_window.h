// The portable half of the screen windows: the viewer's letterboxing, its mapping from client
// pixels to normalised remote positions and its translation of window messages into input
// commands; the sharing side's scaling rule, cursor cross, JPEG encoding and monitor walk; the
// viewer's frame decoding; every title and text the windows show. The _win files crack messages
// into WindowInput records and draw; everything they decide is here and tested natively.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "desk/person_desk.h"
#include "screen/frame_ladder.h"
#include "screen/input.h"

namespace kv {

class ScreenSession;

// Window class and texts.
constexpr std::string_view screen_window_class = "KestrovalineScreen11";
constexpr std::string_view viewer_title_control = "Kestrovaline · Desktop remoto · F12 termina";
constexpr std::string_view viewer_title_view = "Kestrovaline · Sola visione · F12 termina";
constexpr std::string_view banner_title = "Kestrovaline";
constexpr std::string_view banner_text_control = "CONTROLLO REMOTO ATTIVO · Ferma (F12)";
constexpr std::string_view banner_text_view = "SCHERMO CONDIVISO · Ferma (F12)";
constexpr std::string_view monitor_box_title = "Kestrovaline · Seleziona monitor";
constexpr std::string_view capture_failed_text =
    "Cattura non disponibile. Controlla la configurazione dei monitor.";
constexpr std::string_view screen_unavailable_error = "schermo non disponibile";

constexpr std::int32_t viewer_x = 40, viewer_y = 40, viewer_width = 1200, viewer_height = 730;
constexpr std::int32_t banner_inset = 12, banner_width = 395, banner_height = 42;
constexpr int banner_button_id = 1;
constexpr unsigned screen_timer_id = 1;
constexpr std::chrono::milliseconds screen_timer_period{40};
constexpr std::chrono::milliseconds capture_interval{170};  // more than this since the last capture

constexpr std::int32_t capture_max_width = 1600, capture_max_height = 1000;
constexpr int jpeg_quality_first = 73, jpeg_quality_second = 46;
constexpr std::uint32_t decode_max_side = 2048;
constexpr std::size_t decode_buffer_limit = 12000000;

// "Desktop non disponibile · {error}": how a sharing that could not start ends.
std::string screen_unavailable_reason(std::string_view error);
std::string_view viewer_title(bool control);
std::string_view banner_text(bool control);

// The consent question for monitor n of m (n from 1). With one monitor the note line is empty.
std::string monitor_question_text(bool control, std::size_t n, std::size_t m, const MonitorInfo& monitor);

// Client-area rectangles, signed: coordinates on a second monitor can be negative.
struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

// Where a picture is drawn in a client area: scaled by min(cw / pw, ch / ph) (enlarging too),
// truncated, centred with integer division. Nothing when the client area or the picture is empty
// (a minimised window draws nothing).
std::optional<Rect> letterbox(std::int32_t client_w, std::int32_t client_h, std::uint32_t pic_w,
                              std::uint32_t pic_h);

struct RemotePoint {
  bool inside = false;
  std::uint16_t x = 0, y = 0;  // normalised 0-65,535 over the picture
  bool operator==(const RemotePoint&) const = default;
};
// A client point through the picture's rectangle: inside when left <= x < right and
// top <= y < bottom.
RemotePoint map_to_remote(const Rect& picture, std::int32_t x, std::int32_t y);

// One window message, cracked by the _win side. x and y are client coordinates, sign-extended
// (for the wheel already converted from screen coordinates); ctrl, shift and alt as GetKeyState
// saw them when the message was handled.
struct WindowInput {
  enum class Kind { mouse_move, left_down, left_up, right_down, wheel, key_down, char_unit };
  Kind kind = Kind::mouse_move;
  std::int32_t x = 0, y = 0;
  std::int32_t wheel_delta = 0;
  std::uint16_t key = 0;  // the virtual-key code of key_down
  char16_t unit = 0;      // the UTF-16 code unit of char_unit
  bool ctrl = false, shift = false, alt = false;
};

// What the viewer window remembers between messages.
struct ViewerInputState {
  RemotePoint drag_start;  // the last left press; its inside flag is cleared on release
  std::optional<char16_t> pending_high_surrogate;
};

// The command a message produces in control mode, if any (the window passes it to queue_input,
// which checks the grammar). The window itself does SetCapture on left_down and ReleaseCapture on
// left_up, and handles F12 before calling this.
std::optional<std::string> command_for(ViewerInputState& state, const WindowInput& input,
                                       const Rect& picture_rect);

struct PictureSize {
  std::int32_t width = 0, height = 0;
  bool operator==(const PictureSize&) const = default;
};
// A w x h monitor shrunk to fit 1,600 x 1,000 (never enlarged), rounded half away from zero; below
// the top rung, that size times the rung's scale, rounded the same way (at least 1 x 1). Nothing
// when w or h is not positive.
std::optional<PictureSize> capture_size(std::int32_t w, std::int32_t h, std::size_t rung = rung_top);

// Where the pointer at screen (px, py) falls in a picture of `size` captured from `monitor`
// (truncating integer arithmetic; may lie outside the picture).
struct PicturePoint {
  std::int64_t x = 0, y = 0;
  bool operator==(const PicturePoint&) const = default;
};
PicturePoint cursor_in_picture(const MonitorInfo& monitor, PictureSize size, std::int32_t px,
                               std::int32_t py);

// Paints the 13 x 13 plus sign centred on (cx, cy) in the cursor colour (B 50, G 150, R 255) into a
// top-down BGRX picture of width x height (rows width * 4 bytes apart); pixels outside are skipped.
void draw_cursor_cross(std::span<std::uint8_t> bgrx, std::int32_t width, std::int32_t height, std::int64_t cx,
                       std::int64_t cy);

// The frame's JPEG: at the top rung quality 73, else 46, the first result of at most 900,000
// bytes; below it the rung's quality within the same limit. Invalid data when nothing fits or the
// encoder fails.
Result<std::vector<std::uint8_t>> encode_frame(const std::uint8_t* bgrx, std::uint32_t width,
                                               std::uint32_t height, std::size_t row_bytes,
                                               std::size_t rung = rung_top);

// A received frame decoded for drawing: three 8-bit components, each side 1 to 2,048, within a
// 12,000,000-byte decoding buffer. Pixels are B, G, R, 0, rows top-down.
struct DecodedFrame {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bgrx;
};
// `reuse` is a picture no longer needed: decoded into in place, a frame of the same size neither
// allocates nor clears its 4 bytes a pixel again.
Result<DecodedFrame> decode_frame(std::span<const std::uint8_t> jpeg, std::vector<std::uint8_t> reuse = {});

// The sharing side's monitor walk, with the questions left to the caller: the Windows side shows
// message boxes, tests answer from a script.
class MonitorQuestions {
 public:
  virtual ~MonitorQuestions() = default;
  virtual std::vector<MonitorInfo> enumerate_monitors() = 0;
  // Two or more monitors: the Yes/No/Cancel box titled monitor_box_title (Cancel the default).
  virtual MonitorAnswer ask_monitor(const std::string& text) = 0;
  // One monitor: the remote-consent Yes/No question.
  virtual bool ask_consent(const std::string& text) = 0;
};
// Asks monitor by monitor (in order_monitors' order) until one is chosen. Fails (not_found) when
// there is no monitor: the caller closes with screen_unavailable_reason(screen_unavailable_error).
// Nothing when refused, when the session closed meanwhile, or when a fresh enumeration no longer
// holds the chosen monitor unchanged.
Result<std::optional<MonitorInfo>> choose_monitor(ScreenSession& session, MonitorQuestions& questions);

}  // namespace kv
