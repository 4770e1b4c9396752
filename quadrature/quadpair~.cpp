// quadpair~: splits a signal into in-phase (left) and quadrature (right)
// outputs, the right 90 degrees behind the left, through the allpass network.

#include <cstring>

#include "m_pd.h"

#include "brisolde.h"
#include "cfilters.h"
#include "object.h"

namespace bind = brisolde::bind;

namespace {

struct t_quadpair {
  t_object x_obj;
  t_float x_f;
  int32_t x_index;  // state set the next block starts on (moves at odd block sizes), the same in every channel
  bind::channels<t_cfilters> x_cf;  // the network of each channel
  bind::ports<1, 2> x_io;
  bool x_wide;  // two channels at a time on eight vector lanes
};

void quadpair_clear(t_cfilters& cf) { init_cfilters(&cf); }

// Where each channel's outputs go; four samples at a time, the lanes of two
// pairs regrouped into four lefts and four rights.
struct quadpair_sink {
  float* const* outl;
  float* const* outr;
  __attribute__((always_inline)) void quad(int p, int i, cfilters_v4 a, cfilters_v4 b) const {
    a = cfilters_flush4(a);
    b = cfilters_flush4(b);
    cfilters_v4 l = __builtin_shufflevector(a, b, 0, 2, 4, 6), r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    std::memcpy(outl[p] + i, &l, sizeof l);
    std::memcpy(outr[p] + i, &r, sizeof r);
  }
  __attribute__((always_inline)) void pair(int p, int i, cfilters_v4 a) const {
    a = cfilters_flush4(a);
    outl[p][i] = a[0];
    outr[p][i] = a[1];
    outl[p][i + 1] = a[2];
    outr[p][i + 1] = a[3];
  }
  __attribute__((always_inline)) void one(int p, int i, cfilters_out o) const {
    outl[p][i] = cfilters_flush(o.left);
    outr[p][i] = cfilters_flush(o.right);
  }
};

// Channels c to c + P - 1 of a block.
template <int P>
struct quadpair_group {
  t_cfilters* cf[P];
  const float* in[P];
  float* outl[P];
  float* outr[P];
  quadpair_group(t_quadpair* x, int c) {
    for (int p = 0; p < P; p++) {
      cf[p] = &x->x_cf[c + p];
      in[p] = x->x_io.input(0, c + p);
      outl[p] = x->x_io.output(0, c + p);
      outr[p] = x->x_io.output(1, c + p);
    }
  }
};

// Pairwise schedule from state set `first`: one channel on four lanes, two
// on eight where the processor has AVX2.
void quadpair_run(t_quadpair* x, int c, int first, int n) {
  quadpair_group<1> g(x, c);
  cfilters_lanes<cfilters_v4, 1>(g.cf, first, g.in, n, quadpair_sink{g.outl, g.outr});
}

#ifdef BRISOLDE_WIDE
BRISOLDE_WIDE_TARGET void quadpair_run2(t_quadpair* x, int c, int first, int n) {
  quadpair_group<2> g(x, c);
  cfilters_quads2(g.cf, first, g.in, n, quadpair_sink{g.outl, g.outr});
}
#endif

void quadpair_perform(t_quadpair* x) {
  const int n = x->x_io.n, nch = x->x_io.active;
  int c = 0;
#ifdef BRISOLDE_WIDE
  if (x->x_wide)
    for (; c + 2 <= nch; c += 2) quadpair_run2(x, c, x->x_index, n);
#endif
  for (; c < nch; c++) quadpair_run(x, c, x->x_index, n);
  x->x_index ^= n & 1;  // an odd block leaves the other set for the next one's first sample
}

// Toggled schedule for block size 1.
void quadpair_perform_one(t_quadpair* x) {
  for (int c = 0; c < x->x_io.active; c++) {
    cfilters_out a = cfilters_step(&x->x_cf[c], x->x_index, x->x_io.input(0, c)[0]);
    x->x_io.output(0, c)[0] = cfilters_flush(a.left);
    x->x_io.output(1, c)[0] = cfilters_flush(a.right);
  }
  x->x_index = (x->x_index + 1) & 1;
}

int quadpair_schedule(const t_quadpair* x) { return x->x_io.n == 1; }

void quadpair_prepare(t_quadpair* x, t_signal**) {
  x->x_index = 0;  // even blocks start on set 0; only odd ones move it
}

void quadpair_create(t_quadpair* x) { x->x_wide = brisolde::wide_lanes(); }

struct quadpair_tilde {
  using type = t_quadpair;
  static constexpr auto states = &t_quadpair::x_cf;
  static constexpr auto clear = quadpair_clear;
  static constexpr auto create = quadpair_create;
  static constexpr auto prepare = quadpair_prepare;
  static constexpr void (*routines[])(t_quadpair*) = {quadpair_perform, quadpair_perform_one};
  static constexpr auto schedule = quadpair_schedule;
};

}  // namespace

BRISOLDE_EXPORT void quadpair_tilde_setup(void) {
  bind::object<quadpair_tilde>::setup("quadpair~");
  post("[quadpair~] version %s, written by Brisolde", brisolde::version);
  post("[quadpair~] is based on Varkesson's coefficients");
}
