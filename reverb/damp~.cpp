// damp~: a tone control, a state-variable low-pass whose cutoff runs from
// 200 Hz (tone 0) to a quarter of the sample rate (tone 1). Each channel of a
// multichannel signal has its own filter; the tone is shared.

#include <cmath>

#include "m_pd.h"

#include "brisolde.h"
#include "damp.h"
#include "object.h"

using namespace brisolde::reverb;
namespace bind = brisolde::bind;

static t_class* damp_class;

namespace {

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

void damp_clear(damp_state& c) { clear(c); }

// The coefficient follows the rate of the signal, as of the last dsp call.
void damp_set(t_damp* x, float tone) {
  x->x_tone = damp_clip_tone(tone);
  x->x_coef = damp_coefficient(x->x_tone, x->x_sr);
}

void damp_perform(t_damp* x) {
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
}

void damp_prepare(t_damp* x, t_signal** sp) {
  x->x_sr = sp[0]->s_sr;
  damp_set(x, x->x_tone);
}

// A NaN tone is ignored: it would silence the filter for good.
void damp_tone(t_damp* x, float f) {
  if (std::isnan(f)) return;
  damp_set(x, f);
}

void damp_create(t_damp* x) {
  x->x_tone = damp_initial_tone;
  x->x_sr = sys_getsr();  // until the first dsp call tells the signal's
  x->x_wide = brisolde::cpu::wide();
}

struct damp_tilde {
  using type = t_damp;
  static constexpr auto klass = &damp_class;
  static constexpr auto states = &t_damp::x_ch;
  static constexpr auto clear = damp_clear;
  static constexpr auto create = damp_create;
  static constexpr auto prepare = damp_prepare;
  static constexpr auto perform = damp_perform;
  static constexpr bind::inlet inlets[] = {{"float", "tone"}};
  static constexpr bind::method methods[] = {bind::on<damp_tone>("tone")};
};

void* damp_new(void) { return bind::object<damp_tilde>::create(); }
void damp_free(t_damp* x) { bind::object<damp_tilde>::free(x); }
void damp_dsp(t_damp* x, t_signal** sp) { bind::object<damp_tilde>::dsp(x, sp); }

}  // namespace

BRISOLDE_EXPORT void damp_tilde_setup(void) {
  bind::object<damp_tilde>::setup("damp~", damp_new, damp_free, damp_dsp);
  post("[damp~] version %s by Brisolde", brisolde::version);
}
