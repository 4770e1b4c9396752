// levelwarp~: compander and limiter. The gain follows a peak-hold envelope of
// the instantaneous amplitude through a level curve that pushes quiet signals
// down and loud ones up towards full scale, and limits above full scale; the
// bypass crossfades over 2048 samples. Each channel of a multichannel signal
// has its own network and envelope; the settings and the bypass are shared.

#include "m_pd.h"

#include "binding.h"
#include "brisolde.h"
#include "denormals.h"
#include "cfilters.h"
#include "warpcore.h"

namespace bind = brisolde::bind;

static t_class* levelwarp_class;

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
};

static void levelwarp_clear(levelwarp_channel& c) {
  c.x_env = 0;
  init_cfilters(&c.x_cf);
}

static void levelwarp_fill_table(t_levelwarp* x) {
  warp_fill_table(x->x_table, x->x_amount, x->x_dBpoint);
}

static t_int* levelwarp_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_levelwarp* x = (t_levelwarp*)(w[1]);
  const bind::block io(x->x_io);
  const int n = x->x_io.n;
  float fade = x->x_fade;
  for (int c = 0; c < x->x_io.active; c++)
    fade = warp_channel(x, &x->x_ch[c].x_cf, x->x_ch[c].x_env, x->x_io.input(0, c), x->x_io.output(0, c), n);
  warp_advance(x, fade, n);
  return w + 2;
}

static void levelwarp_dsp(t_levelwarp* x, t_signal** sp) {
  bind::set_input(x->x_io, 0, sp[0]);
  const int nch = x->x_io.in[0].nch;
  bind::set_output(x->x_io, 0, &sp[1], nch);
  bind::ready(x->x_io, bind::follow(x->x_ch, nch, levelwarp_clear, "levelwarp~"), "levelwarp~");
  dsp_add(levelwarp_perform, 1, x);
  x->x_blocksize = sp[0]->s_n;
  x->x_index = 0;
  x->x_sr = sp[0]->s_sr;
  x->x_decay = warp_clip_decay(x->x_decay);
  x->x_decaycoef = warp_decay_coef(x->x_decay, x->x_sr);
  if (sp[0]->s_n == 1) post("[levelwarp~]: block size 1 not supported");
}

static void levelwarp_amount(t_levelwarp* x, float f) { warp_set_amount(x, f); }

static void levelwarp_decay(t_levelwarp* x, float f) { warp_set_decay(x, f, x->x_sr); }

static void levelwarp_dBpoint(t_levelwarp* x, float f) { warp_set_dBpoint(x, f); }

static void levelwarp_bypass(t_levelwarp* x, float f) {
  auto clear_env = [x] {
    for (levelwarp_channel& c : x->x_ch) c.x_env = 0.0f;
  };
  if (warp_request_bypass(x, f, clear_env)) post("[levelwarp~] bypass: no smooth crossfade for blocksize > 2048");
}

static void* levelwarp_new(void) {
  t_levelwarp* x = (t_levelwarp*)pd_new(levelwarp_class);
  if (!x->x_ch.resize(1, levelwarp_clear)) {
    pd_free(&x->x_obj.ob_pd);
    return nullptr;
  }
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("amount"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("dBpoint"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("decay"));
  outlet_new(&x->x_obj, gensym("signal"));
  x->x_bypass = warp_processing;
  x->x_amount = 0;
  x->x_decay = 0;
  x->x_dBpoint = -12;
  x->x_sr = sys_getsr();  // until the first dsp call tells the signal's
  levelwarp_fill_table(x);
  return x;
}

static void levelwarp_free(t_levelwarp* x) {
  x->x_ch.release();
  x->x_io.release();
}

BRISOLDE_EXPORT void levelwarp_tilde_setup(void) {
  levelwarp_class = class_new(gensym("levelwarp~"), (t_newmethod)levelwarp_new, (t_method)levelwarp_free,
                              sizeof(t_levelwarp), CLASS_DEFAULT | bind::class_flags(), A_NULL);
  CLASS_MAINSIGNALIN(levelwarp_class, t_levelwarp, x_f);
  class_addmethod(levelwarp_class, (t_method)levelwarp_dsp, gensym("dsp"), A_CANT, 0);
  bind::add_float_method<levelwarp_amount>(levelwarp_class, "amount");
  bind::add_float_method<levelwarp_decay>(levelwarp_class, "decay");
  bind::add_float_method<levelwarp_dBpoint>(levelwarp_class, "dBpoint");
  bind::add_float_method<levelwarp_bypass>(levelwarp_class, "bypass");
  post("[levelwarp~] version %s, written by Brisolde", brisolde::version);
}
