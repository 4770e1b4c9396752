// Four float lanes: the vector type, its loads and stores, and the 4x4
// transpose that turns four signals' runs into four samples across them.
// The operations on lanes are those of the scalar code, lane by lane, so
// they give its bits.
#pragma once

#include <cstdint>
#include <cstring>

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

}  // namespace brisolde
