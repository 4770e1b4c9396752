// duck~: turns a key signal into a ducking gain (0 to 1, exactly 1 when
// bypassed) to multiply onto another signal, pulled down while the key is loud.
// A key of many channels gives a gain of as many, each with its own envelope.

#include <cmath>

#include "m_pd.h"

#include "binding.h"
#include "brisolde.h"
#include "denormals.h"
#include "duck.h"

namespace bind = brisolde::bind;
namespace duck = brisolde::dynamics::duck;

static t_class* duck_class;

struct t_duck {
  t_object x_obj;
  t_float x_f;
  int32_t x_bypass;
  float x_depth;     // 20 times the clamped depth
  float x_coef;      // release and smoothing coefficient
  float x_response;  // clamped response, 0..1
  float x_sr;        // the signal's rate at the last dsp call (a resampled subpatch's own)
  bind::channels<duck::channel> x_ch;  // each key's envelope and gain
  bind::ports<1, 1> x_io;
  bool x_wide;  // eight keys at a time on vector lanes
};

static void duck_clear(duck::channel& c) { c.clear(); }

static t_int* duck_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_duck* x = (t_duck*)(w[1]);
  const bind::block io(x->x_io);
  const int n = x->x_io.n, nch = x->x_io.active;
  if (x->x_bypass) {
    for (int c = 0; c < nch; c++) {
      float* out = x->x_io.output(0, c);
      for (int i = 0; i < n; i++) out[i] = 1.0f;
    }
    return w + 2;
  }
  // Messages arrive between blocks only: reading the parameters once is the
  // same as reading them at every sample.
  const float depth = x->x_depth, coef = x->x_coef;
  // Eight (AVX2) or four keys at a time on vector lanes, the rest one by one.
  brisolde::in_groups(nch, x->x_wide, [&](int c, int width) {
    float env[8], gain[8];
    const float* in[8];
    float* out[8];
    for (int k = 0; k < width; k++) {
      env[k] = x->x_ch[c + k].x_env;
      gain[k] = x->x_ch[c + k].x_gain;
      in[k] = x->x_io.input(0, c + k);
      out[k] = x->x_io.output(0, c + k);
    }
    if (width == 1)
      duck::finish(1, 0, depth, coef, env, gain, in, out, n);
    else if (width == 4)
      duck::run4(depth, coef, env, gain, in, out, n);
#ifdef BRISOLDE_WIDE
    else
      duck::run8(depth, coef, env, gain, in, out, n);
#endif
    for (int k = 0; k < width; k++) {
      x->x_ch[c + k].x_env = env[k];
      x->x_ch[c + k].x_gain = gain[k];
    }
  });
  return w + 2;
}

static void duck_dsp(t_duck* x, t_signal** sp) {
  bind::set_input(x->x_io, 0, sp[0]);
  const int nch = x->x_io.in[0].nch;
  bind::set_output(x->x_io, 0, &sp[1], nch);
  bind::ready(x->x_io, bind::follow(x->x_ch, nch, duck_clear, "duck~"), "duck~");
  dsp_add(duck_perform, 1, x);
  x->x_sr = sp[0]->s_sr;
  x->x_response = duck::clamp(x->x_response);
  x->x_coef = duck::coef(x->x_response, x->x_sr);
}

static void duck_depth(t_duck* x, float f) {
  if (std::isnan(f)) return;  // a NaN would poison the envelope
  x->x_depth = duck::clamp(f) * duck::depth_scale;
}

static void duck_decay(t_duck* x, float f) {
  if (std::isnan(f)) return;
  x->x_response = duck::clamp(f);
  x->x_coef = duck::coef(x->x_response, x->x_sr);
}

static void duck_bypass(t_duck* x, float f) {
  if (f != 0.0f) {  // NaN too
    x->x_bypass = 1;
    for (duck::channel& c : x->x_ch) duck_clear(c);
  } else {
    x->x_bypass = 0;
  }
}

static void* duck_new(void) {
  t_duck* x = (t_duck*)pd_new(duck_class);
  if (!x->x_ch.resize(1, duck_clear)) {
    pd_free(&x->x_obj.ob_pd);
    return nullptr;
  }
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("depth"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("response"));
  outlet_new(&x->x_obj, gensym("signal"));
  x->x_response = duck::default_response;
  x->x_sr = sys_getsr();  // until the first dsp call tells the signal's
  x->x_wide = brisolde::cpu::wide();
  return x;
}

static void duck_free(t_duck* x) {
  x->x_ch.release();
  x->x_io.release();
}

BRISOLDE_EXPORT void duck_tilde_setup(void) {
  duck_class = class_new(gensym("duck~"), (t_newmethod)duck_new, (t_method)duck_free, sizeof(t_duck),
                         CLASS_DEFAULT | bind::class_flags(), A_NULL);
  CLASS_MAINSIGNALIN(duck_class, t_duck, x_f);
  class_addmethod(duck_class, (t_method)duck_dsp, gensym("dsp"), A_CANT, 0);
  bind::add_float_method<duck_depth>(duck_class, "depth");
  bind::add_float_method<duck_decay>(duck_class, "response");
  bind::add_float_method<duck_bypass>(duck_class, "bypass");
  post("[duck~] version %s, written by Brisolde", brisolde::version);
}
