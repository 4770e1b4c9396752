// hullgauge~: the instantaneous amplitude of a signal, sample by sample, from
// the magnitude of the quadrature pair; a steady sine reads its RMS value.

#include "m_pd.h"

#include "brisolde.h"
#include "network.h"
#include "network_objects.h"

namespace bind = brisolde::bind;
namespace quadrature = brisolde::quadrature;

static t_class* hullgauge_class;

namespace {

struct t_hullgauge {
  t_object x_obj;
  t_float x_f;
  int32_t x_index;  // state set the next block starts on (moves at odd block sizes), the same in every channel
  bind::channels<quadrature::t_cfilters> x_cf;  // the network of each channel
  bind::ports<1, 1> x_io;
  brisolde::cpu::lanes x_lanes;  // the widest vector lanes the channels may take
};

void hullgauge_perform(t_hullgauge* x) {
  quadrature::envelope_block(x->x_cf.begin(), x->x_io.active, x->x_index, x->x_io.input(0, 0), x->x_io.output(0, 0),
                             x->x_io.n, x->x_lanes);
}

// Block size 1.
void hullgauge_perform_one(t_hullgauge* x) {
  for (int c = 0; c < x->x_io.active; c++) {
    quadrature::outputs o = quadrature::cfilters_step(x->x_cf[c], x->x_index, x->x_io.input(0, c)[0]);
    x->x_io.output(0, c)[0] = quadrature::envelope(o);
  }
}

struct hullgauge_tilde : quadrature::network_object<t_hullgauge, hullgauge_perform, hullgauge_perform_one> {
  static constexpr auto klass = &hullgauge_class;
};

void* hullgauge_new(void) { return bind::object<hullgauge_tilde>::create(); }
void hullgauge_free(t_hullgauge* x) { bind::object<hullgauge_tilde>::free(x); }
void hullgauge_dsp(t_hullgauge* x, t_signal** sp) { bind::object<hullgauge_tilde>::dsp(x, sp); }

}  // namespace

BRISOLDE_EXPORT void hullgauge_tilde_setup(void) {
  bind::object<hullgauge_tilde>::setup("hullgauge~", hullgauge_new, hullgauge_free, hullgauge_dsp);
  post("[hullgauge~] version %s, written by Brisolde", brisolde::version);
}
