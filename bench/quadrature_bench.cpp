// Kernel costs of the quadrature network without the host: one block per iteration.
#include "kernel_chains.h"

#include "quadrature/network.h"

namespace quadrature = brisolde::quadrature;

namespace {

// As quadpair~ does it: two pairs at a time, stored as four lefts and four rights.
void BM_Quadpair(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> l(n), r(n);
  quadrature::t_cfilters net;
  // Set up once, outside the timed body, so the filters' state runs on from one iteration into the
  // next and the set-up is not timed.
  quadrature::init_cfilters(&net);
  bound::run(st, n, chains::pairs, [&] {
    quadrature::pair_block(&net, 1, 0, in.data(), l.data(), r.data(), n, brisolde::cpu::lanes::four);
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  });
}
BENCHMARK(BM_Quadpair)->Arg(64)->Arg(1024);

// Measured against the same chain as BM_Quadpair, since envelope_block is held to the network's
// own recurrence; it writes one output where pair_block writes two.
void BM_Hullgauge(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  quadrature::t_cfilters net;
  quadrature::init_cfilters(&net);
  bound::run(st, n, chains::pairs, [&] {
    quadrature::envelope_block(&net, 1, 0, in.data(), out.data(), n, brisolde::cpu::lanes::four);
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Hullgauge)->Arg(64);

void BM_NetworkOneSample(benchmark::State& st) {
  const int n = 64;
  auto in = bound::noise(n);
  std::vector<float> l(n), r(n);
  quadrature::t_cfilters cf;
  quadrature::init_cfilters(&cf);
  bound::run(st, n, chains::one_sample, [&] {
    for (int i = 0; i < n; i++) {
      // The set alternates with the sample's parity: 0, 1, 0, 1. As n is even, sample 63 takes set
      // 1 and the next iteration's sample 0 takes set 0, so the alternation holds across
      // iterations; an odd n would use set 0 twice running.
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
