// Values no float holds, as a Pd64 host has them: each object given doubles
// (1e300, 1e-300, 0.1, ...) on its inlets and in its messages gives exactly
// what a twin beside it gives that is fed the floats nearest them (an
// infinity, a zero, 0.1f, ...), which the objects meet as huge, non-finite or
// tiny input; and every double it gives is a float. In a host of floats both
// twins get the same floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "samples.h"

using namespace bt;

namespace {

struct Obj {
  const char* text;
  int ins, outs;
  std::vector<Case::M> msgs;
};

const Obj objects[] = {
    {"quadpair~", 1, 2, {}},
    {"hullgauge~", 1, 1, {}},
    {"levelwarp~", 1, 1, {{0, 0, "amount 1e300"}, {600, 0, "dBpoint -1e-300"}, {1200, 0, "decay 1e300"},
                          {1800, 1, "0.30000000000000004"}, {2400, 2, "-1e39"}, {3000, 3, "1e-300"}}},
    {"duck~", 1, 1, {{0, 1, "1e300"}, {700, 2, "1e-300"}, {1400, 0, "depth 0.1"}, {2100, 0, "response -1e300"}}},
    {"grindle~", 1, 1, {{0, 1, "1e300"}, {600, 2, "-1e300"}, {1200, 1, "1e-300"}, {1800, 1, "3.4028235e38"},
                        {2400, 0, "factor 7.0000000001"}, {3000, 0, "dBpoint 2.9e-39"}}},
    {"grindle~ 2", 2, 2, {{0, 2, "1e39"}, {800, 3, "-0.1"}, {1600, 2, "0.1"}}},
    {"damp~", 1, 1, {{0, 1, "1e300"}, {700, 1, "1e-300"}, {1400, 0, "tone 0.1"}, {2100, 0, "tone -1e39"}}},
    {"crumbler~", 1, 1, {{0, 1, "1e300"}, {600, 2, "1e-300"}, {1200, 1, "0.1"}, {1800, 2, "-3.5e38"}}},
    {"tinesL~", 1, 1, {{0, 1, "1e300"}, {1500, 1, "0.7000000001"}}},
    {"tinesR~", 1, 1, {{0, 1, "1e-300"}}},
    {"mutetinesL~", 1, 1, {{0, 1, "1e300"}, {0, 2, "1e-300"}, {2000, 2, "0.1"}}},
    {"mutetinesR~", 1, 1, {{0, 2, "-1e300"}, {1000, 1, "0.9000000001"}}},
    {"smearL~", 1, 1, {}},
    {"smearR~", 1, 1, {}},
};

// Noise, with doubles no float holds on every 23rd sample: beyond the float
// range, tiny, between two floats, double denormals and extremes.
std::vector<double> input(long n, unsigned seed) {
  const double odd[] = {1e300, -1e300, 1e-300, -1e-300, 1e39, -3.5e38, 3.4028235e38, 0.1, -1.0 / 3,
                        1e-46, 2.9e-39, -1e-320, std::numeric_limits<double>::max(), 65.000000001};
  auto f = noise(n, seed, 0.7f);
  std::vector<double> v(f.begin(), f.end());
  for (long i = 0; i < n; i++)
    if (i % 23 == 4) v[i] = odd[(i / 23) % std::size(odd)];
  return v;
}

// The text of a message with every number as its nearest float (an infinity
// as 1e999, which both kinds of host read as one).
std::string nearest(const std::string& text) {
  std::istringstream is(text);
  std::string out, w;
  while (is >> w) {
    char* end = nullptr;
    double d = std::strtod(w.c_str(), &end);
    if (end && *end == 0) {
      float f = to_float(d);
      char b[32];
      if (std::isinf(f))
        std::snprintf(b, sizeof b, "%s1e999", f < 0 ? "-" : "");
      else
        std::snprintf(b, sizeof b, "%.9g", (double)f);
      w = b;
    }
    out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

// What the test's listing shows for a case: the object box.
void PrintTo(const Obj& o, std::ostream* os) { *os << o.text; }

class Doubles : public ::testing::TestWithParam<Obj> {};

TEST_P(Doubles, AreTheirNearestFloats) {
  const Obj& o = GetParam();
  Patch p;
  p.samples = 4096;
  const int a = p.obj(o.text), b = p.obj(o.text);
  for (int j = 0; j < o.ins; j++) {
    const auto d = input(p.samples, 11u + (unsigned)j);
    std::vector<float> f;
    for (double x : d) f.push_back(to_float(x));
    p.connect(p.play64(d), 0, a, j);
    p.connect(p.play(f), 0, b, j);
  }
  for (auto& m : o.msgs) {
    p.at(m.t, a, m.inlet, m.text);
    p.at(m.t, b, m.inlet, nearest(m.text));
  }
  std::vector<int> ra, rb;
  for (int k = 0; k < o.outs; k++) ra.push_back(p.record(a, k)), rb.push_back(p.record(b, k));
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_TRUE(r.lines_with("error").empty()) << r.console_text();
  for (int k = 0; k < o.outs; k++) {
    ASSERT_EQ(r.rec[ra[k]].size(), (size_t)p.samples);
    EXPECT_EQ(first_difference(r.rec[ra[k]], r.rec[rb[k]]), -1) << o.text << " outlet " << k;
    if (r.host.pd64()) {
      EXPECT_EQ(first_not_float(r.rec64[ra[k]]), -1) << o.text << " outlet " << k;
    }
  }
}

TEST(Doubles, MessagesAsNearestFloats) {
  EXPECT_EQ(nearest("amount 1e300"), "amount 1e999");
  EXPECT_EQ(nearest("-1e39 1e-300 -1e-300"), "-1e999 0 -0");
  EXPECT_EQ(nearest("0.30000000000000004"), "0.300000012");
  EXPECT_EQ(nearest("3.4028235e38"), "3.40282347e+38");
}

INSTANTIATE_TEST_SUITE_P(Objects, Doubles, ::testing::ValuesIn(objects),
                         [](const ::testing::TestParamInfo<Obj>& info) { return case_name(info.param.text); });

}  // namespace
