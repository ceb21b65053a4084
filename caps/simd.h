// The widest vector instructions this processor runs, for the few loops that scan whole files.
#pragma once

// x86-64 always has SSE2; GCC and Clang can compile a function for AVX2 besides and choose
// it at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define CAPS_AVX2_PATH 1
#endif

// For a loop body shared by the baseline and the AVX2 functions: inlined, it is compiled for
// each of them.
#ifdef __GNUC__
#define CAPS_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define CAPS_ALWAYS_INLINE inline
#endif

namespace caps {

// Tests turn the wider path off to cover the other one as well on a processor that has both.
inline bool& WideVectorsAllowed() {
  static bool allowed = true;
  return allowed;
}

inline bool HasAvx2() {
#ifdef CAPS_AVX2_PATH
  static const bool has = __builtin_cpu_supports("avx2");
  return has && WideVectorsAllowed();
#else
  return false;
#endif
}

}  // namespace caps
