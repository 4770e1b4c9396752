// crumbler~: bit distortion. A coarse 8-bit level of the signal with one bit
// inverted, high-passed, mixed with the dry input; mix 0 is a clean copy.
// Each channel of a multichannel signal has its own high-pass; the settings
// are shared.

#include <cmath>

#include "m_pd.h"

#include "brisolde.h"
#include "crumbler.h"
#include "object.h"

namespace bind = brisolde::bind;
namespace crumbler = brisolde::distortion::crumbler;

static t_class* crumbler_class;

namespace {

struct t_crumbler {
  t_object x_obj;
  t_float x_f;
  float x_wet;     // 0.005 times the mix
  float x_dry;     // 1 minus the mix
  float x_gate;    // 128 plus the noise gate: where the zero step lies
  float x_hpcoef;  // high-pass pole, from the sample rate
  bind::channels<float> x_last;  // high-pass state of each channel
  bool x_wide;                   // eight channels at a time on vector lanes
  bind::ports<1, 1> x_io;
};

void crumbler_clear(float& last) { last = 0; }

void crumbler_perform(t_crumbler* x) {
  crumbler::channels(x->x_io.input(0, 0), x->x_io.output(0, 0), x->x_io.active, x->x_io.n,
                     {x->x_dry, x->x_wet, x->x_gate, x->x_hpcoef}, &x->x_last[0], x->x_wide);
}

// Every graph rebuild starts the high-passes afresh.
void crumbler_prepare(t_crumbler* x, t_signal** sp) {
  for (float& last : x->x_last) last = 0;
  x->x_hpcoef = crumbler::pole(sp[0]->s_sr);
}

// A NaN would turn both gains into NaN: it is ignored. A negative mix also
// resets the high-passes; mix 0 keeps them, so a later mix resumes where it was.
void crumbler_mix(t_crumbler* x, float v) {
  if (std::isnan(v)) return;
  if (v < 0)
    for (float& last : x->x_last) last = 0;
  float m = crumbler::unit(v);
  x->x_dry = crumbler::dry_of(m);
  x->x_wet = crumbler::wet_of(m);
}

void crumbler_noisegate(t_crumbler* x, float v) {
  if (std::isnan(v)) return;
  x->x_gate = crumbler::offset + crumbler::unit(v);
}

void crumbler_create(t_crumbler* x) {
  x->x_gate = crumbler::default_gate;
  x->x_wide = brisolde::cpu::wide();
  x->x_dry = 1;
  x->x_wet = 0;
}

struct crumbler_tilde {
  using type = t_crumbler;
  static constexpr auto klass = &crumbler_class;
  static constexpr auto states = &t_crumbler::x_last;
  static constexpr auto clear = crumbler_clear;
  static constexpr auto create = crumbler_create;
  static constexpr auto prepare = crumbler_prepare;
  static constexpr auto perform = crumbler_perform;
  static constexpr bind::inlet inlets[] = {{"float", "mix"}, {"float", "noisegate"}};
  static constexpr bind::method methods[] = {bind::on<crumbler_mix>("mix"), bind::on<crumbler_noisegate>("noisegate")};
};

void* crumbler_new(void) { return bind::object<crumbler_tilde>::create(); }
void crumbler_free(t_crumbler* x) { bind::object<crumbler_tilde>::free(x); }
void crumbler_dsp(t_crumbler* x, t_signal** sp) { bind::object<crumbler_tilde>::dsp(x, sp); }

}  // namespace

BRISOLDE_EXPORT void crumbler_tilde_setup(void) {
  bind::object<crumbler_tilde>::setup("crumbler~", crumbler_new, crumbler_free, crumbler_dsp);
  post("[crumbler~] version 1.0 by Brisolde");
}
