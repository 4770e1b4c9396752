// grindle~: arctangent saturator with a dB knee, mono or stereo ("grindle~ 2").
// Levels between the knee and full scale are pushed up, levels below it down;
// off (a plain pass-through) until a factor of 0.1 or more arrives.

#include <cmath>
#include <cstring>

#include "m_pd.h"

#include "brisolde.h"
#include "denormals.h"
#include "grindle.h"

static t_class* grindle_class;

struct t_grindle {
  t_object x_obj;
  t_float x_f;
  t_float x_factor;    // 0.1..50
  t_float x_point;     // the dB point as a linear amplitude
  t_float x_scale;     // 1 / atan(x_factor)
  t_float x_exponent;  // makes the point and 1 map to themselves
  int32_t x_off;       // 1: pass the input through
  int32_t x_channels;  // 1 or 2, fixed at creation
  t_float testvalue1;
  t_float testvalue2;
  t_float x_table[grindle_table_size];  // the curve at magnitudes i/256, 0..2
};

static void grindle_set(t_grindle* x) {
  x->x_scale = grindle_scale(x->x_factor);
  x->x_exponent = grindle_exponent(x->x_factor, x->x_point, x->x_scale);
  grindle_fill(x->x_table, x->x_factor, x->x_scale, x->x_exponent);
}

static t_int* grindle_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_grindle* x = (t_grindle*)(w[1]);
  t_sample* in = (t_sample*)(w[2]);
  t_sample* out = (t_sample*)(w[3]);
  int n = (int)(w[4]);
  if (x->x_off) {
    if (in != out) memcpy(out, in, (size_t)n * sizeof(t_sample));
    return w + 5;
  }
  const float* table = x->x_table;
  float factor = x->x_factor, scale = x->x_scale, exponent = x->x_exponent;
  for (int i = 0; i < n; i++) out[i] = grindle_shape(in[i], table, factor, scale, exponent);
  return w + 5;
}

// Both inputs of an index are read before either output is written: the host
// may put the outputs on the inputs' vectors, also crossed.
static t_int* grindle_perform2(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_grindle* x = (t_grindle*)(w[1]);
  t_sample* inl = (t_sample*)(w[2]);
  t_sample* inr = (t_sample*)(w[3]);
  t_sample* outl = (t_sample*)(w[4]);
  t_sample* outr = (t_sample*)(w[5]);
  int n = (int)(w[6]);
  if (x->x_off) {
    for (int i = 0; i < n; i++) {
      float l = inl[i], r = inr[i];
      outl[i] = l;
      outr[i] = r;
    }
    return w + 7;
  }
  const float* table = x->x_table;
  float factor = x->x_factor, scale = x->x_scale, exponent = x->x_exponent;
  for (int i = 0; i < n; i++) {
    float l = inl[i], r = inr[i];
    outl[i] = grindle_shape(l, table, factor, scale, exponent);
    outr[i] = grindle_shape(r, table, factor, scale, exponent);
  }
  return w + 7;
}

static void grindle_dsp(t_grindle* x, t_signal** sp) {
  if (x->x_channels == 1)
    dsp_add(grindle_perform, 4, x, sp[0]->s_vec, sp[1]->s_vec, (t_int)sp[0]->s_n);
  else
    dsp_add(grindle_perform2, 6, x, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec, sp[3]->s_vec,
            (t_int)sp[0]->s_n);
}

static void grindle_grindlefactor(t_grindle* x, t_floatarg f) {
  if (std::isnan(f)) return;  // a NaN would turn the whole curve into NaN
  if ((double)f >= 0.1) {
    x->x_off = 0;
    x->x_factor = f < grindle_factor_max ? f : grindle_factor_max;
  } else {
    x->x_off = 1;
    x->x_factor = grindle_factor_min;
  }
  grindle_set(x);
}

static void grindle_dBpoint(t_grindle* x, t_floatarg f) {
  if (std::isnan(f)) return;
  x->x_point = grindle_point(f);
  grindle_set(x);
}

static void grindle_test(t_grindle* x) {
  post("testvalue1 = %f", (double)x->testvalue1);
  post("testvalue2 = %f", (double)x->testvalue2);
}

static void* grindle_new(t_floatarg channels) {
  t_grindle* x = (t_grindle*)pd_new(grindle_class);
  bool stereo = channels == 2.0f;
  if (stereo) inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_signal, &s_signal);
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("factor"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, &s_float, gensym("dBpoint"));
  outlet_new(&x->x_obj, &s_signal);
  if (stereo) outlet_new(&x->x_obj, &s_signal);
  x->x_channels = stereo ? 2 : 1;
  x->x_factor = grindle_factor_min;
  x->x_point = grindle_point_min;
  grindle_set(x);
  x->x_off = 1;
  return x;
}

BRISOLDE_EXPORT void grindle_tilde_setup(void) {
  grindle_class = class_new(gensym("grindle~"), (t_newmethod)grindle_new, 0, sizeof(t_grindle), CLASS_DEFAULT,
                            A_DEFFLOAT, A_NULL);
  CLASS_MAINSIGNALIN(grindle_class, t_grindle, x_f);
  class_addmethod(grindle_class, (t_method)grindle_dsp, gensym("dsp"), A_CANT, 0);
  class_addmethod(grindle_class, (t_method)grindle_grindlefactor, gensym("factor"), A_FLOAT, 0);
  class_addmethod(grindle_class, (t_method)grindle_dBpoint, gensym("dBpoint"), A_FLOAT, 0);
  class_addmethod(grindle_class, (t_method)grindle_test, gensym("test"), A_NULL);
  post("[grindle~] version %s written by Brisolde", brisolde::version);
}
