/*
 * Applies a level-dependent gain: a network turns each channel into a left and right signal, their
 * magnitude drives a decaying peak envelope, and the envelope picks a gain from a table. The
 * setters prepare the table and the decay multiplier, which the block code only reads.
 * run_channels spreads the channels over vector lanes, one channel a lane, and uses the header's
 * scalar path for single channels and block tails. All groups start from the same fade and state
 * set, so these move on once, after the last group.
 */
#include "levelwarp.h"

#include <math.h>

namespace brisolde::dynamics::levelwarp {

// The setter's range of -18 to -6 dB keeps B below 1; at 0 dB both logarithms would be 0 and the
// quotient NaN. At -12 dB, B is about 0.251 and its sine about 0.384, so p is about 1.445.
float exponent(float dBpoint) {
  const float B = expf(dB_to_log * dBpoint);
  return logf(B) / logf(sinf(quarter_turn * B));
}

void levelwarp_fill_table(float* table, float amount, float dBpoint) {
  const float a = amount;
  const float w = 1.0f - a;
  const float p = exponent(dBpoint);
  for (int k = 1; k < table_intervals; k++) {
    float e = static_cast<float>(k) * table_step;
    float s = sinf(quarter_turn_step * static_cast<float>(k));
    // Dividing the curve's level by e leaves a gain. Amount 0 gives scale throughout; amount 1 at
    // -12 dB takes e = 0.5 (k = 256) to about 0.606, a gain of 1.212 * scale.
    table[k] = ((powf(s, p) * a) + (w * e)) * scale / e;
  }
  table[0] = table[1];  // the curve's gain has no value at e = 0
  // Sine and straight line both reach 1 here, so every amount meets the limiter's scale / e
  // without a step.
  table[table_intervals] = scale;
}

float decay_coef(float decay, float sr) {
  float t = decay_span_ms * decay;
  // At decay 0 and 44100 Hz the time is 882 samples, so the result is exp(-1/882).
  return expf(-ms_per_second / (sr * (t + decay_base_ms)));
}

void state::init(float rate) {
  x_bypass = processing;
  x_blocksize = 0;
  x_index = 0;
  x_fade = 0.0f;
  x_amount = amount_min;
  x_dBpoint = dBpoint_initial;
  x_decaycoef = 0.0f;
  x_decay = decay_min;
  x_sr = rate;
  // The fill stops at entry 512, and an infinity or NaN left here would spoil the interpolation
  // even at weight 0.
  x_table[table_size - 1] = 0.0f;
  levelwarp_fill_table(x_table, x_amount, x_dBpoint);
}

namespace {

// A setting that rebuilds the table takes f clipped to lo..hi; false where f
// is NaN or clips to the value it has.
bool take(float& setting, float f, float lo, float hi) {
  if (f != f) return false;
  const float v = clip(f, lo, hi);
  if (v == setting) return false;
  setting = v;
  return true;
}

}  // namespace

void state::set_amount(float f) {
  if (take(x_amount, f, amount_min, amount_max)) levelwarp_fill_table(x_table, x_amount, x_dBpoint);
}

void state::set_dBpoint(float f) {
  if (take(x_dBpoint, f, dBpoint_min, dBpoint_max)) levelwarp_fill_table(x_table, x_amount, x_dBpoint);
}

void state::set_decay(float f) {
  if (f != f) return;
  x_decay = clip_decay(f);
  x_decaycoef = decay_coef(x_decay, x_sr);
}

// Bypass and fade are kept, so a crossfade under way continues in the new block size.
void state::set_signal(float rate, std::int32_t n) {
  x_blocksize = n;
  x_index = 0;
  x_sr = rate;
  x_decay = clip_decay(x_decay);
  x_decaycoef = decay_coef(x_decay, x_sr);
}

}  // namespace brisolde::dynamics::levelwarp

#ifdef BRISOLDE_WIDE
#include <immintrin.h>
#endif

