// crumbler~: bit distortion. A coarse 8-bit level of the signal with one bit
// inverted, high-passed, mixed with the dry input; mix 0 is a clean copy.

#include "m_pd.h"

#include <cmath>

#include "brisolde.h"
#include "denormals.h"
#include "crumble.h"

static t_class* crumbler_class;

struct t_crumbler {
  t_object x_obj;
  t_float x_f;
  float x_wet;     // 0.005 times the mix
  float x_dry;     // 1 minus the mix
  float x_gate;    // 128 plus the noise gate: where the zero step lies
  float x_hpcoef;  // high-pass pole, from the sample rate
  float x_last;    // high-pass state
};

static t_int* crumbler_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_crumbler* x = (t_crumbler*)(w[1]);
  t_sample* in = (t_sample*)(w[2]);
  t_sample* out = (t_sample*)(w[3]);
  int n = (int)(w[4]);
  crumble_block(in, out, n, x->x_dry, x->x_wet, x->x_gate, x->x_hpcoef, x->x_last);
  return w + 5;
}

// Every graph rebuild starts the high-pass afresh.
static void crumbler_dsp(t_crumbler* x, t_signal** sp) {
  dsp_add(crumbler_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, (t_int)sp[0]->s_n);
  x->x_last = 0;
  x->x_hpcoef = crumble_pole(sp[0]->s_sr);
}

// A NaN would turn both gains into NaN: it is ignored. A negative mix also
// resets the high-pass; mix 0 keeps it, so a later mix resumes where it was.
static void crumbler_mix(t_crumbler* x, t_floatarg v) {
  if (std::isnan(v)) return;
  if (v < 0) x->x_last = 0;
  float m = crumble_unit(v);
  x->x_dry = 1.0f - m;
  x->x_wet = crumble_wet_scale * m;
}

static void crumbler_noisegate(t_crumbler* x, t_floatarg v) {
  if (std::isnan(v)) return;
  x->x_gate = crumble_offset + crumble_unit(v);
}

static void* crumbler_new(void) {
  t_crumbler* x = (t_crumbler*)pd_new(crumbler_class);
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("mix"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("noisegate"));
  outlet_new(&x->x_obj, &s_signal);
  x->x_gate = crumble_default_gate;
  x->x_dry = 1;
  x->x_last = 0;
  x->x_wet = 0;
  return x;
}

BRISOLDE_EXPORT void crumbler_tilde_setup(void) {
  crumbler_class = class_new(gensym("crumbler~"), (t_newmethod)crumbler_new, 0,
                             sizeof(t_crumbler), CLASS_DEFAULT, A_NULL);
  CLASS_MAINSIGNALIN(crumbler_class, t_crumbler, x_f);
  class_addmethod(crumbler_class, (t_method)crumbler_dsp, gensym("dsp"), A_CANT, 0);
  class_addmethod(crumbler_class, (t_method)crumbler_mix, gensym("mix"), A_FLOAT, 0);
  class_addmethod(crumbler_class, (t_method)crumbler_noisegate, gensym("noisegate"), A_FLOAT, 0);
  post("[crumbler~] version 1.0 by Brisolde");
}
