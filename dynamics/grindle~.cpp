// grindle~: arctangent saturator with a dB knee, mono or stereo ("grindle~ 2").
// Levels between the knee and full scale are pushed up, levels below it down;
// off (a plain pass-through) until a factor of 0.1 or more arrives. Each
// signal inlet takes as many channels as it is given, its outlet as wide.

#include <cmath>
#include <cstring>

#include "m_pd.h"

#include "brisolde.h"
#include "grindle.h"
#include "lanes.h"
#include "object.h"

namespace bind = brisolde::bind;
namespace grindle = brisolde::dynamics::grindle;

static t_class* grindle_class;

namespace {

struct t_grindle {
  t_object x_obj;
  t_float x_f;
  float x_factor;    // 0.1..50
  float x_point;     // the dB point as a linear amplitude
  float x_scale;     // 1 / atan(x_factor)
  float x_exponent;  // makes the point and 1 map to themselves
  int32_t x_off;       // 1: pass the input through
  int32_t x_channels;  // 1 or 2, fixed at creation: the signals in use
  float testvalue1;
  float testvalue2;
  float x_table[grindle::table_size];  // the curve at magnitudes i/256, 0..2
  bind::ports<2, 2> x_io;
  bool x_wide;  // eight samples at a time on vector lanes
};

void grindle_set(t_grindle* x) {
  x->x_scale = grindle::scale_of(x->x_factor);
  x->x_exponent = grindle::exponent_of(x->x_factor, x->x_point, x->x_scale);
  grindle::fill(x->x_table, x->x_factor, x->x_scale, x->x_exponent);
}

void grindle_run(const t_grindle* x, const float* in, float* out, int n) {
  if (x->x_off) {
    if (in != out) memcpy(out, in, (size_t)n * sizeof(float));
    return;
  }
  grindle::block({x->x_table, x->x_factor, x->x_scale, x->x_exponent}, in, out, n, x->x_wide);
}

// Both inputs of an index are read before either output is written: the host
// may put the outputs on the inputs' vectors, also crossed (channel k of one
// signal on channel k of another).
void grindle_run2(const t_grindle* x, const float* inl, const float* inr, float* outl, float* outr, int n) {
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

void grindle_perform(t_grindle* x) {
  for (int c = 0; c < x->x_io.active; c++) grindle_run(x, x->x_io.input(0, c), x->x_io.output(0, c), x->x_io.n);
}

// The channels both sides have in pairs, then those of the wider side alone.
void grindle_perform2(t_grindle* x) {
  const bind::ports<2, 2>& p = x->x_io;
  const int nl = p.in[0].nch, nr = p.in[1].nch, both = nl < nr ? nl : nr;
  for (int c = 0; c < both; c++) grindle_run2(x, p.input(0, c), p.input(1, c), p.output(0, c), p.output(1, c), p.n);
  for (int c = both; c < nl; c++) grindle_run(x, p.input(0, c), p.output(0, c), p.n);
  for (int c = both; c < nr; c++) grindle_run(x, p.input(1, c), p.output(1, c), p.n);
}

int grindle_signals(const t_grindle* x) { return x->x_channels; }

int grindle_schedule(const t_grindle* x) { return x->x_channels == 2; }

void grindle_grindlefactor(t_grindle* x, float f) {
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

void grindle_dBpoint(t_grindle* x, float f) {
  if (std::isnan(f)) return;
  x->x_point = grindle::point(f);
  grindle_set(x);
}

void grindle_test(t_grindle* x) {
  post("testvalue1 = %f", (double)x->testvalue1);
  post("testvalue2 = %f", (double)x->testvalue2);
}

void grindle_create(t_grindle* x, float channels) {
  x->x_channels = channels == 2.0f ? 2 : 1;
  x->x_factor = grindle::factor_min;
  x->x_point = grindle::point_min;
  x->x_wide = brisolde::cpu::wide();
  grindle_set(x);
  x->x_off = 1;
}

struct grindle_tilde {
  using type = t_grindle;
  static constexpr auto klass = &grindle_class;
  static constexpr auto create = grindle_create;
  static constexpr auto signals = grindle_signals;
  static constexpr void (*routines[])(t_grindle*) = {grindle_perform, grindle_perform2};
  static constexpr auto schedule = grindle_schedule;
  static constexpr bind::inlet inlets[] = {{"float", "factor"}, {"float", "dBpoint"}};
  static constexpr bind::method methods[] = {bind::on<grindle_grindlefactor>("factor"),
                                             bind::on<grindle_dBpoint>("dBpoint"), bind::on<grindle_test>("test")};
};

void* grindle_new(t_floatarg channels) { return bind::object<grindle_tilde>::create(channels); }
void grindle_free(t_grindle* x) { bind::object<grindle_tilde>::free(x); }
void grindle_dsp(t_grindle* x, t_signal** sp) { bind::object<grindle_tilde>::dsp(x, sp); }

}  // namespace

BRISOLDE_EXPORT void grindle_tilde_setup(void) {
  bind::object<grindle_tilde>::setup("grindle~", grindle_new, grindle_free, grindle_dsp);
  post("[grindle~] version %s written by Brisolde", brisolde::version);
}
