// damp~: a tone control, a state-variable low-pass whose cutoff runs from
// 200 Hz (tone 0) to a quarter of the sample rate (tone 1).

#include <cmath>
#include <cstddef>

#include "m_pd.h"

#include "brisolde.h"
#include "denormals.h"
#include "damp.h"

using namespace brisolde::reverb;

static t_class* damp_class;

struct t_damp {
  t_object x_obj;
  t_float x_f;
  t_float x_tone;  // 0 ... 1
  t_float x_coef;  // frequency coefficient for the sample rate last seen
  t_float x_low;   // low-pass state, also the output
  t_float x_band;  // band-pass state
};

// The coefficient follows the host's sample rate of the moment.
static void damp_set(t_damp* x, t_float tone) {
  x->x_tone = damp_clip_tone(tone);
  x->x_coef = damp_coefficient(x->x_tone, sys_getsr());
}

static t_int* damp_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_damp* x = (t_damp*)(w[1]);
  const t_sample* in = (const t_sample*)(w[2]);
  t_sample* out = (t_sample*)(w[3]);
  damp_run(x->x_coef, x->x_low, x->x_band, in, out, (int)(w[4]));
  return w + 5;
}

static void damp_dsp(t_damp* x, t_signal** sp) {
  dsp_add(damp_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, (t_int)sp[0]->s_n);
  damp_set(x, x->x_tone);
}

// A NaN tone is ignored: it would silence the filter for good.
static void damp_tone(t_damp* x, t_floatarg f) {
  if (std::isnan(f)) return;
  damp_set(x, f);
}

static void* damp_new(void) {
  t_damp* x = (t_damp*)pd_new(damp_class);
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("tone"));
  outlet_new(&x->x_obj, &s_signal);
  x->x_tone = 0.3f;
  x->x_band = 0.0f;
  x->x_low = 0.0f;
  return x;
}

BRISOLDE_EXPORT void damp_tilde_setup(void) {
  damp_class = class_new(gensym("damp~"), (t_newmethod)damp_new, 0, sizeof(t_damp), CLASS_DEFAULT, A_NULL);
  class_domainsignalin(damp_class, (int)offsetof(t_damp, x_f));
  class_addmethod(damp_class, (t_method)damp_dsp, gensym("dsp"), A_CANT, 0);
  class_addmethod(damp_class, (t_method)damp_tone, gensym("tone"), A_FLOAT, 0);
  post("[damp~] version %s by Brisolde", brisolde::version);
}
