/*
 * Turns window messages on the viewing side into text commands, and on the sharing side sizes,
 * marks and encodes captured pictures and asks which monitor to share. letterbox fixes the
 * rectangle a picture is drawn in, map_to_remote turns client pixels inside it into 0-65,535
 * positions, and command_for builds the command words from those. What lasts between messages
 * lives in the caller's ViewerInputState, so messages must be passed in the order they arrive. For
 * a capture, capture_size gives the dimensions that cursor_in_picture and draw_cursor_cross work
 * in, and encode_frame takes the same rung. Geometry is done in 64-bit integers, so results are
 * exact and products do not overflow.
 */
#include "screen/screen_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "jpeg/jpeg.h"
#include "screen/screen.h"

namespace kv {

namespace {

// In a picture 1,200 pixels wide one pixel is about 54.7 units, so a hand that slips 3 pixels
// (about 164) still clicks and one that moves 4 (about 219) drags.
constexpr std::int64_t drag_threshold =
    199;  // normalised distance on either axis beyond which a press-release drags
constexpr std::uint8_t cursor_blue = 50, cursor_green = 150, cursor_red = 255;
constexpr int cursor_arm = 6;

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

std::string point_command(std::string_view word, const RemotePoint& p) {
  return std::string(word) + " " + std::to_string(p.x) + " " + std::to_string(p.y);
}

// The order of the tests matters. Alt is refused first, so an AltGr combination, which arrives as
// Ctrl with Alt, gives no shortcut here and char_command sends its character instead. Ctrl with
// Shift must be tested before Ctrl alone, or the Shift would be lost.
std::optional<std::string> key_command(const WindowInput& in) {
  const std::string code = std::to_string(in.key);
  if (in.alt) return std::nullopt;
  // Ctrl+Shift+Z reaches the other side as Ctrl+Y, the redo every program knows.
  if (in.ctrl && in.shift)
    return in.key == vk_z ? "shortcut primary " + std::to_string(vk_y) : "shortcut both " + code;
  if (in.ctrl) return "shortcut primary " + code;
  // The four arrow codes are contiguous, so one range test covers them. Other keys held with Shift
  // go on to the key_name lookup.
  if (in.shift && (in.key == vk_tab || (in.key >= vk_left && in.key <= vk_down)))
    return "shortcut shift " + code;
  if (auto name = key_name(in.key)) return "key " + std::string(*name);
  return std::nullopt;  // the key's character comes as a char_unit
}

// A character beyond U+FFFF arrives as two messages: for U+1F600, D83D is stored and produces
// nothing, then DE00 joins it and both are converted together.
std::optional<std::string> char_command(ViewerInputState& state, const WindowInput& in) {
  if (in.ctrl && !in.alt) return std::nullopt;  // Ctrl with Alt is AltGr: its characters pass
  if (is_high_surrogate(in.unit)) {
    state.pending_high_surrogate = in.unit;
    return std::nullopt;
  }
  std::u16string units;
  if (state.pending_high_surrogate) units.push_back(*state.pending_high_surrogate);
  // Cleared before the conversion can fail, so a bad pair never carries over into the following
  // character.
  state.pending_high_surrogate.reset();
  units.push_back(in.unit);
  auto text = utf16_to_utf8(units);
  if (!text) return std::nullopt;  // an unpaired surrogate
  return "text " + *text;
}

}  // namespace

std::string screen_unavailable_reason(std::string_view error) {
  return "Desktop non disponibile · " + std::string(error);
}

std::string_view viewer_title(bool control) { return control ? viewer_title_control : viewer_title_view; }
std::string_view banner_text(bool control) { return control ? banner_text_control : banner_text_view; }

std::string monitor_question_text(bool control, std::size_t n, std::size_t m, const MonitorInfo& mon) {
  // Widened before subtracting, since the difference of two 32-bit coordinates may not fit in 32
  // bits. A monitor left of the primary one has a negative origin: left -1920 and right 0 give
  // width 1920.
  const std::int64_t w = std::int64_t{mon.right} - mon.left, h = std::int64_t{mon.bottom} - mon.top;
  std::string t = "Consentire al computer abbinato di ";
  t += control ? "VEDERE E CONTROLLARE il desktop con mouse e tastiera" : "VEDERE il desktop senza controllo";
  t += "?\nMonitor " + std::to_string(n) + " di " + std::to_string(m) + " · " + std::to_string(w) + " × " +
       std::to_string(h) + " · origine (" + std::to_string(mon.left) + ", " + std::to_string(mon.top) + ")\n";
  if (m >= 2) t += "Sì seleziona questo schermo. No passa al successivo. Annulla rifiuta.";
  t += "\nLa tastiera agisce sulla finestra attiva anche su altri schermi. Chiudi i dati privati. Ferma "
       "interrompe "
       "il collegamento video.";
  return t;
}

std::optional<Rect> letterbox(std::int32_t cw, std::int32_t ch, std::uint32_t pw, std::uint32_t ph) {
  if (cw <= 0 || ch <= 0 || pw == 0 || ph == 0) return std::nullopt;
  // s = min(cw / pw, ch / ph) in exact integer arithmetic: a floating-point s can leave the full
  // side one pixel short.
  const std::int64_t w = cw, h = ch, p = pw, q = ph;
  std::int64_t dw = w, dh = h;
  // Compares w / p with h / q by cross-multiplying, and the smaller ratio decides which side is
  // filled. A 1600 x 1000 picture in a 1200 x 730 client area: 1,200,000 > 1,168,000, so the
  // height is filled, dw = 1600 * 730 / 1000 = 1168 and the rectangle is (16, 0, 1184, 730).
  if (w * q <= h * p)
    dh = q * w / p;
  else
    dw = p * h / q;
  const auto x0 = static_cast<std::int32_t>((w - dw) / 2), y0 = static_cast<std::int32_t>((h - dh) / 2);
  return Rect{x0, y0, x0 + static_cast<std::int32_t>(dw), y0 + static_cast<std::int32_t>(dh)};
}

RemotePoint map_to_remote(const Rect& r, std::int32_t x, std::int32_t y) {
  if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return {};
  // The span is the width less one, so that the last column reaches exactly 65,535. With left 16
  // and right 1184 it is 1167: x = 16 gives 0, x = 600 gives 32795 and x = 1183 gives 65535. The
  // floor of 1 avoids dividing by zero.
  const std::int64_t span_x = std::max<std::int64_t>(std::int64_t{r.right} - r.left - 1, 1);
  const std::int64_t span_y = std::max<std::int64_t>(std::int64_t{r.bottom} - r.top - 1, 1);
  // A one-pixel-wide picture gives 0 for its only column; nothing larger than 65,535 is possible
  // otherwise, since x - left <= span.
  const auto nx = std::min<std::int64_t>((std::int64_t{x} - r.left) * 65535 / span_x, 65535);
  const auto ny = std::min<std::int64_t>((std::int64_t{y} - r.top) * 65535 / span_y, 65535);
  return RemotePoint{true, static_cast<std::uint16_t>(nx), static_cast<std::uint16_t>(ny)};
}

std::optional<std::string> command_for(ViewerInputState& state, const WindowInput& in, const Rect& picture) {
  using Kind = WindowInput::Kind;
  switch (in.kind) {
    case Kind::mouse_move: {
      // drag_start.inside also serves as the flag that a left press inside the picture is still
      // open. Until the release decides between click and drag, moves and right presses are held
      // back.
      if (state.drag_start.inside) return std::nullopt;
      const auto p = map_to_remote(picture, in.x, in.y);
      if (!p.inside) return std::nullopt;
      return point_command("move", p);
    }
    case Kind::left_down:
      // A press on the border stores inside = false, so its release produces nothing and moves
      // keep flowing meanwhile.
      state.drag_start = map_to_remote(picture, in.x, in.y);
      return std::nullopt;
    case Kind::left_up: {
      const auto start = state.drag_start;
      // Cleared before any return, after the copy is taken: a release outside the picture drops
      // the gesture but must still let later moves through.
      state.drag_start.inside = false;
      const auto end = map_to_remote(picture, in.x, in.y);
      if (!start.inside || !end.inside) return std::nullopt;
      const bool far = std::abs(std::int64_t{end.x} - start.x) > drag_threshold ||
                       std::abs(std::int64_t{end.y} - start.y) > drag_threshold;
      // The click lands where the button was released, which may be a few pixels from the press.
      if (!far) return point_command("click", end);
      return "drag " + std::to_string(start.x) + " " + std::to_string(start.y) + " " + std::to_string(end.x) +
             " " + std::to_string(end.y);
    }
    case Kind::right_down: {
      if (state.drag_start.inside) return std::nullopt;
      const auto p = map_to_remote(picture, in.x, in.y);
      if (!p.inside) return std::nullopt;
      return point_command("right", p);
    }
    case Kind::wheel: {
      // Only the sign of the delta counts: one message gives one command, however large the delta.
      if (in.wheel_delta == 0) return std::nullopt;
      const auto p = map_to_remote(picture, in.x, in.y);
      if (!p.inside) return std::nullopt;
      return point_command(in.wheel_delta > 0 ? "up" : "down", p);
    }
    case Kind::key_down:
      return key_command(in);
    case Kind::char_unit:
      return char_command(state, in);
  }
  return std::nullopt;
}

namespace {

// v * num / den rounded half away from zero (all positive).
std::int32_t scaled_side(std::int64_t v, std::int64_t num, std::int64_t den) {
  // Adding half the divisor before dividing does the rounding. A 1080 x 1920 monitor is scaled by
  // 1000 / 1920, so its width is 562.5 and becomes (2,160,000 + 1920) / 3840 = 563.
  return static_cast<std::int32_t>((2 * v * num + den) / (2 * den));
}

std::optional<PictureSize> full_capture_size(std::int32_t w, std::int32_t h) {
  if (w <= 0 || h <= 0) return std::nullopt;
  if (w <= capture_max_width && h <= capture_max_height) return PictureSize{w, h};
  // s = min(max_w / w, max_h / h) = num / den, applied in exact integer arithmetic: a
  // floating-point s turns an exact k + 0.5 into k + 0.4999... and rounds it down.
  const std::int64_t W = w, H = h;
  // Assumes the width is the tighter limit and switches to the height when max_h / h is the
  // smaller ratio, compared by cross-multiplying. On a tie either gives the same size.
  std::int64_t num = capture_max_width, den = W;
  if (std::int64_t{capture_max_height} * W < std::int64_t{capture_max_width} * H)
    num = capture_max_height, den = H;
  return PictureSize{scaled_side(W, num, den), scaled_side(H, num, den)};
}

}  // namespace

std::optional<PictureSize> capture_size(std::int32_t w, std::int32_t h, std::size_t rung) {
  auto full = full_capture_size(w, h);
  // A rung past the end of the ladder gets the full size here, whereas encode_frame refuses it.
  if (!full || rung == rung_top || rung >= frame_rungs.size()) return full;
  const FrameRung& r = frame_rungs[rung];
  // Scales the already rounded full size, not the monitor's own. The floor of 1 keeps a very thin
  // picture from losing a side.
  return PictureSize{std::max(scaled_side(full->width, r.num, r.den), 1),
                     std::max(scaled_side(full->height, r.num, r.den), 1)};
}

PicturePoint cursor_in_picture(const MonitorInfo& m, PictureSize size, std::int32_t px, std::int32_t py) {
  const std::int64_t w = std::int64_t{m.right} - m.left, h = std::int64_t{m.bottom} - m.top;
  // With (-1, -1) both arms of the cross fall outside the picture, so draw_cursor_cross paints
  // nothing.
  if (w <= 0 || h <= 0) return {-1, -1};
  // Multiplies before dividing to keep precision. On a monitor from -1920 to 0 captured 1600 wide,
  // a pointer at -960 falls at 960 * 1600 / 1920 = 800.
  return PicturePoint{(std::int64_t{px} - m.left) * size.width / w,
                      (std::int64_t{py} - m.top) * size.height / h};
}

void draw_cursor_cross(std::span<std::uint8_t> bgrx, std::int32_t width, std::int32_t height, std::int64_t cx,
                       std::int64_t cy) {
  if (width <= 0 || height <= 0 ||
      bgrx.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return;
  auto paint = [&](std::int64_t x, std::int64_t y) {
    // Clipping is per pixel, so a pointer just past the edge still shows the part of its arm that
    // reaches into the picture.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const auto at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    bgrx[at] = cursor_blue;
    bgrx[at + 1] = cursor_green;
    bgrx[at + 2] = cursor_red;
  };
  for (int i = -cursor_arm; i <= cursor_arm; ++i) {
    paint(cx, cy + i);
    paint(cx + i, cy);
  }
}

Result<std::vector<std::uint8_t>> encode_frame(const std::uint8_t* bgrx, std::uint32_t width,
                                               std::uint32_t height, std::size_t row_bytes,
                                               std::size_t rung) {
  if (rung >= frame_rungs.size()) return fail(ErrorKind::invalid_data);
  // The encoder writes straight into a buffer of the size limit: a result that does not fit fails
  // there, and the lower quality is tried (at the top rung; a lower rung has one quality).
  // The buffer stays with the capturing thread: a fresh 900,000 bytes per frame cost each frame a
  // mapping and its page faults on the Windows heap.
  thread_local std::vector<std::uint8_t> out(frame_size_max);
  const std::vector<int> qualities = rung == rung_top
                                         ? std::vector<int>{jpeg_quality_first, jpeg_quality_second}
                                         : std::vector<int>{frame_rungs[rung].quality};
  for (int quality : qualities) {
    auto size = jpeg::encode_bgrx(bgrx, width, height, row_bytes, quality, out);
    // Returns a copy of only the bytes written. The shared buffer keeps its full length, which is
    // the limit the next call encodes against.
    if (size && passes_jpeg_test(std::span(out).first(*size))) return std::vector(out.begin(), out.begin() + *size);
  }
  return fail(ErrorKind::invalid_data);
}

Result<DecodedFrame> decode_frame(std::span<const std::uint8_t> file, std::vector<std::uint8_t> reuse) {
  auto header = jpeg::read_header(file);
  if (!header) return fail(header.error());
  // Checked from the header alone, so a frame with unacceptable dimensions is refused before its
  // pixels are decoded.
  if (header->components != 3 || header->width < 1 || header->width > decode_max_side || header->height < 1 ||
      header->height > decode_max_side)
    return fail(ErrorKind::invalid_data);
  DecodedFrame frame;
  // The buffer is taken over here, so if decoding fails after this point it is released with the
  // frame and the caller does not get it back.
  frame.bgrx = std::move(reuse);
  const jpeg::Limits limits{decode_max_side, decode_max_side, decode_buffer_limit};
  auto decoded = jpeg::decode_bgrx(file, limits, frame.bgrx);
  if (!decoded) return fail(decoded.error());
  // Whoever draws the frame can rely on bgrx holding exactly width * height * 4 bytes, because any
  // mismatch is refused here.
  if (decoded->width != header->width || decoded->height != header->height ||
      frame.bgrx.size() != std::size_t{decoded->width} * decoded->height * 4)
    return fail(ErrorKind::invalid_data);
  frame.width = decoded->width;
  frame.height = decoded->height;
  return frame;
}

Result<std::optional<MonitorInfo>> choose_monitor(ScreenSession& session, MonitorQuestions& questions) {
  const auto monitors = order_monitors(questions.enumerate_monitors());
  if (monitors.empty()) return fail(ErrorKind::not_found);
  const std::size_t m = monitors.size();
  std::optional<MonitorInfo> chosen;
  for (std::size_t i = 0; i < m && !chosen; ++i) {
    const std::string text = monitor_question_text(session.control, i + 1, m, monitors[i]);
    // Tested before each question, since the session may have closed while the previous one was
    // waiting for its answer.
    if (session.closed()) return std::optional<MonitorInfo>();
    if (m == 1) {
      if (!questions.ask_consent(text)) return std::optional<MonitorInfo>();
      chosen = monitors[i];
    } else {
      const MonitorAnswer a = questions.ask_monitor(text);
      // Only an explicit no moves on to the next monitor; any answer other than yes or no ends the
      // walk as a refusal. No to every monitor leaves chosen empty.
      if (a == MonitorAnswer::yes)
        chosen = monitors[i];
      else if (a != MonitorAnswer::no)
        return std::optional<MonitorInfo>();
    }
  }
  if (!chosen || session.closed()) return std::optional<MonitorInfo>();
  // The consent was given for the size and origin quoted in the question, so the layout is read
  // again and the monitor must still compare equal. The order is irrelevant to this search, so the
  // list is not sorted.
  const auto again = questions.enumerate_monitors();
  if (std::find(again.begin(), again.end(), *chosen) == again.end()) return std::optional<MonitorInfo>();
  return chosen;
}

}  // namespace kv
