// crumbler~: bit distortion. A coarse 8-bit level of the signal with one bit
// inverted, high-passed, mixed with the dry input; mix 0 is a clean copy.
// Each channel of a multichannel signal has its own high-pass; the settings
// are shared.

#include "m_pd.h"

#include <cmath>

#include "binding.h"
#include "brisolde.h"
#include "denormals.h"
#include "crumbler.h"

namespace bind = brisolde::bind;
namespace crumbler = brisolde::distortion::crumbler;

static t_class* crumbler_class;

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

static void crumbler_clear(float& last) { last = 0; }

static t_int* crumbler_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_crumbler* x = (t_crumbler*)(w[1]);
  const bind::block io(x->x_io);
  crumbler::channels(x->x_io.input(0, 0), x->x_io.output(0, 0), x->x_io.active, x->x_io.n,
                     {x->x_dry, x->x_wet, x->x_gate, x->x_hpcoef}, &x->x_last[0], x->x_wide);
  return w + 2;
}

// Every graph rebuild starts the high-passes afresh.
static void crumbler_dsp(t_crumbler* x, t_signal** sp) {
  bind::set_input(x->x_io, 0, sp[0]);
  const int nch = x->x_io.in[0].nch;
  bind::set_output(x->x_io, 0, &sp[1], nch);
  bind::ready(x->x_io, bind::follow(x->x_last, nch, crumbler_clear, "crumbler~"), "crumbler~");
  dsp_add(crumbler_perform, 1, x);
  for (float& last : x->x_last) last = 0;
  x->x_hpcoef = crumbler::pole(sp[0]->s_sr);
}

// A NaN would turn both gains into NaN: it is ignored. A negative mix also
// resets the high-passes; mix 0 keeps them, so a later mix resumes where it was.
static void crumbler_mix(t_crumbler* x, float v) {
  if (std::isnan(v)) return;
  if (v < 0)
    for (float& last : x->x_last) last = 0;
  float m = crumbler::unit(v);
  x->x_dry = crumbler::dry_of(m);
  x->x_wet = crumbler::wet_of(m);
}

static void crumbler_noisegate(t_crumbler* x, float v) {
  if (std::isnan(v)) return;
  x->x_gate = crumbler::offset + crumbler::unit(v);
}

static void* crumbler_new(void) {
  t_crumbler* x = (t_crumbler*)pd_new(crumbler_class);
  if (!x->x_last.resize(1, crumbler_clear)) {
    pd_free(&x->x_obj.ob_pd);
    return nullptr;
  }
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("mix"));
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("noisegate"));
  outlet_new(&x->x_obj, gensym("signal"));
  x->x_gate = crumbler::default_gate;
  x->x_wide = brisolde::cpu::wide();
  x->x_dry = 1;
  x->x_wet = 0;
  return x;
}

static void crumbler_free(t_crumbler* x) {
  x->x_last.release();
  x->x_io.release();
}

BRISOLDE_EXPORT void crumbler_tilde_setup(void) {
  crumbler_class = class_new(gensym("crumbler~"), (t_newmethod)crumbler_new, (t_method)crumbler_free,
                             sizeof(t_crumbler), CLASS_DEFAULT | bind::class_flags(), A_NULL);
  CLASS_MAINSIGNALIN(crumbler_class, t_crumbler, x_f);
  class_addmethod(crumbler_class, (t_method)crumbler_dsp, gensym("dsp"), A_CANT, 0);
  bind::add_float_method<crumbler_mix>(crumbler_class, "mix");
  bind::add_float_method<crumbler_noisegate>(crumbler_class, "noisegate");
  post("[crumbler~] version 1.0 by Brisolde");
}
