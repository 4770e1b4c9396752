// Multichannel kernels: four (or eight) channels side by side on vector lanes, timed per
// sample of one channel against the one-channel chain's bound. Below 1 x
// bound, the channels share the chain's latency.
#include "bound.h"

#include <cstring>
#include <memory>
#include <vector>

#include "distortion/crumbler.h"
#include "dynamics/duck.h"
#include "quadrature/cfilters.h"
#include "reverb/damp.h"
#include "reverb/mutetines.h"

namespace crumbler = brisolde::distortion::crumbler;

namespace duck = brisolde::dynamics::duck;

namespace {

using namespace brisolde::reverb;

struct Four {
  std::vector<float> in[4], out[4];
  const float* ip[4];
  float* op[4];
  explicit Four(int n) {
    for (int k = 0; k < 4; k++) {
      in[k] = bound::noise(n, 1u + (unsigned)k);
      out[k].resize(n);
      ip[k] = in[k].data();
      op[k] = out[k].data();
    }
  }
};

// damp~'s chain, as one channel's BM_Damp: four adds and two multiplies.
void BM_DampFourChannels(benchmark::State& st) {
  const int n = (int)st.range(0);
  Four io(n);
  float low[4] = {}, band[4] = {};
  const float f = damp_coefficient(0.3f, 44100.0f);
  bound::run(st, 4L * n, {4, 2}, [&] {
    damp_run4(f, low, band, io.ip, io.op, n);
    benchmark::DoNotOptimize(io.op[0]);
  });
}
BENCHMARK(BM_DampFourChannels)->Arg(64)->Arg(1024);

#ifdef BRISOLDE_WIDE
// Eight channels on AVX2 lanes, where the processor has them.
void BM_DampEightChannels(benchmark::State& st) {
  if (!brisolde::wide_lanes()) {
    st.SkipWithError("no AVX2");
    return;
  }
  const int n = (int)st.range(0);
  std::vector<float> in[8], out[8];
  const float* ip[8];
  float* op[8];
  for (int k = 0; k < 8; k++) {
    in[k] = bound::noise(n, 1u + (unsigned)k);
    out[k].resize(n);
    ip[k] = in[k].data();
    op[k] = out[k].data();
  }
  float low[8] = {}, band[8] = {};
  const float f = damp_coefficient(0.3f, 44100.0f);
  bound::run(st, 8L * n, {4, 2}, [&] {
    damp_run8(f, low, band, ip, op, n);
    benchmark::DoNotOptimize(op[0]);
  });
}
BENCHMARK(BM_DampEightChannels)->Arg(64)->Arg(1024);
#endif

// duck~'s envelope and gain, as one key's BM_Duck: one add and one multiply.
void BM_DuckFourKeys(benchmark::State& st) {
  const int n = (int)st.range(0);
  Four io(n);
  float env[4] = {}, gain[4] = {};
  const float depth = 20.0f, coef = duck::coef(0.5f, 44100.0f);
  bound::run(st, 4L * n, {1, 1}, [&] {
    duck::run4(depth, coef, env, gain, io.ip, io.op, n);
    benchmark::DoNotOptimize(io.op[0]);
  });
}
BENCHMARK(BM_DuckFourKeys)->Arg(64)->Arg(1024);

// crumbler~'s high-pass on 8 channels, as the object runs them: on eight
// lanes where the processor has AVX2 (Arg 1), on four (Arg 0). One channel's
// chain is BM_Crumbler's: a multiply and an add.
void BM_CrumblerEightChannels(benchmark::State& st) {
  const int n = (int)st.range(0);
  const bool wide = st.range(1) != 0;
  if (wide && !brisolde::wide_lanes()) {
    st.SkipWithError("no AVX2");
    return;
  }
  std::vector<float> in((std::size_t)8 * n), out(in.size());
  for (int c = 0; c < 8; c++) {
    auto v = bound::noise(n, 1u + (unsigned)c);
    std::copy(v.begin(), v.end(), in.begin() + (std::ptrdiff_t)c * n);
  }
  float last[8] = {};
  const float pole = crumbler::pole(44100.0f);
  bound::run(st, 8L * n, {1, 1}, [&] {
    crumbler::channels(in.data(), out.data(), 8, n, {0.5f, 0.5f * crumbler::wet_scale, crumbler::default_gate, pole}, last, wide);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_CrumblerEightChannels)->Args({64, 0})->Args({64, 1});

// mutetines' eight channels taking turns (eight lanes of combs with AVX2, Arg
// 1; four, Arg 0), and one after the other (Arg 2, as eight objects), against
// one channel's chain of BM_Mutetines.
void BM_MutetinesEightChannels(benchmark::State& st) {
  const int n = (int)st.range(0);
  const bool wide = st.range(1) != 0, apart = st.range(1) == 2;
  if (wide && !brisolde::wide_lanes()) {
    st.SkipWithError("no AVX2");
    return;
  }
  std::unique_ptr<mutetines_state<left_tuning>[]> s(new mutetines_state<left_tuning>[8]());
  for (int c = 0; c < 8; c++) mutetines_init(s[c]);
  std::vector<float> in((std::size_t)8 * n), out(in.size());
  for (int c = 0; c < 8; c++) {
    auto v = bound::noise(n, 1u + (unsigned)c);
    std::copy(v.begin(), v.end(), in.begin() + (std::ptrdiff_t)c * n);
  }
  bound::run(st, 8L * n, {1, 1}, [&] {
    if (apart)
      for (int c = 0; c < 8; c++) run(s[c], in.data() + c * n, out.data() + c * n, n);
    else
      run_channels(s.get(), 8, in.data(), out.data(), n, wide);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_MutetinesEightChannels)->Args({64, 0})->Args({64, 1})->Args({64, 2});

// The quadrature network on 8 channels, as quadpair~ runs them: two at a time
// on eight lanes where the processor has AVX2 (Arg 1), one by one (Arg 0).
// One channel's chain is BM_Quadpair's: three operations per section.
struct QuadSink {
  float* const* outl;
  float* const* outr;
  void quad(int p, int i, cfilters_v4 a, cfilters_v4 b) const {
    a = cfilters_flush4(a);
    b = cfilters_flush4(b);
    cfilters_v4 l = __builtin_shufflevector(a, b, 0, 2, 4, 6), r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    std::memcpy(outl[p] + i, &l, sizeof l);
    std::memcpy(outr[p] + i, &r, sizeof r);
  }
  void pair(int p, int i, cfilters_v4 a) const {
    a = cfilters_flush4(a);
    outl[p][i] = a[0], outr[p][i] = a[1], outl[p][i + 1] = a[2], outr[p][i + 1] = a[3];
  }
  void one(int p, int i, cfilters_out o) const {
    outl[p][i] = cfilters_flush(o.left), outr[p][i] = cfilters_flush(o.right);
  }
};

#ifdef BRISOLDE_WIDE
BRISOLDE_WIDE_TARGET void quads2(t_cfilters* const* cf, const float* const* in, float* const* l, float* const* r,
                                 int n) {
  cfilters_quads2(cf, 0, in, n, QuadSink{l, r});
}
#endif

void BM_QuadpairEightChannels(benchmark::State& st) {
  const int n = (int)st.range(0);
  const bool wide = st.range(1) != 0;
  if (wide && !brisolde::wide_lanes()) {
    st.SkipWithError("no AVX2");
    return;
  }
  std::vector<float> in[8], l[8], r[8];
  t_cfilters cf[8];
  for (int c = 0; c < 8; c++) {
    in[c] = bound::noise(n, 1u + (unsigned)c);
    l[c].resize(n);
    r[c].resize(n);
    init_cfilters(&cf[c]);
  }
  bound::run(st, 8L * n, {3, 8}, [&] {
    for (int c = 0; c < 8; c += wide ? 2 : 1) {
      t_cfilters* p[2] = {&cf[c], &cf[(c + 1) % 8]};
      const float* ip[2] = {in[c].data(), in[(c + 1) % 8].data()};
      float* lp[2] = {l[c].data(), l[(c + 1) % 8].data()};
      float* rp[2] = {r[c].data(), r[(c + 1) % 8].data()};
#ifdef BRISOLDE_WIDE
      if (wide) {
        quads2(p, ip, lp, rp, n);
        continue;
      }
#endif
      cfilters_lanes<cfilters_v4, 1>(p, 0, ip, n, QuadSink{lp, rp});
    }
    benchmark::DoNotOptimize(l[0].data());
  });
}
BENCHMARK(BM_QuadpairEightChannels)->Args({64, 0})->Args({64, 1});

}  // namespace

BENCHMARK_MAIN();
