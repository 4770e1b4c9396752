// hullgauge~: the instantaneous amplitude of a signal, sample by sample, from
// the magnitude of the quadrature pair; a steady sine reads its RMS value.

#include "m_pd.h"

#include "binding.h"
#include "brisolde.h"
#include "denormals.h"
#include "network.h"

namespace bind = brisolde::bind;
namespace quadrature = brisolde::quadrature;

static t_class* hullgauge_class;

struct t_hullgauge {
  t_object x_obj;
  t_float x_f;
  int32_t x_index;  // state set the next block starts on (moves at odd block sizes), the same in every channel
  bind::channels<quadrature::t_cfilters> x_cf;  // the network of each channel
  bind::ports<1, 1> x_io;
  bool x_wide;  // eight channels at a time on vector lanes
};

static void hullgauge_clear(quadrature::t_cfilters& net) { quadrature::init_cfilters(&net); }

static t_int* hullgauge_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_hullgauge* x = (t_hullgauge*)(w[1]);
  const bind::block io(x->x_io);
  const int n = x->x_io.n;
  quadrature::envelope_block(x->x_cf.begin(), x->x_io.active, x->x_index, x->x_io.input(0, 0), x->x_io.output(0, 0), n,
                             x->x_wide);
  x->x_index ^= n & 1;  // an odd block leaves the other set for the next one's first sample
  return w + 2;
}

static t_int* hullgauge_perform_one(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_hullgauge* x = (t_hullgauge*)(w[1]);
  const bind::block io(x->x_io);
  for (int c = 0; c < x->x_io.active; c++) {
    quadrature::outputs o = quadrature::cfilters_step(x->x_cf[c], x->x_index, x->x_io.input(0, c)[0]);
    x->x_io.output(0, c)[0] = quadrature::envelope(o);
  }
  x->x_index = (x->x_index + 1) & 1;
  return w + 2;
}

static void hullgauge_dsp(t_hullgauge* x, t_signal** sp) {
  bind::set_input(x->x_io, 0, sp[0]);
  const int nch = x->x_io.in[0].nch;
  bind::set_output(x->x_io, 0, &sp[1], nch);
  bind::ready(x->x_io, bind::follow(x->x_cf, nch, hullgauge_clear, "hullgauge~"), "hullgauge~");
  dsp_add(x->x_io.n != 1 ? hullgauge_perform : hullgauge_perform_one, 1, x);
  x->x_index = 0;  // even blocks start on set 0; only odd ones move it
}

static void* hullgauge_new(void) {
  t_hullgauge* x = (t_hullgauge*)pd_new(hullgauge_class);
  if (!x->x_cf.resize(1, hullgauge_clear)) {
    pd_free(&x->x_obj.ob_pd);
    return nullptr;
  }
  outlet_new(&x->x_obj, gensym("signal"));
  x->x_wide = brisolde::cpu::wide();
  return x;
}

static void hullgauge_free(t_hullgauge* x) {
  x->x_cf.release();
  x->x_io.release();
}

BRISOLDE_EXPORT void hullgauge_tilde_setup(void) {
  hullgauge_class = class_new(gensym("hullgauge~"), (t_newmethod)hullgauge_new, (t_method)hullgauge_free,
                              sizeof(t_hullgauge), CLASS_DEFAULT | bind::class_flags(), A_NULL);
  CLASS_MAINSIGNALIN(hullgauge_class, t_hullgauge, x_f);
  class_addmethod(hullgauge_class, (t_method)hullgauge_dsp, gensym("dsp"), A_CANT, 0);
  post("[hullgauge~] version %s, written by Brisolde", brisolde::version);
}
