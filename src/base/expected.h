// Result type of the whole program. g++ 12 has std::expected; clang 14 (used only for the fuzz
// build) cannot compile libstdc++'s, so it gets a minimal stand-in with the same surface we use
// (no monadic members).
#pragma once
#if defined(__cpp_lib_expected) || (__has_include(<expected>) && !defined(__clang__))
#include <expected>
namespace kv {
using std::expected;
using std::unexpected;
}  // namespace kv
#else
#include <new>
#include <type_traits>
#include <utility>
namespace kv {
template <class E>
class unexpected {
 public:
  explicit unexpected(E e) : e_(std::move(e)) {}
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};
template <class E>
unexpected(E) -> unexpected<E>;

// Holds either a T or an E in the same storage, with has_ telling which one is alive; each
// constructor sets has_ and builds that member by placement new.
template <class T, class E>
class expected {
 public:
  expected() : has_(true) { new (&v_) T(); }
  // The is_same test keeps this template from taking a non-const expected, which it would
  // otherwise match better than the copy constructor.
  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                  !std::is_same_v<std::decay_t<U>, expected> > >
  expected(U&& v) : has_(true) {
    new (&v_) T(std::forward<U>(v));
  }
  template <class G>
  expected(unexpected<G> u) : has_(false) {
    new (&e_) E(std::move(u.error()));
  }
  expected(const expected& o) : has_(o.has_) {
    if (has_)
      new (&v_) T(o.v_);
    else
      new (&e_) E(o.e_);
  }
  // The source keeps its has_ and a moved-from member, which its own destructor still ends.
  expected(expected&& o) : has_(o.has_) {
    if (has_)
      new (&v_) T(std::move(o.v_));
    else
      new (&e_) E(std::move(o.e_));
  }
  // Taking o by value serves copy and move alike and makes self-assignment harmless, since the new
  // content exists before the old is destroyed. destroy() reads has_, so it must run before has_
  // changes.
  expected& operator=(expected o) {
    destroy();
    has_ = o.has_;
    if (has_)
      new (&v_) T(std::move(o.v_));
    else
      new (&e_) E(std::move(o.e_));
    return *this;
  }
  ~expected() { destroy(); }
  bool has_value() const { return has_; }
  explicit operator bool() const { return has_; }
  // Nothing checks has_ here, in value() or in error(): the caller must test first, as reading the
  // member that is not alive is undefined.
  T& operator*() & { return v_; }
  const T& operator*() const& { return v_; }
  T&& operator*() && { return std::move(v_); }
  T* operator->() { return &v_; }
  const T* operator->() const { return &v_; }
  T& value() & { return v_; }
  const T& value() const& { return v_; }
  T&& value() && { return std::move(v_); }
  template <class U>
  T value_or(U&& d) const& {
    return has_ ? v_ : static_cast<T>(std::forward<U>(d));
  }
  E& error() & { return e_; }
  const E& error() const& { return e_; }

 private:
  void destroy() {
    if (has_)
      v_.~T();
    else
      e_.~E();
  }
  bool has_;
  union {
    T v_;
    E e_;
  };
};

// With no value to store, e_ is a plain member that exists on success too, so E must be
// default-constructible and the implicit copies suffice.
template <class E>
class expected<void, E> {
 public:
  expected() : has_(true) {}
  template <class G>
  expected(unexpected<G> u) : has_(false), e_(std::move(u.error())) {}
  bool has_value() const { return has_; }
  explicit operator bool() const { return has_; }
  void operator*() const {}
  void value() const {}
  E& error() & { return e_; }
  const E& error() const& { return e_; }

 private:
  bool has_;
  E e_{};
};
}  // namespace kv
#endif
