// Kernel costs of the quadrature network without the host: one block per iteration.
#include "bound.h"

#include "quadrature/network.h"

namespace quadrature = brisolde::quadrature;

namespace {

// run_pairs: per pair of samples each section's output memory ym goes
// through ((ym + x) * c) - xm, an add, then a multiply and a subtract (one
// mul_add), and the next pair's add takes the subtract's result; the input x
// of a section is the section before's output of the same pair, so nothing
// longer carries over. Per sample half of that (ChainSections times it).
constexpr bound::Chain pairs_chain{.add = 0.5, .mul_add = 0.5};

// As quadpair~ does it: two pairs at a time, stored as four lefts and four rights.
void BM_Quadpair(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> l(n), r(n);
  quadrature::t_cfilters net;
  quadrature::init_cfilters(&net);
  bound::run(st, n, pairs_chain, [&] {
    quadrature::pair_block(&net, 1, 0, in.data(), l.data(), r.data(), n, brisolde::cpu::lanes::four);
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  });
}
BENCHMARK(BM_Quadpair)->Arg(64)->Arg(1024);

void BM_Hullgauge(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  quadrature::t_cfilters net;
  quadrature::init_cfilters(&net);
  bound::run(st, n, pairs_chain, [&] {
    quadrature::envelope_block(&net, 1, 0, in.data(), out.data(), n, brisolde::cpu::lanes::four);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Hullgauge)->Arg(64);

// The one-sample path (block size 1), for comparison: the same work without
// the vector lanes. Its state goes through memory: a set's floats are stored
// by one sample and read back by the one after the next. Measured
// (ChainOneSample), a sample's first section waits for the last section's
// store to its set two samples before: per pair of samples one store and
// load and the four sections, each an add and a mul_add.
constexpr bound::Chain one_sample_chain{.add = 2, .mul_add = 2, .store_load = 0.5};

void BM_NetworkOneSample(benchmark::State& st) {
  const int n = 64;
  auto in = bound::noise(n);
  std::vector<float> l(n), r(n);
  quadrature::t_cfilters cf;
  quadrature::init_cfilters(&cf);
  bound::run(st, n, one_sample_chain, [&] {
    for (int i = 0; i < n; i++) {
      quadrature::outputs o = quadrature::cfilters_step(cf, i & 1, in[i]);
      l[i] = quadrature::cfilters_flush(o.left);
      r[i] = quadrature::cfilters_flush(o.right);
    }
    benchmark::DoNotOptimize(l.data());
  });
}
BENCHMARK(BM_NetworkOneSample);

}  // namespace

BENCHMARK_MAIN();
