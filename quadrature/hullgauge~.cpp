// hullgauge~: the instantaneous amplitude of a signal, sample by sample, from
// the magnitude of the quadrature pair; a steady sine reads its RMS value.

#include <cstring>

#include "m_pd.h"

#include "brisolde.h"
#include "cfilters.h"
#include "network_objects.h"

namespace bind = brisolde::bind;

namespace {

constexpr float hullgauge_scale = 0.70710677f;  // 0x3F3504F3

struct t_hullgauge {
  t_object x_obj;
  t_float x_f;
  int32_t x_index;  // state set the next block starts on (moves at odd block sizes), the same in every channel
  bind::channels<t_cfilters> x_cf;  // the network of each channel
  bind::ports<1, 1> x_io;
  bool x_wide;  // two channels at a time on eight vector lanes
};

// The chain outputs themselves are not flushed.
inline float hullgauge_magnitude(float left, float right) {
  return cfilters_flush(cfilters_magnitude(left, right)) * hullgauge_scale;
}

// Where each channel's magnitudes go; four at a time from the lanes of two pairs.
struct hullgauge_sink {
  float* const* out;
  __attribute__((always_inline)) void quad(int p, int i, cfilters_v4 a, cfilters_v4 b) const {
    cfilters_v4 l = __builtin_shufflevector(a, b, 0, 2, 4, 6), r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    cfilters_v4 m = cfilters_flush4(cfilters_magnitude4(l, r)) * hullgauge_scale;
    std::memcpy(out[p] + i, &m, sizeof m);
  }
  __attribute__((always_inline)) void pair(int p, int i, cfilters_v4 v) const {
    cfilters_v4 m = cfilters_flush4(cfilters_magnitude4(cfilters_lefts(v), cfilters_rights(v))) * hullgauge_scale;
    out[p][i] = m[0];
    out[p][i + 1] = m[1];
  }
  __attribute__((always_inline)) void one(int p, int i, cfilters_out o) const {
    out[p][i] = hullgauge_magnitude(o.left, o.right);
  }
};

struct hullgauge_tilde : brisolde::quadrature::network_object<t_hullgauge, hullgauge_sink> {
  using type = t_hullgauge;
  static constexpr auto states = &t_hullgauge::x_cf;
};

}  // namespace

BRISOLDE_EXPORT void hullgauge_tilde_setup(void) {
  bind::object<hullgauge_tilde>::setup("hullgauge~");
  post("[hullgauge~] version %s, written by Brisolde", brisolde::version);
}
