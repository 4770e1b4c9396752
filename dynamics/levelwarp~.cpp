// levelwarp~: compander and limiter. The gain follows a peak-hold envelope of
// the instantaneous amplitude through a level curve that pushes quiet signals
// down and loud ones up towards full scale, and limits above full scale; the
// bypass crossfades over 2048 samples. Each channel of a multichannel signal
// has its own network and envelope; the settings and the bypass are shared.

#include "m_pd.h"

#include "brisolde.h"
#include "cfilters.h"
#include "object.h"
#include "warpcore.h"

namespace bind = brisolde::bind;

namespace {

struct levelwarp_channel {
  float x_env;
  t_cfilters x_cf;
};

struct t_levelwarp {
  t_object x_obj;
  t_float x_f;
  int32_t x_bypass;     // 0 processing, 1 bypassed, 3 fading to processing, 4 fading to bypass
  int32_t x_blocksize;  // of the last dsp call
  int32_t x_index;      // state set the next block starts on (moves at odd block sizes)
  float x_fade;         // crossfade position, a multiple of 1/2048; 0 when none runs
  float x_amount;
  float x_dBpoint;
  float x_decaycoef;
  float x_decay;
  float x_sr;  // the signal's rate at the last dsp call (a resampled subpatch's own)
  float x_table[warp_table_size];
  bind::channels<levelwarp_channel> x_ch;
  bind::ports<1, 1> x_io;
  bool x_wide;  // two channels at a time on eight vector lanes
};

void levelwarp_clear(levelwarp_channel& c) {
  c.x_env = 0;
  init_cfilters(&c.x_cf);
}

void levelwarp_fill_table(t_levelwarp* x) {
  warp_fill_table(x->x_table, x->x_amount, x->x_dBpoint);
}

void levelwarp_perform(t_levelwarp* x) {
  const int n = x->x_io.n;
  const int nch = x->x_io.active;
  float fade = x->x_fade;
  int c = 0;
#ifdef BRISOLDE_WIDE
  // Two channels at a time on eight lanes while processing; a crossfade goes one by one.
  if (x->x_wide && n > 1 && x->x_bypass == warp_processing)
    for (; c + 2 <= nch; c += 2) {
      t_cfilters* cf[2] = {&x->x_ch[c].x_cf, &x->x_ch[c + 1].x_cf};
      float env[2] = {x->x_ch[c].x_env, x->x_ch[c + 1].x_env};
      const float* in[2] = {x->x_io.input(0, c), x->x_io.input(0, c + 1)};
      float* out[2] = {x->x_io.output(0, c), x->x_io.output(0, c + 1)};
      warp_channels2(x, cf, env, in, out, n);
      x->x_ch[c].x_env = env[0];
      x->x_ch[c + 1].x_env = env[1];
    }
#endif
  for (; c < nch; c++)
    fade = warp_channel(x, &x->x_ch[c].x_cf, x->x_ch[c].x_env, x->x_io.input(0, c), x->x_io.output(0, c), n);
  warp_advance(x, fade, n);
}

void levelwarp_prepare(t_levelwarp* x, t_signal** sp) {
  x->x_blocksize = sp[0]->s_n;
  x->x_index = 0;
  x->x_sr = sp[0]->s_sr;
  x->x_decay = warp_clip_decay(x->x_decay);
  x->x_decaycoef = warp_decay_coef(x->x_decay, x->x_sr);
  if (sp[0]->s_n == 1) post("[levelwarp~]: block size 1 not supported");
}

void levelwarp_amount(t_levelwarp* x, float f) { warp_set_amount(x, f); }

void levelwarp_decay(t_levelwarp* x, float f) { warp_set_decay(x, f, x->x_sr); }

void levelwarp_dBpoint(t_levelwarp* x, float f) { warp_set_dBpoint(x, f); }

void levelwarp_bypass(t_levelwarp* x, float f) {
  auto clear_env = [x] {
    for (levelwarp_channel& c : x->x_ch) c.x_env = 0.0f;
  };
  if (warp_request_bypass(x, f, clear_env)) post("[levelwarp~] bypass: no smooth crossfade for blocksize > 2048");
}

void levelwarp_create(t_levelwarp* x) {
  x->x_bypass = warp_processing;
  x->x_amount = 0;
  x->x_decay = 0;
  x->x_dBpoint = -12;
  x->x_sr = sys_getsr();  // until the first dsp call tells the signal's
  x->x_wide = brisolde::wide_lanes();
  levelwarp_fill_table(x);
}

struct levelwarp_tilde {
  using type = t_levelwarp;
  static constexpr auto states = &t_levelwarp::x_ch;
  static constexpr auto clear = levelwarp_clear;
  static constexpr auto create = levelwarp_create;
  static constexpr auto prepare = levelwarp_prepare;
  static constexpr auto perform = levelwarp_perform;
  static constexpr bind::inlet inlets[] = {{"float", "amount"}, {"float", "dBpoint"}, {"float", "decay"}};
  static constexpr bind::method methods[] = {bind::on<levelwarp_amount>("amount"), bind::on<levelwarp_decay>("decay"),
                                             bind::on<levelwarp_dBpoint>("dBpoint"),
                                             bind::on<levelwarp_bypass>("bypass")};
};

}  // namespace

BRISOLDE_EXPORT void levelwarp_tilde_setup(void) {
  bind::object<levelwarp_tilde>::setup("levelwarp~");
  post("[levelwarp~] version %s, written by Brisolde", brisolde::version);
}
