// Kernel costs of the quadrature network without the host: one block per iteration.
#include "bound.h"

#include <cstring>

#include "quadrature/network.h"

namespace quadrature = brisolde::quadrature;
using brisolde::lanes4;

namespace {

// Per pair of samples each section's state goes through one add, one multiply
// and one subtract: per sample one add and half a multiply.
constexpr bound::Chain pairs_chain{1, 0.5};

// As quadpair~ does it: two pairs at a time, stored as four lefts and four rights.
void BM_Quadpair(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> l(n), r(n);
  quadrature::network cf;
  cf.clear();
  bound::run(st, n, pairs_chain, [&] {
    quadrature::run_quads(
        cf, 0, in.data(), n,
        [&](int i, lanes4 a, lanes4 b) {
          a = quadrature::flush4(a);
          b = quadrature::flush4(b);
          lanes4 lv = __builtin_shufflevector(a, b, 0, 2, 4, 6), rv = __builtin_shufflevector(a, b, 1, 3, 5, 7);
          std::memcpy(l.data() + i, &lv, sizeof lv);
          std::memcpy(r.data() + i, &rv, sizeof rv);
        },
        [&](int, lanes4) {}, [&](int, quadrature::outputs) {});
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  });
}
BENCHMARK(BM_Quadpair)->Arg(64)->Arg(1024);

void BM_Hullgauge(benchmark::State& st) {
  const int n = (int)st.range(0);
  auto in = bound::noise(n);
  std::vector<float> out(n);
  quadrature::network cf;
  cf.clear();
  bound::run(st, n, pairs_chain, [&] {
    quadrature::run_quads(
        cf, 0, in.data(), n,
        [&](int i, lanes4 a, lanes4 b) {
          lanes4 l = __builtin_shufflevector(a, b, 0, 2, 4, 6), r = __builtin_shufflevector(a, b, 1, 3, 5, 7);
          lanes4 m = quadrature::flush4(quadrature::magnitude4(l, r)) * 0.70710677f;
          std::memcpy(out.data() + i, &m, sizeof m);
        },
        [&](int, lanes4) {}, [&](int, quadrature::outputs) {});
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_Hullgauge)->Arg(64);

// The one-sample path (block size 1), for comparison: the same work without the vector lanes.
void BM_NetworkOneSample(benchmark::State& st) {
  const int n = 64;
  auto in = bound::noise(n);
  std::vector<float> l(n), r(n);
  quadrature::network cf;
  cf.clear();
  bound::run(st, n, pairs_chain, [&] {
    for (int i = 0; i < n; i++) {
      quadrature::outputs o = quadrature::step(cf, i & 1, in[i]);
      l[i] = quadrature::flush(o.left);
      r[i] = quadrature::flush(o.right);
    }
    benchmark::DoNotOptimize(l.data());
  });
}
BENCHMARK(BM_NetworkOneSample);

}  // namespace

BENCHMARK_MAIN();
