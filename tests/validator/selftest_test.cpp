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

TEST(ValidatorChecks, OutputBeyondItsBoundFails) {
  // [*~ 10] where the bound allows the input's peak: a bound failure; [*~ 1] passes.
  ObjectInfo loud = vanilla("*~ 10", 1, 1);
  Plan p = plan(loud);
  p.bounded = true;
  p.bound = {1, 0};
  Verdict v = check(p, run(p));
  EXPECT_EQ(v.kind, "bound") << v.detail;
  ObjectInfo same = vanilla("*~ 1", 1, 1);
  Plan q = plan(same);
  q.bounded = true;
  q.bound = {1, 0};
  EXPECT_TRUE(check(q, run(q)).pass);
  // Input at or above the guard counts as 0: [*~ 1] on 1e20 is then out of bounds.
  ObjectInfo guarded = vanilla("*~ 1", 1, 1);
  guarded.guard = 1e19;
  Plan g = plan(guarded);
  g.input = {{4096, Segment::Value, 1e20f}};
  g.bounded = true;
  g.bound = {1, 0};
  EXPECT_EQ(check(g, run(g)).kind, "bound");
}

TEST(ValidatorChecks, LevelOutsideItsWindowFails) {
  // A constant 0.5 read through [*~ 0.9] is not 0.5; through [*~ 1] it is.
  for (auto [text, pass] : {std::pair<const char*, bool>{"*~ 0.9", false}, {"*~ 1", true}}) {
    ObjectInfo s = vanilla(text, 1, 1);
    Plan p = plan(s);
    p.input = {{4096, Segment::Value, 0.5f}};
    p.windows = {{2048, 4096, 0, -1, 0.495, 0.505}};
    Verdict v = check(p, run(p));
    EXPECT_EQ(v.pass, pass) << text << ": " << v.detail;
    if (!pass) {
      EXPECT_EQ(v.kind, "level");
    }
  }
  // A pair: the magnitude of [*~ 0.6] and [*~ 0.8] on a constant 1 is 1.
  ObjectInfo s = vanilla("*~ 0.6", 1, 1);
  Plan p = plan(s);
  p.objs.push_back({"*~ 0.8", 1, 1, 0, {}});
  p.input = {{4096, Segment::Value, 1.0f}};
  p.windows = {{2048, 4096, 0, 1, 0.999, 1.001}};
  EXPECT_TRUE(check(p, run(p)).pass);
  p.windows = {{2048, 4096, 0, 1, 0.7, 0.9}};
  EXPECT_EQ(check(p, run(p)).kind, "level");
}

TEST(ValidatorChecks, ReactionsRebuildTheGraph) {
  // [env~]'s outlet sends a level every 512 samples: each one resizes vt, or
  // reads a sound file into it, or switches DSP off and on.
  ObjectInfo s = vanilla("env~", 1, 0);
  s.variants[0].ctl_out = 1;
  for (std::string kind : {"resize", "read", "dsp"}) {
    Plan p = plan(s);
    p.subpatches = {"vth"};
    p.setup = {{0, Step::Send, 0, 0, "pd-vth", "obj 10 10 table vt 100"}};
    p.finite_arrays = {"vt"};
    p.pause = true;
    p.reactions = {{0, 0, kind}};
    bt::Result r = run(p);
    ASSERT_TRUE(check(p, r).pass) << kind << ": " << r.console_text();
    ASSERT_EQ(r.logs.size(), 1u);
    EXPECT_GT(r.logs[0].size(), 4u) << kind;
    size_t n = r.arrays["vt"].size();
    if (kind == "resize") {
      EXPECT_TRUE(n != 100 && n >= 5 && n <= 9004) << n;
    } else if (kind == "read") {
      EXPECT_TRUE(n == 5000 || n == 7001) << n;
    } else {
      EXPECT_EQ(n, 100u);
    }
  }
}

}  // namespace
