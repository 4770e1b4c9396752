// Frozen outputs of every object on varied signals, messages and block sizes.
// Any change of a single output bit (an optimisation that reorders arithmetic,
// a refactoring that changes a guard) fails here. After an intended change of
// behaviour, regenerate with BRISOLDE_GOLDEN_WRITE=1 and say why in the commit.
//
// The objects whose bits follow a platform function (grindle~ the C library's
// atanf, levelwarp~ its expf, logf, sinf and powf, snipvoice~ the host's
// cosine table) are checked instead against their models (tests/lib/models/)
// computed here, on this machine's C library and with this host's table: the
// file says "model" for them. Frozen bits of one C library would fail on
// another that rounds those functions otherwise.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "brisolde_objects.h"
#include "harness.h"
#include "tests/lib/models/model_run.h"

#ifndef BRISOLDE_SOURCE_DIR
#define BRISOLDE_SOURCE_DIR "."
#endif

using namespace bt;

namespace {

const char* golden_file = BRISOLDE_SOURCE_DIR "/tests/golden/outputs.txt";

std::uint64_t fnv(std::uint64_t h, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

std::string digest(const Result& r) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto& v : r.rec) {
    h = fnv(h, v.data(), v.size() * sizeof(float));
    std::uint64_t n = v.size();
    h = fnv(h, &n, sizeof n);
  }
  for (auto& log : r.logs)
    for (auto& l : log) {
      std::string s = std::to_string(l.t) + " " + l.sel;
      for (auto& a : l.atoms) s += " " + a;
      s += "\n";
      h = fnv(h, s.data(), s.size());
    }
  for (auto& [name, v] : r.arrays) {
    h = fnv(h, name.data(), name.size());
    h = fnv(h, v.data(), v.size() * sizeof(float));
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%016llx", (unsigned long long)h);
  return buf;
}

// A signal with something for every path: noise, a rising sweep, loud and
// quiet notes, an impulse, silence and a few hostile samples.
std::vector<float> signal(unsigned seed) {
  auto v = noise(3000, seed, 0.9f);
  std::vector<float> sweep(5000);
  for (size_t i = 0; i < sweep.size(); i++) {
    double t = (double)i / 44100.0;
    sweep[i] = (float)(0.7 * std::sin(2 * M_PI * (50.0 * t + 40000.0 * t * t)));
  }
  v = concat(v, sweep);
  v = concat(v, sine(3000, 330.0, 44100.0, 1.6));
  v = concat(v, sine(3000, 220.0, 44100.0, 0.02));
  v = concat(v, impulse(2000, 5, 1.0f));
  v = concat(v, constant(4000, 0.0f));
  v = concat(v, noise(2000, seed + 1, 0.3f));
  v[3500] = std::numeric_limits<float>::quiet_NaN();
  v[3501] = std::numeric_limits<float>::infinity();
  v[3502] = 1e30f;
  v[9000] = -std::numeric_limits<float>::infinity();
  return v;
}

struct Golden {
  std::string name;
  std::function<Patch()> build;
  std::function<model::Run()> model = nullptr;  // the object follows a platform function: its model here
};

// One object, players on its signal inlets, recorders on its signal outlets,
// logs on its float outlets, and messages {t, inlet, text}.
Case one_case(const std::string& text, int block, int ins, int outs, std::vector<Case::M> msgs,
              std::vector<int> logs = {}) {
  Case c;
  c.object = text;
  c.block = block;
  for (int k = 0; k < ins; k++) c.in.push_back(signal(11 + k));
  c.outs = outs;
  c.logs = std::move(logs);
  c.msgs = std::move(msgs);
  return c;
}
Patch one(const std::string& text, int block, int ins, int outs, std::vector<Case::M> msgs) {
  return object_patch(one_case(text, block, ins, outs, std::move(msgs)));
}
// Its model's run, for an object that follows a platform function.
model::Run one_model(const std::string& text, int block, int ins, int outs, std::vector<Case::M> msgs) {
  Case c = one_case(text, block, ins, outs, std::move(msgs));
  model::Run r;
  r.object = c.object;
  r.in = c.in;
  for (auto& m : c.msgs) r.msgs.push_back({m.t, m.inlet, m.text});
  r.block = c.block;
  for (auto& x : c.in) r.samples = std::max(r.samples, (long)x.size());
  r.sr = (float)c.sr;
  return r;
}

std::vector<Golden> cases() {
  std::vector<Golden> g;
  const bool reverb = true, sampler = true;
  for (int block : {1, 64, 4096}) {
    std::string b = "@" + std::to_string(block);
    g.push_back({"quadpair~" + b, [=] { return one("quadpair~", block, 1, 2, {}); }});
    g.push_back({"hullgauge~" + b, [=] { return one("hullgauge~", block, 1, 1, {}); }});
    const std::vector<Case::M> warp = {{0, 1, "0.8"},         {0, 2, "-15"},         {0, 3, "0.3"},
                                       {8192, 0, "bypass 1"}, {12288, 0, "bypass 0"}, {16384, 0, "amount 0.3"}};
    g.push_back({"levelwarp~" + b, [=] { return one("levelwarp~", block, 1, 1, warp); },
                 [=] { return one_model("levelwarp~", block, 1, 1, warp); }});
    g.push_back({"duck~" + b, [=] {
                   return one("duck~", block, 1, 1,
                              {{0, 1, "1"}, {4096, 2, "0.6"}, {12288, 0, "bypass 1"}, {14336, 0, "bypass 0"}});
                 }});
    const std::vector<Case::M> mono = {{0, 1, "8"}, {0, 2, "-30"}, {12288, 1, "0.5"}},
                               stereo = {{0, 2, "20"}, {8192, 3, "-60"}};
    g.push_back({"grindle~" + b, [=] { return one("grindle~", block, 1, 1, mono); },
                 [=] { return one_model("grindle~", block, 1, 1, mono); }});
    g.push_back({"grindle~ 2" + b, [=] { return one("grindle~ 2", block, 2, 2, stereo); },
                 [=] { return one_model("grindle~ 2", block, 2, 2, stereo); }});
    g.push_back({"crumbler~" + b, [=] {
                   return one("crumbler~", block, 1, 1, {{0, 1, "0.7"}, {8192, 2, "0.6"}, {16384, 1, "0"}});
                 }});
    if (!reverb) continue;
    g.push_back({"damp~" + b, [=] { return one("damp~", block, 1, 1, {{0, 1, "0.1"}, {8192, 1, "0.8"}}); }});
    for (const char* lr : {"L", "R"}) {
      std::string l = lr;
      g.push_back({"tines" + l + "~" + b, [=] { return one("tines" + l + "~", block, 1, 1, {{4096, 1, "0.9"}}); }});
      g.push_back({"mutetines" + l + "~" + b, [=] {
                     return one("mutetines" + l + "~", block, 1, 1, {{0, 2, "0.6"}, {4096, 1, "0.95"}});
                   }});
      g.push_back({"smear" + l + "~" + b, [=] { return one("smear" + l + "~", block, 1, 1, {}); }});
    }
  }
  // The sampler pair: a recording cut at its onsets, and its playback.
  for (int block : {64, 1024}) {
    if (!sampler) break;
    std::string b = "@" + std::to_string(block);
    g.push_back({"snipcatch~" + b, [=] {
                   Patch p;
                   p.block = block;
                   auto phrase = constant(2048, 0.0f);
                   for (int note = 0; note < 4; note++) {
                     auto tone = sine(6000, 200.0 + 90 * note, 44100.0, 0.5);
                     for (size_t i = 0; i < tone.size(); i++) tone[i] *= (float)std::exp(-(double)i / 1500.0);
                     phrase = concat(phrase, tone);
                     phrase = concat(phrase, constant(note == 1 ? 200 : 5000, 0.0f));
                   }
                   p.samples = (long)phrase.size();
                   p.table("rec", 32771);
                   int pl = p.play(phrase);
                   int o = p.obj("snipcatch~ rec");
                   p.connect(pl, 0, o, 0);
                   for (int k = 0; k < 3; k++) p.log(o, k);
                   p.dump("rec");
                   return p;
                 }});
    const std::vector<Case::M> voicing = {{0, 0, "compensation 0.5"}, {0, 1, "100 3000"},   {4096, 0, "-0.7"},
                                          {4096, 1, "500 7000"},      {8192, 0, "interrupt 1"}, {8192, 0, "2.5"},
                                          {9216, 1, "7000 600"},      {12288, 0, "interp 0"},   {12288, 0, "0.3"},
                                          {12288, 1, "20 4000"}};
    g.push_back({"snipvoice~" + b,
                 [=] {
                   Patch p;
                   p.block = block;
                   p.samples = 40000;
                   p.table("snd", 8195, sine(8195, 441.0, 44100.0, 0.8));
                   int o = p.obj("snipvoice~ snd");
                   p.record(o, 0);
                   p.log(o, 1);
                   for (auto& m : voicing) p.at(m.t, o, m.inlet, m.text);
                   p.dump("bt-cos_table");
                   return p;
                 },
                 [=] {
                   model::Run r;
                   r.object = "snipvoice~ snd";
                   r.block = block;
                   r.samples = 40000;
                   r.table = sine(8195, 441.0, 44100.0, 0.8);
                   for (auto& m : voicing) r.msgs.push_back({m.t, m.inlet, m.text});
                   return r;  // the host's cosine table comes from its run
                 }});
  }
  return g;
}

std::map<std::string, std::string> read_golden() {
  std::map<std::string, std::string> m;
  std::ifstream f(golden_file);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.rfind(' ');
    if (sp != std::string::npos) m[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return m;
}

// The host's run of an object that follows a platform function against its
// model computed here: every recorded bit, and snipvoice~'s reports. Returns
// the digest of what the platform's functions gave the model.
std::string expect_model(const std::string& name, const model::Run& run, const Result& r) {
  model::Run m = run;
  if (auto it = r.arrays.find("bt-cos_table"); it != r.arrays.end()) m.costable = it->second;
  model::Output want = model::run(m);
  char platform[32];
  std::snprintf(platform, sizeof platform, "%016llx",
                (unsigned long long)fnv(1469598103934665603ull, want.platform.data(), want.platform.size() * 4));
  EXPECT_EQ(want.error, "") << name;
  EXPECT_EQ(r.rec.size(), want.out.size()) << name;
  if (!want.error.empty() || r.rec.size() != want.out.size()) return platform;
  for (size_t k = 0; k < want.out.size(); k++) {
    long d = first_difference(r.rec[k], want.out[k]);
    EXPECT_EQ(d, -1) << name << ": outlet " << k << " sample " << d << " is " << std::hex
                     << (d >= 0 && d < (long)r.rec[k].size() ? bits(r.rec[k][d]) : 0) << ", its model gives "
                     << (d >= 0 && d < (long)want.out[k].size() ? bits(want.out[k][d]) : 0);
  }
  if (!r.logs.empty()) {
    std::vector<float> reports;
    for (auto& l : r.logs[0]) reports.push_back(l.f.empty() ? NAN : l.f[0]);
    EXPECT_EQ(reports, want.reports) << name << ": its reports";
  }
  return platform;
}

// Every object of the build's list has its golden cases, and every case is of one.
TEST(Golden, CoversTheList) {
  std::set<std::string> have;
  for (auto& c : cases()) {
    const std::string object = c.name.substr(0, c.name.find_first_of(" @"));
    EXPECT_NE(brisolde::objects::find(object), nullptr) << c.name << ": not an object of the build's list";
    have.insert(object);
  }
  for (auto& o : brisolde::objects::all) EXPECT_TRUE(have.count(std::string(o.name))) << o.name << " has no golden case";
}

TEST(Golden, EveryObjectKeepsItsBits) {
  const bool write = std::getenv("BRISOLDE_GOLDEN_WRITE") != nullptr;
  auto golden = read_golden();
  std::string out =
      "# object@blocksize digest of every recorded bit, log line and array; for an object that follows\n"
      "# a platform function, the digest of what the functions gave it, then of its bits: checked against\n"
      "# its model computed on this machine, and against the bits where the functions give the same\n";
  int frozen_libm = 0, other_libm = 0;
  for (auto& c : cases()) {
    Result r = c.build().run();
    ASSERT_TRUE(r.ok) << c.name << "\n" << r.console_text();
    std::string d = digest(r);
    std::string platform = c.model ? expect_model(c.name, c.model(), r) : "";
    out += c.name + " " + (c.model ? platform + ":" : "") + d + "\n";
    if (write) continue;
    auto it = golden.find(c.name);
    ASSERT_NE(it, golden.end()) << c.name << " has no golden digest (computed " << d << ")";
    std::string want = it->second;
    if (c.model) {
      const size_t colon = want.find(':');
      ASSERT_NE(colon, std::string::npos) << c.name << ": no digest of its platform functions";
      if (want.substr(0, colon) != platform) {
        other_libm++;  // other rounding of those functions here: the model alone holds
        continue;
      }
      frozen_libm++;
      want = want.substr(colon + 1);
    }
    EXPECT_EQ(d, want) << c.name << ": output bits changed";
  }
  if (other_libm) std::printf("%d cases of objects that follow a platform function: functions that round otherwise here "
                              "than where the bits were frozen, checked against their models alone\n", other_libm);
  if (write) {
    std::ofstream(golden_file) << out;
    std::printf("wrote %s\n", golden_file);
  }
}

}  // namespace
