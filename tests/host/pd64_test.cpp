// Pd64 only: doubles that no float holds reach the objects as the floats they
// round to. Fed 1e300, 1e-300 and the like, and sent such values as settings,
// every object gives the same bits as a twin in the same patch that is fed
// and sent the floats (infinities, signed zeros) they round to.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"

using namespace bt;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

struct Row {
  const char* text;
  int outs;
  std::vector<Case::M> wide;    // settings as doubles no float holds
  std::vector<Case::M> narrow;  // the same settings as the floats they round to
};

const Row rows[] = {
    {"crumbler~", 1, {}, {}},  // mix 0 and grindle~ off: a copy of the input, every bit shows
    {"grindle~", 1, {}, {}},
    {"quadpair~", 2, {}, {}},
    {"hullgauge~", 1, {}, {}},
    {"levelwarp~",
     1,
     {{0, 1, "1e300"}, {0, 3, "1e-300"}, {900, 2, "-1e300"}},
     {{0, 1, "1e39"}, {0, 3, "1e-46"}, {900, 2, "-1e39"}}},
    {"duck~", 1, {{0, 1, "1e300"}, {0, 2, "-1e-300"}}, {{0, 1, "1e39"}, {0, 2, "-1e-46"}}},
    {"grindle~", 1, {{0, 1, "1e300"}, {0, 2, "-1e300"}}, {{0, 1, "1e39"}, {0, 2, "-1e39"}}},
    {"grindle~ 2", 2, {{0, 2, "1e300"}, {0, 3, "1e300"}}, {{0, 2, "1e39"}, {0, 3, "1e39"}}},
    {"damp~", 1, {{0, 1, "1e300"}, {600, 1, "1e-300"}}, {{0, 1, "1e39"}, {600, 1, "1e-46"}}},
    {"crumbler~",
     1,
     {{0, 1, "1e300"}, {0, 2, "-1e300"}, {700, 1, "-1e300"}},
     {{0, 1, "1e39"}, {0, 2, "-1e39"}, {700, 1, "-1e39"}}},
    {"tinesL~", 1, {{0, 1, "1e300"}}, {{0, 1, "1e39"}}},
    {"mutetinesR~", 1, {{0, 1, "1e-300"}, {0, 2, "1e300"}}, {{0, 1, "1e-46"}, {0, 2, "1e39"}}},
    {"smearL~", 1, {}, {}},
};

// Noise with doubles beyond the floats' range or between float denormals,
// and their float roundings.
void inputs(std::vector<double>& wide, std::vector<float>& narrow) {
  narrow = noise(2048, 9, 0.8f);
  wide.assign(narrow.begin(), narrow.end());
  const struct {
    double w;
    float n;
  } odd[] = {{1e300, inf},
             {-1e300, -inf},
             {1e-300, 0.0f},
             {-1e-300, -0.0f},
             {1e39, inf},
             {-4e-46, -0.0f},
             // between float denormals: ties to even, and rounding up
             {0x1.4p-148, from_bits(2)},
             {-0x1.cp-148, from_bits(0x80000004u)},
             {0x1.0000001p-127, 0x1p-127f}};
  for (int k = 0; k < (int)std::size(odd); k++) {
    wide[300 + 97 * k] = odd[k].w;
    narrow[300 + 97 * k] = odd[k].n;
  }
}

TEST(Pd64, DoublesNoFloatHoldsActAsTheirFloats) {
  if (!host().pd64()) GTEST_SKIP() << "Pd " << host().name() << " has floats";
  std::vector<double> wide;
  std::vector<float> narrow;
  inputs(wide, narrow);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Patch p;
    p.samples = (long)narrow.size();
    const int ins = std::string(row.text) == "grindle~ 2" ? 2 : 1;
    int a = p.obj(row.text), b = p.obj(row.text);
    for (int j = 0; j < ins; j++) {
      p.connect(p.play64(wide), 0, a, j);
      p.connect(p.play(narrow), 0, b, j);
    }
    for (auto& m : row.wide) p.at(m.t, a, m.inlet, m.text);
    for (auto& m : row.narrow) p.at(m.t, b, m.inlet, m.text);
    std::vector<std::pair<int, int>> rec;
    for (int q = 0; q < row.outs; q++) rec.push_back({p.record(a, q), p.record(b, q)});
    Result r = p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    ASSERT_EQ(r.rec64.size(), rec.size() * 2);
    for (auto [x, y] : rec) {
      const auto &u = r.rec64[x], &v = r.rec64[y];
      ASSERT_EQ(u.size(), v.size());
      long first = -1;
      for (size_t i = 0; i < u.size() && first < 0; i++)
        if (bits64(u[i]) != bits64(v[i])) first = (long)i;
      EXPECT_EQ(first, -1);
      EXPECT_EQ(first_not_float(u), -1);
    }
  }
}

}  // namespace
