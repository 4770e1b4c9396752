// levelwarp~ without the host: the gain table, the envelope's decay, one
// processed sample, the bypass states and the block routine with its
// crossfade. All arithmetic is single precision in the order written.
//
// The handlers and the block routine are templates over the object structure
// (fields x_bypass, x_blocksize, x_index, x_fade, x_amount, x_dBpoint, x_env,
// x_decaycoef, x_decay, x_table, x_cf), so the module and the unit tests run
// the same code on their own structures.
#pragma once

#include <cstdint>
#include <cstring>

#include "brisolde.h"
#include "cfilters.h"

// Compensates the gain of sqrt(2) that the sum of the quadrature pair has.
inline constexpr float warp_scale = 0.70710677f;
// Entries 0 to 512 hold the curve; 513 stays 0 and is read with weight 0 at e = 1.
inline constexpr int warp_table_size = 514;
inline constexpr float warp_fade_step = 0.00048828125f;  // 1/2048
inline constexpr float warp_fade_end = 0.99951171875f;   // 2047/2048
// Above this block size the bypass switches at once.
inline constexpr std::int32_t warp_fade_max_block = 2048;

enum : std::int32_t {
  warp_processing = 0,
  warp_bypassed = 1,
  warp_to_processing = 3,
  warp_to_bypass = 4,
};

// Below the range takes the lower bound, above it the upper one. NaN would
// come out as the upper bound: the handlers drop it before clipping.
inline float warp_clip(float f, float lo, float hi) { return f < lo ? lo : (f < hi ? f : hi); }
inline float warp_clip_amount(float f) { return warp_clip(f, 0.0f, 1.0f); }
inline float warp_clip_dBpoint(float f) { return warp_clip(f, -18.0f, -6.0f); }
inline float warp_clip_decay(float f) { return warp_clip(f, 0.0f, 1.0f); }

// The exponent p that makes sin(pi/2 * B)^p = B for the amplitude B of the
// dB point: the curve then passes the dB point with unity gain.
float warp_exponent(float dBpoint);

// Entries 0 to 512 of the gain table for a clipped amount and dB point;
// entry 513 is left alone.
void warp_fill_table(float* table, float amount, float dBpoint);

// Per-sample multiplier that lets the envelope fall to 1/e in 20 + 200 * decay ms.
float warp_decay_coef(float decay, float sr);

// Gain for an envelope e >= 0: the table below full scale, a limiter above it.
// Both sides are computed, each on an argument kept in its own range, and a
// select picks one: the envelope crosses 1 too often for a branch.
inline float warp_gain(const float* table, float e) {
  const bool limit = e > 1.0f;
  float lim = warp_scale / (limit ? e : 1.0f);
  float f = (limit ? 1.0f : e) * 512.0f;
  int j = static_cast<int>(f);
  float tab = table[j] + (f - static_cast<float>(j)) * (table[j + 1] - table[j]);
  return limit ? lim : tab;
}

// The processing path after the network, from the magnitude m of the raw
// outputs and their sum rl (right + left): updates the peak-hold envelope and
// returns the flushed output.
inline float warp_finish(float m, float rl, float& env, float coef, const float* table) {
  env = env * coef;
  env = m > env ? m : env;
  float g = warp_gain(table, env);
  return cfilters_flush(rl * g);
}

// One raw input sample with state set k through the whole processing path.
inline float warp_process(t_cfilters* cf, int k, float v, float& env, float coef, const float* table) {
  cfilters_out o = cfilters_step(cf, k, v);
  return warp_finish(cfilters_magnitude(o.left, o.right), o.right + o.left, env, coef, table);
}

// The network's pairwise schedule over n samples from state set `first`
// (first, first ^ 1, ...), the magnitudes and sums of four samples (or of a
// pair) on the vector lanes, then fin(i, m, rl) for each sample in order.
template <class Fin>
inline void warp_network(t_cfilters* cf, int first, const float* in, int n, Fin fin) {
  cfilters_quads(
      cf, first, in, n,
      [&](int i, cfilters_v4 a, cfilters_v4 b) {
        cfilters_v4 l = __builtin_shufflevector(a, b, 0, 2, 4, 6), r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        cfilters_v4 m = cfilters_magnitude4(l, r), rl = r + l;
        for (int t = 0; t < 4; t++) fin(i + t, m[t], rl[t]);
      },
      [&](int i, cfilters_v4 x) {
        cfilters_v4 l = cfilters_lefts(x), r = cfilters_rights(x);
        cfilters_v4 m = cfilters_magnitude4(l, r), rl = r + l;
        fin(i, m[0], rl[0]);
        fin(i + 1, m[1], rl[1]);
      },
      [&](int i, cfilters_out o) { fin(i, cfilters_magnitude(o.left, o.right), o.right + o.left); });
}

// NaN settings are ignored; the table is rebuilt only when the clipped value changes.
template <class X>
void warp_set_amount(X* x, float f) {
  if (f != f) return;
  float v = warp_clip_amount(f);
  if (v == x->x_amount) return;
  x->x_amount = v;
  warp_fill_table(x->x_table, x->x_amount, x->x_dBpoint);
}

