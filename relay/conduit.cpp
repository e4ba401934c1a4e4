#include <cstring>

#include "poller.h"

namespace kv::relay {

namespace {

class MemoryConduit final : public Conduit {
 public:
  explicit MemoryConduit(std::size_t capacity)
      : data_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), cap_(capacity) {}

  Result<std::size_t> fill(Socket from) override {
    if (tail_ == cap_) {
      if (head_ == 0) return fail(ErrorKind::would_block);
      std::memmove(data_.get(), data_.get() + head_, tail_ - head_);
      tail_ -= head_;
      head_ = 0;
    }
    auto n = receive(from, std::span<std::uint8_t>(data_.get() + tail_, cap_ - tail_));
    if (n) tail_ += *n;
    return n;
  }

  Result<std::size_t> drain(Socket to) override {
    auto n = send_some(to, std::span<const std::uint8_t>(data_.get() + head_, tail_ - head_));
    if (n) {
      head_ += *n;
      if (head_ == tail_) head_ = tail_ = 0;
    }
    return n;
  }

  std::size_t size() const override { return tail_ - head_; }
  std::size_t capacity() const override { return cap_; }
  bool full() const override { return tail_ - head_ == cap_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t cap_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

}  // namespace

std::unique_ptr<Conduit> make_memory_conduit(std::size_t capacity) {
  return std::make_unique<MemoryConduit>(capacity);
}

}  // namespace kv::relay
