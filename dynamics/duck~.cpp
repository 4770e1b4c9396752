// duck~: turns a key signal into a ducking gain (0 to 1, exactly 1 when
// bypassed) to multiply onto another signal, pulled down while the key is loud.
// A key of many channels gives a gain of as many, each with its own envelope.

#include <cmath>

#include "m_pd.h"

#include "brisolde.h"
#include "duck.h"
#include "object.h"

namespace bind = brisolde::bind;
namespace duck = brisolde::dynamics::duck;

static t_class* duck_class;

namespace {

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

void duck_clear(duck::channel& c) { c.clear(); }

void duck_perform(t_duck* x) {
  const int n = x->x_io.n, nch = x->x_io.active;
  if (x->x_bypass) {
    for (int c = 0; c < nch; c++) {
      float* out = x->x_io.output(0, c);
      for (int i = 0; i < n; i++) out[i] = 1.0f;
    }
    return;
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
}

void duck_prepare(t_duck* x, t_signal** sp) {
  x->x_sr = sp[0]->s_sr;
  x->x_response = duck::clamp(x->x_response);
  x->x_coef = duck::coef(x->x_response, x->x_sr);
}

void duck_depth(t_duck* x, float f) {
  if (std::isnan(f)) return;  // a NaN would poison the envelope
  x->x_depth = duck::clamp(f) * duck::depth_scale;
}

void duck_decay(t_duck* x, float f) {
  if (std::isnan(f)) return;
  x->x_response = duck::clamp(f);
  x->x_coef = duck::coef(x->x_response, x->x_sr);
}

void duck_bypass(t_duck* x, float f) {
  if (f != 0.0f) {  // NaN too
    x->x_bypass = 1;
    for (duck::channel& c : x->x_ch) duck_clear(c);
  } else {
    x->x_bypass = 0;
  }
}

void duck_create(t_duck* x) {
  x->x_response = duck::default_response;
  x->x_sr = sys_getsr();  // until the first dsp call tells the signal's
  x->x_wide = brisolde::cpu::wide();
}

struct duck_tilde {
  using type = t_duck;
  static constexpr auto klass = &duck_class;
  static constexpr auto states = &t_duck::x_ch;
  static constexpr auto clear = duck_clear;
  static constexpr auto create = duck_create;
  static constexpr auto prepare = duck_prepare;
  static constexpr auto perform = duck_perform;
  static constexpr bind::inlet inlets[] = {{"float", "depth"}, {"float", "response"}};
  static constexpr bind::method methods[] = {bind::on<duck_depth>("depth"), bind::on<duck_decay>("response"),
                                             bind::on<duck_bypass>("bypass")};
};

void* duck_new(void) { return bind::object<duck_tilde>::create(); }
void duck_free(t_duck* x) { bind::object<duck_tilde>::free(x); }
void duck_dsp(t_duck* x, t_signal** sp) { bind::object<duck_tilde>::dsp(x, sp); }

}  // namespace

BRISOLDE_EXPORT void duck_tilde_setup(void) {
  bind::object<duck_tilde>::setup("duck~", duck_new, duck_free, duck_dsp);
  post("[duck~] version %s, written by Brisolde", brisolde::version);
}
