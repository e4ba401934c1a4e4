// Time. Code that waits takes a Clock so that tests can run 180-second limits in microseconds.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>

namespace kv {

using Duration = std::chrono::nanoseconds;
// A monotonic instant: time since an arbitrary origin of the clock.
using Instant = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  virtual void sleep_for(Duration d) = 0;
};

// The real monotonic clock (steady_clock).
Clock& system_clock();

// Whole seconds between two instants, rounded down; negative spans count as 0.
std::int64_t whole_seconds(Instant from, Instant to);

// A clock for tests: time moves only when told to, or by sleeping on it.
class ManualClock final : public Clock {
 public:
  Instant now() override;
  void sleep_for(Duration d) override;  // advances the clock, returns at once
  void advance(Duration d);

 private:
  std::mutex mu_;
  Instant t_{std::chrono::hours(1)};  // guarded by mu_
};

// Seconds since 1970-01-01 UTC from the wall clock; 0 when the clock lies before 1970.
std::uint64_t unix_seconds_now();

}  // namespace kv
