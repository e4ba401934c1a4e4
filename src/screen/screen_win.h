// The Windows side of remote desktop: monitors, SendInput, GDI capture, and the screen thread
// with its viewer and banner windows. Windows-only; portable code reaches these through the Desk.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"
#include "desk/person_desk.h"
#include "screen/input.h"
#include "screen/screen.h"

namespace kv::win32 {

// Every monitor with the virtual screen's metrics read at that moment, ordered left to right and
// then top to bottom; empty when the enumeration fails or disagrees with SM_CMONITORS. The calling
// thread's DPI awareness is per-monitor v2 for the enumeration and restored afterwards.
std::vector<MonitorInfo> enumerate_monitors();

// Copies the records into INPUT structures and hands them to one SendInput call. True when every
// record was inserted.
bool send_input(std::span<const InputRecord> records);

// One picture of the monitor scaled as capture_size says, 4 bytes per pixel (B, G, R, reserved),
// rows top-down and back to back, with the pointer's cross drawn in.
struct CapturedPicture {
  std::vector<std::uint8_t> bgrx;
  std::int32_t width = 0, height = 0;
};
// Fails with screen_unavailable_error when the monitor is empty, no longer enumerated exactly as given,
// or any GDI step fails.
// `rung` of the frame ladder (frame_ladder.h) scales the picture below the top.
expected<CapturedPicture, std::string> grab_monitor(const MonitorInfo& monitor, std::size_t rung = rung_top);
// grab_monitor, then the JPEG as encode_frame makes it at that rung (at the top: quality 73, else
// 46, within 900,000 bytes).
expected<std::vector<std::uint8_t>, std::string> capture_frame(const MonitorInfo& monitor,
                                                               std::size_t rung = rung_top);

// The monitor walk of screen_window.h with the real boxes: the Yes/No/Cancel question per monitor,
// or the remote-consent question of `person` when there is only one.
Result<std::optional<MonitorInfo>> choose_monitor(ScreenSession& session, PersonDesk& person);

// The screen thread's body on both sides: the consent (asked of `person`) and banner when sharing,
// the viewer when viewing. Returns when the window has ended and the session is closed.
void run_screen_thread(std::shared_ptr<ScreenSession> session, PersonDesk& person);

// What a file dropped on a viewer window becomes (the program offers it to the other computer);
// unset, a viewer takes no drops. Set once at start-up, called on the viewer's thread with the
// file's path: it must not block.
void set_viewer_file_drop(std::function<void(const std::string& path)> handler);

}  // namespace kv::win32
