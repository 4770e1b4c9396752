// duck~: turns a key signal into a ducking gain (0 to 1, exactly 1 when
// bypassed) to multiply onto another signal, pulled down while the key is loud.

#include <cmath>

#include "m_pd.h"

#include "brisolde.h"
#include "denormals.h"
#include "duck.h"

static t_class* duck_class;

struct t_duck {
  t_object x_obj;
  t_float x_f;
  int32_t x_bypass;
  t_float x_depth;     // 20 times the clamped depth
  t_float x_env;       // peak envelope of the scaled key
  t_float x_coef;      // release and smoothing coefficient
  t_float x_response;  // clamped response, 0..1
  t_float x_gain;      // smoothed gain: the last output sample
};

static t_int* duck_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_duck* x = (t_duck*)(w[1]);
  t_sample* in = (t_sample*)(w[2]);
  t_sample* out = (t_sample*)(w[3]);
  int n = (int)(w[4]);
  if (x->x_bypass) {
    for (int i = 0; i < n; i++) out[i] = 1.0f;
    return w + 5;
  }
  // Messages arrive between blocks only: reading the parameters once is the
  // same as reading them at every sample.
  float depth = x->x_depth, coef = x->x_coef;
  float env = x->x_env, gain = x->x_gain;
  for (int i = 0; i < n; i++) out[i] = duck_step(in[i], depth, coef, env, gain);
  x->x_env = env;
  x->x_gain = gain;
  return w + 5;
}

static void duck_dsp(t_duck* x, t_signal** sp) {
  dsp_add(duck_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, (t_int)sp[0]->s_n);
  x->x_response = duck_clamp(x->x_response);
  x->x_coef = duck_coef(x->x_response, sys_getsr());
}

static void duck_depth(t_duck* x, t_floatarg f) {
  if (std::isnan(f)) return;  // a NaN would poison the envelope
  x->x_depth = duck_clamp(f) * duck_depth_scale;
}

static void duck_decay(t_duck* x, t_floatarg f) {
  if (std::isnan(f)) return;
  x->x_response = duck_clamp(f);
  x->x_coef = duck_coef(x->x_response, sys_getsr());
}

static void duck_bypass(t_duck* x, t_floatarg f) {
  if (f != 0.0f) {  // NaN too
    x->x_bypass = 1;
    x->x_env = 0.0f;
    x->x_gain = 0.0f;
  } else {
    x->x_bypass = 0;
  }
}

static void* duck_new(void) {
  t_duck* x = (t_duck*)pd_new(duck_class);
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("depth"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("response"));
  outlet_new(&x->x_obj, &s_signal);
  x->x_response = 0.3f;
  x->x_env = 0.0f;
  x->x_gain = 0.0f;
  return x;
}

BRISOLDE_EXPORT void duck_tilde_setup(void) {
  duck_class = class_new(gensym("duck~"), (t_newmethod)duck_new, 0, sizeof(t_duck), CLASS_DEFAULT, A_NULL);
  CLASS_MAINSIGNALIN(duck_class, t_duck, x_f);
  class_addmethod(duck_class, (t_method)duck_dsp, gensym("dsp"), A_CANT, 0);
  class_addmethod(duck_class, (t_method)duck_depth, gensym("depth"), A_FLOAT, 0);
  class_addmethod(duck_class, (t_method)duck_decay, gensym("response"), A_FLOAT, 0);
  class_addmethod(duck_class, (t_method)duck_bypass, gensym("bypass"), A_FLOAT, 0);
  post("[duck~] version %s, written by Brisolde", brisolde::version);
}
