// grindle~'s table reads on vector lanes. Each lane does what grindle_shape
// does for a magnitude below 2, operation for operation in 32-bit float: the
// magnitude, times 256, truncated to the entry, the two neighbouring entries,
// their difference times the fraction, plus the lower entry, and the input's
// sign. Lanes of 2 or more, and NaN, read entry 0 instead (their index is
// masked to 0) and are then done again one by one through grindle_shape, from
// the input kept in a register, so that a block written over its input keeps
// the same semantics.

#include <cstdint>
#include <cstring>

#include "cpu.h"
#include "grindle.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__) || defined(_M_X64))
#define GRINDLE_LANES4 1
#include <immintrin.h>
#endif
// Eight lanes where the processor has AVX2, asked at run time; not on macOS,
// whose libSystem lacks the compiler runtime's processor test (___cpu_model).
#if defined(GRINDLE_LANES4) && defined(__GNUC__) && !defined(__APPLE__)
#define GRINDLE_LANES8 1
#define GRINDLE_WIDE __attribute__((target("avx2")))
#endif

namespace {

struct Curve {
  const float* table;
  float factor, scale, exponent;
  float shape(float v) const { return grindle_shape(v, table, factor, scale, exponent); }
};

// The lanes flagged in `redo` (bit k for lane k) again, one by one, from the inputs v.
inline void redo_lanes(const Curve& c, unsigned redo, const float* v, float* out) {
  for (int k = 0; redo; k++, redo >>= 1)
    if (redo & 1u) out[k] = c.shape(v[k]);
}

// The neighbouring entries table[j] and table[j + 1] of two samples, each
// pair as one 64-bit load, into the low and the high half.
#ifdef GRINDLE_LANES4
inline __m128 pairs(const float* table, const std::uint32_t* j) {
  const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(table + j[0]));
  return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(table + j[1]));
}

// The four entry numbers of j, through memory (with four lanes the quicker way).
inline void entries4(__m128i j, std::uint32_t* idx) { _mm_storeu_si128(reinterpret_cast<__m128i*>(idx), j); }

// Four samples; `redo` gets the lanes the table does not cover.
inline __m128 shape4(__m128 v, const Curve& c, unsigned& redo) {
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 sign_mask = _mm_castsi128_ps(_mm_set1_epi32((int)0x80000000u));
  const __m128 a = _mm_and_ps(v, abs_mask);
  const __m128 in_table = _mm_cmplt_ps(a, _mm_set1_ps(2.0f));  // false for NaN
  const __m128 f = _mm_and_ps(_mm_mul_ps(a, _mm_set1_ps(256.0f)), in_table);
  const __m128i j = _mm_cvttps_epi32(f);  // 0..511
  const __m128 fraction = _mm_sub_ps(f, _mm_cvtepi32_ps(j));
  std::uint32_t idx[4];
  entries4(j, idx);
  const __m128 p01 = pairs(c.table, idx), p23 = pairs(c.table, idx + 2);
  const __m128 lo = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));  // table[j]
  const __m128 hi = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));  // table[j + 1]
  const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(hi, lo), fraction), lo);
  const __m128 negative = _mm_cmplt_ps(v, _mm_setzero_ps());  // -0 and NaN are not
  redo = (unsigned)_mm_movemask_ps(in_table) ^ 0xfu;
  return _mm_xor_ps(y, _mm_and_ps(negative, sign_mask));
}
#endif

#ifdef GRINDLE_LANES8
// The eight entry numbers of j: with eight lanes, moves of 64 bits into
// general registers are quicker than the way through memory, where there are
// such registers.
GRINDLE_WIDE inline void entries8(__m256i j, std::uint32_t* idx) {
#if defined(__x86_64__) || defined(_M_X64)
  const __m128i lo = _mm256_castsi256_si128(j), hi = _mm256_extracti128_si256(j, 1);
  const std::uint64_t q[4] = {(std::uint64_t)_mm_cvtsi128_si64(lo), (std::uint64_t)_mm_extract_epi64(lo, 1),
                              (std::uint64_t)_mm_cvtsi128_si64(hi), (std::uint64_t)_mm_extract_epi64(hi, 1)};
  for (int k = 0; k < 4; k++) {
    idx[2 * k] = (std::uint32_t)q[k];
    idx[2 * k + 1] = (std::uint32_t)(q[k] >> 32);
  }
#else
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(idx), j);
#endif
}

GRINDLE_WIDE inline __m256 shape8(__m256 v, const Curve& c, unsigned& redo) {
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 sign_mask = _mm256_castsi256_ps(_mm256_set1_epi32((int)0x80000000u));
  const __m256 a = _mm256_and_ps(v, abs_mask);
  const __m256 in_table = _mm256_cmp_ps(a, _mm256_set1_ps(2.0f), _CMP_LT_OQ);
  const __m256 f = _mm256_and_ps(_mm256_mul_ps(a, _mm256_set1_ps(256.0f)), in_table);
  const __m256i j = _mm256_cvttps_epi32(f);
  const __m256 fraction = _mm256_sub_ps(f, _mm256_cvtepi32_ps(j));
  std::uint32_t idx[8];
  entries8(j, idx);
  const __m128 p01 = pairs(c.table, idx), p23 = pairs(c.table, idx + 2);
  const __m128 p45 = pairs(c.table, idx + 4), p67 = pairs(c.table, idx + 6);
  const __m256 p0145 = _mm256_insertf128_ps(_mm256_castps128_ps256(p01), p45, 1);
  const __m256 p2367 = _mm256_insertf128_ps(_mm256_castps128_ps256(p23), p67, 1);
  const __m256 lo = _mm256_shuffle_ps(p0145, p2367, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 hi = _mm256_shuffle_ps(p0145, p2367, _MM_SHUFFLE(3, 1, 3, 1));
  const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(hi, lo), fraction), lo);
  const __m256 negative = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ);
  redo = (unsigned)_mm256_movemask_ps(in_table) ^ 0xffu;
  return _mm256_xor_ps(y, _mm256_and_ps(negative, sign_mask));
}
#endif

}  // namespace

