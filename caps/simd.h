// The vector instructions that the loops scanning whole files are built from: the sets this
// build has, each as the same few byte comparisons, and the one chosen for the process. Where
// there is none, the scans are plain memchr and memmem. MEASUREMENT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// x86-64 always has SSE2. CAPS_NO_VECTORS (a compiler flag) builds the plain scans alone, as other
// processors run them, to measure what the sets save.
#if !defined(CAPS_NO_VECTORS) && defined(__SSE2__)
#define CAPS_SSE2_PATH 1
#include <emmintrin.h>
#endif

// GCC and Clang can compile a function for AVX2 besides and choose it at run time; every
// processor with AVX2 counts bits in one instruction too.
#if defined(CAPS_SSE2_PATH) && defined(__x86_64__) && defined(__GNUC__)
#define CAPS_AVX2_PATH 1
#include <immintrin.h>
#define CAPS_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#endif

// A loop shared by every set: inlined into each set's function, it is compiled for that set's
// instructions. The comparisons it calls are plain inline functions: a function for the wider
// set may inline them, the loop itself may not.
#if defined(__GNUC__)
#define CAPS_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define CAPS_ALWAYS_INLINE inline
#endif

namespace caps {

// kNone: memchr and memmem, which also serve the tests as the rule the sets must agree with.
enum class VectorSet { kNone, kSse2, kAvx2 };

// Each set answers the same questions about the bytes at `data`: bit i of the result is set
// where byte i of the 64 (or 16) equals `byte`, or in Both, where a[i] equals `byte_a` and
// b[i] equals `byte_b`.
#ifdef CAPS_SSE2_PATH
struct Sse2Set {
  static __m128i Load(const char* data) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)); }
  static unsigned Bits(__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); }
  static __m128i Equal(const char* data, char byte) { return _mm_cmpeq_epi8(Load(data), _mm_set1_epi8(byte)); }

  static std::uint64_t Equal64(const char* data, char byte) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; i += 16) bits |= std::uint64_t{Bits(Equal(data + i, byte))} << i;
    return bits;
  }
  static unsigned Either16(const char* data, char one, char other) {
    return Bits(_mm_or_si128(Equal(data, one), Equal(data, other)));
  }
  static unsigned Both16(const char* a, char byte_a, const char* b, char byte_b) {
    return Bits(_mm_and_si128(Equal(a, byte_a), Equal(b, byte_b)));
  }
  static std::uint64_t Both64(const char* a, char byte_a, const char* b, char byte_b) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; i += 16) bits |= std::uint64_t{Both16(a + i, byte_a, b + i, byte_b)} << i;
    return bits;
  }
};
#endif

#ifdef CAPS_AVX2_PATH
// The 16-byte questions are the SSE2 ones, compiled with the shorter AVX encodings.
struct Avx2Set : Sse2Set {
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
};
#endif

// The sets this build and processor run, narrowest first.
inline std::span<const VectorSet> AvailableVectorSets() {
  static constexpr VectorSet kBuilt[] = {
      VectorSet::kNone,
#ifdef CAPS_SSE2_PATH
      VectorSet::kSse2,
#endif
#ifdef CAPS_AVX2_PATH
      VectorSet::kAvx2,
#endif
  };
  std::size_t count = std::size(kBuilt);
#ifdef CAPS_AVX2_PATH
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  if (!avx2) --count;
#endif
  return {kBuilt, count};
}

// The set every scanning loop uses: the widest available, chosen once; each unit keeps its loops
// in a table with one entry per available set, in this order. Tests choose each set in turn to
// run the same cases through all of them.
inline VectorSet& ChosenVectorSet() {
  static VectorSet chosen = AvailableVectorSets().back();
  return chosen;
}

}  // namespace caps
