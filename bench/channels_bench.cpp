// Multichannel kernels: four (or eight) channels side by side on vector lanes, timed per
// sample of one channel against the one-channel chain's bound. Below 1 x
// bound, the channels share the chain's latency.
#include "kernel_chains.h"

#include <cstring>
#include <memory>
#include <vector>

#include "distortion/crumbler.h"
#include "dynamics/duck.h"
#include "dynamics/levelwarp.h"
#include "quadrature/network.h"
#include "reverb/damp.h"
#include "reverb/mutetines.h"
#include "reverb/smear.h"
#include "reverb/tines.h"

namespace crumbler = brisolde::distortion::crumbler;
namespace duck = brisolde::dynamics::duck;
namespace quadrature = brisolde::quadrature;
namespace warp = brisolde::dynamics::levelwarp;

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

// Against one channel's chain of damp~ (chains::damp).
void BM_DampFourChannels(benchmark::State& st) {
  const int n = (int)st.range(0);
  Four io(n);
  damp_state s[4] = {};
  const float f = damp_coefficient(0.3f, 44100.0f);
  bound::run(st, 4L * n, chains::damp, [&] {
    damp_run4(f, s, io.ip, io.op, n);
    benchmark::DoNotOptimize(io.op[0]);
  });
}
BENCHMARK(BM_DampFourChannels)->Arg(64)->Arg(1024);

