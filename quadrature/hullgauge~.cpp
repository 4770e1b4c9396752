// hullgauge~: the instantaneous amplitude of a signal, sample by sample, from
// the magnitude of the quadrature pair; a steady sine reads its RMS value.

#include <cstring>

#include "m_pd.h"

#include "brisolde.h"
#include "denormals.h"
#include "cfilters.h"

static t_class* hullgauge_class;

static constexpr float hullgauge_scale = 0.70710677f;  // 0x3F3504F3

struct t_hullgauge {
  t_object x_obj;
  t_float x_f;
  int32_t x_index;  // state set for the one-sample routine
  t_cfilters x_cf;
};

// Left square first; the chain outputs themselves are not flushed.
static inline float hullgauge_magnitude(float left, float right) {
  float s = left * left + right * right;
  return cfilters_flush(cheapsqrt(s)) * hullgauge_scale;
}

static t_int* hullgauge_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_hullgauge* x = (t_hullgauge*)(w[1]);
  t_sample* in = (t_sample*)(w[2]);
  t_sample* out = (t_sample*)(w[3]);
  int n = (int)(w[4]);
  // Four samples at a time: four lefts and four rights regrouped from two pairs' lanes.
  cfilters_quads(
      &x->x_cf, in, n,
      [=](int i, cfilters_v4 a, cfilters_v4 b) {
        cfilters_v4 l = __builtin_shufflevector(a, b, 0, 2, 4, 6), r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        cfilters_v4 m = cfilters_flush4(cheapsqrt4(l * l + r * r)) * hullgauge_scale;
        std::memcpy(out + i, &m, sizeof m);
      },
      [=](int i, cfilters_v4 v) {
        cfilters_v4 m = cfilters_flush4(cfilters_magnitude4(v)) * hullgauge_scale;
        out[i] = m[0];
        out[i + 1] = m[2];
      });
  return w + 5;
}

static t_int* hullgauge_perform_one(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_hullgauge* x = (t_hullgauge*)(w[1]);
  t_sample* in = (t_sample*)(w[2]);
  t_sample* out = (t_sample*)(w[3]);
  cfilters_out o = cfilters_step(&x->x_cf, x->x_index, in[0]);
  out[0] = hullgauge_magnitude(o.left, o.right);
  x->x_index = (x->x_index + 1) & 1;
  return w + 5;
}

static void hullgauge_dsp(t_hullgauge* x, t_signal** sp) {
  int n = sp[0]->s_n;
  if (n != 1) {
    dsp_add(hullgauge_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, (t_int)n);
  } else {
    dsp_add(hullgauge_perform_one, 4, x, sp[0]->s_vec, sp[1]->s_vec, (t_int)n);
    x->x_index = 0;
  }
}

static void* hullgauge_new(void) {
  t_hullgauge* x = (t_hullgauge*)pd_new(hullgauge_class);
  outlet_new(&x->x_obj, &s_signal);
  init_cfilters(&x->x_cf);
  return x;
}

BRISOLDE_EXPORT void hullgauge_tilde_setup(void) {
  hullgauge_class = class_new(gensym("hullgauge~"), (t_newmethod)hullgauge_new, 0,
                              sizeof(t_hullgauge), CLASS_DEFAULT, A_NULL);
  CLASS_MAINSIGNALIN(hullgauge_class, t_hullgauge, x_f);
  class_addmethod(hullgauge_class, (t_method)hullgauge_dsp, gensym("dsp"), A_CANT, 0);
  post("[hullgauge~] version %s, written by Brisolde", brisolde::version);
}
