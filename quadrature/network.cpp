/*
 * Runs the quadrature network over a block of channels and writes either the flushed left and
 * right outputs or the scaled magnitude of the pair. The two block functions hand groups of eight
 * or four channels to kernels that work across channels on vector lanes, finish leftover samples
 * one channel at a time, and run other channels singly. Filter memory stays in each channel's
 * t_cfilters, while first is only read, so the caller must flip it after an odd block.
 */
#include "network.h"

namespace brisolde::quadrature {

// Both sets are cleared because the next block may start on either one.
void init_cfilters(t_cfilters* cf) {
  cf->lastin = 0.0f;
  for (auto& set : cf->state)
    for (float& v : set) v = 0.0f;
}

namespace {

// quadpair~'s outputs of one channel, four samples at a time: the lanes of two
// pairs regrouped into four lefts and four rights.
struct pair_sink {
  float* left;
  float* right;
  // a carries left i, right i, left i+1, right i+1 and b the next two samples, so indices 0 2 4 6
  // pick the lefts and 1 3 5 7 the rights.
  __attribute__((always_inline)) void quad(int i, lanes4 a, lanes4 b) const {
    a = cfilters_flush4(a);
    b = cfilters_flush4(b);
    store4(left + i, __builtin_shufflevector(a, b, 0, 2, 4, 6));
    store4(right + i, __builtin_shufflevector(a, b, 1, 3, 5, 7));
  }
  __attribute__((always_inline)) void pair(int i, lanes4 a) const {
    a = cfilters_flush4(a);
    left[i] = a[0];
    right[i] = a[1];
    left[i + 1] = a[2];
    right[i + 1] = a[3];
  }
  __attribute__((always_inline)) void one(int i, outputs o) const {
    left[i] = cfilters_flush(o.left);
    right[i] = cfilters_flush(o.right);
  }
};

// hullgauge~'s of one channel.
struct envelope_sink {
  float* out;
  // The flush comes before envelope_scale, as in envelope_one and envelope_group; swapping them
  // here would make the threshold depend on the path a sample takes.
  __attribute__((always_inline)) void quad(int i, lanes4 a, lanes4 b) const {
    lanes4 m = magnitude4(__builtin_shufflevector(a, b, 0, 2, 4, 6), __builtin_shufflevector(a, b, 1, 3, 5, 7));
    store4(out + i, cfilters_flush4(m) * envelope_scale);
  }
  __attribute__((always_inline)) void pair(int i, lanes4 v) const {
    lanes4 m = cfilters_flush4(magnitude4(lefts(v), rights(v))) * envelope_scale;
    out[i] = m[0];
    out[i + 1] = m[1];
  }
  __attribute__((always_inline)) void one(int i, outputs o) const { out[i] = envelope(o); }
};

// The raw outputs of a stretch, the lefts and the rights apart.
struct raw_sink {
  float* left;
  float* right;
  // No flush here: envelope_one needs the raw pair and flushes the magnitude instead.
  __attribute__((always_inline)) void quad(int i, lanes4 a, lanes4 b) const {
    store4(left + i, __builtin_shufflevector(a, b, 0, 2, 4, 6));
    store4(right + i, __builtin_shufflevector(a, b, 1, 3, 5, 7));
  }
  __attribute__((always_inline)) void pair(int i, lanes4 a) const {
    left[i] = a[0], right[i] = a[1], left[i + 1] = a[2], right[i + 1] = a[3];
  }
  __attribute__((always_inline)) void one(int i, outputs o) const { left[i] = o.left, right[i] = o.right; }
};

// hullgauge~'s block of one channel in stretches of 256: the network's
// outputs of a stretch, then their magnitudes. In one loop the machine held
// too few of its long iterations in flight (the sections, then the root)
// to reach the network's chain. A stretch is even, so each starts on
// `first`; in may be out, as a stretch is read before it is written.
void envelope_one(t_cfilters& net, int first, const float* in, float* out, int n) {
  constexpr int stretch = 256;
  for (int at = 0; at < n; at += stretch) {
    // For n = 600 the stretches are 256, 256 and 88 samples; just the last can be odd or leave a
    // remainder for the scalar loop.
    const int len = n - at < stretch ? n - at : stretch;
    alignas(16) float l[stretch], r[stretch];
    run_pairs(net, first, in + at, len, raw_sink{l, r});
    int k = 0;
    for (; k + 4 <= len; k += 4) store4(out + at + k, cfilters_flush4(magnitude4(load4(l + k), load4(r + k))) * envelope_scale);
    for (; k < len; k++) out[at + k] = envelope({l[k], r[k]});
  }
}

// W channels from channel c on lanes, the tail of each block one channel at a time.
template <class V, int W, bool Sides = false>
inline __attribute__((always_inline)) void pair_group(t_cfilters* nets, int first, const float* in, float* left,
                                                      float* right, int n) {
  t_cfilters* net[W];
  const float* ip[W];
  float* lp[W];
  float* rp[W];
  for (int p = 0; p < W; p++) {
    net[p] = nets + p;
    // Widened before the product, so a large channel offset does not overflow int.
    ip[p] = in + (std::ptrdiff_t)p * n;
    lp[p] = left + (std::ptrdiff_t)p * n;
    rp[p] = right + (std::ptrdiff_t)p * n;
  }
  auto sink = [&](int i, V*, V* l, V* r) __attribute__((always_inline)) {
    for (int t = 0; t < W; t++) cfilters_flush_lanes(l[t]), cfilters_flush_lanes(r[t]);
    store_columns(l, lp, i);
    store_columns(r, rp, i);
  };
  int done;
#ifdef BRISOLDE_WIDER
  // Sides matters in builds with BRISOLDE_WIDER alone: there the eight vectors of y hold both
  // chains, so one flush loop covers lefts and rights. Elsewhere this branch vanishes and
  // run_across is the one path.
  if constexpr (Sides) {
    auto both = [&](int i, lanes8*, lanes16* y) __attribute__((always_inline)) {
      for (int t = 0; t < 8; t++) cfilters_flush_masked(y[t]);
      store_columns(y, lp, rp, i);
    };
    done = run_sides(net, first, ip, n, both);
  } else
#endif
    done = run_across<V, W>(net, first, ip, n, sink);
  // The tail resumes on set first, which is right as long as done is even. It also needs the lanes
  // to have put each channel's filter state back into nets.
  if (done < n)
    for (int p = 0; p < W; p++) run_pairs(nets[p], first, ip[p] + done, n - done, pair_sink{lp[p] + done, rp[p] + done});
}

template <class V, int W, bool Sides = false>
inline __attribute__((always_inline)) void envelope_group(t_cfilters* nets, int first, const float* in, float* out,
                                                          int n) {
  t_cfilters* net[W];
  const float* ip[W];
  float* op[W];
  for (int p = 0; p < W; p++) {
    net[p] = nets + p;
    ip[p] = in + (std::ptrdiff_t)p * n;
    op[p] = out + (std::ptrdiff_t)p * n;
  }
  auto sink = [&](int i, V*, V* l, V* r) __attribute__((always_inline)) {
    V m[W];
    magnitudes_lanes<V, W>(l, r, m);
    for (int t = 0; t < W; t++) {
      cfilters_flush_lanes(m[t]);
      m[t] = m[t] * envelope_scale;
    }
    store_columns(m, op, i);
  };
  // Sides is passed on, so one sink has to serve both settings, unlike in pair_group.
  const int done = run_group<V, W, Sides>(net, first, ip, n, sink);
  if (done < n)
    for (int p = 0; p < W; p++) run_pairs(nets[p], first, ip[p] + done, n - done, envelope_sink{op[p] + done});
}

void pair4(t_cfilters* nets, int first, const float* in, float* left, float* right, int n) {
  pair_group<lanes4, 4>(nets, first, in, left, right, n);
}

void envelope4(t_cfilters* nets, int first, const float* in, float* out, int n) {
  envelope_group<lanes4, 4>(nets, first, in, out, n);
}

#ifdef BRISOLDE_WIDE
// pair_group is always inlined, so its body becomes part of this function and is built under the
// target macro given here.
BRISOLDE_WIDE_TARGET void pair8(t_cfilters* nets, int first, const float* in, float* left, float* right, int n) {
  pair_group<lanes8, 8>(nets, first, in, left, right, n);
}

BRISOLDE_WIDE_TARGET void envelope8(t_cfilters* nets, int first, const float* in, float* out, int n) {
  envelope_group<lanes8, 8>(nets, first, in, out, n);
}
#endif

#ifdef BRISOLDE_WIDER
// Still eight channels, not sixteen: W stays 8, and Sides puts the left and right chains of all
// eight side by side.
BRISOLDE_WIDER_TARGET void pair16(t_cfilters* nets, int first, const float* in, float* left, float* right, int n) {
  pair_group<lanes8, 8, true>(nets, first, in, left, right, n);
}

BRISOLDE_WIDER_TARGET void envelope16(t_cfilters* nets, int first, const float* in, float* out, int n) {
  envelope_group<lanes8, 8, true>(nets, first, in, out, n);
}
#endif

}  // namespace

void pair_block(t_cfilters* nets, int count, int first, const float* in, float* left, float* right, int n,
                cpu::lanes lanes) {
  in_groups(count, lanes != cpu::lanes::four, [&](int c, int w) {
    // Each channel takes n samples in a row: with n = 64, channel 8 begins at 512.
    const std::ptrdiff_t at = (std::ptrdiff_t)c * n;
#ifdef BRISOLDE_WIDER
    // Tested before the plain width of eight, which would otherwise take these groups too.
    if (w == 8 && lanes == cpu::lanes::sixteen) return pair16(nets + c, first, in + at, left + at, right + at, n);
#endif
#ifdef BRISOLDE_WIDE
    if (w == 8) return pair8(nets + c, first, in + at, left + at, right + at, n);
#endif
    if (w == 4) return pair4(nets + c, first, in + at, left + at, right + at, n);
    // Runs channel c alone, so w must be 1 by the time this line is reached.
    run_pairs(nets[c], first, in + at, n, pair_sink{left + at, right + at});
  });
}

// Chooses widths as pair_block does, but a lone channel goes through envelope_one, whose stretches
// separate the network from the root.
void envelope_block(t_cfilters* nets, int count, int first, const float* in, float* out, int n, cpu::lanes lanes) {
  in_groups(count, lanes != cpu::lanes::four, [&](int c, int w) {
    const std::ptrdiff_t at = (std::ptrdiff_t)c * n;
#ifdef BRISOLDE_WIDER
    if (w == 8 && lanes == cpu::lanes::sixteen) return envelope16(nets + c, first, in + at, out + at, n);
#endif
#ifdef BRISOLDE_WIDE
    if (w == 8) return envelope8(nets + c, first, in + at, out + at, n);
#endif
    if (w == 4) return envelope4(nets + c, first, in + at, out + at, n);
    envelope_one(nets[c], first, in + at, out + at, n);
  });
}

}  // namespace brisolde::quadrature
