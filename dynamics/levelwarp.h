// levelwarp~ without the host: the gain table, the envelope's decay, one
// processed sample, the bypass states and the block routine with its
// crossfade. All arithmetic is single precision in the order written.
//
// The settings and the bypass (state) are the object's, shared by its
// channels; each channel has its own network and envelope (channel).
#pragma once

#include <cstdint>
#include <cstring>

#include "brisolde.h"
#include "network.h"

namespace brisolde::dynamics::levelwarp {

// Compensates the gain of sqrt(2) that the sum of the quadrature pair has.
inline constexpr float scale = 0.70710677f;  // 0x3F3504F3
// The table's intervals over the envelope 0 to 1, and the width of one.
inline constexpr int table_intervals = 512;
inline constexpr float table_step = 0.001953125f;  // 1/512
// Entries 0 to 512 hold the curve; 513 stays 0 and is read with weight 0 at e = 1.
inline constexpr int table_size = table_intervals + 2;
inline constexpr float fade_step = 0.00048828125f;  // 1/2048
inline constexpr float fade_end = 0.99951171875f;   // 2047/2048
// Above this block size the bypass switches at once.
inline constexpr std::int32_t fade_max_block = 2048;

// The curve's constants: dB to amplitude (ln 10 / 20), a quarter turn, and
// the table step's quarter turn (pi/2 * 1/512 = pi/1024).
inline constexpr float dB_to_log = 0.115129255f;
inline constexpr float quarter_turn = 1.5707964f;
inline constexpr float quarter_turn_step = 0.0030679617f;

// The settings' ranges and the envelope's time: 20 + 200 * decay ms to 1/e.
inline constexpr float amount_min = 0.0f, amount_max = 1.0f;
inline constexpr float dBpoint_min = -18.0f, dBpoint_max = -6.0f, dBpoint_initial = -12.0f;
inline constexpr float decay_min = 0.0f, decay_max = 1.0f;
inline constexpr float decay_span_ms = 200.0f, decay_base_ms = 20.0f, ms_per_second = 1000.0f;

enum : std::int32_t {
  processing = 0,
  bypassed = 1,
  to_processing = 3,
  to_bypass = 4,
};

// Below the range takes the lower bound, above it the upper one. NaN would
// come out as the upper bound: the setters drop it before clipping.
inline float clip(float f, float lo, float hi) { return f < lo ? lo : (f < hi ? f : hi); }
inline float clip_amount(float f) { return clip(f, amount_min, amount_max); }
inline float clip_dBpoint(float f) { return clip(f, dBpoint_min, dBpoint_max); }
inline float clip_decay(float f) { return clip(f, decay_min, decay_max); }

// The exponent p that makes sin(pi/2 * B)^p = B for the amplitude B of the
// dB point: the curve then passes the dB point with unity gain.
float exponent(float dBpoint);

// Entries 0 to 512 of the gain table for a clipped amount and dB point;
// entry 513 is left alone.
void levelwarp_fill_table(float* table, float amount, float dBpoint);

// Per-sample multiplier that lets the envelope fall to 1/e in 20 + 200 * decay ms.
float decay_coef(float decay, float sr);

// The settings and the bypass of an object, shared by its channels.
struct state {
  std::int32_t x_bypass;   // processing, bypassed, to_processing or to_bypass
  std::int32_t x_blocksize;// of the last dsp call
  std::int32_t x_index;    // state set the next block starts on (moves at odd block sizes)
  float x_fade;            // crossfade position, a multiple of 1/2048; 0 when none runs
  float x_amount;
  float x_dBpoint;
  float x_decaycoef;
  float x_decay;
  float x_sr;  // the signal's rate at the last dsp call (a resampled subpatch's own)
  float x_table[table_size];

  // As a new object starts: processing, amount 0, dB point -12, decay 0 at
  // `rate` (until a dsp call tells the signal's); the table built.
  void init(float rate);

  // NaN settings are ignored; the table is rebuilt only when the clipped value changes.
  void set_amount(float f);
  void set_dBpoint(float f);
  void set_decay(float f);

  // In the dsp method: the signal's rate and block size; the decay follows the rate.
  void set_signal(float rate, std::int32_t n);

