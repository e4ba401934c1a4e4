// A journal for tests: keeps each event's text in order.
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/journal.h"

namespace kvtest {

class MemoryJournal final : public kv::Journal {
 public:
  void record(std::string_view text) override {
    std::scoped_lock l(mu_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> lines() {
    std::scoped_lock l(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
};

}  // namespace kvtest
