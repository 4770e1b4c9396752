// Runs of samples through the reverb's lines. No line is shorter than a
// stretch, so within one stretch every slot of a line is read before it is
// written and no slot is written twice: a comb or a diffusor stage can take
// the whole stretch in one loop, which the compiler vectorises, and the
// arithmetic of each sample stays exactly that of the sample-by-sample form.
// Host-free.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "lanes.h"
#include "tuning.h"

namespace brisolde::reverb {

inline constexpr int stretch = 64;

// The eight delay lines of a comb bank's state, comb 1 to comb 8.
template <class State>
inline std::array<float*, 8> comb_buffers(State& s) {
  return {s.x_buf1, s.x_buf2, s.x_buf3, s.x_buf4, s.x_buf5, s.x_buf6, s.x_buf7, s.x_buf8};
}

// Calls f(line + p, j, r) for the pieces of a stretch of m samples starting
// at position p of a line of length L, split where the line wraps; returns
// the position after the stretch.
template <class F>
inline int along(float* line, int L, int p, int m, F f) {
  int j = 0;
  while (j < m) {
    int r = m - j < L - p ? m - j : L - p;
    f(line + p, j, r);
    j += r;
    p += r;
    if (p == L) p = 0;
  }
  return p;
}

// Asks for the stretch of n samples from position p of a line (wrapping) to
// be fetched: the lines of many objects do not stay in the cache from one
// block to the next, and the requests of all lines then overlap.
inline void prefetch_line(const float* line, int L, int p, int n) {
  for (int j = 0; j < n; j += 16) __builtin_prefetch(line + (p + j < L ? p + j : p + j - L), 1);
}

// reverb_input_guard on four lanes, as selects on the bit patterns.
inline lanes4 input_guard4(lanes4 v) {
  const std::int32_t e = (std::int32_t)exp_mask;
  const lanes4i mask = {e, e, e, e};
  lanes4i b = (lanes4i)v;
  lanes4i big = (b & mask) == mask;
  return (lanes4)(b & ~big) + splat4(guard_offset);
}

// comb_output_gate on four lanes.
inline lanes4 output_gate4(lanes4 s) {
  const lanes4 f = splat4(comb_output_floor);
  lanes4i quiet = (s < f) & (s > -f);
  return (lanes4)((lanes4i)s & ~quiet);
}

// reverb_input_guard of in[j] * g over a stretch (g = 1 for no gain).
template <bool gained>
inline void input_guard_stretch(const float* in, float g, float* x, int m) {
  int j = 0;
  for (; j + 4 <= m; j += 4) {
    lanes4 v = load4(in + j);
    if constexpr (gained) v = v * splat4(g);
    store4(x + j, input_guard4(v));
  }
  for (; j < m; j++) x[j] = reverb_input_guard(gained ? in[j] * g : in[j]);
}

// Eight lanes, where the processor has AVX2: chosen at run time, so that a
// module built for any x86-64 still loads everywhere. The same operations on
// wider registers give the same bits. Not on macOS, where the processor test
// needs a compiler runtime that the modules do not link (its ___cpu_model
// is no symbol of libSystem's).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__APPLE__)
#define BRISOLDE_REVERB_WIDE 1
#define BRISOLDE_WIDE_TARGET __attribute__((target("avx2")))

using lanes8 = float __attribute__((vector_size(32)));
using lanes8i = std::int32_t __attribute__((vector_size(32)));

inline bool wide_lanes() { return __builtin_cpu_supports("avx2"); }

BRISOLDE_WIDE_TARGET inline lanes8 load8(const float* p) {
  lanes8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

BRISOLDE_WIDE_TARGET inline void store8(float* p, lanes8 v) { std::memcpy(p, &v, sizeof v); }

BRISOLDE_WIDE_TARGET inline lanes8 splat8(float f) { return lanes8{f, f, f, f, f, f, f, f}; }

BRISOLDE_WIDE_TARGET inline lanes8 input_guard8(lanes8 v) {
  const std::int32_t e = (std::int32_t)exp_mask;
  const lanes8i mask = {e, e, e, e, e, e, e, e};
  lanes8i b = (lanes8i)v;
  lanes8i big = (b & mask) == mask;
  return (lanes8)(b & ~big) + splat8(guard_offset);
}

BRISOLDE_WIDE_TARGET inline lanes8 output_gate8(lanes8 s) {
  const lanes8 f = splat8(comb_output_floor);
  lanes8i quiet = (s < f) & (s > -f);
  return (lanes8)((lanes8i)s & ~quiet);
}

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
#endif

}  // namespace brisolde::reverb
