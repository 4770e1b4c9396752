#include "crumbler.h"

#include <cstddef>

namespace brisolde::distortion::crumbler {

namespace {

// Samples i to n of a block, from the high-pass state f; returns the state.
float steps(const float* in, float* out, int i, int n, const settings& s, float f) {
  const float dry = s.dry, wet = s.wet, gate = s.gate, pole = s.pole;
  for (; i < n; i++) {
    float x = in[i];
    float b = static_cast<float>(level(x, gate));
    // h - f is b * wet through (1 - z^-1) / (1 - pole z^-1).
    float h = pole * f + b * wet;
    out[i] = (x * dry + h) - f;
    f = h;
  }
  return f;
}

// Once per block: tiny values would decay into denormals, huge ones
// (only with an unstable pole) would overflow.
float flush(float f) { return is_big_or_small(f) ? 0.0f : f; }

// With wet exactly 0 each output is a copy of its input; true then.
bool copy(const float* const* in, float* const* out, int w, int n, float wet) {
  if (wet != 0.0f) return false;
  for (int k = 0; k < w; k++)
    if (in[k] != out[k])
      for (int i = 0; i < n; i++) out[k][i] = in[k][i];
  return true;
}

// level on lanes (V floats, I int32s): truncation out of the int32 range
// (infinities and NaN too) gives INT32_MIN, as in truncate.
template <class V, class I>
inline __attribute__((always_inline)) void levels(const V& x, const V& gate, V& out) {
  const V s = x * (V{} + scale) + gate;
  const I inside = (s >= -int32_limit) & (s < int32_limit);
  I t = __builtin_convertvector((V)((I)s & inside), I);  // 0 where outside: defined
  t = (t & inside) | (~inside & INT32_MIN);
  out = __builtin_convertvector(((t & (std::int32_t)byte_mask) ^ (std::int32_t)inverted_bit) - level_zero, V);
}

// The settings on lanes and one sample of the high-pass, as steps; x
// becomes the output. (Lanes pass by reference: wide ones by value would take
// another calling convention.)
template <class V>
struct gains {
  V dry, wet, gate, pole;
};

template <class V, class I>
inline __attribute__((always_inline)) void lane_step(V& x, V& f, const gains<V>& g) {
  V b;
  levels<V, I>(x, g.gate, b);
  const V h = g.pole * f + b * g.wet;
  x = (x * g.dry + h) - f;
  f = h;
}

// What the lanes leave of a block (done samples in), one by one, and the flush.
void finish(const float* const* in, float* const* out, int w, int done, int n, const settings& s, float* last) {
  for (int k = 0; k < w; k++) last[k] = flush(steps(in[k], out[k], done, n, s, last[k]));
}

}  // namespace

void block(const float* in, float* out, int n, const settings& s, float& last) {
  if (copy(&in, &out, 1, n, s.wet)) return;
  last = flush(steps(in, out, 0, n, s, last));
}

void block4(const float* const* in, float* const* out, int n, const settings& s, float* last) {
  if (copy(in, out, 4, n, s.wet)) return;
  const gains<lanes4> g = {splat4(s.dry), splat4(s.wet), splat4(s.gate), splat4(s.pole)};
  lanes4 f = load4(last);
  const int done = across4(in, out, n, f, [&](lanes4 x, lanes4& f) {
    lane_step<lanes4, lanes4i>(x, f, g);
    return x;
  });
  store4(last, f);
  finish(in, out, 4, done, n, s, last);
}

#ifdef BRISOLDE_WIDE
BRISOLDE_WIDE_TARGET void block8(const float* const* in, float* const* out, int n, const settings& s, float* last) {
  if (copy(in, out, 8, n, s.wet)) return;
  const gains<lanes8> g = {splat8(s.dry), splat8(s.wet), splat8(s.gate), splat8(s.pole)};
  lanes8 f = load8(last);
  const int done = across8(in, out, n, f, [&](lanes8 x, lanes8& f) BRISOLDE_WIDE_STEP {
    lane_step<lanes8, lanes8i>(x, f, g);
    return x;
  });
  store8(last, f);
  finish(in, out, 8, done, n, s, last);
}
#endif

void channels(const float* in, float* out, int nch, int n, const settings& s, float* last, bool wide) {
  in_groups(nch, wide, [&](int c, int w) {
    const float* ip[8];
    float* op[8];
    for (int k = 0; k < w; k++) {
      ip[k] = in + (std::size_t)(c + k) * (std::size_t)n;
      op[k] = out + (std::size_t)(c + k) * (std::size_t)n;
    }
    if (w == 1) block(ip[0], op[0], n, s, last[c]);
    else if (w == 4) block4(ip, op, n, s, last + c);
#ifdef BRISOLDE_WIDE
    else block8(ip, op, n, s, last + c);
#endif
  });
}

}  // namespace brisolde::distortion::crumbler
