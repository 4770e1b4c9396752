// damp~: a tone control, a state-variable low-pass whose cutoff runs from
// 200 Hz (tone 0) to a quarter of the sample rate (tone 1). Each channel of a
// multichannel signal has its own filter; the tone is shared.

#include <cmath>
#include <cstddef>

#include "m_pd.h"

#include "binding.h"
#include "brisolde.h"
#include "denormals.h"
#include "damp.h"

using namespace brisolde::reverb;
namespace bind = brisolde::bind;

static t_class* damp_class;

struct t_damp {
  t_object x_obj;
  t_float x_f;
  float x_tone;  // 0 ... 1
  float x_coef;  // frequency coefficient for the sample rate last seen
  float x_sr;    // the signal's rate at the last dsp call (a resampled subpatch's own)
  bind::channels<damp_state> x_ch;
  bind::ports<1, 1> x_io;
  bool x_wide;  // eight channels at a time on vector lanes
};

static void damp_clear(damp_state& c) { clear(c); }

// The coefficient follows the rate of the signal, as of the last dsp call.
static void damp_set(t_damp* x, float tone) {
  x->x_tone = damp_clip_tone(tone);
  x->x_coef = damp_coefficient(x->x_tone, x->x_sr);
}

static t_int* damp_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_damp* x = (t_damp*)(w[1]);
  const bind::block io(x->x_io);
  const int n = x->x_io.n, nch = x->x_io.active;
  int c = 0;
  // Eight (AVX2) or four channels at a time on vector lanes, the rest one by one.
  const float* in[8];
  float* out[8];
  auto gather = [&](int w) {
    for (int k = 0; k < w; k++) {
      in[k] = x->x_io.input(0, c + k);
      out[k] = x->x_io.output(0, c + k);
    }
  };
  brisolde::in_groups(nch, x->x_wide, [&](int at, int width) {
    c = at;
    if (width == 1) {
      damp_run(x->x_coef, x->x_ch[c], x->x_io.input(0, c), x->x_io.output(0, c), n);
      return;
    }
    gather(width);
#ifdef BRISOLDE_WIDE
    if (width == 8)
      damp_run8(x->x_coef, &x->x_ch[c], in, out, n);
    else
#endif
      damp_run4(x->x_coef, &x->x_ch[c], in, out, n);
  });
  return w + 2;
}

static void damp_dsp(t_damp* x, t_signal** sp) {
  bind::set_input(x->x_io, 0, sp[0]);
  const int nch = x->x_io.in[0].nch;
  bind::set_output(x->x_io, 0, &sp[1], nch);
  bind::ready(x->x_io, bind::follow(x->x_ch, nch, damp_clear, "damp~"), "damp~");
  dsp_add(damp_perform, 1, x);
  x->x_sr = sp[0]->s_sr;
  damp_set(x, x->x_tone);
}

// A NaN tone is ignored: it would silence the filter for good.
static void damp_tone(t_damp* x, float f) {
  if (std::isnan(f)) return;
  damp_set(x, f);
}

static void* damp_new(void) {
  t_damp* x = (t_damp*)pd_new(damp_class);
  if (!x->x_ch.resize(1, damp_clear)) {
    pd_free(&x->x_obj.ob_pd);
    return nullptr;
  }
  inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("tone"));
  outlet_new(&x->x_obj, gensym("signal"));
  x->x_tone = damp_initial_tone;
  x->x_sr = sys_getsr();  // until the first dsp call tells the signal's
  x->x_wide = brisolde::cpu::wide();
  return x;
}

static void damp_free(t_damp* x) {
  x->x_ch.release();
  x->x_io.release();
}

BRISOLDE_EXPORT void damp_tilde_setup(void) {
  damp_class = class_new(gensym("damp~"), (t_newmethod)damp_new, (t_method)damp_free, sizeof(t_damp),
                         CLASS_DEFAULT | bind::class_flags(), A_NULL);
  class_domainsignalin(damp_class, (int)offsetof(t_damp, x_f));
  class_addmethod(damp_class, (t_method)damp_dsp, gensym("dsp"), A_CANT, 0);
  bind::add_float_method<damp_tone>(damp_class, "tone");
  post("[damp~] version %s by Brisolde", brisolde::version);
}
