// quadpair~: splits a signal into in-phase (left) and quadrature (right)
// outputs, the right 90 degrees behind the left, through the allpass network.

#include <cstring>

#include "m_pd.h"

#include "brisolde.h"
#include "cfilters.h"
#include "network_objects.h"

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

struct quadpair_tilde : brisolde::quadrature::network_object<t_quadpair, quadpair_sink> {
  using type = t_quadpair;
  static constexpr auto states = &t_quadpair::x_cf;
};

}  // namespace

BRISOLDE_EXPORT void quadpair_tilde_setup(void) {
  bind::object<quadpair_tilde>::setup("quadpair~");
  post("[quadpair~] version %s, written by Brisolde", brisolde::version);
  post("[quadpair~] is based on Varkesson's coefficients");
}
