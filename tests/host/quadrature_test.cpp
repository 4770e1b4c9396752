#include <gtest/gtest.h>

#include "harness.h"

using namespace bt;

TEST(Quadpair, Smoke) {
  Case c;
  c.object = "quadpair~";
  c.in = {impulse(256)};
  c.outs = 2;
  Result r = run_object(c);
  std::printf("%s\n", r.console_text().c_str());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.rec[0].size(), 256u);
  std::printf("%g %g %g\n", r.rec[0][0], r.rec[1][0], r.rec[1][1]);
}
