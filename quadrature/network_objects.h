// What quadpair~ and hullgauge~ share as objects (common/object.h): the
// allpass network of each channel, the state set the next block starts on
// (the same in every channel; an odd block moves it), and two schedules, the
// pairs of samples on vector lanes and the toggled one for block size 1. An
// object names its struct X (x_index, x_cf, x_io, x_wide) and its Sink, where
// a group of channels' outputs go: quad(p, i, a, b) four samples of channel p
// at i from the lanes of two pairs, pair(p, i, v) two, one(p, i, out) one.
#pragma once

#include <cstddef>
#include <utility>

#include "m_pd.h"

#include "cfilters.h"
#include "lanes.h"
#include "object.h"

namespace brisolde::quadrature {

template <class X, class Sink>
struct network_object {
  static constexpr int outs = decltype(X::x_io)::outputs;

  // Channels c to c + P - 1 of a block.
  template <int P>
  struct group {
    t_cfilters* cf[P];
    const float* in[P];
    float* out[outs][P];
    group(X* x, int c) {
      for (int p = 0; p < P; p++) {
        cf[p] = &x->x_cf[c + p];
        in[p] = x->x_io.input(0, c + p);
        for (int k = 0; k < outs; k++) out[k][p] = x->x_io.output(k, c + p);
      }
    }
    Sink sink() const {
      return [this]<std::size_t... K>(std::index_sequence<K...>) {
        return Sink{out[K]...};
      }(std::make_index_sequence<outs>());
    }
  };

  // From state set `first`: one channel on four lanes, two on eight where the
  // processor has AVX2.
  static void run(X* x, int c, int first, int n) {
    group<1> g(x, c);
    cfilters_lanes<cfilters_v4, 1>(g.cf, first, g.in, n, g.sink());
  }
#ifdef BRISOLDE_WIDE
  BRISOLDE_WIDE_TARGET static void run2(X* x, int c, int first, int n) {
    group<2> g(x, c);
    cfilters_quads2(g.cf, first, g.in, n, g.sink());
  }
#endif

  static void perform(X* x) {
    const int n = x->x_io.n, nch = x->x_io.active;
    int c = 0;
#ifdef BRISOLDE_WIDE
    if (x->x_wide)
      for (; c + 2 <= nch; c += 2) run2(x, c, x->x_index, n);
#endif
    for (; c < nch; c++) run(x, c, x->x_index, n);
    x->x_index ^= n & 1;  // an odd block leaves the other set for the next one's first sample
  }

  // Toggled schedule for block size 1.
  static void perform_one(X* x) {
    for (int c = 0; c < x->x_io.active; c++)
      group<1>(x, c).sink().one(0, 0, cfilters_step(&x->x_cf[c], x->x_index, x->x_io.input(0, c)[0]));
    x->x_index = (x->x_index + 1) & 1;
  }

  static constexpr void (*routines[])(X*) = {perform, perform_one};
  static int schedule(const X* x) { return x->x_io.n == 1; }

  static void clear(t_cfilters& cf) { init_cfilters(&cf); }
  static void create(X* x) { x->x_wide = wide_lanes(); }
  static void prepare(X* x, t_signal**) {
    x->x_index = 0;  // even blocks start on set 0; only odd ones move it
  }
};

}  // namespace brisolde::quadrature
