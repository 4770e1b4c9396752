// Frozen outputs of every object on varied signals, messages and block sizes.
// Any change of a single output bit (an optimisation that reorders arithmetic,
// a refactoring that changes a guard) fails here. After an intended change of
// behaviour, regenerate with BRISOLDE_GOLDEN_WRITE=1 and say why in the commit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "harness.h"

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
};

// One object, players on its signal inlets, recorders on its signal outlets,
// logs on its float outlets, and messages {t, inlet, text}.
Patch one(const std::string& text, int block, int ins, int outs, std::vector<Case::M> msgs,
          std::vector<int> logs = {}) {
  Case c;
  c.object = text;
  c.block = block;
  for (int k = 0; k < ins; k++) c.in.push_back(signal(11 + k));
  c.outs = outs;
  c.logs = std::move(logs);
  c.msgs = std::move(msgs);
  return object_patch(c);
}

std::vector<Golden> cases() {
  std::vector<Golden> g;
  const bool reverb = true, sampler = true;
  for (int block : {1, 64, 4096}) {
    std::string b = "@" + std::to_string(block);
    g.push_back({"quadpair~" + b, [=] { return one("quadpair~", block, 1, 2, {}); }});
    g.push_back({"hullgauge~" + b, [=] { return one("hullgauge~", block, 1, 1, {}); }});
    g.push_back({"levelwarp~" + b, [=] {
                   return one("levelwarp~", block, 1, 1,
                              {{0, 1, "0.8"}, {0, 2, "-15"}, {0, 3, "0.3"}, {8192, 0, "bypass 1"},
                               {12288, 0, "bypass 0"}, {16384, 0, "amount 0.3"}});
                 }});
    g.push_back({"duck~" + b, [=] {
                   return one("duck~", block, 1, 1,
                              {{0, 1, "1"}, {4096, 2, "0.6"}, {12288, 0, "bypass 1"}, {14336, 0, "bypass 0"}});
                 }});
    g.push_back({"grindle~" + b, [=] {
                   return one("grindle~", block, 1, 1, {{0, 1, "8"}, {0, 2, "-30"}, {12288, 1, "0.5"}});
                 }});
    g.push_back({"grindle~ 2" + b, [=] { return one("grindle~ 2", block, 2, 2, {{0, 2, "20"}, {8192, 3, "-60"}}); }});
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
    g.push_back({"snipvoice~" + b, [=] {
                   Patch p;
                   p.block = block;
                   p.samples = 40000;
                   p.table("snd", 8195, sine(8195, 441.0, 44100.0, 0.8));
                   int o = p.obj("snipvoice~ snd");
                   p.record(o, 0);
                   p.log(o, 1);
                   p.at(0, o, 0, "compensation 0.5");
                   p.at(0, o, 1, "100 3000");
                   p.at(4096, o, 0, "-0.7");
                   p.at(4096, o, 1, "500 7000");
                   p.at(8192, o, 0, "interrupt 1");
                   p.at(8192, o, 0, "2.5");
                   p.at(9216, o, 1, "7000 600");
                   p.at(12288, o, 0, "interp 0");
                   p.at(12288, o, 0, "0.3");
                   p.at(12288, o, 1, "20 4000");
                   return p;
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

TEST(Golden, EveryObjectKeepsItsBits) {
  const bool write = std::getenv("BRISOLDE_GOLDEN_WRITE") != nullptr;
  auto golden = read_golden();
  std::string out = "# object@blocksize digest of every recorded bit, log line and array\n";
  for (auto& c : cases()) {
    Result r = c.build().run();
    ASSERT_TRUE(r.ok) << c.name << "\n" << r.console_text();
    std::string d = digest(r);
    out += c.name + " " + d + "\n";
    if (write) continue;
    auto it = golden.find(c.name);
    ASSERT_NE(it, golden.end()) << c.name << " has no golden digest (computed " << d << ")";
    EXPECT_EQ(d, it->second) << c.name << ": output bits changed";
  }
  if (write) {
    std::ofstream(golden_file) << out;
    std::printf("wrote %s\n", golden_file);
  }
}

}  // namespace
