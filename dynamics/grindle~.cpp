// grindle~: arctangent saturator with a dB knee, mono or stereo ("grindle~ 2").
// Levels between the knee and full scale are pushed up, levels below it down;
// off (a plain pass-through) until a factor of 0.1 or more arrives. Each
// signal inlet takes as many channels as it is given, its outlet as wide.

#include <cmath>
#include <cstring>

#include "m_pd.h"

#include "binding.h"
#include "brisolde.h"
#include "denormals.h"
#include "grindle.h"
#include "lanes.h"

namespace bind = brisolde::bind;
namespace grindle = brisolde::dynamics::grindle;

static t_class* grindle_class;

struct t_grindle {
  t_object x_obj;
  t_float x_f;
  float x_factor;    // 0.1..50
  float x_point;     // the dB point as a linear amplitude
  float x_scale;     // 1 / atan(x_factor)
  float x_exponent;  // makes the point and 1 map to themselves
  int32_t x_off;       // 1: pass the input through
  int32_t x_channels;  // 1 or 2, fixed at creation
  float testvalue1;
  float testvalue2;
  float x_table[grindle::table_size];  // the curve at magnitudes i/256, 0..2
  bind::ports<1, 1> x_io;   // mono
  bind::ports<2, 2> x_io2;  // stereo
  bool x_wide;              // eight samples at a time on vector lanes
};

static void grindle_set(t_grindle* x) {
  x->x_scale = grindle::scale_of(x->x_factor);
  x->x_exponent = grindle::exponent_of(x->x_factor, x->x_point, x->x_scale);
  grindle::fill(x->x_table, x->x_factor, x->x_scale, x->x_exponent);
}

static void grindle_run(const t_grindle* x, const float* in, float* out, int n) {
  if (x->x_off) {
    if (in != out) memcpy(out, in, (size_t)n * sizeof(float));
    return;
  }
  grindle::block({x->x_table, x->x_factor, x->x_scale, x->x_exponent}, in, out, n, x->x_wide);
}

static t_int* grindle_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_grindle* x = (t_grindle*)(w[1]);
  const bind::block io(x->x_io);
  for (int c = 0; c < x->x_io.active; c++) grindle_run(x, x->x_io.input(0, c), x->x_io.output(0, c), x->x_io.n);
  return w + 2;
}

// Both inputs of an index are read before either output is written: the host
// may put the outputs on the inputs' vectors, also crossed (channel k of one
// signal on channel k of another).
static void grindle_run2(const t_grindle* x, const float* inl, const float* inr, float* outl, float* outr, int n) {
  if (x->x_off) {
    for (int i = 0; i < n; i++) {
      float l = inl[i], r = inr[i];
      outl[i] = l;
      outr[i] = r;
    }
    return;
  }
  grindle::block2({x->x_table, x->x_factor, x->x_scale, x->x_exponent}, inl, inr, outl, outr, n, x->x_wide);
}

// The channels both sides have in pairs, then those of the wider side alone.
static t_int* grindle_perform2(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_grindle* x = (t_grindle*)(w[1]);
  const bind::ports<2, 2>& p = x->x_io2;
  const bind::block io(p);
  const int nl = p.in[0].nch, nr = p.in[1].nch, both = nl < nr ? nl : nr;
  for (int c = 0; c < both; c++) grindle_run2(x, p.input(0, c), p.input(1, c), p.output(0, c), p.output(1, c), p.n);
  for (int c = both; c < nl; c++) grindle_run(x, p.input(0, c), p.output(0, c), p.n);
  for (int c = both; c < nr; c++) grindle_run(x, p.input(1, c), p.output(1, c), p.n);
  return w + 2;
}

static void grindle_dsp(t_grindle* x, t_signal** sp) {
  if (x->x_channels == 1) {
    bind::set_input(x->x_io, 0, sp[0]);
    bind::set_output(x->x_io, 0, &sp[1], x->x_io.in[0].nch);
    bind::ready(x->x_io, x->x_io.in[0].nch, "grindle~");
    dsp_add(grindle_perform, 1, x);
  } else {
    bind::ports<2, 2>& p = x->x_io2;
    bind::set_input(p, 0, sp[0]);
    bind::set_input(p, 1, sp[1]);
    bind::set_output(p, 0, &sp[2], p.in[0].nch);
    bind::set_output(p, 1, &sp[3], p.in[1].nch);
    bind::ready(p, p.in[0].nch > p.in[1].nch ? p.in[0].nch : p.in[1].nch, "grindle~");
    dsp_add(grindle_perform2, 1, x);
  }
}

static void grindle_grindlefactor(t_grindle* x, float f) {
  if (std::isnan(f)) return;  // a NaN would turn the whole curve into NaN
  if ((double)f >= grindle::factor_on) {
    x->x_off = 0;
    x->x_factor = f < grindle::factor_max ? f : grindle::factor_max;
  } else {
    x->x_off = 1;
    x->x_factor = grindle::factor_min;
  }
  grindle_set(x);
}

static void grindle_dBpoint(t_grindle* x, float f) {
  if (std::isnan(f)) return;
  x->x_point = grindle::point(f);
  grindle_set(x);
}

static void grindle_test(t_grindle* x) {
  post("testvalue1 = %f", (double)x->testvalue1);
  post("testvalue2 = %f", (double)x->testvalue2);
}

static void* grindle_new(t_floatarg channels) {
  t_grindle* x = (t_grindle*)pd_new(grindle_class);
  bool stereo = (float)channels == 2.0f;
  if (stereo) inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("signal"), gensym("signal"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("factor"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("dBpoint"));
  outlet_new(&x->x_obj, gensym("signal"));
  if (stereo) outlet_new(&x->x_obj, gensym("signal"));
  x->x_channels = stereo ? 2 : 1;
  x->x_factor = grindle::factor_min;
  x->x_point = grindle::point_min;
  x->x_wide = brisolde::cpu::wide();
  grindle_set(x);
  x->x_off = 1;
  return x;
}

static void grindle_free(t_grindle* x) {
  x->x_io.release();
  x->x_io2.release();
}

BRISOLDE_EXPORT void grindle_tilde_setup(void) {
  grindle_class = class_new(gensym("grindle~"), (t_newmethod)grindle_new, (t_method)grindle_free, sizeof(t_grindle),
                            CLASS_DEFAULT | bind::class_flags(), A_DEFFLOAT, A_NULL);
  CLASS_MAINSIGNALIN(grindle_class, t_grindle, x_f);
  class_addmethod(grindle_class, (t_method)grindle_dsp, gensym("dsp"), A_CANT, 0);
  bind::add_float_method<grindle_grindlefactor>(grindle_class, "factor");
  bind::add_float_method<grindle_dBpoint>(grindle_class, "dBpoint");
  class_addmethod(grindle_class, (t_method)grindle_test, gensym("test"), A_NULL);
  post("[grindle~] version %s written by Brisolde", brisolde::version);
}
