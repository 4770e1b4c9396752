// hullgauge~: the instantaneous amplitude of a signal, sample by sample, from
// the magnitude of the quadrature pair; a steady sine reads its RMS value.

#include <cstring>

#include "m_pd.h"

#include "binding.h"
#include "brisolde.h"
#include "denormals.h"
#include "network.h"

namespace bind = brisolde::bind;
namespace quadrature = brisolde::quadrature;

static t_class* hullgauge_class;

static constexpr float hullgauge_scale = 0.70710677f;  // 0x3F3504F3

struct t_hullgauge {
  t_object x_obj;
  t_float x_f;
  int32_t x_index;  // state set the next block starts on (moves at odd block sizes), the same in every channel
  bind::channels<quadrature::network> x_cf;  // the network of each channel
  bind::ports<1, 1> x_io;
  bool x_wide;  // two channels at a time on eight vector lanes
};

static void hullgauge_clear(quadrature::network& net) { net.clear(); }

// The chain outputs themselves are not flushed.
static inline float hullgauge_magnitude(float left, float right) {
  return quadrature::flush(quadrature::magnitude(left, right)) * hullgauge_scale;
}

// Where each channel's magnitudes go; four at a time from the lanes of two pairs.
struct hullgauge_sink {
  float* const* out;
  __attribute__((always_inline)) void quad(int p, int i, brisolde::lanes4 a, brisolde::lanes4 b) const {
    brisolde::lanes4 l = __builtin_shufflevector(a, b, 0, 2, 4, 6), r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    brisolde::lanes4 m = quadrature::flush4(quadrature::magnitude4(l, r)) * hullgauge_scale;
    std::memcpy(out[p] + i, &m, sizeof m);
  }
  __attribute__((always_inline)) void pair(int p, int i, brisolde::lanes4 v) const {
    brisolde::lanes4 m = quadrature::flush4(quadrature::magnitude4(quadrature::lefts(v), quadrature::rights(v))) * hullgauge_scale;
    out[p][i] = m[0];
    out[p][i + 1] = m[1];
  }
  __attribute__((always_inline)) void one(int p, int i, quadrature::outputs o) const {
    out[p][i] = hullgauge_magnitude(o.left, o.right);
  }
};

// Channels c to c + P - 1 of a block.
template <int P>
struct hullgauge_group {
  quadrature::network* net[P];
  const float* in[P];
  float* out[P];
  hullgauge_group(t_hullgauge* x, int c) {
    for (int p = 0; p < P; p++) {
      net[p] = &x->x_cf[c + p];
      in[p] = x->x_io.input(0, c + p);
      out[p] = x->x_io.output(0, c + p);
    }
  }
};

// One channel on four lanes, two on eight where the processor has AVX2.
static void hullgauge_run(t_hullgauge* x, int c, int first, int n) {
  hullgauge_group<1> g(x, c);
  quadrature::run_pairs<brisolde::lanes4, 1>(g.net, first, g.in, n, hullgauge_sink{g.out});
}

#ifdef BRISOLDE_WIDE
BRISOLDE_WIDE_TARGET static void hullgauge_run2(t_hullgauge* x, int c, int first, int n) {
  hullgauge_group<2> g(x, c);
  quadrature::run_quads2(g.net, first, g.in, n, hullgauge_sink{g.out});
}
#endif

static t_int* hullgauge_perform(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_hullgauge* x = (t_hullgauge*)(w[1]);
  const bind::block io(x->x_io);
  const int n = x->x_io.n, nch = x->x_io.active;
  int c = 0;
#ifdef BRISOLDE_WIDE
  if (x->x_wide)
    for (; c + 2 <= nch; c += 2) hullgauge_run2(x, c, x->x_index, n);
#endif
  for (; c < nch; c++) hullgauge_run(x, c, x->x_index, n);
  x->x_index ^= n & 1;  // an odd block leaves the other set for the next one's first sample
  return w + 2;
}

static t_int* hullgauge_perform_one(t_int* w) {
  brisolde::FlushDenormals flush;  // the same bits whatever the host's denormal mode
  t_hullgauge* x = (t_hullgauge*)(w[1]);
  const bind::block io(x->x_io);
  for (int c = 0; c < x->x_io.active; c++) {
    quadrature::outputs o = quadrature::step(x->x_cf[c], x->x_index, x->x_io.input(0, c)[0]);
    x->x_io.output(0, c)[0] = hullgauge_magnitude(o.left, o.right);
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
  x->x_wide = brisolde::wide_lanes();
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
