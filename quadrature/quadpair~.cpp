// quadpair~: splits a signal into in-phase (left) and quadrature (right)
// outputs, the right 90 degrees behind the left, through the allpass network.

#include "m_pd.h"

#include "binding.h"
#include "brisolde.h"
#include "denormals.h"
#include "network.h"

namespace bind = brisolde::bind;
namespace quadrature = brisolde::quadrature;

static t_class* quadpair_class;

struct t_quadpair {
  t_object x_obj;
  t_float x_f;
  int32_t x_index;  // state set the next block starts on (moves at odd block sizes), the same in every channel
  bind::channels<quadrature::t_cfilters> x_cf;  // the network of each channel
  bind::ports<1, 2> x_io;
  bool x_wide;  // eight channels at a time on vector lanes
};

static void quadpair_clear(quadrature::t_cfilters& net) { quadrature::init_cfilters(&net); }

static t_int* quadpair_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_quadpair* x = (t_quadpair*)(w[1]);
  const bind::block io(x->x_io);
  const int n = x->x_io.n;
  quadrature::pair_block(x->x_cf.begin(), x->x_io.active, x->x_index, x->x_io.input(0, 0), x->x_io.output(0, 0),
                         x->x_io.output(1, 0), n, x->x_wide);
  x->x_index ^= n & 1;  // an odd block leaves the other set for the next one's first sample
  return w + 2;
}

// Toggled schedule for block size 1.
static t_int* quadpair_perform_one(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_quadpair* x = (t_quadpair*)(w[1]);
  const bind::block io(x->x_io);
  for (int c = 0; c < x->x_io.active; c++) {
    quadrature::outputs a = quadrature::cfilters_step(x->x_cf[c], x->x_index, x->x_io.input(0, c)[0]);
    x->x_io.output(0, c)[0] = quadrature::cfilters_flush(a.left);
    x->x_io.output(1, c)[0] = quadrature::cfilters_flush(a.right);
  }
  x->x_index = (x->x_index + 1) & 1;
  return w + 2;
}

static void quadpair_dsp(t_quadpair* x, t_signal** sp) {
  bind::set_input(x->x_io, 0, sp[0]);
  const int nch = x->x_io.in[0].nch;
  bind::set_output(x->x_io, 0, &sp[1], nch);
  bind::set_output(x->x_io, 1, &sp[2], nch);
  bind::ready(x->x_io, bind::follow(x->x_cf, nch, quadpair_clear, "quadpair~"), "quadpair~");
  dsp_add(x->x_io.n != 1 ? quadpair_perform : quadpair_perform_one, 1, x);
  x->x_index = 0;  // even blocks start on set 0; only odd ones move it
}

static void* quadpair_new(void) {
  t_quadpair* x = (t_quadpair*)pd_new(quadpair_class);
  if (!x->x_cf.resize(1, quadpair_clear)) {
    pd_free(&x->x_obj.ob_pd);
    return nullptr;
  }
  outlet_new(&x->x_obj, gensym("signal"));
  outlet_new(&x->x_obj, gensym("signal"));
  x->x_wide = brisolde::cpu::wide();
  return x;
}

static void quadpair_free(t_quadpair* x) {
  x->x_cf.release();
  x->x_io.release();
}

BRISOLDE_EXPORT void quadpair_tilde_setup(void) {
  quadpair_class = class_new(gensym("quadpair~"), (t_newmethod)quadpair_new, (t_method)quadpair_free,
                             sizeof(t_quadpair), CLASS_DEFAULT | bind::class_flags(), A_NULL);
  CLASS_MAINSIGNALIN(quadpair_class, t_quadpair, x_f);
  class_addmethod(quadpair_class, (t_method)quadpair_dsp, gensym("dsp"), A_CANT, 0);
  post("[quadpair~] version %s, written by Brisolde", brisolde::version);
  post("[quadpair~] is based on Varkesson's coefficients");
}
