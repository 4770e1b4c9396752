#include "crumble.h"

#include <cstddef>

namespace {

// Samples i to n of a block, from the high-pass state f; returns the state.
float crumble_steps(const float* in, float* out, int i, int n, float dry, float wet, float gate, float pole,
                    float f) {
  for (; i < n; i++) {
    float x = in[i];
    float b = static_cast<float>(crumble_level(x, gate));
    // h - f is b * wet through (1 - z^-1) / (1 - pole z^-1).
    float h = pole * f + b * wet;
    out[i] = (x * dry + h) - f;
    f = h;
  }
  return f;
}

// Once per block: tiny values would decay into denormals, huge ones
// (only with an unstable pole) would overflow.
float crumble_flush(float f) { return brisolde::is_big_or_small(f) ? 0.0f : f; }

// With wet exactly 0 each output is a copy of its input; true then.
bool crumble_copy(const float* const* in, float* const* out, int w, int n, float wet) {
  if (wet != 0.0f) return false;
  for (int k = 0; k < w; k++)
    if (in[k] != out[k])
      for (int i = 0; i < n; i++) out[k][i] = in[k][i];
  return true;
}

// crumble_level on lanes (V floats, I int32s): truncation out of the int32
// range (infinities and NaN too) gives INT32_MIN, as in crumble_trunc.
template <class V, class I>
inline __attribute__((always_inline)) void crumble_levels(const V& x, const V& gate, V& level) {
  const V s = x * (V{} + crumble_scale) + gate;
  const I inside = (s >= -2147483648.0f) & (s < 2147483648.0f);
  I t = __builtin_convertvector((V)((I)s & inside), I);  // 0 where outside: defined
  t = (t & inside) | (~inside & INT32_MIN);
  level = __builtin_convertvector(((t & 0xFF) ^ 0x20) - 160, V);
}

// The settings on lanes and one sample of the high-pass, as crumble_steps; x
// becomes the output. (Lanes pass by reference: wide ones by value would take
// another calling convention.)
template <class V>
struct crumble_gains {
  V dry, wet, gate, pole;
};

template <class V, class I>
inline __attribute__((always_inline)) void crumble_lane_step(V& x, V& f, const crumble_gains<V>& g) {
  V b;
  crumble_levels<V, I>(x, g.gate, b);
  const V h = g.pole * f + b * g.wet;
  x = (x * g.dry + h) - f;
  f = h;
}

// What the lanes leave of a block (done samples in), one by one, and the flush.
void crumble_finish(const float* const* in, float* const* out, int w, int done, int n, float dry, float wet,
                    float gate, float pole, float* last) {
  for (int k = 0; k < w; k++)
    last[k] = crumble_flush(crumble_steps(in[k], out[k], done, n, dry, wet, gate, pole, last[k]));
}

}  // namespace

void crumble_block(const float* in, float* out, int n, float dry, float wet, float gate,
                   float pole, float& last) {
  if (crumble_copy(&in, &out, 1, n, wet)) return;
  last = crumble_flush(crumble_steps(in, out, 0, n, dry, wet, gate, pole, last));
}

void crumble_block4(const float* const* in, float* const* out, int n, float dry, float wet, float gate,
                    float pole, float* last) {
  using namespace brisolde;
  if (crumble_copy(in, out, 4, n, wet)) return;
  const crumble_gains<lanes4> g = {splat4(dry), splat4(wet), splat4(gate), splat4(pole)};
  lanes4 f = load4(last);
  const int done = across4(in, out, n, f, [&](lanes4 x, lanes4& f) {
    crumble_lane_step<lanes4, lanes4i>(x, f, g);
    return x;
  });
  store4(last, f);
  crumble_finish(in, out, 4, done, n, dry, wet, gate, pole, last);
}

#ifdef BRISOLDE_WIDE
BRISOLDE_WIDE_TARGET void crumble_block8(const float* const* in, float* const* out, int n, float dry, float wet,
                                         float gate, float pole, float* last) {
  using namespace brisolde;
  if (crumble_copy(in, out, 8, n, wet)) return;
  const crumble_gains<lanes8> g = {splat8(dry), splat8(wet), splat8(gate), splat8(pole)};
  lanes8 f = load8(last);
  const int done = across8(in, out, n, f, [&](lanes8 x, lanes8& f) BRISOLDE_WIDE_STEP {
    crumble_lane_step<lanes8, lanes8i>(x, f, g);
    return x;
  });
  store8(last, f);
  crumble_finish(in, out, 8, done, n, dry, wet, gate, pole, last);
}
#endif

void crumble_channels(const float* in, float* out, int nch, int n, float dry, float wet, float gate, float pole,
                      float* last, bool wide) {
  brisolde::in_groups(nch, wide, [&](int c, int w) {
    const float* ip[8];
    float* op[8];
    for (int k = 0; k < w; k++) {
      ip[k] = in + (std::size_t)(c + k) * (std::size_t)n;
      op[k] = out + (std::size_t)(c + k) * (std::size_t)n;
    }
    if (w == 1) crumble_block(ip[0], op[0], n, dry, wet, gate, pole, last[c]);
    else if (w == 4) crumble_block4(ip, op, n, dry, wet, gate, pole, last + c);
#ifdef BRISOLDE_WIDE
    else crumble_block8(ip, op, n, dry, wet, gate, pole, last + c);
#endif
  });
}