namespace brisolde::dynamics::levelwarp {

namespace {

// table[j] for the index in each lane.
inline __attribute__((always_inline)) void lookup(const float* table, const lanes4i& j, lanes4& v) {
  for (int t = 0; t < 4; t++) v[t] = table[j[t]];
}

#ifdef BRISOLDE_WIDE
BRISOLDE_WIDE_TARGET inline void lookup(const float* table, const lanes8i& j, lanes8& v) {
  v = (lanes8)_mm256_i32gather_ps(table, (__m256i)j, sizeof(float));
}
#endif

// a where mask is all ones, b where it is 0: lane by lane, as the scalar ?: picks.
template <class V, class VI>
inline __attribute__((always_inline)) void pick(const VI& mask, const V& a, const V& b, V& out) {
  out = (V)(((VI)a & mask) | ((VI)b & ~mask));
}

// gain on lanes: the same operations, each lane's envelope its own.
template <class V>
inline __attribute__((always_inline)) void gain_lanes(const float* table, const V& e, V& g) {
  using VI = decltype(e == e);
  const V one = V{} + 1.0f;
  const VI limit = e > 1.0f;
  V lim, f;
  // Lanes at or below 1 divide by 1, which keeps a silent channel's zero envelope out of the
  // division.
  pick(limit, e, one, lim);
  lim = scale / lim;
  // Lanes above 1 look up at 1, so the index stops at 512. An envelope of 0.3 gives f = 153.6:
  // entry 153 plus 0.6 of the way to 154.
  pick(limit, one, e, f);
  f = f * static_cast<float>(table_intervals);
  const VI j = __builtin_convertvector(f, VI);
  V lo, hi;
  lookup(table, j, lo);
  lookup(table + 1, j, hi);
  const V tab = lo + (f - __builtin_convertvector(j, V)) * (hi - lo);
  pick(limit, lim, tab, g);
}

// W channels from chs on lanes while the network runs (Mode: processing,
// to_bypass or to_processing); the tail of the block one channel at a time.
// Returns the fade after the block.
template <class V, int W, bool Sides, int Mode>
inline __attribute__((always_inline)) float group(const state& s, channel* chs, const float* in, float* out, int n) {
  quadrature::t_cfilters* net[W];
  const float* ip[W];
  float* op[W];
  float envs[W];
  for (int p = 0; p < W; p++) {
    net[p] = &chs[p].x_cf;
    ip[p] = in + (std::ptrdiff_t)p * n;
    op[p] = out + (std::ptrdiff_t)p * n;
    envs[p] = chs[p].x_env;
  }
  V env;
  std::memcpy(&env, envs, sizeof env);
  const float* table = s.x_table;
  const float coef = s.x_decaycoef;
  float b = s.x_fade, c = 1.0f - b;
  // Takes W samples of W channels: x[t], l[t] and r[t] hold sample i + t, one channel a lane. Each
  // envelope value depends on the previous sample's, so t must run in order.
  auto sink = [&](int i, V* x, V* l, V* r) __attribute__((always_inline)) {
    V o[W], m[W];
    quadrature::magnitudes_lanes<V, W>(l, r, m);
    for (int t = 0; t < W; t++) {
      V g;
      const V rl = r[t] + l[t];
      env = env * coef;
      // A NaN magnitude fails the comparison and leaves the decayed envelope in place.
      pick(m[t] > env, m[t], env, env);
      gain_lanes(table, env, g);
      V wet = rl * g;
      quadrature::cfilters_flush_lanes(wet);
      if constexpr (Mode == processing) {
        o[t] = wet;
      } else {
        if constexpr (Mode == to_bypass)
          o[t] = (wet * c) + (x[t] * b);
        else
          o[t] = (wet * b) + (x[t] * c);
        // Steps once per sample for all lanes together; 64 samples raise b by 0.03125.
        if (b < 1.0f) {
          b = b + fade_step;
          c = c - fade_step;
        }
      }
    }
    store_columns(o, op, i);
  };
  const int done = quadrature::run_group<V, W, Sides>(net, s.x_index, ip, n, sink);
  std::memcpy(envs, &env, sizeof env);
  float end = b;
  for (int p = 0; p < W; p++) {
    chs[p].x_env = envs[p];
    // The tail starts on x_index again, which fits only if done is even, since the state sets
    // alternate per sample. Each channel resumes from the same b, so any channel's end serves for
    // all.
    if (done < n) end = run_network_of(s, chs[p], s.x_index, ip[p] + done, op[p] + done, n - done, b);
  }
  return end;
}

template <class V, int W, bool Sides = false>
inline __attribute__((always_inline)) float group_of(const state& s, channel* chs, const float* in, float* out,
                                                     int n) {
  // Choosing the mode here keeps the test out of the sample loop. The last case assumes
  // to_processing, so callers must check runs() first.
  if (s.x_bypass == processing) return group<V, W, Sides, processing>(s, chs, in, out, n);
  if (s.x_bypass == to_bypass) return group<V, W, Sides, to_bypass>(s, chs, in, out, n);
  return group<V, W, Sides, to_processing>(s, chs, in, out, n);
}

float group4(const state& s, channel* chs, const float* in, float* out, int n) {
  return group_of<lanes4, 4>(s, chs, in, out, n);
}

#ifdef BRISOLDE_WIDE
BRISOLDE_WIDE_TARGET float group8(const state& s, channel* chs, const float* in, float* out, int n) {
  return group_of<lanes8, 8>(s, chs, in, out, n);
}
#endif

#ifdef BRISOLDE_WIDER
// Still eight channels a group; only the Sides argument differs from group8.
BRISOLDE_WIDER_TARGET float group16(const state& s, channel* chs, const float* in, float* out, int n) {
  return group_of<lanes8, 8, true>(s, chs, in, out, n);
}
#endif

}  // namespace

void run_channels(state& s, channel* chs, int count, const float* in, float* out, int n, cpu::lanes lanes) {
  float b = s.x_fade;
  // Here run_channel passes the input through, and b keeps the fade unchanged.
  if (n == 1 || !s.runs()) {
    for (int c = 0; c < count; c++) run_channel(s, chs[c], in + (std::ptrdiff_t)c * n, out + (std::ptrdiff_t)c * n, n);
  } else {
    brisolde::in_groups(count, lanes != cpu::lanes::four, [&](int c, int w) {
      const std::ptrdiff_t at = (std::ptrdiff_t)c * n;
#ifdef BRISOLDE_WIDER
      if (w == 8 && lanes == cpu::lanes::sixteen) {
        b = group16(s, chs + c, in + at, out + at, n);
        return;
      }
#endif
#ifdef BRISOLDE_WIDE
      if (w == 8) {
        b = group8(s, chs + c, in + at, out + at, n);
        return;
      }
#endif
      if (w == 4)
        b = group4(s, chs + c, in + at, out + at, n);
      else
        b = run_network_of(s, chs[c], s.x_index, in + at, out + at, n, s.x_fade);
    });
  }
  // Must follow the last channel, as it changes the bypass, fade and state set that every
  // channel's run reads.
  advance(s, b, n);
}

}  // namespace brisolde::dynamics::levelwarp
