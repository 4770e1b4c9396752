// Kernel costs without the host: one block of the network per iteration.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "quadrature/cfilters.h"

namespace {

std::vector<float> block(int n) {
  std::mt19937 g(1);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> v(n);
  for (auto& x : v) x = u(g);
  return v;
}

void BM_PairsSplit(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = block(n);
  std::vector<float> l(n), r(n);
  t_cfilters cf;
  init_cfilters(&cf);
  for (auto _ : st) {
    cfilters_pairs<true>(&cf, in.data(), n, [&](int i, float a, float b) {
      l[i] = a;
      r[i] = b;
    });
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  }
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_PairsSplit)->Arg(64)->Arg(1024);

void BM_PairsMagnitude(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = block(n);
  std::vector<float> out(n);
  t_cfilters cf;
  init_cfilters(&cf);
  for (auto _ : st) {
    cfilters_pairs<false>(&cf, in.data(), n, [&](int i, float a, float b) {
      out[i] = cfilters_flush(cheapsqrt(a * a + b * b)) * 0.70710677f;
    });
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_PairsMagnitude)->Arg(64);

// The one-sample path, for comparison: the same work without the vector lanes.
void BM_StepScalar(benchmark::State& st) {
  const int n = 64;
  auto in = block(n);
  std::vector<float> l(n), r(n);
  t_cfilters cf;
  init_cfilters(&cf);
  for (auto _ : st) {
    for (int i = 0; i < n; i++) {
      cfilters_out o = cfilters_step(&cf, i & 1, in[i]);
      l[i] = cfilters_flush(o.left);
      r[i] = cfilters_flush(o.right);
    }
    benchmark::DoNotOptimize(l.data());
  }
  st.SetItemsProcessed(st.iterations() * n);
}
BENCHMARK(BM_StepScalar);

}  // namespace

BENCHMARK_MAIN();
