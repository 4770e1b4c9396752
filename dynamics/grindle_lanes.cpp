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

#include "grindle.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__) || defined(_M_X64))
#define GRINDLE_LANES4 1
#include <immintrin.h>
#endif
#if defined(GRINDLE_LANES4) && defined(__GNUC__)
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

#ifdef GRINDLE_LANES4
const bool grindle_lanes4_built = true;

int grindle_lanes4(const float* in, float* out, int n, const float* table, float factor, float scale,
                   float exponent) {
  const Curve c{table, factor, scale, exponent};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(in + i);
    unsigned redo;
    _mm_storeu_ps(out + i, shape4(v, c, redo));
    if (redo) {
      alignas(16) float kept[4];
      _mm_store_ps(kept, v);
      redo_lanes(c, redo, kept, out + i);
    }
  }
  return i;
}

int grindle_lanes4_2(const float* inl, const float* inr, float* outl, float* outr, int n, const float* table,
                     float factor, float scale, float exponent) {
  const Curve c{table, factor, scale, exponent};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 l = _mm_loadu_ps(inl + i), r = _mm_loadu_ps(inr + i);
    unsigned redo_l, redo_r;
    const __m128 yl = shape4(l, c, redo_l), yr = shape4(r, c, redo_r);
    _mm_storeu_ps(outl + i, yl);
    _mm_storeu_ps(outr + i, yr);
    if (redo_l | redo_r) {
      alignas(16) float kept_l[4], kept_r[4];
      _mm_store_ps(kept_l, l);
      _mm_store_ps(kept_r, r);
      redo_lanes(c, redo_l, kept_l, outl + i);
      redo_lanes(c, redo_r, kept_r, outr + i);
    }
  }
  return i;
}
#else
const bool grindle_lanes4_built = false;
int grindle_lanes4(const float*, float*, int, const float*, float, float, float) { return 0; }
int grindle_lanes4_2(const float*, const float*, float*, float*, int, const float*, float, float, float) {
  return 0;
}
#endif

#ifdef GRINDLE_LANES8
const bool grindle_lanes8_built = true;

bool grindle_lanes8_runs() { return __builtin_cpu_supports("avx2"); }

GRINDLE_WIDE int grindle_lanes8(const float* in, float* out, int n, const float* table, float factor, float scale,
                                float exponent) {
  const Curve c{table, factor, scale, exponent};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(in + i);
    unsigned redo;
    _mm256_storeu_ps(out + i, shape8(v, c, redo));
    if (redo) {
      float kept[8];
      _mm256_storeu_ps(kept, v);
      redo_lanes(c, redo, kept, out + i);
    }
  }
  return i;
}

GRINDLE_WIDE int grindle_lanes8_2(const float* inl, const float* inr, float* outl, float* outr, int n,
                                  const float* table, float factor, float scale, float exponent) {
  const Curve c{table, factor, scale, exponent};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 l = _mm256_loadu_ps(inl + i), r = _mm256_loadu_ps(inr + i);
    unsigned redo_l, redo_r;
    const __m256 yl = shape8(l, c, redo_l), yr = shape8(r, c, redo_r);
    _mm256_storeu_ps(outl + i, yl);
    _mm256_storeu_ps(outr + i, yr);
    if (redo_l | redo_r) {
      float kept_l[8], kept_r[8];
      _mm256_storeu_ps(kept_l, l);
      _mm256_storeu_ps(kept_r, r);
      redo_lanes(c, redo_l, kept_l, outl + i);
      redo_lanes(c, redo_r, kept_r, outr + i);
    }
  }
  return i;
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