#ifdef BRISOLDE_WIDE
// Eight channels on AVX2 lanes, where the processor has them.
void BM_DampEightChannels(benchmark::State& st) {
  if (!brisolde::cpu::wide()) {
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
  damp_state s[8] = {};
  const float f = damp_coefficient(0.3f, 44100.0f);
  bound::run(st, 8L * n, chains::damp, [&] {
    damp_run8(f, s, ip, op, n);
    benchmark::DoNotOptimize(op[0]);
  });
}
BENCHMARK(BM_DampEightChannels)->Arg(64)->Arg(1024);
#endif

// duck~'s envelope and gain, against one key's chain (chains::duck).
void BM_DuckFourKeys(benchmark::State& st) {
  const int n = (int)st.range(0);
  Four io(n);
  float env[4] = {}, gain[4] = {};
  const float depth = 20.0f, coef = duck::coef(0.5f, 44100.0f);
  bound::run(st, 4L * n, chains::duck, [&] {
    duck::run4(depth, coef, env, gain, io.ip, io.op, n);
    benchmark::DoNotOptimize(io.op[0]);
  });
}
BENCHMARK(BM_DuckFourKeys)->Arg(64)->Arg(1024);

// crumbler~'s high-pass on 8 channels, as the object runs them: on eight
// lanes where the processor has AVX2 (Arg 1), on four (Arg 0), against one
// channel's chain (chains::crumbler).
void BM_CrumblerEightChannels(benchmark::State& st) {
  const int n = (int)st.range(0);
  const bool wide = st.range(1) != 0;
  if (wide && !brisolde::cpu::wide()) {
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
  bound::run(st, 8L * n, chains::crumbler, [&] {
    crumbler::channels(in.data(), out.data(), 8, n, {0.5f, 0.5f * crumbler::wet_scale, crumbler::default_gate, pole}, last, wide);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_CrumblerEightChannels)->Args({64, 0})->Args({64, 1});

// The reverb stages' eight channels as the objects run them: side by side in
// a group with interleaved lines (eight lanes with AVX2, mode 1; two vectors
// of four, mode 0), and one after the other (mode 2, as eight objects), in
// blocks of 64 or 1024, for 1 or 100 objects of 8 channels (100: 35 MB of
// comb lines, as in the host's multichannel table, beyond the caches).
// mutetines against one channel's chain (chains::lowpass); tines and smear
// have no chain (throughput, counted by callgrind).
template <class State>
void stage_channels(benchmark::State& st, bound::Chain chain) {
  const int n = (int)st.range(0), objects = (int)st.range(2);
  const bool wide = st.range(1) == 1 || (st.range(1) == 2 && brisolde::cpu::wide()), apart = st.range(1) == 2;
  if (wide && !brisolde::cpu::wide()) {
    st.SkipWithError("no AVX2");
    return;
  }
  const int nch = 8 * objects;
  std::unique_ptr<State[]> s(new State[nch]());
  std::unique_ptr<typename State::group[]> g(new typename State::group[objects]());
  for (int c = 0; c < nch; c++) init(s[c]);
  regroup(g.get(), objects, s.get());
  std::vector<float> in((std::size_t)nch * n), out(in.size());
  for (int c = 0; c < nch; c++) {
    auto v = bound::noise(n, 1u + (unsigned)c);
    std::copy(v.begin(), v.end(), in.begin() + (std::ptrdiff_t)c * n);
  }
  bound::run(st, (long)nch * n, chain, [&] {
    for (int o = 0; o < objects; o++) {
      const std::size_t at = (std::size_t)o * 8 * (std::size_t)n;
      if (apart)
        run_channels(s.get() + o * 8, 8, in.data() + at, out.data() + at, n, wide);
      else
        run_channels(s.get() + o * 8, g.get() + o, 1, 8, in.data() + at, out.data() + at, n, wide);
    }
    benchmark::DoNotOptimize(out.data());
  });
}

void stage_args(benchmark::internal::Benchmark* b) {
  b->Args({64, 0, 1})->Args({64, 1, 1})->Args({64, 2, 1})->Args({1024, 1, 1})->Args({64, 1, 100})->Args({64, 2, 100});
}

void BM_TinesEightChannels(benchmark::State& st) { stage_channels<tines_state<left_tuning>>(st, {0, 0}); }
BENCHMARK(BM_TinesEightChannels)->Apply(stage_args);

void BM_MutetinesEightChannels(benchmark::State& st) { stage_channels<mutetines_state<left_tuning>>(st, chains::lowpass); }
BENCHMARK(BM_MutetinesEightChannels)->Apply(stage_args);

void BM_SmearEightChannels(benchmark::State& st) { stage_channels<smear_state<left_tuning>>(st, {0, 0}); }
BENCHMARK(BM_SmearEightChannels)->Apply(stage_args);

// The quadrature network on 8 channels, as quadpair~, hullgauge~ and
// levelwarp~ run them: eight at a time on lanes where the processor has AVX2
// (Arg 1), four at a time (Arg 0), one after the other (Arg 2, as eight
// objects), and on sixteen lanes where it has AVX-512 (Arg 3), against one
// channel's chain (chains::pairs).
struct EightChannels {
  std::vector<float> in, a, b;
  explicit EightChannels(int n) : in((std::size_t)8 * n), a(in.size()), b(in.size()) {
    for (int c = 0; c < 8; c++) {
      auto v = bound::noise(n, 1u + (unsigned)c);
      std::copy(v.begin(), v.end(), in.begin() + (std::ptrdiff_t)c * n);
    }
  }
};

// Eight channels in groups of the lane form of Arg 1 (0: four at a time, 1:
// eight where there are AVX2 lanes, 2: one at a time, 3: the network's
// sixteen lanes where there is AVX-512), block(c, group, at, lanes) running
// channels c to c + group - 1, whose samples start at at.
template <class Block>
void eight_channels(benchmark::State& st, bound::Chain chain, Block block) {
  using brisolde::cpu::lanes;
  const int n = (int)st.range(0);
  const lanes form = st.range(1) == 1 ? lanes::eight : st.range(1) == 3 ? lanes::sixteen : lanes::four;
  const int group = st.range(1) == 2 ? 1 : 8;
  if ((form == lanes::eight && !brisolde::cpu::wide()) || (form == lanes::sixteen && !brisolde::cpu::wider())) {
    st.SkipWithError(form == lanes::eight ? "no AVX2" : "no AVX-512");
    return;
  }
  bound::run(st, 8L * n, chain, [&] {
    for (int c = 0; c < 8; c += group) block(c, group, (std::ptrdiff_t)c * n, form);
  });
}

void BM_QuadpairEightChannels(benchmark::State& st) {
  const int n = (int)st.range(0);
  EightChannels io(n);
  quadrature::t_cfilters net[8];
  for (auto& x : net) quadrature::init_cfilters(&x);
  eight_channels(st, chains::pairs, [&](int c, int group, std::ptrdiff_t at, brisolde::cpu::lanes lanes) {
    quadrature::pair_block(net + c, group, 0, io.in.data() + at, io.a.data() + at, io.b.data() + at, n, lanes);
    benchmark::DoNotOptimize(io.a.data());
  });
}
BENCHMARK(BM_QuadpairEightChannels)->Args({64, 0})->Args({64, 1})->Args({64, 2})->Args({64, 3});

void BM_HullgaugeEightChannels(benchmark::State& st) {
  const int n = (int)st.range(0);
  EightChannels io(n);
  quadrature::t_cfilters net[8];
  for (auto& x : net) quadrature::init_cfilters(&x);
  eight_channels(st, chains::pairs, [&](int c, int group, std::ptrdiff_t at, brisolde::cpu::lanes lanes) {
    quadrature::envelope_block(net + c, group, 0, io.in.data() + at, io.a.data() + at, n, lanes);
    benchmark::DoNotOptimize(io.a.data());
  });
}
BENCHMARK(BM_HullgaugeEightChannels)->Args({64, 0})->Args({64, 1})->Args({64, 2})->Args({64, 3});

// levelwarp~ processing at amount 0.7: each channel's envelope is a chain of
// its own (chains::envelope), as one channel's BM_Levelwarp.
void BM_LevelwarpEightChannels(benchmark::State& st) {
  const int n = (int)st.range(0);
  EightChannels io(n);
  warp::state s;
  s.init(44100.0f);
  s.set_signal(44100.0f, n);
  s.set_amount(0.7f);
  s.set_decay(0.5f);
  warp::channel ch[8];
  for (auto& x : ch) x.clear();
  eight_channels(st, chains::envelope, [&](int c, int group, std::ptrdiff_t at, brisolde::cpu::lanes lanes) {
    warp::run_channels(s, ch + c, group, io.in.data() + at, io.a.data() + at, n, lanes);  // n even: set 0 stays
    benchmark::DoNotOptimize(io.a.data());
  });
}
BENCHMARK(BM_LevelwarpEightChannels)->Args({64, 0})->Args({64, 1})->Args({64, 2})->Args({64, 3});

}  // namespace

BENCHMARK_MAIN();
