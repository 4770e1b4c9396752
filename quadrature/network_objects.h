// What quadpair~ and hullgauge~ share as objects (common/object.h): the
// allpass network of each channel, the state set the next block starts on
// (the same in every channel; an odd block moves it), and two schedules, the
// block on vector lanes and the toggled one for block size 1. An object names
// its struct X (x_index, x_cf, x_io, x_lanes) and its two perform bodies
// (<object>_perform, <object>_perform_one), which compute the block from state
// set x_index; the routines here move the set after them.
#pragma once

#include "m_pd.h"

#include "lanes.h"
#include "network.h"
#include "object.h"

namespace brisolde::quadrature {

template <class X, void (*Perform)(X*), void (*PerformOne)(X*)>
struct network_object {
  using type = X;
  static constexpr auto states = &X::x_cf;

  static void block(X* x) {
    Perform(x);
    x->x_index ^= x->x_io.n & 1;  // an odd block leaves the other set for the next one's first sample
  }
  static void one(X* x) {
    PerformOne(x);
    x->x_index = (x->x_index + 1) & 1;
  }

  static constexpr void (*routines[])(X*) = {block, one};
  static int schedule(const X* x) { return x->x_io.n == 1; }

  static void clear(t_cfilters& net) { init_cfilters(&net); }
  static void create(X* x) { x->x_lanes = cpu::widest(); }
  static void prepare(X* x, t_signal**) {
    x->x_index = 0;  // even blocks start on set 0; only odd ones move it
  }
};

}  // namespace brisolde::quadrature
