// The constant-time check runs the crypto under Valgrind's memcheck with every secret marked
// undefined, so that any branch or memory index computed from a secret is reported. A verdict the
// protocol makes public anyway (a tag matched, a DH result was zero) is declared defined here, at
// the one place it is computed. Outside Valgrind this costs a few instructions and does nothing.
#pragma once
#include <cstddef>

#if !defined(_WIN32) && __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define KV_MEMCHECK_HOOKS 1
#else
#define KV_MEMCHECK_HOOKS 0
#endif

namespace kv {

inline void declassify(const void* p, std::size_t n) {
#if KV_MEMCHECK_HOOKS
  (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
  (void)p;
  (void)n;
#endif
}

template <class T>
void declassify(const T& value) {
  declassify(&value, sizeof value);
}

}  // namespace kv
