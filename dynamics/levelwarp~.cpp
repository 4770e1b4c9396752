// levelwarp~: compander and limiter. The gain follows a peak-hold envelope of
// the instantaneous amplitude through a level curve that pushes quiet signals
// down and loud ones up towards full scale, and limits above full scale; the
// bypass crossfades over 2048 samples.

#include "m_pd.h"

#include "brisolde.h"
#include "denormals.h"
#include "cfilters.h"
#include "warpcore.h"

static t_class* levelwarp_class;

struct t_levelwarp {
  t_object x_obj;
  t_float x_f;
  int32_t x_bypass;     // 0 processing, 1 bypassed, 3 fading to processing, 4 fading to bypass
  int32_t x_blocksize;  // of the last dsp call
  float x_fade;         // crossfade position, a multiple of 1/2048; 0 when none runs
  float x_amount;
  float x_dBpoint;
  float x_env;
  float x_decaycoef;
  float x_decay;
  float x_table[warp_table_size];
  t_cfilters x_cf;
};

static void levelwarp_fill_table(t_levelwarp* x) {
  warp_fill_table(x->x_table, x->x_amount, x->x_dBpoint);
}

static t_int* levelwarp_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_levelwarp* x = (t_levelwarp*)(w[1]);
  t_sample* in = (t_sample*)(w[2]);
  t_sample* out = (t_sample*)(w[3]);
  int n = (int)(w[4]);
  warp_block(x, in, out, n);
  return w + 5;
}

static void levelwarp_dsp(t_levelwarp* x, t_signal** sp) {
  dsp_add(levelwarp_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, (t_int)sp[0]->s_n);
  x->x_blocksize = sp[0]->s_n;
  x->x_decay = warp_clip_decay(x->x_decay);
  x->x_decaycoef = warp_decay_coef(x->x_decay, sys_getsr());
  if (sp[0]->s_n == 1) post("[levelwarp~]: block size 1 not supported");
}

static void levelwarp_amount(t_levelwarp* x, t_floatarg f) { warp_set_amount(x, f); }

static void levelwarp_decay(t_levelwarp* x, t_floatarg f) { warp_set_decay(x, f, sys_getsr()); }

static void levelwarp_dBpoint(t_levelwarp* x, t_floatarg f) { warp_set_dBpoint(x, f); }

static void levelwarp_bypass(t_levelwarp* x, t_floatarg f) {
  if (warp_request_bypass(x, f)) post("[levelwarp~] bypass: no smooth crossfade for blocksize > 2048");
}

static void* levelwarp_new(void) {
  t_levelwarp* x = (t_levelwarp*)pd_new(levelwarp_class);
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("amount"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("dBpoint"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("decay"));
  outlet_new(&x->x_obj, &s_signal);
  init_cfilters(&x->x_cf);
  x->x_bypass = warp_processing;
  x->x_env = 0;
  x->x_amount = 0;
  x->x_decay = 0;
  x->x_dBpoint = -12;
  levelwarp_fill_table(x);
  return x;
}

BRISOLDE_EXPORT void levelwarp_tilde_setup(void) {
  levelwarp_class = class_new(gensym("levelwarp~"), (t_newmethod)levelwarp_new, 0,
                              sizeof(t_levelwarp), CLASS_DEFAULT, A_NULL);
  CLASS_MAINSIGNALIN(levelwarp_class, t_levelwarp, x_f);
  class_addmethod(levelwarp_class, (t_method)levelwarp_dsp, gensym("dsp"), A_CANT, 0);
  class_addmethod(levelwarp_class, (t_method)levelwarp_amount, gensym("amount"), A_FLOAT, 0);
  class_addmethod(levelwarp_class, (t_method)levelwarp_decay, gensym("decay"), A_FLOAT, 0);
  class_addmethod(levelwarp_class, (t_method)levelwarp_dBpoint, gensym("dBpoint"), A_FLOAT, 0);
  class_addmethod(levelwarp_class, (t_method)levelwarp_bypass, gensym("bypass"), A_FLOAT, 0);
  post("[levelwarp~] version %s, written by Brisolde", brisolde::version);
}
