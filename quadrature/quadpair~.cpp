// quadpair~: splits a signal into in-phase (left) and quadrature (right)
// outputs, the right 90 degrees behind the left, through the allpass network.

#include "m_pd.h"

#include "brisolde.h"
#include "network.h"
#include "network_objects.h"

namespace bind = brisolde::bind;
namespace quadrature = brisolde::quadrature;

static t_class* quadpair_class;

namespace {

struct t_quadpair {
  t_object x_obj;
  t_float x_f;
  int32_t x_index;  // state set the next block starts on (moves at odd block sizes), the same in every channel
  bind::channels<quadrature::t_cfilters> x_cf;  // the network of each channel
  bind::ports<1, 2> x_io;
  brisolde::cpu::lanes x_lanes;  // the widest vector lanes the channels may take
};

void quadpair_perform(t_quadpair* x) {
  quadrature::pair_block(x->x_cf.begin(), x->x_io.active, x->x_index, x->x_io.input(0, 0), x->x_io.output(0, 0),
                         x->x_io.output(1, 0), x->x_io.n, x->x_lanes);
}

// Block size 1.
void quadpair_perform_one(t_quadpair* x) {
  for (int c = 0; c < x->x_io.active; c++) {
    quadrature::outputs a = quadrature::cfilters_step(x->x_cf[c], x->x_index, x->x_io.input(0, c)[0]);
    x->x_io.output(0, c)[0] = quadrature::cfilters_flush(a.left);
    x->x_io.output(1, c)[0] = quadrature::cfilters_flush(a.right);
  }
}

struct quadpair_tilde : quadrature::network_object<t_quadpair, quadpair_perform, quadpair_perform_one> {
  static constexpr auto klass = &quadpair_class;
};

void* quadpair_new(void) { return bind::object<quadpair_tilde>::create(); }
void quadpair_free(t_quadpair* x) { bind::object<quadpair_tilde>::free(x); }
void quadpair_dsp(t_quadpair* x, t_signal** sp) { bind::object<quadpair_tilde>::dsp(x, sp); }

}  // namespace

BRISOLDE_EXPORT void quadpair_tilde_setup(void) {
  bind::object<quadpair_tilde>::setup("quadpair~", quadpair_new, quadpair_free, quadpair_dsp);
  post("[quadpair~] version %s, written by Brisolde", brisolde::version);
  post("[quadpair~] is based on Varkesson's coefficients");
}
