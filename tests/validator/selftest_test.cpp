// The validator's checks fail when they should: host objects with a known
// misbehaviour stand in for a faulty object.

#include <gtest/gtest.h>

#include "validator.h"

using namespace val;

namespace {

// A pseudo object: a vanilla box with the given layout and nothing to print.
ObjectInfo vanilla(const std::string& text, int sig_in, int sig_out) {
  ObjectInfo s;
  s.name = text;
  s.variants = {{text, sig_in, sig_out, 0, {}}};
  return s;
}

Plan plan(const ObjectInfo& s, std::vector<Step> steps = {}) {
  Plan p;
  p.title = s.name;
  p.info = &s;
  p.objs = s.variants;
  p.input = {{4096, Segment::Sine, 0.5f}};
  p.samples = 4096;
  p.steps = steps;
  return p;
}

TEST(ValidatorChecks, OverflowingOutputIsCaughtAndShrunk) {
  ObjectInfo s = vanilla("expr~ $v1*1e30*1e30", 1, 1);
  std::vector<Step> junk;
  for (int i = 0; i < 12; i++) junk.push_back({64L * i, Step::Msg, 0, 0, "", "foo " + std::to_string(i)});
  Plan p = plan(s, junk);
  p.allow = {R"(^error: \S+: no method for 'foo'$)"};
  Verdict v = check(p, run(p));
  ASSERT_FALSE(v.pass);
  EXPECT_EQ(v.kind, "nonfinite") << v.detail;
  Plan small = shrink(p, v);
  EXPECT_TRUE(small.steps.empty()) << describe(small);
  EXPECT_EQ(check(small, run(small)).kind, "nonfinite");
}

TEST(ValidatorChecks, NaNArgumentReachesTheObject) {
  // [sig~] outputs the float it was sent: bt_nan must arrive as a NaN.
  ObjectInfo s = vanilla("sig~", 0, 1);
  Plan p = plan(s, {{128, Step::Msg, 0, 0, "", "bt_nan"}});
  Verdict v = check(p, run(p));
  EXPECT_EQ(v.kind, "nonfinite") << v.detail;
  // And a finite one leaves it finite.
  Plan q = plan(s, {{128, Step::Msg, 0, 0, "", "1e30"}});
  EXPECT_TRUE(check(q, run(q)).pass);
}

TEST(ValidatorChecks, UnexpectedConsoleLineFails) {
  ObjectInfo s = vanilla("print x", 0, 0);
  Plan p = plan(s, {{128, Step::Msg, 0, 0, "", "1"}});
  Verdict v = check(p, run(p));
  EXPECT_EQ(v.kind, "console") << v.detail;
  EXPECT_NE(v.detail.find("x: 1"), std::string::npos) << v.detail;
}

TEST(ValidatorChecks, SilentOutputOnASineIsDead) {
  ObjectInfo s = vanilla("*~ 0", 1, 1);
  Plan p = plan(s);
  p.alive_from = 2048;
  Verdict v = check(p, run(p));
  EXPECT_EQ(v.kind, "dead") << v.detail;
  ObjectInfo t = vanilla("*~ 1", 1, 1);
  Plan q = plan(t);
  q.alive_from = 2048;
  EXPECT_TRUE(check(q, run(q)).pass);
}

TEST(ValidatorChecks, BannerMustAppearOnce) {
  ObjectInfo s = vanilla("*~ 1", 1, 1);
  s.banner = {"[never] printed"};
  Plan p = plan(s);
  Verdict v = check(p, run(p));
  EXPECT_EQ(v.kind, "console");
  EXPECT_NE(v.detail.find("printed 0 times"), std::string::npos) << v.detail;
}

TEST(ValidatorChecks, PauseAndBlockSwitchesKeepTheRunGoing) {
  // DSP off for a few milliseconds, then back on by itself; block sizes change.
  ObjectInfo s = vanilla("*~ 1", 1, 1);
  Plan p = plan(s, {{512, Step::Send, 0, 0, "bt-pause", "3"},
                    {1024, Step::Send, 0, 0, "bt-block", "set 1"},
                    {2048, Step::Send, 0, 0, "bt-block", "set 1024"}});
  p.pause = true;
  bt::Result r = run(p);
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_TRUE(check(p, r).pass);
  ASSERT_EQ(r.rec.size(), 1u);
  EXPECT_EQ((long)r.rec[0].size(), p.samples);
}

}  // namespace