template <class X>
void warp_set_dBpoint(X* x, float f) {
  if (f != f) return;
  float v = warp_clip_dBpoint(f);
  if (v == x->x_dBpoint) return;
  x->x_dBpoint = v;
  warp_fill_table(x->x_table, x->x_amount, x->x_dBpoint);
}

template <class X>
void warp_set_decay(X* x, float f, float sr) {
  if (f != f) return;
  x->x_decay = warp_clip_decay(f);
  x->x_decaycoef = warp_decay_coef(x->x_decay, sr);
}

// A bypass request: on for any nonzero f (NaN included), off for 0; a fade
// towards bypass from processing starts with clear_env() clearing the
// envelope. Returns true when the block size is too large for a crossfade and
// the state was switched at once; the caller then posts the notice.
template <class X, class ClearEnv>
bool warp_request_bypass(X* x, float f, ClearEnv clear_env) {
  std::int32_t r = (f != 0.0f) ? 1 : 0;
  if (x->x_blocksize > warp_fade_max_block) {
    x->x_bypass = r;
    x->x_fade = 0.0f;  // a crossfade cut short this way must not resume later
    return true;
  }
  switch (x->x_bypass) {
    case warp_processing:
      if (r) {
        x->x_bypass = warp_to_bypass;
        clear_env();
      }
      break;
    case warp_to_processing:
      if (r) {
        // Reversed from the current mix; cancelled if no fade block has run.
        if (x->x_fade == 0.0f) {
          x->x_bypass = warp_bypassed;
        } else {
          x->x_bypass = warp_to_bypass;
          x->x_fade = 1.0f - x->x_fade;
        }
      }
      break;
    case warp_to_bypass:
      if (!r) {
        if (x->x_fade == 0.0f) {
          x->x_bypass = warp_processing;
        } else {
          x->x_bypass = warp_to_processing;
          x->x_fade = 1.0f - x->x_fade;
        }
      }
      break;
    default:  // bypassed
      if (!r) x->x_bypass = warp_to_processing;
      break;
  }
  return false;
}

template <class X>
bool warp_request_bypass(X* x, float f) {
  return warp_request_bypass(x, f, [x] { x->x_env = 0.0f; });
}

// Crossfade loop: the incoming weight b rises by 1/2048 per sample and stops
// at 1, so neither weight leaves 0..1 whatever the block size. The state set
// alternates per sample from set `first`. Returns b after the block.
template <bool to_bypass>
float warp_crossfade(t_cfilters* cf, int first, float& env, float coef, const float* table, const float* in,
                     float* out, int n, float b) {
  float c = 1.0f - b;
  warp_network(cf, first, in, n, [&](int i, float m, float rl) {
    float dry = in[i];  // read before out[i] is written: they may share memory
    float wet = warp_finish(m, rl, env, coef, table);
    if (to_bypass)
      out[i] = (wet * c) + (dry * b);
    else
      out[i] = (wet * b) + (dry * c);
    if (b < 1.0f) {
      b = b + warp_fade_step;
      c = c - warp_fade_step;
    }
  });
  return b;
}

inline void warp_copy(const float* in, float* out, int n) {
  if (in != out) std::memcpy(out, in, sizeof(float) * static_cast<std::size_t>(n));
}

// One channel's block of n samples through its own network and envelope, with
// the bypass and fade the object had at the block's start; in and out may be
// the same memory. Returns the fade position after the block, for
// warp_advance (the same for every channel).
template <class X>
float warp_channel(const X* x, t_cfilters* cf, float& env, const float* in, float* out, int n) {
  if (n == 1) {  // no pairwise schedule possible: pass through, touch nothing
    out[0] = in[0];
    return x->x_fade;
  }
  std::int32_t state = x->x_bypass;
  if (state != warp_processing && state != warp_to_processing && state != warp_to_bypass) {
    warp_copy(in, out, n);
    return x->x_fade;
  }
  const float* table = x->x_table;
  const float coef = x->x_decaycoef;
  const int first = x->x_index;
  float e = env, b = x->x_fade;
  if (state == warp_processing)
    warp_network(cf, first, in, n, [&](int i, float m, float rl) { out[i] = warp_finish(m, rl, e, coef, table); });
  else
    b = state == warp_to_bypass ? warp_crossfade<true>(cf, first, e, coef, table, in, out, n, b)
                                : warp_crossfade<false>(cf, first, e, coef, table, in, out, n, b);
  env = e;
  return b;
}

// After every channel's block: an odd block that ran the network leaves the
// other state set for the next block's first sample; a crossfade that has run
// out ends.
template <class X>
void warp_advance(X* x, float b, int n) {
  std::int32_t state = x->x_bypass;
  if (n == 1) return;
  if (state == warp_processing || state == warp_to_processing || state == warp_to_bypass) x->x_index ^= n & 1;
  if (state != warp_to_processing && state != warp_to_bypass) return;
  if (b >= warp_fade_end) {
    x->x_bypass = state == warp_to_bypass ? warp_bypassed : warp_processing;
    x->x_fade = 0.0f;
  } else {
    x->x_fade = b;
  }
}

// One block of n samples of a one-channel object; in and out may be the same memory.
template <class X>
void warp_block(X* x, const float* in, float* out, int n) {
  warp_advance(x, warp_channel(x, &x->x_cf, x->x_env, in, out, n), n);
}
