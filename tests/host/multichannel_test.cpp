// Multichannel cords (Pd 0.54 on; skipped in older hosts, which have none):
// every object that keeps a state per signal, fed [snake~ in N] and read
// through [snake~ out N], gives on each channel exactly what a one-channel
// object of the same kind gives in the same patch, fed that channel and sent
// the same messages; hostile values ride on some channels. Channel counts
// change while audio runs: the channels that remain keep their states, new
// ones start cleared.

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

using namespace bt;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using Signal = std::vector<float>;

struct McObject {
  const char* text;
  int ins;   // signal inlets
  int outs;  // signal outlets
  std::vector<Case::M> msgs;
};

// Settings that make every object do its work, and changes while it runs.
const McObject objects[] = {
    {"quadpair~", 1, 2, {}},
    {"hullgauge~", 1, 1, {}},
    {"levelwarp~", 1, 1, {{0, 1, "0.8"}, {0, 3, "0.2"}, {700, 0, "bypass 1"}, {2600, 0, "bypass 0"}, {3000, 2, "-9"}}},
    {"duck~", 1, 1, {{0, 1, "0.9"}, {0, 2, "0.1"}, {1500, 0, "bypass 1"}, {1800, 0, "bypass 0"}, {2500, 2, "0.7"}}},
    {"grindle~", 1, 1, {{0, 1, "8"}, {0, 2, "-20"}, {2000, 1, "30"}}},
    {"grindle~ 2", 2, 2, {{0, 2, "8"}, {0, 3, "-20"}, {2000, 2, "0.05"}, {3000, 2, "3"}}},
    {"damp~", 1, 1, {{0, 1, "0.2"}, {1700, 1, "0.9"}}},
    {"crumbler~", 1, 1, {{0, 1, "0.7"}, {0, 2, "0.4"}, {1200, 1, "-1"}, {1300, 1, "0.5"}}},
    {"tinesL~", 1, 1, {{0, 1, "0.8"}, {2000, 1, "0.3"}}},
    {"tinesR~", 1, 1, {{0, 1, "0.8"}}},
    {"mutetinesL~", 1, 1, {{0, 1, "0.9"}, {0, 2, "0.6"}, {2200, 2, "0.1"}}},
    {"mutetinesR~", 1, 1, {{0, 1, "0.9"}, {0, 2, "0.6"}}},
    {"smearL~", 1, 1, {}},
    {"smearR~", 1, 1, {}},
};

bool multichannel_host() { return host().cords(); }

// The same bits in two recordings (Pd64: every bit of the doubles).
long difference(const Result& r, int a, int b, long from = 0, long to = -1) {
  if (!r.rec64.empty()) {
    const auto& x = r.rec64[a];
    const auto& y = r.rec64[b];
    long end = to < 0 ? (long)std::max(x.size(), y.size()) : to;
    for (long i = from; i < end; i++)
      if (i >= (long)x.size() || i >= (long)y.size() || bits64(x[i]) != bits64(y[i])) return i;
    return -1;
  }
  const auto& x = r.rec[a];
  const auto& y = r.rec[b];
  long end = to < 0 ? (long)std::max(x.size(), y.size()) : to;
  for (long i = from; i < end; i++)
    if (i >= (long)x.size() || i >= (long)y.size() || bits(x[i]) != bits(y[i])) return i;
  return -1;
}

// Channel k of signal inlet j: noise of its own, loud on some channels; every
// third channel (2, 5, 8, ...: each lane of a group of four or eight in turn)
// carries non-finite values, NaNs of both signs, huge and tiny values, a little
// later on each channel.
Signal channel_input(long n, int j, int k) {
  Signal v = noise(n, 1000u * (unsigned)j + (unsigned)k + 7u, k % 4 == 1 ? 3.0f : 0.5f + 0.05f * (float)k);
  if (k % 3 == 2 && n > 1600) {
    const float odd[] = {inf,  -inf,  nan,     1e30f,  -3e38f, 1e-40f, -1e-42f, 2e19f,
                         -nan, -0.0f, 3.4e38f, -2e19f, 1e-45f, -nan,   -inf};
    for (int i = 0; i < 15; i++) v[1400 + 11 * i + 3 * k] = odd[i];
  }
  return v;
}

void send_all(Patch& p, int node, const std::vector<Case::M>& msgs) {
  for (auto& m : msgs) p.at(m.t, node, m.inlet, m.text);
}

// The multichannel object with `chans[j]` channels on inlet j, and a
// one-channel object per channel beside it. Returns the recorders: for each
// outlet and channel, {multichannel, one-channel}.
struct Pair {
  int mc, single;
};

