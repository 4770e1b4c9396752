// levelwarp~'s kernel state for one channel, as the object holds it: the
// shared settings and the channel's network and envelope. The tests run the
// object's own kernel on it.
#pragma once

#include <cstdint>

#include "dynamics/levelwarp.h"
#include "quadrature/network.h"

namespace warp = brisolde::dynamics::levelwarp;
namespace quadrature = brisolde::quadrature;

struct WarpFields {
  warp::state s;
  warp::channel ch;

  // A decay message at the rate sr.
  void set_decay(float f, float sr) {
    s.x_sr = sr;
    s.set_decay(f);
  }
  // A bypass request; true where the object posts its notice.
  bool bypass(float f) {
    return s.request_bypass(f, [this] { ch.x_env = 0.0f; });
  }
  void block(const float* in, float* out, int n) { warp::run_block(s, ch, in, out, n); }
};

// The object's state as it starts: the library's own table.
struct WarpModel : WarpFields {
  WarpModel() {
    s.init(44100.0f);
    ch.clear();
  }
};
