// The vector instructions that the loops scanning whole files are built from, as a handful of
// byte comparisons, and whether the process uses them. Where it does not, the scans are plain
// memchr and memmem. AVX2 stays because it pays from 10 MB on: there musterly-cli show took about
// a quarter less time with it and set an eighth less; at 1 MB the difference was lost in the
// noise (docs/performance.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// GCC and Clang compile a function for AVX2 besides the rest and choose it at run time; every
// processor with AVX2 counts bits in one instruction too. CAPS_NO_VECTORS (a compiler flag)
// builds the plain scans alone, as other processors run them, to measure what AVX2 saves.
#if !defined(CAPS_NO_VECTORS) && defined(__x86_64__) && defined(__GNUC__)
#define CAPS_AVX2_PATH 1
#include <immintrin.h>
#define CAPS_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#endif

// A helper of the AVX2 loops, always inlined into them, so it is compiled for AVX2 as they are.
#if defined(__GNUC__)
#define CAPS_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define CAPS_ALWAYS_INLINE inline
#endif

namespace caps {

// kNone: memchr and memmem, which also serve the tests as the rule the vector set must agree with.
enum class VectorSet { kNone, kAvx2 };

#ifdef CAPS_AVX2_PATH
// Bit i of a result is set where byte i of the 64 (or 16) at `data` equals `byte`, or in Both,
// where a[i] equals `byte_a` and b[i] equals `byte_b`.
struct Avx2Set {
  CAPS_TARGET_AVX2 static __m256i Equal32(const char* data, char byte) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data)), _mm256_set1_epi8(byte));
  }
  CAPS_TARGET_AVX2 static std::uint64_t Bits32(__m256i lanes) {
    return static_cast<unsigned>(_mm256_movemask_epi8(lanes));
  }
  CAPS_TARGET_AVX2 static std::uint64_t Equal64(const char* data, char byte) {
    return Bits32(Equal32(data, byte)) | Bits32(Equal32(data + 32, byte)) << 32;
  }
  CAPS_TARGET_AVX2 static std::uint64_t Both64(const char* a, char byte_a, const char* b, char byte_b) {
    return Bits32(_mm256_and_si256(Equal32(a, byte_a), Equal32(b, byte_b))) |
           Bits32(_mm256_and_si256(Equal32(a + 32, byte_a), Equal32(b + 32, byte_b))) << 32;
  }
  // 16 bytes at a time, for lines and for the last places before a text's end.
  CAPS_TARGET_AVX2 static __m128i Equal16(const char* data, char byte) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), _mm_set1_epi8(byte));
  }
  CAPS_TARGET_AVX2 static unsigned Either16(const char* data, char one, char other) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(Equal16(data, one), Equal16(data, other))));
  }
  CAPS_TARGET_AVX2 static unsigned Both16(const char* a, char byte_a, const char* b, char byte_b) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(Equal16(a, byte_a), Equal16(b, byte_b))));
  }
};
#endif

// The kinds of scan this build and processor run, plain first. Each unit keeps its loops in a
// table with one entry per kind, in this order.
inline std::span<const VectorSet> AvailableVectorSets() {
  static constexpr VectorSet kAll[] = {VectorSet::kNone, VectorSet::kAvx2};
#ifdef CAPS_AVX2_PATH
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return {kAll, avx2 ? std::size(kAll) : 1};
#else
  return {kAll, 1};
#endif
}

// The kind every scanning loop uses: AVX2 where the processor has it, chosen once. Tests choose
// each kind in turn to run the same cases through both.
inline VectorSet& ChosenVectorSet() {
  static VectorSet chosen = AvailableVectorSets().back();
  return chosen;
}

}  // namespace caps
