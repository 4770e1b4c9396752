// Runs of samples through the reverb's delay lines. No line is shorter than
// a stretch, so within one stretch every slot of a line is read before it is
// written and no slot is written twice: a comb or a diffusor stage can take
// the whole stretch in one loop, which the compiler vectorises, and the
// arithmetic of each sample stays exactly that of the sample-by-sample form.
// Host-free; single precision, in the order each stage writes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "lanes.h"
#include "tuning.h"

namespace brisolde::reverb {

// Samples a stage's loops take at a time.
inline constexpr int stretch = 64;

// Floats in one 64-byte cache line: the step of the prefetches.
inline constexpr int floats_per_cache_line = 16;

// Where line k of a bank starts when the lines lie one after the other (the
// groups' interleaved lines): at the sum of the lengths before it.
template <std::size_t N>
constexpr std::array<int, N> line_starts(const int (&lengths)[N]) {
  std::array<int, N> at{};
  for (std::size_t k = 1; k < N; k++) at[k] = at[k - 1] + lengths[k - 1];
  return at;
}

template <std::size_t N>
constexpr int lines_total(const int (&lengths)[N]) {
  int total = 0;
  for (int l : lengths) total += l;
  return total;
}

// Each line of a state's bank, and each line's position: pointers to its
// fields in order (State::lines, State::positions), const where s is.
template <class State>
inline auto lines_of(State& s) {
  return std::remove_const_t<State>::lines(s);
}

template <class State>
inline auto positions_of(State& s) {
  return std::remove_const_t<State>::positions(s);
}

// Silent lines at position 0.
template <class State>
inline void clear_lines(State& s) {
  const auto line = lines_of(s);
  const auto pos = positions_of(s);
  for (int k = 0; k < State::count; k++) {
    std::fill(line[k], line[k] + State::lengths[k], 0.0f);
    *pos[k] = 0;
  }
}

// The eight lines of a comb bank (x_buf1 to x_buf8) and their positions
// (x_idx1 to x_idx8).
template <class State>
inline auto comb_lines(State& s) {
  return std::array{s.x_buf1, s.x_buf2, s.x_buf3, s.x_buf4, s.x_buf5, s.x_buf6, s.x_buf7, s.x_buf8};
}

template <class State>
inline auto comb_positions(State& s) {
  return std::array{&s.x_idx1, &s.x_idx2, &s.x_idx3, &s.x_idx4, &s.x_idx5, &s.x_idx6, &s.x_idx7, &s.x_idx8};
}

// Calls f(p, j, r) for the pieces of a stretch of m samples starting at
// position p of a line of length L, split where the line wraps: r samples
// from position p, stretch sample j on. Returns the position after the
// stretch.
template <class F>
inline __attribute__((always_inline)) int pieces(int L, int p, int m, F f) {
  int j = 0;
  while (j < m) {
    int r = m - j < L - p ? m - j : L - p;
    f(p, j, r);
    j += r;
    p += r;
    if (p == L) p = 0;
  }
  return p;
}

// The same, calling f(line + p, j, r).
template <class F>
inline __attribute__((always_inline)) int along(float* line, int L, int p, int m, F f) {
  return pieces(
      L, p, m, [&](int q, int j, int r) __attribute__((always_inline)) { f(line + q, j, r); });
}

// Asks for the stretch of n samples from position p of a line (wrapping) to
// be fetched: the lines of many objects do not stay in the cache from one
// block to the next, and the requests of all lines then overlap. Where the
// stretch does not wrap (nearly always), without a test per request: the
// tests cost a block of 64 samples of mutetines a fifth of its time.
inline void prefetch_line(const float* line, int L, int p, int n) {
  if (p + n <= L) {
    for (int j = 0; j < n; j += floats_per_cache_line) __builtin_prefetch(line + p + j, 1);
    return;
  }
  for (int j = 0; j < n; j += floats_per_cache_line) __builtin_prefetch(line + (p + j < L ? p + j : p + j - L), 1);
}

// The first stretch of a block of n samples in every line of a state.
template <class State>
inline void prefetch_lines(State& s, int n) {
  const auto line = lines_of(s);
  const auto pos = positions_of(s);
  for (int k = 0; k < State::count; k++)
    prefetch_line(line[k], State::lengths[k], (int)*pos[k], n < stretch ? n : stretch);
}

// A delay-line stage's loops run over whole stretches, which the compiler
// vectorises: four samples at a time, or eight where the processor has AVX2
// (the same operations on each sample, so the same bits). Body::go<w>(s,
// in, out, n) is the stage's block, inlined into both forms (w the samples
// a vector holds: 4, or 8 in the AVX2 form); the caller says which
// (cpu::wide(), asked once where the object is set up).
template <class Body, class State>
void run_narrow(State& s, const float* in, float* out, int n) {
  Body::template go<4>(s, in, out, n);
}

#ifdef BRISOLDE_WIDE
template <class Body, class State>
BRISOLDE_WIDE_TARGET void run_wide(State& s, const float* in, float* out, int n) {
  Body::template go<8>(s, in, out, n);
}
#endif

template <class Body, class State>
void run_stage(State& s, const float* in, float* out, int n, bool wide) {
#ifdef BRISOLDE_WIDE
  if (wide) {
    run_wide<Body>(s, in, out, n);
    return;
  }
#endif
  (void)wide;
  run_narrow<Body>(s, in, out, n);
}

// nch channels of a stage (s[c]; channel after channel of n samples in in
// and out, which may be the same), one after the other.
template <class State>
void run_channels(State* s, int nch, const float* in, float* out, int n, bool wide) {
  for (int c = 0; c < nch; c++) {
    const std::size_t at = (std::size_t)c * (std::size_t)n;
    run(s[c], in + at, out + at, n, wide);
  }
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

// The int32 vector of a float vector's lanes.
template <class V>
struct int_lanes;
template <>
struct int_lanes<lanes4> {
  using type = lanes4i;
};
#ifdef BRISOLDE_WIDE
template <>
struct int_lanes<lanes8> {
  using type = lanes8i;
};
#endif

// reverb_input_guard, lane by lane, as selects on the bit patterns.
template <class V>
inline __attribute__((always_inline)) void guard_lanes(V& v) {
  using I = typename int_lanes<V>::type;
  const I mask = (I){} + (std::int32_t)exp_mask;
  const I b = (I)v;
  v = (V)(b & ~((b & mask) == mask)) + guard_offset;
}

// reverb_input_guard of in[j] * g over a stretch (g = 1 for no gain), w
// samples a step: eight in the AVX2 form (go<8>, inlined only there; no
// vector passes by value outside it), which takes a block of smear a tenth
// less time than four a step, of tines a twentieth.
template <bool gained, int w>
inline __attribute__((always_inline)) void input_guard_stretch(const float* in, float g, float* x, int m) {
  int j = 0;
#ifdef BRISOLDE_WIDE
  if constexpr (w == 8)
    for (; j + 8 <= m; j += 8) {
      lanes8 v;
      std::memcpy(&v, in + j, sizeof v);
      if constexpr (gained) v = v * g;
      guard_lanes(v);
      std::memcpy(x + j, &v, sizeof v);
    }
#endif
  for (; j + 4 <= m; j += 4) {
    lanes4 v = load4(in + j);
    if constexpr (gained) v = v * splat4(g);
    store4(x + j, input_guard4(v));
  }
  for (; j < m; j++) x[j] = reverb_input_guard(gained ? in[j] * g : in[j]);
}

#ifdef BRISOLDE_WIDE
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
#endif

}  // namespace brisolde::reverb
