// Four float lanes: the vector type, its loads and stores, the masks of its
// compares, and the 4x4 transpose that turns four signals' runs into four
// samples across them.
// The operations on lanes are those of the scalar code, lane by lane, so
// they give its bits.
#pragma once

#include <cstdint>
#include <cstring>

#include "cpu.h"

namespace brisolde {

using lanes4 = float __attribute__((vector_size(16)));
using lanes4i = std::int32_t __attribute__((vector_size(16)));

inline lanes4 load4(const float* p) {
  lanes4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(float* p, lanes4 v) { std::memcpy(p, &v, sizeof v); }

inline lanes4 splat4(float f) { return lanes4{f, f, f, f}; }

// Two floats, as one 64-bit load (a pair of neighbouring table entries), and
// two such pairs joined into four lanes.
using lanes2 = float __attribute__((vector_size(8)));

inline lanes2 load2(const float* p) {
  lanes2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline lanes4 join2(lanes2 a, lanes2 b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3); }

inline void store4i(std::int32_t* p, lanes4i v) { std::memcpy(p, &v, sizeof v); }

// Bit k set where lane k of a compare's mask m is true (its sign bit set).
inline unsigned sign_bits4(lanes4i m) {
#if defined(__SSE__)
  return (unsigned)__builtin_ia32_movmskps((lanes4)m);
#else
  unsigned b = 0;
  for (int k = 0; k < 4; k++) b |= (m[k] < 0 ? 1u : 0u) << k;
  return b;
#endif
}

// Whether any lane of a compare's mask is true (by reference, as below).
inline bool any_lane(const lanes4i& m) { return sign_bits4(m) != 0; }

// b becomes +0 where t is 0 and stays where t is not, lane by lane; t is
// never negative. (With AVX2 one operation: the sign instruction keeps b
// where t is positive and zeroes it where t is 0.) By reference, as eight
// lanes by value would take another calling convention.
inline void keep_nonzero(lanes4i& b, const lanes4i& t) { b &= t != 0; }

// Rows r0..r3 become columns.
inline void transpose4(lanes4& r0, lanes4& r1, lanes4& r2, lanes4& r3) {
  lanes4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
  lanes4 t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
  lanes4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
  lanes4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
  r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  r1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  r2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Four samples of four signals as lanes and back: x[t] = {p[0][i + t], ...,
// p[3][i + t]}. store_columns overwrites x.
inline void load_columns(const float* const* p, int i, lanes4* x) {
  for (int k = 0; k < 4; k++) x[k] = load4(p[k] + i);
  transpose4(x[0], x[1], x[2], x[3]);
}

inline void store_columns(lanes4* x, float* const* p, int i) {
  transpose4(x[0], x[1], x[2], x[3]);
  for (int k = 0; k < 4; k++) store4(p[k] + i, x[k]);
}

// Runs n samples of four signals (in[k], out[k]: lane k) through step(x, s)
// on four lanes at a time, x the input samples across the signals and s the
// lanes' state, which step updates; it returns the outputs. Four samples
// are loaded from each signal before any is stored: out[k] may be in[k].
// Returns the samples done (a multiple of four); the caller finishes the rest.
template <class S, class Step>
inline int across4(const float* const* in, float* const* out, int n, S& s, Step step) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    lanes4 x0 = load4(in[0] + i), x1 = load4(in[1] + i), x2 = load4(in[2] + i), x3 = load4(in[3] + i);
    transpose4(x0, x1, x2, x3);  // x_t: sample i + t of the four signals
    x0 = step(x0, s);
    x1 = step(x1, s);
    x2 = step(x2, s);
    x3 = step(x3, s);
    transpose4(x0, x1, x2, x3);  // x_k: signal k's four outputs
    store4(out[0] + i, x0);
    store4(out[1] + i, x1);
    store4(out[2] + i, x2);
    store4(out[3] + i, x3);
  }
  return i;
}

// Channels 0 to nch - 1 in groups: eight at a time where wide (the
// processor has AVX2), then four, then one by one; run(c, w) takes channels
// c to c + w - 1.
template <class Run>
inline void in_groups(int nch, bool wide, Run run) {
  int c = 0;
  if (wide)
    for (; c + 8 <= nch; c += 8) run(c, 8);
  for (; c + 4 <= nch; c += 4) run(c, 4);
  for (; c < nch; c++) run(c, 1);
}

// Eight lanes, where the processor has AVX2 (common/cpu.h): the same
// operations on wider registers give the same bits.
#ifdef BRISOLDE_WIDE
using lanes8 = float __attribute__((vector_size(32)));
using lanes8i = std::int32_t __attribute__((vector_size(32)));

BRISOLDE_WIDE_TARGET inline lanes8 load8(const float* p) {
  lanes8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

BRISOLDE_WIDE_TARGET inline void store8(float* p, lanes8 v) { std::memcpy(p, &v, sizeof v); }

BRISOLDE_WIDE_TARGET inline lanes8 splat8(float f) { return lanes8{f, f, f, f, f, f, f, f}; }

// Four lanes a and four b as the low and the high half of eight.
BRISOLDE_WIDE_TARGET inline lanes8 join4(lanes4 a, lanes4 b) {
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}

// The eight int32 lanes of v into p. On x86-64 as four 64-bit moves into
// general registers, quicker than the way through memory with eight lanes.
BRISOLDE_WIDE_TARGET inline void store8i(std::int32_t* p, lanes8i v) {
#if defined(__x86_64__)
  using quads = std::uint64_t __attribute__((vector_size(32)));
  const quads q = (quads)v;
  for (int k = 0; k < 4; k++) {
    p[2 * k] = (std::int32_t)(std::uint32_t)q[k];
    p[2 * k + 1] = (std::int32_t)(std::uint32_t)(q[k] >> 32);
  }
#else
  std::memcpy(p, &v, sizeof v);
#endif
}

// Bit k set where lane k of a compare's mask m is true (its sign bit set).
BRISOLDE_WIDE_TARGET inline unsigned sign_bits8(lanes8i m) {
  return (unsigned)__builtin_ia32_movmskps256((lanes8)m);
}

BRISOLDE_WIDE_TARGET inline bool any_lane(const lanes8i& m) { return sign_bits8(m) != 0; }

BRISOLDE_WIDE_TARGET inline void keep_nonzero(lanes8i& b, const lanes8i& t) { b = __builtin_ia32_psignd256(b, t); }

// Rows r[0..7] become columns.
BRISOLDE_WIDE_TARGET inline void transpose8(lanes8* r) {
  lanes8 t[8], u[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int k = 0; k < 8; k += 4) {
    u[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[k + 1] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[k + 2] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int k = 0; k < 4; k++) {
    r[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// Four rows of eight in 4x4 blocks: within each half, rows become columns.
BRISOLDE_WIDE_TARGET inline void transpose_halves(lanes8& r0, lanes8& r1, lanes8& r2, lanes8& r3) {
  const lanes8 t0 = __builtin_shufflevector(r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
  const lanes8 t1 = __builtin_shufflevector(r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
  const lanes8 t2 = __builtin_shufflevector(r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
  const lanes8 t3 = __builtin_shufflevector(r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
  r0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
  r1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
  r2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
  r3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}

// Eight samples of eight signals as lanes and back, as transpose8 gives
// them, but with each signal's runs of four floats loaded and stored as
// halves of the lanes (p[k] and p[k + 4] sharing a vector), so that only the
// shuffles within halves remain: x[t] = {p[0][i + t], ..., p[7][i + t]}.
// store_columns overwrites x.
// (The halves through the insert and extract builtins: the compilers then
// take the high half straight from and to memory.)
BRISOLDE_WIDE_TARGET inline void load_columns(const float* const* p, int i, lanes8* x) {
  for (int h = 0; h < 8; h += 4) {
    for (int k = 0; k < 4; k++) {
      const lanes8 low = __builtin_shufflevector(load4(p[k] + i + h), load4(p[k] + i + h), 0, 1, 2, 3, -1, -1, -1, -1);
      x[h + k] = __builtin_ia32_vinsertf128_ps256(low, load4(p[k + 4] + i + h), 1);
    }
    transpose_halves(x[h], x[h + 1], x[h + 2], x[h + 3]);
  }
}

BRISOLDE_WIDE_TARGET inline void store_columns(lanes8* x, float* const* p, int i) {
  for (int h = 0; h < 8; h += 4) {
    transpose_halves(x[h], x[h + 1], x[h + 2], x[h + 3]);
    for (int k = 0; k < 4; k++) {
      store4(p[k] + i + h, __builtin_shufflevector(x[h + k], x[h + k], 0, 1, 2, 3));
      store4(p[k + 4] + i + h, __builtin_ia32_vextractf128_ps256(x[h + k], 1));
    }
  }
}

// across4 on eight lanes. The step is a lambda marked BRISOLDE_WIDE_STEP, so
// that it is compiled for the same processor and inlined.
#define BRISOLDE_WIDE_STEP __attribute__((always_inline, target("avx2")))

template <class S, class Step>
BRISOLDE_WIDE_TARGET inline int across8(const float* const* in, float* const* out, int n, S& s, Step step) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    lanes8 x[8];
    for (int k = 0; k < 8; k++) x[k] = load8(in[k] + i);
    transpose8(x);  // x[t]: sample i + t of the eight signals
    for (int t = 0; t < 8; t++) x[t] = step(x[t], s);
    transpose8(x);  // x[k]: signal k's eight outputs
    for (int k = 0; k < 8; k++) store8(out[k] + i, x[k]);
  }
  return i;
}
#endif

// Sixteen lanes, where the processor has AVX-512 (common/cpu.h), as two
// halves of eight.
#ifdef BRISOLDE_WIDER
using lanes16 = float __attribute__((vector_size(64)));

// Eight lanes a and eight b as the low and the high half of sixteen, and
// back. (By reference, as sixteen lanes by value would take another calling
// convention.)
BRISOLDE_WIDER_TARGET inline void join8(const lanes8& a, const lanes8& b, lanes16& v) {
  v = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

BRISOLDE_WIDER_TARGET inline void halves(const lanes16& v, lanes8& a, lanes8& b) {
  a = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
  b = __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}

// store_columns of two sets of eight signals at once: eight samples x[t],
// lanes 0 to 7 those of the signals lo[0..7], lanes 8 to 15 those of hi[0..7].
// The transpose within each half, as transpose8's but a vector for both
// halves; each vector then holds a signal of lo in its low half and one of hi
// in its high half. Overwrites x.
BRISOLDE_WIDER_TARGET inline void store_columns(lanes16* x, float* const* lo, float* const* hi, int i) {
  lanes16 t[8], u[8];
  for (int k = 0; k < 8; k += 2) {
    t[k] = __builtin_shufflevector(x[k], x[k + 1], 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28, 13, 29);
    t[k + 1] = __builtin_shufflevector(x[k], x[k + 1], 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14, 30, 15, 31);
  }
  for (int k = 0; k < 8; k += 4)
    for (int j = 0; j < 2; j++) {
      u[k + 2 * j] =
          __builtin_shufflevector(t[k + j], t[k + j + 2], 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29);
      u[k + 2 * j + 1] =
          __builtin_shufflevector(t[k + j], t[k + j + 2], 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31);
    }
  // u[k], k < 4: in its quarters signal k's and k + 4's runs of samples 0 to 3,
  // of lo then of hi; u[k + 4] the same of samples 4 to 7.
  for (int k = 0; k < 4; k++) {
    x[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    x[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
  }
  for (int k = 0; k < 8; k++) {
    lanes8 a, b;
    halves(x[k], a, b);
    store8(lo[k] + i, a);
    store8(hi[k] + i, b);
  }
}
#endif

}  // namespace brisolde