// The loops over whole groups, one form for both widths: L gives the vector
// type, its loads and stores and the group's shape. Forced inline, so that
// each width's loop is compiled for that width's instructions.
#define GRINDLE_INLINE inline __attribute__((always_inline))

// The eight-lane loop passes its vectors by value only inside the inlined
// loop, never across a call: the ABI warning about them does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

template <class L>
GRINDLE_INLINE int lanes_mono(const Curve& c, const float* in, float* out, int n) {
  int i = 0;
  for (; i + L::width <= n; i += L::width) {
    const typename L::vector v = L::load(in + i);
    unsigned redo;
    L::store(out + i, L::shape(v, c, redo));
    if (redo) {
      float kept[L::width];
      L::store(kept, v);
      redo_lanes(c, redo, kept, out + i);
    }
  }
  return i;
}

template <class L>
GRINDLE_INLINE int lanes_stereo(const Curve& c, const float* inl, const float* inr, float* outl, float* outr, int n) {
  int i = 0;
  for (; i + L::width <= n; i += L::width) {
    const typename L::vector l = L::load(inl + i), r = L::load(inr + i);
    unsigned redo_l, redo_r;
    const typename L::vector yl = L::shape(l, c, redo_l), yr = L::shape(r, c, redo_r);
    L::store(outl + i, yl);
    L::store(outr + i, yr);
    if (redo_l | redo_r) {
      float kept_l[L::width], kept_r[L::width];
      L::store(kept_l, l);
      L::store(kept_r, r);
      redo_lanes(c, redo_l, kept_l, outl + i);
      redo_lanes(c, redo_r, kept_r, outr + i);
    }
  }
  return i;
}

#ifdef GRINDLE_LANES4
struct Four {
  static constexpr int width = 4;
  using vector = __m128;
  static GRINDLE_INLINE __m128 load(const float* p) { return _mm_loadu_ps(p); }
  static GRINDLE_INLINE void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
  static GRINDLE_INLINE __m128 shape(__m128 v, const Curve& c, unsigned& redo) { return shape4(v, c, redo); }
};

const bool grindle_lanes4_built = true;

int grindle_lanes4(const float* in, float* out, int n, const float* table, float factor, float scale,
                   float exponent) {
  return lanes_mono<Four>({table, factor, scale, exponent}, in, out, n);
}

int grindle_lanes4_2(const float* inl, const float* inr, float* outl, float* outr, int n, const float* table,
                     float factor, float scale, float exponent) {
  return lanes_stereo<Four>({table, factor, scale, exponent}, inl, inr, outl, outr, n);
}
#else
const bool grindle_lanes4_built = false;
int grindle_lanes4(const float*, float*, int, const float*, float, float, float) { return 0; }
int grindle_lanes4_2(const float*, const float*, float*, float*, int, const float*, float, float, float) {
  return 0;
}
#endif

#ifdef GRINDLE_LANES8
// Unaligned stores only: no 32-byte alignment is asked of the stack, which
// not every target's ABI gives.
struct Eight {
  static constexpr int width = 8;
  using vector = __m256;
  GRINDLE_WIDE static inline __m256 load(const float* p) { return _mm256_loadu_ps(p); }
  GRINDLE_WIDE static inline void store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
  GRINDLE_WIDE static inline __m256 shape(__m256 v, const Curve& c, unsigned& redo) {
    return shape8(v, c, redo);
  }
};

const bool grindle_lanes8_built = true;

bool grindle_lanes8_runs() { return brisolde::cpu::wide(); }

GRINDLE_WIDE int grindle_lanes8(const float* in, float* out, int n, const float* table, float factor, float scale,
                                float exponent) {
  return lanes_mono<Eight>({table, factor, scale, exponent}, in, out, n);
}

GRINDLE_WIDE int grindle_lanes8_2(const float* inl, const float* inr, float* outl, float* outr, int n,
                                  const float* table, float factor, float scale, float exponent) {
  return lanes_stereo<Eight>({table, factor, scale, exponent}, inl, inr, outl, outr, n);
}
#else
const bool grindle_lanes8_built = false;
bool grindle_lanes8_runs() { return false; }
int grindle_lanes8(const float*, float*, int, const float*, float, float, float) { return 0; }
int grindle_lanes8_2(const float*, const float*, float*, float*, int, const float*, float, float, float) {
  return 0;
}
#endif

void grindle_block(const float* in, float* out, int n, const float* table, float factor, float scale,
                   float exponent) {
  int i = grindle_lanes8_runs() ? grindle_lanes8(in, out, n, table, factor, scale, exponent)
               : grindle_lanes4(in, out, n, table, factor, scale, exponent);
  for (; i < n; i++) out[i] = grindle_shape(in[i], table, factor, scale, exponent);
}

void grindle_block2(const float* inl, const float* inr, float* outl, float* outr, int n, const float* table,
                    float factor, float scale, float exponent) {
  int i = grindle_lanes8_runs() ? grindle_lanes8_2(inl, inr, outl, outr, n, table, factor, scale, exponent)
               : grindle_lanes4_2(inl, inr, outl, outr, n, table, factor, scale, exponent);
  for (; i < n; i++) {
    float l = inl[i], r = inr[i];
    outl[i] = grindle_shape(l, table, factor, scale, exponent);
    outr[i] = grindle_shape(r, table, factor, scale, exponent);
  }
}