std::vector<std::vector<Pair>> build(Patch& p, const McObject& o, const std::vector<int>& chans, long n) {
  int width = 0;
  for (int c : chans) width = std::max(width, c);
  std::vector<std::vector<int>> players(o.ins);
  for (int j = 0; j < o.ins; j++)
    for (int k = 0; k < chans[j]; k++) players[j].push_back(p.play(channel_input(n, j, k)));
  int mc = p.obj(o.text);
  send_all(p, mc, o.msgs);
  for (int j = 0; j < o.ins; j++) {
    int in = p.obj("snake~ in " + std::to_string(chans[j]));
    for (int k = 0; k < chans[j]; k++) p.connect(players[j][k], 0, in, k);
    p.connect(in, 0, mc, j);
  }
  std::vector<std::vector<Pair>> rec(o.outs);
  for (int q = 0; q < o.outs; q++) {
    // Each outlet is as wide as its inlet (quadpair~'s two as its one).
    const int nq = chans[o.ins == o.outs ? q : 0];
    int out = p.obj("snake~ out " + std::to_string(nq));
    p.connect(mc, q, out, 0);
    for (int k = 0; k < nq; k++) rec[q].push_back({p.record(out, k), -1});
  }
  for (int k = 0; k < width; k++) {
    int s = p.obj(o.text);
    send_all(p, s, o.msgs);
    for (int j = 0; j < o.ins; j++)
      if (k < chans[j]) p.connect(players[j][k], 0, s, j);
    for (int q = 0; q < o.outs; q++)
      if (k < (int)rec[q].size()) rec[q][k].single = p.record(s, q);
  }
  return rec;
}

void expect_same(const Result& r, const std::vector<std::vector<Pair>>& rec, const std::string& what) {
  for (size_t q = 0; q < rec.size(); q++)
    for (size_t k = 0; k < rec[q].size(); k++) {
      ASSERT_FALSE(r.rec[rec[q][k].mc].empty()) << what;
      EXPECT_EQ(difference(r, rec[q][k].mc, rec[q][k].single), -1)
          << what << ": outlet " << q << " channel " << k << " of " << rec[q].size();
    }
}

struct Param {
  int object;
  int block;
};

// What the test's listing shows for a case, in place of the bytes of a Param.
void PrintTo(const Param& p, std::ostream* os) { *os << objects[p.object].text << " at block " << p.block; }

class Multichannel : public ::testing::TestWithParam<Param> {};

// 1, 2, 3, 7, 8, 17 and 64 channels in one patch (one by one, four lanes and
// a tail, eight lanes, groups of eight and a tail, eight groups); grindle~ 2
// with counts that differ between its inlets.
TEST_P(Multichannel, EachChannelAsAOneChannelObject) {
  const Param& prm = GetParam();
  const McObject& o = objects[prm.object];
  if (!multichannel_host()) GTEST_SKIP() << "Pd " << host().name() << " has no multichannel signals";
  Patch p;
  p.block = prm.block;
  p.samples = prm.block == 4096 ? 3 * 4096 : 4000;
  std::vector<std::vector<std::vector<Pair>>> recs;
  for (int n : {1, 2, 3, 7, 8, 17, 64}) {
    std::vector<int> chans(o.ins, n);
    if (o.ins == 2) chans[1] = n == 1 ? 2 : (n == 17 ? 5 : n - 1);
    recs.push_back(build(p, o, chans, p.samples));
  }
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_TRUE(r.lines_with("multichannel").empty()) << r.console_text();
  for (auto& rec : recs) expect_same(r, rec, o.text);
}

class ChannelChanges : public ::testing::TestWithParam<Param> {};

