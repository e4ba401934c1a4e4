// Screen-session payloads and input commands on hostile input. The first byte picks the side and
// the mode; the rest is lines ("\n"), then after a NUL the bytes that frame chunks are read from
// (each chunk: a 2-byte big-endian length, then that many bytes). Each line is either an input
// command for both grammars and the viewer's queue ("#" first) or a payload for the session,
// which is then pumped. Nothing may crash, and nothing the session sends may break the line limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "desk/desk.h"
#include "screen/input.h"
#include "screen/screen.h"

namespace {

constexpr kv::MonitorInfo monitor{-1920, 0, 0, 1080, -1920, 0, 3840, 1080, 1};

struct Desk final : kv::Desk {
  kv::Consent ask_remote_consent(const std::string&) override { return kv::Consent::refused; }
  kv::MonitorAnswer ask_monitor(const std::string&) override { return kv::MonitorAnswer::cancel; }
  kv::Consent ask_browser_share(const std::string&, std::uintptr_t) override { return kv::Consent::refused; }
  kv::Consent ask_transfer(const std::string&, std::int64_t) override { return kv::Consent::refused; }
  kv::Consent confirm_send(const std::string&, std::uintptr_t) override { return kv::Consent::refused; }
  kv::PickedFile pick_file(const std::string&, std::uintptr_t) override { return {}; }
  void show_warning(const std::string&) override {}
  kv::SystemSample take_sample() override { return {}; }
  std::uint32_t query_spooler_state() override { return 0; }
  std::optional<kv::PowerStatus> power_status() override { return std::nullopt; }
  std::string start_print_spooler() override { return "NOT_CONFIRMED"; }
  std::vector<kv::MonitorInfo> enumerate_monitors() override { return {monitor}; }
  kv::InputSent send_input(std::span<const kv::InputRecord> records) override {
    return records.empty() ? kv::InputSent::refused : kv::InputSent::all;
  }
  kv::ThreadStart start_screen_thread(std::shared_ptr<kv::ScreenSession>) override {
    return kv::ThreadStart::started;
  }
};

class Link final : public kv::MessageLink {
 public:
  explicit Link(std::span<const std::uint8_t> chunks) : chunks_(chunks) {}
  kv::Status send_text(std::string_view line) override {
    if (line.size() > kv::text_max) std::abort();  // the session checks the limit before sending
    return {};
  }
  kv::Status send_bytes(std::span<const std::uint8_t> b) override {
    if (b.size() > kv::frame_chunk_size) std::abort();
    return {};
  }
  kv::Result<std::vector<std::uint8_t>> receive_bytes() override {
    if (chunks_.size() < 2) return kv::fail(kv::ErrorKind::end_of_input);
    const std::size_t n =
        std::min<std::size_t>((std::size_t{chunks_[0]} << 8 | chunks_[1]), chunks_.size() - 2);
    std::vector<std::uint8_t> chunk(chunks_.begin() + 2,
                                    chunks_.begin() + 2 + static_cast<std::ptrdiff_t>(n));
    chunks_ = chunks_.subspan(2 + n);
    return chunk;
  }

 private:
  std::span<const std::uint8_t> chunks_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 200000) return 0;
  const bool sharing = data[0] & 1, control = data[0] & 2;
  const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto nul = all.find('\0');
  const std::string_view lines = all.substr(0, nul);
  const auto chunks = nul == std::string_view::npos ? std::span<const std::uint8_t>()
                                                    : std::span(data + 1 + nul + 1, size - 1 - nul - 1);

  kv::ManualClock clock;
  Desk desk;
  Link link(chunks);
  auto s = kv::new_screen_session(7, sharing, control, clock);
  if (sharing) kv::set_monitor(*s, monitor);
  if (data[0] & 4) kv::activate_screen(*s);

  std::size_t at = 0;
  while (at <= lines.size()) {
    const auto end = std::min(lines.find('\n', at), lines.size());
    const std::string_view line = lines.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("#")) {
      const auto command = line.substr(1);
      if (auto e = kv::parse_remote_input(command)) {
        if (kv::input_records(*e, monitor).empty()) std::abort();  // every event does something
      }
      if (kv::parse_input(command) && !kv::parse_remote_input(command)) std::abort();  // a subset
      kv::queue_input(*s, command);
    } else if (line == "+frame") {
      (void)kv::post_frame(*s, {0xFF, 0xD8, 0x00, 0xFF, 0xD9});
    } else if (line == "+ack") {
      if (auto f = kv::take_frame(*s)) kv::acknowledge_frame(*s, f->number);
    } else if (line == "+tick") {
      clock.advance(std::chrono::milliseconds(700));
    } else if (!kv::handle_screen_payload(s, line, link, desk)) {
      break;  // the peer session would end here
    }
    (void)kv::pump_screen(*s, link);
    (void)kv::screen_status_text(*s);
  }
  return 0;
}
