#include "base/clock.h"

#include <thread>

namespace kv {

namespace {
class SteadyClock final : public Clock {
 public:
  Instant now() override {
    return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

Clock& system_clock() {
  static SteadyClock c;
  return c;
}

std::int64_t whole_seconds(Instant from, Instant to) {
  if (to <= from) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

Instant ManualClock::now() {
  std::scoped_lock l(mu_);
  return t_;
}
void ManualClock::sleep_for(Duration d) { advance(d); }
void ManualClock::advance(Duration d) {
  std::scoped_lock l(mu_);
  t_ += d;
}

std::uint64_t unix_seconds_now() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace kv
