// A move-only owner of one system handle with a closing trait, for every descriptor, socket,
// Windows handle, device context or GDI object that no class of its own owns, so that none can
// leak on an early return. Traits give the value type, the invalid value and how to close:
//
//   struct Traits { using value_type = ...; static value_type invalid(); static void close(value_type); };
#pragma once
#include <utility>

namespace kv {

template <class Traits>
class Unique {
 public:
  using value_type = typename Traits::value_type;
  Unique() = default;
  explicit Unique(value_type v) : v_(v) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& o) noexcept : v_(std::exchange(o.v_, Traits::invalid())) {}
  Unique& operator=(Unique&& o) noexcept {
    if (this != &o) reset(std::exchange(o.v_, Traits::invalid()));
    return *this;
  }
  ~Unique() { reset(); }

  value_type get() const { return v_; }
  explicit operator bool() const { return v_ != Traits::invalid(); }
  // Closes what it holds and takes v; the value it already holds stays open (closing it would
  // leave it owned and closed, to be closed again).
  void reset(value_type v = Traits::invalid()) {
    if (v_ != Traits::invalid() && v_ != v) Traits::close(v_);
    v_ = v;
  }
  // Gives up ownership without closing: the caller now owns the value.
  [[nodiscard]] value_type release() { return std::exchange(v_, Traits::invalid()); }

 private:
  value_type v_ = Traits::invalid();
};

}  // namespace kv