  // A bypass request: on for any nonzero f (NaN included), off for 0; a fade
  // towards bypass from processing starts with clear_env() clearing the
  // envelopes. Returns true when the block size is too large for a crossfade
  // and the state was switched at once; the caller then posts the notice.
  template <class ClearEnv>
  bool request_bypass(float f, ClearEnv clear_env);

  // Processing or crossfading: the network runs.
  bool runs() const { return x_bypass == processing || x_bypass == to_processing || x_bypass == to_bypass; }
};

// One channel's own: the network and the envelope.
struct channel {
  float x_env;
  quadrature::t_cfilters x_cf;

  void clear() {
    x_env = 0.0f;
    quadrature::init_cfilters(&x_cf);
  }
};

// Gain for an envelope e >= 0: the table below full scale, a limiter above it.
// Both sides are computed, each on an argument kept in its own range, and a
// select picks one: the envelope crosses 1 too often for a branch.
inline float gain(const float* table, float e) {
  const bool limit = e > 1.0f;
  float lim = scale / (limit ? e : 1.0f);
  float f = (limit ? 1.0f : e) * static_cast<float>(table_intervals);
  int j = static_cast<int>(f);
  float tab = table[j] + (f - static_cast<float>(j)) * (table[j + 1] - table[j]);
  return limit ? lim : tab;
}

// The processing path after the network, from the magnitude m of the raw
// outputs and their sum rl (right + left): updates the peak-hold envelope and
// returns the flushed output.
inline float finish(float m, float rl, float& env, float coef, const float* table) {
  env = env * coef;
  env = m > env ? m : env;
  float g = gain(table, env);
  return quadrature::cfilters_flush(rl * g);
}

// One raw input sample with state set k through the whole processing path.
inline float process(quadrature::t_cfilters& net, int k, float v, float& env, float coef, const float* table) {
  quadrature::outputs o = quadrature::cfilters_step(net, k, v);
  return finish(quadrature::magnitude(o.left, o.right), o.right + o.left, env, coef, table);
}

// Where the network's outputs go: the magnitudes and sums of four samples
// (or of a pair) on the vector lanes, then fin(i, m, rl) for each sample in order.
template <class Fin>
struct sink {
  Fin fin;
  __attribute__((always_inline)) void quad(int i, lanes4 a, lanes4 b) const {
    lanes4 l = __builtin_shufflevector(a, b, 0, 2, 4, 6), r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    lanes4 m = quadrature::magnitude4(l, r), rl = r + l;
    for (int t = 0; t < 4; t++) fin(i + t, m[t], rl[t]);
  }
  __attribute__((always_inline)) void pair(int i, lanes4 x) const {
    lanes4 l = quadrature::lefts(x), r = quadrature::rights(x);
    lanes4 m = quadrature::magnitude4(l, r), rl = r + l;
    fin(i, m[0], rl[0]);
    fin(i + 1, m[1], rl[1]);
  }
  __attribute__((always_inline)) void one(int i, quadrature::outputs o) const {
    fin(i, quadrature::magnitude(o.left, o.right), o.right + o.left);
  }
};

// The network's pairwise schedule over n samples from state set `first`
// (first, first ^ 1, ...), then fin(i, m, rl) for each sample in order.
template <class Fin>
inline void run_network(quadrature::t_cfilters& net, int first, const float* in, int n, Fin fin) {
  quadrature::run_pairs(net, first, in, n, sink<Fin>{fin});
}

template <class ClearEnv>
bool state::request_bypass(float f, ClearEnv clear_env) {
  std::int32_t r = (f != 0.0f) ? 1 : 0;
  if (x_blocksize > fade_max_block) {
    x_bypass = r;
    x_fade = 0.0f;  // a crossfade cut short this way must not resume later
    return true;
  }
  // A fade reversed from the current mix; cancelled if no fade block has run.
  auto reverse = [this](std::int32_t fading, std::int32_t steady) {
    if (x_fade == 0.0f) {
      x_bypass = steady;
    } else {
      x_bypass = fading;
      x_fade = 1.0f - x_fade;
    }
  };
  switch (x_bypass) {
    case processing:
      if (r) {
        x_bypass = to_bypass;
        clear_env();
      }
      break;
    case to_processing:
      if (r) reverse(to_bypass, bypassed);
      break;
    case to_bypass:
      if (!r) reverse(to_processing, processing);
      break;
    default:  // bypassed
      if (!r) x_bypass = to_processing;
      break;
  }
  return false;
}

// Crossfade loop: the incoming weight b rises by 1/2048 per sample and stops
// at 1, so neither weight leaves 0..1 whatever the block size. The state set
// alternates per sample from set `first`. Returns b after the block.
template <bool into_bypass>
float crossfade(quadrature::t_cfilters& net, int first, float& env, float coef, const float* table, const float* in,
                float* out, int n, float b) {
  float c = 1.0f - b;
  run_network(net, first, in, n, [&](int i, float m, float rl) {
    float dry = in[i];  // read before out[i] is written: they may share memory
    float wet = finish(m, rl, env, coef, table);
    if (into_bypass)
      out[i] = (wet * c) + (dry * b);
    else
      out[i] = (wet * b) + (dry * c);
    if (b < 1.0f) {
      b = b + fade_step;
      c = c - fade_step;
    }
  });
  return b;
}

inline void copy(const float* in, float* out, int n) {
  if (in != out) std::memcpy(out, in, sizeof(float) * static_cast<std::size_t>(n));
}

// The processing path's finish for sample i, the envelope its own member:
// so it stays in a register over the block (through a reference the
// compiler kept it in memory, as the stores to out might reach it, and each
// sample waited on the last one's store).
struct processed {
  mutable float env;
  float coef;
  const float* table;
  float* out;
  __attribute__((always_inline)) void operator()(int i, float m, float rl) const {
    out[i] = finish(m, rl, env, coef, table);
  }
};

// A channel's n samples (any n >= 0) through its network and envelope from
// state set `first` with the fade at b, while the network runs. Returns b
// after them.
inline float run_network_of(const state& s, channel& ch, int first, const float* in, float* out, int n, float b) {
  const float* table = s.x_table;
  const float coef = s.x_decaycoef;
  float e = ch.x_env;
  if (s.x_bypass == processing) {
    const sink<processed> k{{e, coef, table, out}};
    quadrature::run_pairs(ch.x_cf, first, in, n, k);
    e = k.fin.env;
  } else
    b = s.x_bypass == to_bypass ? crossfade<true>(ch.x_cf, first, e, coef, table, in, out, n, b)
                              : crossfade<false>(ch.x_cf, first, e, coef, table, in, out, n, b);
  ch.x_env = e;
  return b;
}

// One channel's block of n samples through its own network and envelope, with
// the bypass and fade the object had at the block's start; in and out may be
// the same memory. Returns the fade position after the block, for advance
// (the same for every channel).
inline float run_channel(const state& s, channel& ch, const float* in, float* out, int n) {
  if (n == 1) {  // no pairwise schedule possible: pass through, touch nothing
    out[0] = in[0];
    return s.x_fade;
  }
  if (!s.runs()) {
    copy(in, out, n);
    return s.x_fade;
  }
  return run_network_of(s, ch, s.x_index, in, out, n, s.x_fade);
}

// After every channel's block: an odd block that ran the network leaves the
// other state set for the next block's first sample; a crossfade that has run
// out ends.
inline void advance(state& s, float b, int n) {
  if (n == 1) return;
  const std::int32_t now = s.x_bypass;
  if (s.runs()) s.x_index ^= n & 1;
  if (now != to_processing && now != to_bypass) return;
  if (b >= fade_end) {
    s.x_bypass = now == to_bypass ? bypassed : processing;
    s.x_fade = 0.0f;
  } else {
    s.x_fade = b;
  }
}

// One block of n samples of a one-channel object; in and out may be the same memory.
inline void run_block(state& s, channel& ch, const float* in, float* out, int n) {
  advance(s, run_channel(s, ch, in, out, n), n);
}

// The block of an object's count channels (channel p: chs[p], its input
// in + p n and output out + p n), as run_channel gives each, then advance.
// Eight channels at a time on vector lanes where the lanes allow (eight, or
// sixteen with the network's chains side by side), then four, then one by
// one; in may be out.
void run_channels(state& s, channel* chs, int count, const float* in, float* out, int n, cpu::lanes lanes);

}  // namespace brisolde::dynamics::levelwarp
