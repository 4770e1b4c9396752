// grindle~'s table reads on vector lanes (common/lanes.h). Each lane does what
// shape does for a magnitude below 2, operation for operation in 32-bit
// float: the magnitude, times 256, truncated to the entry, the two
// neighbouring entries, their difference times the fraction, plus the lower
// entry, and the input's sign. Lanes of 2 or more, and NaN, read entry 0
// instead (their index is masked to 0) and are then done again through the
// direct formula, from the input kept in a register, so that a block written
// over its input keeps the same semantics: after a run of groups, in two
// passes over those samples (deferred).

#include <cstdint>

#include "grindle.h"
#include "lanes.h"

// Four lanes on x86, where they are SSE2 registers; eight where the processor
// has AVX2 (BRISOLDE_WIDE, asked once as the module loads).
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__) || defined(_M_X64))
#define GRINDLE_LANES4 1
#if defined(BRISOLDE_WIDE)
#define GRINDLE_LANES8 1
#endif
#endif

// Forced inline, so that each width's loop is compiled for that width's instructions.
#define GRINDLE_INLINE inline __attribute__((always_inline))

// The eight-lane loop passes its vectors by value only inside the inlined
// loop, never across a call: the ABI warning about them does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace brisolde::dynamics::grindle {

namespace {

// These two are unused where grindle~ has no lanes (arm64).
[[maybe_unused]] inline constexpr std::int32_t sign_bit = INT32_MIN;

// The samples a run of groups leaves to the direct formula: each input and
// the place of its output. The formula is done for all of them at once, every
// arctangent and then every power: the calls of one pass do not wait for each
// other, where each sample's power waits for its arctangent (a chain as long
// as both calls, which let the processor overlap barely two samples' work).
struct [[maybe_unused]] deferred {
  static constexpr int capacity = 64;
  float v[capacity];
  float* out[capacity];
  int n = 0;

  // The lanes flagged in `redo` (bit k for lane k) of a group of `width`,
  // inputs v, outputs out; without a branch a lane, as which lanes are
  // flagged follows the signal. Room for `width` more is the caller's.
  GRINDLE_INLINE void add(unsigned redo, const float* in, float* o, int width) {
    for (int k = 0; k < width; k++) {
      v[n] = in[k];
      out[n] = o + k;
      n += (int)((redo >> k) & 1u);
    }
  }
  bool full(int width) const { return n > capacity - width; }

  [[gnu::noinline]] void finish(const curve& c) {
    float t[capacity];
    for (int k = 0; k < n; k++) t[k] = direct_atan(magnitude(v[k]), c.factor);
    for (int k = 0; k < n; k++) *out[k] = direct_power(v[k], t[k], c.scale, c.exponent);
    n = 0;
  }
};

#ifdef GRINDLE_LANES4
// The first half of a group's shape on lanes (V floats, I int32s): each
// lane's entry j and fraction, in_table false where the table does not cover
// the lane (2 or more, NaN), whose entry is then 0.
template <class V, class I>
GRINDLE_INLINE void entries(const V& v, I& in_table, I& j, V& fraction) {
  const V a = (V)((I)v & (std::int32_t)magnitude_bits);
  in_table = a < table_limit;  // false for NaN
  const V f = (V)((I)(a * table_steps) & in_table);
  j = __builtin_convertvector(f, I);  // 0..511
  fraction = f - __builtin_convertvector(j, V);
}

// The second half: table[j] and table[j + 1] interpolated, with the input's sign.
template <class V, class I>
GRINDLE_INLINE V interpolate(const V& v, const V& lo, const V& hi, const V& fraction) {
  const V y = (hi - lo) * fraction + lo;
  const I negative = v < V{};  // -0 and NaN are not
  return (V)((I)y ^ (negative & sign_bit));
}

// The neighbouring entries of two lanes' indices, each pair one 64-bit load.
GRINDLE_INLINE lanes4 pairs(const float* table, const std::int32_t* j) {
  return join2(load2(table + j[0]), load2(table + j[1]));
}

// Four samples; `redo` gets the lanes the table does not cover.
GRINDLE_INLINE lanes4 shape4(const lanes4& v, const curve& c, unsigned& redo) {
  lanes4i in_table, j;
  lanes4 fraction;
  entries<lanes4, lanes4i>(v, in_table, j, fraction);
  std::int32_t idx[4];
  store4i(idx, j);  // with four lanes the quicker way
  const lanes4 p01 = pairs(c.table, idx), p23 = pairs(c.table, idx + 2);
  const lanes4 lo = __builtin_shufflevector(p01, p23, 0, 2, 4, 6);  // table[j]
  const lanes4 hi = __builtin_shufflevector(p01, p23, 1, 3, 5, 7);  // table[j + 1]
  redo = sign_bits4(in_table) ^ 0xfu;
  return interpolate<lanes4, lanes4i>(v, lo, hi, fraction);
}
#endif

#ifdef GRINDLE_LANES8
// Eight samples. The pairs go as lanes 0, 1, 4, 5 and 2, 3, 6, 7 into two
// registers, so that taking the entries apart stays within each half.
BRISOLDE_WIDE_TARGET GRINDLE_INLINE lanes8 shape8(const lanes8& v, const curve& c, unsigned& redo) {
  lanes8i in_table, j;
  lanes8 fraction;
  entries<lanes8, lanes8i>(v, in_table, j, fraction);
  std::int32_t idx[8];
  store8i(idx, j);
  const lanes8 p0145 = join4(pairs(c.table, idx), pairs(c.table, idx + 4));
  const lanes8 p2367 = join4(pairs(c.table, idx + 2), pairs(c.table, idx + 6));
  const lanes8 lo = __builtin_shufflevector(p0145, p2367, 0, 2, 8, 10, 4, 6, 12, 14);
  const lanes8 hi = __builtin_shufflevector(p0145, p2367, 1, 3, 9, 11, 5, 7, 13, 15);
  redo = sign_bits8(in_table) ^ 0xffu;
  return interpolate<lanes8, lanes8i>(v, lo, hi, fraction);
}
#endif

// The loops over whole groups, one form for both widths: L gives the vector
// type, its loads and stores and the group's shape.
template <class L>
GRINDLE_INLINE int lanes_mono(const curve& c, const float* in, float* out, int n) {
  deferred d;
  int i = 0;
  for (; i + L::width <= n; i += L::width) {
    const typename L::vector v = L::load(in + i);
    unsigned redo;
    L::store(out + i, L::shape(v, c, redo));
    if (redo) {
      float kept[L::width];
      L::store(kept, v);
      d.add(redo, kept, out + i, L::width);
      if (d.full(L::width)) d.finish(c);
    }
  }
  if (d.n) d.finish(c);
  return i;
}

template <class L>
GRINDLE_INLINE int lanes_stereo(const curve& c, const float* inl, const float* inr, float* outl, float* outr, int n) {
  deferred d;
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
      d.add(redo_l, kept_l, outl + i, L::width);
      d.add(redo_r, kept_r, outr + i, L::width);
      if (d.full(2 * L::width)) d.finish(c);
    }
  }
  if (d.n) d.finish(c);
  return i;
}

