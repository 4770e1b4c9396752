// hullgauge~: the instantaneous amplitude of a signal, sample by sample, from
// the magnitude of the quadrature pair; a steady sine reads its RMS value.

#include <cstring>

#include "m_pd.h"

#include "brisolde.h"
#include "cfilters.h"
#include "object.h"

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

void hullgauge_clear(t_cfilters& cf) { init_cfilters(&cf); }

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

// Channels c to c + P - 1 of a block.
template <int P>
struct hullgauge_group {
  t_cfilters* cf[P];
  const float* in[P];
  float* out[P];
  hullgauge_group(t_hullgauge* x, int c) {
    for (int p = 0; p < P; p++) {
      cf[p] = &x->x_cf[c + p];
      in[p] = x->x_io.input(0, c + p);
      out[p] = x->x_io.output(0, c + p);
    }
  }
};

// One channel on four lanes, two on eight where the processor has AVX2.
void hullgauge_run(t_hullgauge* x, int c, int first, int n) {
  hullgauge_group<1> g(x, c);
  cfilters_lanes<cfilters_v4, 1>(g.cf, first, g.in, n, hullgauge_sink{g.out});
}

#ifdef BRISOLDE_WIDE
BRISOLDE_WIDE_TARGET void hullgauge_run2(t_hullgauge* x, int c, int first, int n) {
  hullgauge_group<2> g(x, c);
  cfilters_quads2(g.cf, first, g.in, n, hullgauge_sink{g.out});
}
#endif

void hullgauge_perform(t_hullgauge* x) {
  const int n = x->x_io.n, nch = x->x_io.active;
  int c = 0;
#ifdef BRISOLDE_WIDE
  if (x->x_wide)
    for (; c + 2 <= nch; c += 2) hullgauge_run2(x, c, x->x_index, n);
#endif
  for (; c < nch; c++) hullgauge_run(x, c, x->x_index, n);
  x->x_index ^= n & 1;  // an odd block leaves the other set for the next one's first sample
}

// Toggled schedule for block size 1.
void hullgauge_perform_one(t_hullgauge* x) {
  for (int c = 0; c < x->x_io.active; c++) {
    cfilters_out o = cfilters_step(&x->x_cf[c], x->x_index, x->x_io.input(0, c)[0]);
    x->x_io.output(0, c)[0] = hullgauge_magnitude(o.left, o.right);
  }
  x->x_index = (x->x_index + 1) & 1;
}

int hullgauge_schedule(const t_hullgauge* x) { return x->x_io.n == 1; }

void hullgauge_prepare(t_hullgauge* x, t_signal**) {
  x->x_index = 0;  // even blocks start on set 0; only odd ones move it
}

void hullgauge_create(t_hullgauge* x) { x->x_wide = brisolde::wide_lanes(); }

struct hullgauge_tilde {
  using type = t_hullgauge;
  static constexpr auto states = &t_hullgauge::x_cf;
  static constexpr auto clear = hullgauge_clear;
  static constexpr auto create = hullgauge_create;
  static constexpr auto prepare = hullgauge_prepare;
  static constexpr void (*routines[])(t_hullgauge*) = {hullgauge_perform, hullgauge_perform_one};
  static constexpr auto schedule = hullgauge_schedule;
};

}  // namespace

BRISOLDE_EXPORT void hullgauge_tilde_setup(void) {
  bind::object<hullgauge_tilde>::setup("hullgauge~");
  post("[hullgauge~] version %s, written by Brisolde", brisolde::version);
}
