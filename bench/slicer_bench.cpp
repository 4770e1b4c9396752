// Kernel cost of snipvoice~'s rendering without the host: the read position
// and the interpolation of one block of a voice per iteration, from a table
// laid out as the host's array (words of a float and padding on 64 bits).
#include "bound.h"

#include <cstring>

#include "slicer/snipvoice.h"

namespace slicer = brisolde::slicer;

namespace {

union Word {
  float f;
  void* p;  // the host's words are as wide as a pointer
};

struct Table {
  static constexpr int size = 65536;
  std::vector<Word> words = std::vector<Word>(size + slicer::guard_entries);
  Table() {
    auto v = bound::noise(size + slicer::guard_entries);
    for (size_t i = 0; i < words.size(); i++) words[i].f = v[i];
  }
};

// read_at: per sample only the count's add carries over (k = k + 1,
// ChainCount); the position's product, its conversions to an index and back,
// the table's loads and the interpolation hang off it, so the rest is bound
// by throughput.
template <bool cubic>
void render(benchmark::State& st) {
  const int n = 64;
  Table t;
  std::vector<float> out(n);
  const float v = (float)st.range(0) / 100.0f;  // the speed
  float count = 0;
  bound::run(st, n, {.add = 1}, [&] {
    if constexpr (cubic) {
      // As the object renders: positions one by one, the interpolation on four lanes.
      for (int i = 0; i < n; i += 4) {
        brisolde::lanes4 y0, y1, y2, y3, fr;
        for (int k = 0; k < 4; k++) {
          slicer::position r = slicer::read_at(count, v, 100, Table::size - 1);
          const Word* T = t.words.data() + r.idx;
          y0[k] = T[0].f, y1[k] = T[1].f, y2[k] = T[2].f, y3[k] = T[3].f, fr[k] = r.fr;
        }
        brisolde::lanes4 y = slicer::cubic_value4(y0, y1, y2, y3, fr) * 0.9f;
        std::memcpy(out.data() + i, &y, sizeof y);
      }
    } else {
      for (int i = 0; i < n; i++) {
        slicer::position r = slicer::read_at(count, v, 100, Table::size - 1);
        const Word* T = t.words.data() + r.idx;
        out[i] = slicer::linear_value(T[0].f, T[1].f, r.fr) * 0.9f;
      }
    }
    if (count > 60000.0f) count = 0;
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_SnipvoiceCubic(benchmark::State& st) { render<true>(st); }
void BM_SnipvoiceLinear(benchmark::State& st) { render<false>(st); }
BENCHMARK(BM_SnipvoiceCubic)->Arg(100)->Arg(-70)->Arg(250);
BENCHMARK(BM_SnipvoiceLinear)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