#ifdef GRINDLE_LANES4
struct four {
  static constexpr int width = 4;
  using vector = lanes4;
  static GRINDLE_INLINE lanes4 load(const float* p) { return load4(p); }
  static GRINDLE_INLINE void store(float* p, const lanes4& v) { store4(p, v); }
  static GRINDLE_INLINE lanes4 shape(const lanes4& v, const curve& c, unsigned& redo) { return shape4(v, c, redo); }
};
#endif

#ifdef GRINDLE_LANES8
// Unaligned loads and stores only (load8, store8): no 32-byte alignment is
// asked of the stack, which not every target's ABI gives.
struct eight {
  static constexpr int width = 8;
  using vector = lanes8;
  BRISOLDE_WIDE_TARGET static inline lanes8 load(const float* p) { return load8(p); }
  BRISOLDE_WIDE_TARGET static inline void store(float* p, const lanes8& v) { store8(p, v); }
  BRISOLDE_WIDE_TARGET static inline lanes8 shape(const lanes8& v, const curve& c, unsigned& redo) {
    return shape8(v, c, redo);
  }
};
#endif

}  // namespace

#ifdef GRINDLE_LANES4
const bool four_lanes_built = true;

int four_lanes(const curve& c, const float* in, float* out, int n) { return lanes_mono<four>(c, in, out, n); }

int four_lanes2(const curve& c, const float* inl, const float* inr, float* outl, float* outr, int n) {
  return lanes_stereo<four>(c, inl, inr, outl, outr, n);
}
#else
const bool four_lanes_built = false;
int four_lanes(const curve&, const float*, float*, int) { return 0; }
int four_lanes2(const curve&, const float*, const float*, float*, float*, int) { return 0; }
#endif

#ifdef GRINDLE_LANES8
const bool eight_lanes_built = true;

BRISOLDE_WIDE_TARGET int eight_lanes(const curve& c, const float* in, float* out, int n) {
  return lanes_mono<eight>(c, in, out, n);
}

BRISOLDE_WIDE_TARGET int eight_lanes2(const curve& c, const float* inl, const float* inr, float* outl, float* outr,
                                  int n) {
  return lanes_stereo<eight>(c, inl, inr, outl, outr, n);
}
#else
const bool eight_lanes_built = false;
int eight_lanes(const curve&, const float*, float*, int) { return 0; }
int eight_lanes2(const curve&, const float*, const float*, float*, float*, int) { return 0; }
#endif

void block(const curve& c, const float* in, float* out, int n, bool wide) {
  int i = wide ? eight_lanes(c, in, out, n) : four_lanes(c, in, out, n);
  for (; i < n; i++) out[i] = c(in[i]);
}

void block2(const curve& c, const float* inl, const float* inr, float* outl, float* outr, int n, bool wide) {
  int i = wide ? eight_lanes2(c, inl, inr, outl, outr, n) : four_lanes2(c, inl, inr, outl, outr, n);
  for (; i < n; i++) {
    float l = inl[i], r = inr[i];
    outl[i] = c(l);
    outr[i] = c(r);
  }
}

}  // namespace brisolde::dynamics::grindle