// While audio runs the object is fed counts[0] channels, then counts[1] (at
// t1), counts[2] (t2) and counts[3] (t3), all block-aligned; counts[1] and
// counts[3] are the largest, counts[2] the smallest. The channels below every
// count run on throughout, as the one-channel objects beside them do, and
// those from counts[2] to counts[0] until t2. Those from counts[0] at t1, and
// from counts[2] at t3, start cleared: they give what a new one-channel
// object gives that is fed the same input from then on (run in a patch of
// its own; the first, one in the middle and the last of each are checked).
void expect_changes(const McObject& o, int block, const int (&counts)[4]) {
  const long t1 = 10 * block, t2 = 20 * block, t3 = 30 * block, n = 40 * block;
  const int width = std::max(counts[1], counts[3]);
  std::vector<Case::M> settings;
  for (auto& m : o.msgs)
    if (m.t == 0) settings.push_back(m);
  std::vector<Signal> in;
  for (int k = 0; k < width; k++) in.push_back(channel_input(n, 0, k));

  Patch p;
  p.block = block;
  p.samples = n;
  std::vector<int> players;
  for (int k = 0; k < width; k++) players.push_back(p.play(in[k]));
  int mc = p.obj(o.text);
  send_all(p, mc, settings);
  std::map<int, int> snake;  // channels -> [snake~ in]
  for (int c : counts) {
    if (snake.count(c)) continue;
    snake[c] = p.obj("snake~ in " + std::to_string(c));
    for (int k = 0; k < c; k++) p.connect(players[k], 0, snake[c], k);
  }
  p.connect(snake[counts[0]], 0, mc, 0);
  // With audio off while the cords change, the graph is rebuilt once, with
  // the new count (each cord change alone would rebuild it).
  auto rewire = [&](long t, int from, int to) {
    p.send(t, "pd", "dsp 0");
    // Canvas objects are the nodes after the subpatch's [block~].
    p.send(t, "pd-dut", "disconnect " + std::to_string(snake[from] + 1) + " 0 " + std::to_string(mc + 1) + " 0");
    p.send(t, "pd-dut", "connect " + std::to_string(snake[to] + 1) + " 0 " + std::to_string(mc + 1) + " 0");
    p.send(t, "pd", "dsp 1");
  };
  rewire(t1, counts[0], counts[1]);
  rewire(t2, counts[1], counts[2]);
  rewire(t3, counts[2], counts[3]);
  std::vector<std::vector<int>> rec(o.outs), single(o.outs);
  for (int q = 0; q < o.outs; q++) {
    int out = p.obj("snake~ out " + std::to_string(width));
    p.connect(mc, q, out, 0);
    for (int k = 0; k < width; k++) rec[q].push_back(p.record(out, k));
  }
  for (int k = 0; k < counts[0]; k++) {
    int s = p.obj(o.text);
    send_all(p, s, settings);
    p.connect(players[k], 0, s, 0);
    for (int q = 0; q < o.outs; q++) single[q].push_back(p.record(s, q));
  }
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();

  // A new object fed channel k from t on.
  auto fresh = [&](int k, long t) {
    Patch f;
    f.block = block;
    f.samples = n - t;
    int pl = f.play(Signal(in[k].begin() + t, in[k].end()));
    int s = f.obj(o.text);
    send_all(f, s, settings);
    f.connect(pl, 0, s, 0);
    for (int q = 0; q < o.outs; q++) f.record(s, q);
    Result fr = f.run();
    EXPECT_TRUE(fr.ok) << fr.console_text();
    return fr.rec;
  };
  auto part = [](const Signal& v, long from, long to) { return Signal(v.begin() + from, v.begin() + to); };
  auto some = [](int from, int to) {
    std::vector<int> v = {from};
    if (to - from > 2) v.push_back((from + to) / 2);
    if (to - from > 1) v.push_back(to - 1);
    return v;
  };
  for (int q = 0; q < o.outs; q++)
    for (int k = 0; k < counts[2]; k++)
      EXPECT_EQ(difference(r, rec[q][k], single[q][k]), -1) << o.text << ": channel " << k;
  // Channels counts[2] to counts[0] run as their one-channel twins until t2.
  for (int q = 0; q < o.outs; q++)
    for (int k = counts[2]; k < counts[0]; k++)
      EXPECT_EQ(difference(r, rec[q][k], single[q][k], 0, t2), -1) << o.text << ": channel " << k << " before t2";
  for (int k : some(counts[0], counts[1])) {
    auto f1 = fresh(k, t1);
    for (int q = 0; q < o.outs; q++)
      EXPECT_EQ(first_difference(part(r.rec[rec[q][k]], t1, t2), part(f1[q], 0, t2 - t1)), -1)
          << o.text << ": channel " << k << " from t1";
  }
  for (int k : some(counts[2], counts[3])) {
    auto f3 = fresh(k, t3);
    for (int q = 0; q < o.outs; q++)
      EXPECT_EQ(first_difference(part(r.rec[rec[q][k]], t3, n), part(f3[q], 0, n - t3)), -1)
          << o.text << ": channel " << k << " from t3";
  }
}

TEST_P(ChannelChanges, RemainingChannelsKeepTheirStatesNewOnesStartCleared) {
  const McObject& o = objects[GetParam().object];
  if (o.ins != 1) GTEST_SKIP() << "one signal inlet only";
  if (!multichannel_host()) GTEST_SKIP() << "Pd " << host().name() << " has no multichannel signals";
  expect_changes(o, GetParam().block, {3, 5, 2, 5});
}

// Counts across whole groups of eight channels (the objects that put eight
// channels side by side form and part them): 9, 17, 8, 16.
TEST_P(ChannelChanges, GroupsOfEightFormAndPartAsTheCountChanges) {
  const McObject& o = objects[GetParam().object];
  if (o.ins != 1) GTEST_SKIP() << "one signal inlet only";
  if (!multichannel_host()) GTEST_SKIP() << "Pd " << host().name() << " has no multichannel signals";
  expect_changes(o, GetParam().block, {9, 17, 8, 16});
}

std::vector<Param> params() {
  std::vector<Param> v;
  for (int k = 0; k < (int)std::size(objects); k++)
    for (int b : {1, 64, 4096}) v.push_back({k, b});
  return v;
}

// quadpair_block64, grindle_2_block1: the object box, then the block size.
std::string param_name(const ::testing::TestParamInfo<Param>& info) {
  return case_name(objects[info.param.object].text) + "_block" + std::to_string(info.param.block);
}

INSTANTIATE_TEST_SUITE_P(Objects, Multichannel, ::testing::ValuesIn(params()), param_name);

std::vector<Param> change_params() {
  std::vector<Param> v;
  for (int k = 0; k < (int)std::size(objects); k++) v.push_back({k, 64});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Objects, ChannelChanges, ::testing::ValuesIn(change_params()), param_name);

}  // namespace
