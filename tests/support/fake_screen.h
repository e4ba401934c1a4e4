// Screen threads for tests, run by a FakeDesk (its screen_thread): a sharing side that asks the
// desk's questions through the real monitor walk and then posts numbered frames every 40 ms, and
// a viewer that takes, records and acknowledges frames and queues the input commands a test hands
// it. Both end, as the real screen threads do, by closing with "Desktop terminato" (which only
// shows when nothing closed the session before).
//
//   kvtest::Viewer viewer;
//   tech_desk.screen_thread = viewer.body();
//   assisted_desk.screen_thread = kvtest::sharing_thread(assisted_desk);
#pragma once
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screen/screen.h"
#include "screen/screen_window.h"
#include "support/fake_desk.h"

namespace kvtest {

// The monitor walk's questions asked of a FakeDesk: its monitors, its scripted answers (Yes, No;
// an exhausted script is Cancel in the monitor box).
class DeskQuestions final : public kv::MonitorQuestions {
 public:
  explicit DeskQuestions(FakeDesk& desk) : desk_(desk) {}
  std::vector<kv::MonitorInfo> enumerate_monitors() override { return desk_.enumerate_monitors(); }
  kv::MonitorAnswer ask_monitor(const std::string& text) override { return desk_.ask_monitor(text); }
  bool ask_consent(const std::string& text) override {
    return desk_.ask_remote_consent(text) == kv::Consent::given;
  }

 private:
  FakeDesk& desk_;
};

// Frame n of the fake sharing side: FF D8, n as 8 bytes, `padding` bytes, FF D9.
inline std::vector<std::uint8_t> numbered_frame(std::uint64_t n, std::size_t padding = 100) {
  std::vector<std::uint8_t> b{0xFF, 0xD8};
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  b.insert(b.end(), padding, 0x5A);
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

// With `padding_of_rung`, each frame is captured at the ladder's rung (capture_rung) and padded
// as that rung's frames would be.
inline std::function<void(std::shared_ptr<kv::ScreenSession>)> sharing_thread(
    FakeDesk& desk, std::size_t padding = 100, std::function<std::size_t(std::size_t)> padding_of_rung = {}) {
  return [&desk, padding, padding_of_rung](std::shared_ptr<kv::ScreenSession> s) {
    DeskQuestions questions(desk);
    auto chosen = kv::choose_monitor(*s, questions);
    if (!chosen) {
      kv::close_screen(*s, kv::screen_unavailable_reason(kv::screen_unavailable_error));
      return;
    }
    if (*chosen) {
      kv::set_monitor(*s, **chosen);
      kv::activate_screen(*s);
      for (std::uint64_t n = 1; !s->closed(); ++n) {
        const std::size_t rung = padding_of_rung ? kv::capture_rung(*s) : kv::rung_top;
        if (!kv::post_frame(*s, numbered_frame(n, padding_of_rung ? padding_of_rung(rung) : padding), rung))
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    }
    kv::close_screen(*s, kv::screen_reason_ended);
  };
}

class Viewer {
 public:
  // Commands queued on the next turn of the viewer, after the frame of that turn was acknowledged.
  void type(std::string command) {
    std::scoped_lock l(mu_);
    commands_.push_back(std::move(command));
  }
  // A link of the test's making: each frame is acknowledged this long after it was taken (its
  // bytes' time on a slow wire, say). The viewer queues nothing meanwhile.
  void delay_acknowledgements(std::function<std::chrono::milliseconds(std::size_t bytes)> delay) {
    std::scoped_lock l(mu_);
    delay_ = std::move(delay);
  }
  // While held, frames are left waiting (a viewer that does not draw).
  void hold(bool on) {
    std::scoped_lock l(mu_);
    held_ = on;
  }
  std::vector<kv::FrameBody> frames() {
    std::scoped_lock l(mu_);
    return frames_;
  }
  // Commands handed to queue_input so far.
  std::size_t commands_queued() {
    std::scoped_lock l(mu_);
    return queued_;
  }
  std::size_t frame_count() {
    std::scoped_lock l(mu_);
    return frames_.size();
  }

  std::function<void(std::shared_ptr<kv::ScreenSession>)> body() {
    return [this](std::shared_ptr<kv::ScreenSession> s) {
      while (!s->closed()) {
        if (auto f = held() ? std::nullopt : kv::take_frame(*s)) {
          if (auto d = delay_of(f->bytes.size()); d.count() > 0) std::this_thread::sleep_for(d);
          kv::acknowledge_frame(*s, f->number);
          std::scoped_lock l(mu_);
          frames_.push_back(std::move(*f));
        }
        std::deque<std::string> commands;
        {
          std::scoped_lock l(mu_);
          commands.swap(commands_);
        }
        for (const auto& c : commands) kv::queue_input(*s, c);
        {
          std::scoped_lock l(mu_);
          queued_ += commands.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      kv::close_screen(*s, kv::screen_reason_ended);
    };
  }

 private:
  bool held() {
    std::scoped_lock l(mu_);
    return held_;
  }
  std::chrono::milliseconds delay_of(std::size_t bytes) {
    std::scoped_lock l(mu_);
    return delay_ ? delay_(bytes) : std::chrono::milliseconds(0);
  }
  std::mutex mu_;
  bool held_ = false;                                            // guarded by mu_
  std::function<std::chrono::milliseconds(std::size_t)> delay_;  // guarded by mu_
  std::deque<std::string> commands_;                             // guarded by mu_
  std::vector<kv::FrameBody> frames_;                            // guarded by mu_
  std::size_t queued_ = 0;                                       // guarded by mu_
};

}  // namespace kvtest
