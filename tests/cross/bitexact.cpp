// Runs a fixed set of patches, every object of the library with a few signals,
// messages, block sizes and rates, first in the build machine's host and then
// in a host of another architecture (given on the command line) with that
// architecture's modules, and compares everything the patches produced bit
// for bit: every recorded sample, every control message and its sample time,
// every dumped array and the console.
//
// A Pd64 host (doubles for samples and floats) runs the same patches with the
// modules built for it: its outputs, as floats, must be the reference's bits,
// each of its doubles one a float holds; and it runs patches of doubles no
// float holds (1e300, 1e-300, 0.1, ...) against the reference playing the
// floats nearest them.
//
//   brisolde-bitexact --pd <host> --modules <dir> --testkit <dir> --ext <.l_xxx>
//                     [--expect <command>] [--name <arch>] [--only <case prefix>] [--jobs <n>]
//                     [--host-flush 1] [--compiled-in 1] [--reference <host>] [--again 1]
//
// The reference is the build's own host (or --reference, another host of
// this machine) with the build's modules; BRISOLDE_PD and the runner's other
// variables name others for a whole ctest run (tests/lib/runner.h).
//
// With --compiled-in 1 the other host has the objects compiled in (a libpd
// host linking libbrisolde.a): the --modules folder holds none of them, so
// that no run of it can load one.
//
// The other host runs with its flushing of denormals switched off (the test
// kit clears it), unless --host-flush 1 leaves the host's own mode.
//
// With --again 1 a run of the other host that ended at once, printing
// nothing and running none of its patch, runs a second time, and its line
// says so (Pd for Windows under Wine: one start in some hundreds ends so,
// with exit status 1).
//
// The objects are the build's list (brisolde_objects.h): an object of it
// without a case here, or a case of an object not in it, fails the run, so
// the set grows with the library; --check-list 1 checks that alone, running
// no host. The host command may be a wrapper script (an emulator in front of
// the foreign host).
//
// Three objects follow a platform function where their arithmetic names one:
// grindle~ the C library's atanf, levelwarp~ its expf, logf, sinf and powf
// (mingw-w64's differ from glibc's), snipvoice~ the host's cosine table (which
// Debian's i386 host fills with x87 arithmetic). Their cases carry a model
// (tests/lib/models/model_run.h). The model computed here must give this host's
// bits, and the model computed on the other platform, by the program the
// --expect command runs there (tests/cross/expect.cpp built for it, behind
// its emulator: "qemu-aarch64 <dir>/brisolde-expect", "wine <dir>/brisolde-expect.exe"),
// from that host's own cosine table, must give that host's bits. Everything
// else, their messages and console included, must be the same as here.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "brisolde_objects.h"
#include "harness.h"
#include "samples.h"
#include "tests/lib/models/model_run.h"

#ifndef BRISOLDE_EXPECT
#define BRISOLDE_EXPECT "brisolde-expect"
#endif

namespace fs = std::filesystem;

namespace {

constexpr double kSr = 44100;
constexpr long kLen = 6000;  // samples per signal case: short, the emulated hosts are slow

// A test signal with some of everything: a chord, noise bursts with sharp
// attacks, a slow swell, silence between.
std::vector<float> music(unsigned seed, long n = kLen) {
  auto a = bt::sine(n, 220.0, kSr, 0.3);
  auto b = bt::sine(n, 331.0 + seed, kSr, 0.2, 0.5);
  auto c = bt::noise(n, seed, 0.5f);
  std::vector<float> v(n);
  for (long i = 0; i < n; i++) {
    long k = i % 1500;
    float env = k < 600 ? std::exp(-(float)k / 150.0f) : 0.0f;                   // bursts with decays
    float swell = (float)std::sin(M_PI * (double)i / (double)n);                  // slow rise and fall
    v[i] = (a[i] + b[i]) * swell + c[i] * env;
  }
  return v;
}

// Values the guards and flushes are there for: denormals, tiny and huge
// magnitudes, infinities, NaN, signed zeros, the extremes of the format,
// mixed into a plain sine so that the state is not silent around them.
std::vector<float> hostile(long n = 2048) {
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {1e-40f, -1e-39f, 1e-20f, -3e-19f, 1e19f, -4e20f, 1e30f, inf, -inf,
                            std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f,
                            std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min(), 1.5f, -2.0f, 65.0f};
  auto v = bt::sine(n, 440.0, kSr, 0.5);
  const size_t ns = sizeof specials / sizeof specials[0];
  for (long i = 0; i < n; i++)
    if (i % 37 == 5) v[i] = specials[(i / 37) % ns];
  // A tail of denormals alone: what a decaying filter meets on its way to rest.
  for (long i = n * 3 / 4; i < n; i++) v[i] = (i & 1 ? 1 : -1) * std::numeric_limits<float>::denorm_min() * (float)(i % 1000 + 1);
  return v;
}

// Doubles a float cannot hold, mixed into a sine: beyond the float range (to
// an infinity, or to the largest float), tiny (to a zero or a float denormal),
// between two floats, and the double extremes.
std::vector<double> hostile_doubles(long n = 2048) {
  const double specials[] = {1e300, -1e300, 1e-300, -1e-300, 1e39, -3.5e38, 3.4028235e38, 0.1, -1.0 / 3, 1.0000000001,
                             1e-46, -7e-46, 2.9e-39, 1e-320, std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::min(), 65.000000001};
  std::vector<double> v(n);
  const size_t ns = sizeof specials / sizeof specials[0];
  for (long i = 0; i < n; i++) v[i] = 0.5 * std::sin(2 * M_PI * 440.0 * (double)i / kSr);
  for (long i = 0; i < n; i++)
    if (i % 29 == 3) v[i] = specials[(i / 29) % ns];
  return v;
}

struct CaseDef {
  std::string name;    // "<object>/<what>"
  std::string object;  // the module it needs
  std::function<bt::Patch()> make;
  bool host = false;   // runs the host's own objects: a difference is noted, not failed
  std::function<model::Run()> model;  // the recordings follow this model on each platform
  bool doubles = false;  // plays doubles: only a host of doubles plays them as they are
  // Built for each host by whether it has multichannel cords (then in place of make).
  std::function<bt::Patch(bool cords)> cords = nullptr;
};

// Signals that reach the denormal range: music fading from full scale through
// every exponent to the smallest denormal and on to silence; and faint music,
// at about 1e-37 (where products and filter states fall below the normal
// range) and at about 1e-20 (whose products of two samples do), around a
// loud burst and a hostile spike, then silence.
std::vector<float> fade(unsigned seed, long n = kLen) {
  auto v = music(seed, n);
  for (long i = 0; i < n; i++) v[i] *= (float)std::pow(10.0, -46.0 * (double)i / (double)(n * 3 / 4));
  return v;
}
std::vector<float> faint(unsigned seed, long n = kLen) {
  auto v = music(seed, n);
  for (long i = 0; i < n; i++) {
    float scale = i < n / 3 ? 3e-37f : (i < n / 3 + n / 20 ? 1.0f : (i < n * 7 / 12 ? 1e-20f : 3e-37f));
    v[i] = i < n * 3 / 4 ? v[i] * scale : 0.0f;
  }
  v[n / 3 - 1] = 1e30f;
  v[n / 3 - 2] = std::numeric_limits<float>::quiet_NaN();
  v[n / 2] = -std::numeric_limits<float>::infinity();
  return v;
}

// One object with players on its signal inlets, recorders on its signal
// outlets, logs on control outlets and messages to its left inlet.
bt::Patch single(const std::string& text, std::vector<std::vector<float>> in, int outs, std::vector<int> logs,
                 std::vector<bt::Case::M> msgs, int block, double sr = kSr) {
  bt::Case c;
  c.object = text;
  c.in = std::move(in);
  c.outs = outs;
  c.logs = std::move(logs);
  c.msgs = std::move(msgs);
  c.block = block;
  c.sr = sr;
  return bt::object_patch(c);
}

// The patch of a model's run: the object with its inputs and messages, and for
// snipvoice~ its array "snips" and the host's cosine table.
bt::Patch patch_of(const model::Run& r, int outs, double sr) {
  if (r.object.rfind("snipvoice~", 0) == 0) {
    bt::Patch p;
    p.block = r.block;
    p.sr = sr;
    p.samples = r.samples;
    p.table("snips", (long)r.table.size(), r.table);
    int o = p.obj(r.object);
    p.record(o, 0);
    p.log(o, 1);
    for (auto& m : r.msgs) p.at(m.t, o, m.inlet, m.text);
    p.dump("bt-cos_table");
    return p;
  }
  std::vector<bt::Case::M> msgs;
  for (auto& m : r.msgs) msgs.push_back({m.t, m.inlet, m.text});
  return single(r.object, r.in, outs, {}, msgs, r.block, sr);
}

model::Run run_of(const std::string& object, std::vector<std::vector<float>> in, const std::vector<bt::Case::M>& msgs,
                  int block) {
  model::Run r;
  r.object = object;
  r.block = block;
  for (auto& x : in) r.samples = std::max(r.samples, (long)x.size());
  r.in = std::move(in);
  for (auto& m : msgs) r.msgs.push_back({m.t, m.inlet, m.text});
  return r;
}

// One object with a player of doubles on its first inlet.
bt::Patch single64(const std::string& text, const std::vector<double>& in, int outs, std::vector<bt::Case::M> msgs) {
  bt::Patch p;
  p.block = 64;
  p.sr = kSr;
  p.samples = (long)in.size();
  int pl = p.play64(in);
  int o = p.obj(text);
  p.connect(pl, 0, o, 0);
  for (int k = 0; k < outs; k++) p.record(o, k);
  for (auto& m : msgs) p.at(m.t, o, m.inlet, m.text);
  return p;
}

// N channels of one object: on a host with multichannel cords one object fed
// [snake~ in N] and read through [snake~ out N], elsewhere N one-channel
// objects side by side; the recordings, channel by channel, are the same in
// both. Channel 1 carries the hostile values, which must leave the other
// channels' bits alone.
bt::Patch channels(const std::string& object, int outs, int nch, int block, const std::vector<bt::Case::M>& msgs,
                   bool cords) {
  bt::Patch p;
  p.block = block;
  p.sr = kSr;
  p.samples = kLen;
  std::vector<int> players;
  for (int k = 0; k < nch; k++) {
    std::vector<float> v = music(20u + (unsigned)k);
    if (k == 1) {
      const auto h = hostile(kLen);
      for (long i = 0; i < kLen; i++) v[i] = i % 3 == 0 ? h[i] : v[i];
    }
    for (auto& x : v) x *= 0.25f + 0.15f * (float)(k % 7);  // every channel its own level
    players.push_back(p.play(v));
  }
  if (!cords) {
    std::vector<int> objs;
    for (int k = 0; k < nch; k++) {
      objs.push_back(p.obj(object));
      p.connect(players[k], 0, objs.back(), 0);
      for (auto& m : msgs) p.at(m.t, objs.back(), m.inlet, m.text);
    }
    // Recorders in the multichannel order: outlet after outlet, channel after channel.
    for (int q = 0; q < outs; q++)
      for (int k = 0; k < nch; k++) p.record(objs[k], q);
    return p;
  }
  int in = p.obj("snake~ in " + std::to_string(nch));
  for (int k = 0; k < nch; k++) p.connect(players[k], 0, in, k);
  int o = p.obj(object);
  p.connect(in, 0, o, 0);
  for (auto& m : msgs) p.at(m.t, o, m.inlet, m.text);
  for (int q = 0; q < outs; q++) {
    int out = p.obj("snake~ out " + std::to_string(nch));
    p.connect(o, q, out, 0);
    for (int k = 0; k < nch; k++) p.record(out, k);
  }
  return p;
}

// With `doubles`, also the cases of doubles no float holds, for a Pd64 host;
// with `cords`, the multichannel cases.
std::vector<CaseDef> cases(bool doubles, bool cords) {
  std::vector<CaseDef> v;
  auto add = [&](const std::string& object, const std::string& what, std::function<bt::Patch()> make) {
    v.push_back({object + "/" + what, object, std::move(make), false, nullptr});
  };
  auto add_model = [&](const std::string& object, const std::string& what, std::function<model::Run()> run, int outs,
                       double sr = kSr) {
    auto at_rate = [run, sr] {
      model::Run r = run();
      r.sr = (float)sr;
      return r;
    };
    v.push_back({object + "/" + what, object, [at_rate, outs, sr] { return patch_of(at_rate(), outs, sr); }, false,
                 at_rate});
  };
  // A case of doubles; `model`, for an object that follows a platform function,
  // is its run on the floats nearest them (messages round as the hosts round them).
  auto add64 = [&](const std::string& object, const std::string& what, std::function<bt::Patch()> make,
                   std::function<model::Run()> model = nullptr) {
    if (doubles) v.push_back({object + "/" + what, object, std::move(make), false, std::move(model), true});
  };
  auto modelled = [](const std::string& object) { return object == "grindle~" || object == "levelwarp~"; };
  auto floats = [](const std::vector<double>& d) {
    std::vector<float> f;
    for (double x : d) f.push_back(bt::to_float(x));
    return f;
  };
  const std::vector<int> blocks = {64, 1, 256};
  // Objects with one signal inlet, one signal outlet or two, and messages to
  // the left inlet; each runs music at three block sizes and hostile input.
  struct Simple {
    std::string object;
    int outs;
    std::vector<bt::Case::M> msgs;
  };
  const std::vector<Simple> simple = {
      {"quadpair~", 2, {}},
      {"hullgauge~", 1, {}},
      {"levelwarp~", 1, {{1000, 0, "amount 0.8"}, {1000, 0, "dBpoint -14"}, {2000, 0, "decay 0.3"},
                         {2500, 0, "bypass 1"}, {4000, 0, "bypass 0"}, {5000, 0, "amount 0.2"}}},
      {"duck~", 1, {{1000, 0, "depth 0.7"}, {2000, 0, "response 0.2"}, {3500, 0, "bypass 1"},
                    {4200, 0, "bypass 0"}, {5000, 0, "depth 0.3"}}},
      {"grindle~", 1, {{1000, 0, "factor 12"}, {2500, 0, "dBpoint -40"}, {4000, 0, "factor 0.05"},
                       {5000, 0, "factor 3"}}},
      {"tinesL~", 1, {{3000, 0, "decay 0.9"}}},
      {"tinesR~", 1, {{3000, 0, "decay 0.2"}}},
      {"mutetinesL~", 1, {{2000, 0, "tone 0.8"}, {3000, 0, "decay 0.95"}, {3000, 0, "test"}}},
      {"mutetinesR~", 1, {{2000, 0, "tone 0.1"}, {3000, 0, "decay 0.5"}, {3000, 0, "test"}}},
      {"smearL~", 1, {}},
      {"smearR~", 1, {}},
      {"damp~", 1, {{1500, 0, "tone 0.9"}, {3000, 0, "tone 0.05"}}},
      {"crumbler~", 1, {{1000, 0, "mix 0.6"}, {2500, 0, "noisegate 0.4"}, {4000, 0, "mix 1"}}},
  };
  for (auto& s : simple) {
    // Quiet signals, the second just above the objects' input guards, then
    // silence: the states decay towards the denormals, which the i386 host does not flush
    // (note host/denormals); every perform routine flushes them itself.
    auto tail = [] {
      return bt::concat(bt::concat(bt::sine(500, 3000.0, kSr, 1e-5), bt::sine(500, 3000.0, kSr, 1e-12)),
                        bt::constant(3000, 0.0f));
    };
    std::vector<std::pair<std::string, std::function<std::vector<float>()>>> signals = {
        {"hostile-64", [] { return hostile(); }},
        {"tail-64", tail},
        {"fade-64", [] { return fade(6); }},
        {"faint-64", [] { return faint(7); }},
    };
    // Pd64's doubles against the floats nearest them; an object that follows
    // a platform function against its model on those floats.
    std::function<model::Run()> model;
    if (modelled(s.object))
      model = [s, floats] { return run_of(s.object, {floats(hostile_doubles())}, s.msgs, 64); };
    add64(s.object, "doubles-64", [s] { return single64(s.object, hostile_doubles(), s.outs, s.msgs); }, model);
    if (modelled(s.object)) {
      // The C library's atanf (grindle~), expf, logf, sinf and powf
      // (levelwarp~'s curve and decay) on each platform: the model gives the bits.
      for (int b : blocks)
        add_model(s.object, "music-" + std::to_string(b), [s, b] { return run_of(s.object, {music(1)}, s.msgs, b); },
                  s.outs);
      for (auto& [what, sig] : signals)
        add_model(s.object, what, [s, sig] { return run_of(s.object, {sig()}, s.msgs, 64); }, s.outs);
      add_model(s.object, "music-48k", [s] { return run_of(s.object, {music(2)}, s.msgs, 64); }, s.outs, 48000);
      continue;
    }
    for (int b : blocks)
      add(s.object, "music-" + std::to_string(b), [s, b] { return single(s.object, {music(1)}, s.outs, {}, s.msgs, b); });
    for (auto& [what, sig] : signals)
      add(s.object, what, [s, sig] { return single(s.object, {sig()}, s.outs, {}, s.msgs, 64); });
    // Coefficients follow the sample rate.
    add(s.object, "music-48k", [s] { return single(s.object, {music(2)}, s.outs, {}, s.msgs, 64, 48000); });
    // The channels of a multichannel cord on the objects' vector lanes: every
    // group of eight or four and a tail, a block of 1 too.
    if (cords)
      for (auto [nch, block] : {std::pair{3, 64}, {8, 64}, {8, 1}, {17, 64}}) {
        CaseDef c;
        c.name = s.object + "/channels-" + std::to_string(nch) + "-" + std::to_string(block);
        c.object = s.object;
        std::vector<bt::Case::M> msgs;  // without "test", which N objects would post N times
        for (auto& m : s.msgs)
          if (m.text != "test") msgs.push_back(m);
        c.cords = [s, msgs, nch, block](bool here) { return channels(s.object, s.outs, nch, block, msgs, here); };
        v.push_back(c);
      }
  }
  // Settings no float holds, at the messages' and inlets' own values: each
  // object takes the float nearest (1e300 an infinity, 1e-300 a zero).
  const std::vector<std::pair<std::string, std::vector<bt::Case::M>>> settings = {
      {"levelwarp~", {{0, 0, "amount 1e300"}, {500, 0, "dBpoint -1e300"}, {1000, 0, "decay 1e-300"},
                      {1500, 0, "amount 0.30000000000000004"}, {2000, 0, "dBpoint -1e39"}}},
      {"duck~", {{0, 0, "depth 1e300"}, {700, 0, "response 1e-300"}, {1400, 0, "depth -1e-300"},
                 {2100, 0, "response 0.1"}}},
      {"grindle~", {{0, 0, "factor 1e300"}, {600, 0, "factor 1e-300"}, {1200, 0, "dBpoint -1e300"},
                    {1800, 0, "factor 3.4000000001"}, {2400, 0, "dBpoint 1e39"}}},
      {"tinesL~", {{0, 0, "decay 1e300"}, {1000, 0, "decay 1e-300"}, {2000, 0, "decay 0.7000000001"}}},
      {"mutetinesR~", {{0, 0, "tone 1e300"}, {800, 0, "decay -1e300"}, {1600, 0, "tone 1e-300"}}},
      {"damp~", {{0, 0, "tone 1e300"}, {700, 0, "tone 1e-300"}, {1400, 1, "0.1"}, {2100, 1, "-1e300"}}},
      {"crumbler~", {{0, 0, "mix 1e300"}, {600, 0, "noisegate 1e-300"}, {1200, 0, "mix 0.1"},
                     {1800, 0, "noisegate 1e39"}}},
  };
  for (auto& [object, msgs] : settings) {
    std::function<model::Run()> model;
    if (modelled(object)) model = [object, msgs] { return run_of(object, {music(6, 3000)}, msgs, 64); };
    add64(object, "settings-64", [object, msgs] {
      auto m = music(6, 3000);
      return single64(object, std::vector<double>(m.begin(), m.end()), 1, msgs);
    }, model);
  }
  // grindle~ in stereo: two inlets and two outlets, one table.
  add_model("grindle~", "stereo-64", [] {
    return run_of("grindle~ 2", {music(3), hostile((long)music(3).size())}, {{100, 0, "factor 20"}, {3000, 0, "dBpoint -25"}},
                  64);
  }, 2);
  add_model("grindle~", "stereo-faint-1", [] {
    return run_of("grindle~ 2", {faint(8), fade(9)}, {{0, 3, "-60"}, {0, 2, "35"}, {2000, 2, "0.7"}}, 1);
  }, 2);
  // The slicing sampler: a recorder cutting a signal into slices in an array,
  // with its reports and the array it wrote; a player voicing slices of a
  // filled array at several speeds, both interpolations and an interruption.
  const long table = 8192 + 3;
  // A recorder on the array "snips" (holding `old`), with its reports and the
  // array at the end; fed `in`, or the doubles `in64` when given.
  auto recorder = [table](const std::vector<float>& in, const std::vector<float>& old, int* node,
                          const std::vector<double>* in64 = nullptr) {
    bt::Patch p;
    p.block = 64;
    p.sr = kSr;
    p.samples = in64 ? (long)in64->size() : (long)in.size();
    p.table("snips", table, old);
    int pl = in64 ? p.play64(*in64) : p.play(in);
    int o = p.obj("snipcatch~ snips");
    p.connect(pl, 0, o, 0);
    for (int k = 0; k < 3; k++) p.log(o, k);
    p.at(0, o, 0, "attackthresh 40");
    p.at(0, o, 0, "silencethresh 20");
    p.dump("snips");
    *node = o;
    return p;
  };
  add("snipcatch~", "slices-64", [recorder] {
    int o;
    bt::Patch p = recorder(music(4, 12000), {}, &o);
    p.at(4500, o, 0, "start");
    p.dump_at(6000, "snips");
    return p;
  });
  // Its input and thresholds as doubles no float holds.
  add64("snipcatch~", "doubles-64", [recorder] {
    int o;
    const auto in = hostile_doubles(9000);
    bt::Patch p = recorder({}, {}, &o, &in);
    p.at(0, o, 0, "attackthresh 1e300");
    p.at(0, o, 0, "silencethresh 1e-300");
    p.at(100, o, 0, "start");
    p.at(3000, o, 0, "attackthresh 40.0000000001");
    return p;
  });
  // Faint music between loud attacks, over faint old contents: the crossing
  // search, the block levels and the fades meet values near the denormal range.
  add("snipcatch~", "faint-slices-64", [recorder, table] {
    auto quiet = music(10, 3000), loud = music(11, 1500);
    for (long i = 0; i < 3000; i++) quiet[i] *= i < 1500 ? 1e-20f : 3e-37f;
    auto in = bt::concat(bt::concat(bt::concat(quiet, loud), bt::concat(quiet, loud)), bt::concat(quiet, quiet));
    auto old = music(13, table);
    for (auto& x : old) x *= 1e-36f;
    int o;
    return recorder(in, old, &o);
  });
  // The host's cosine table on each platform: the model gives the bits of the fades.
  const std::vector<bt::Case::M> voicing = {
      {0, 0, "0.73"},           {0, 1, "100 3100"},       {2000, 0, "interp 1"},    {2000, 0, "-1.37"},
      {2000, 0, "interrupt 1"}, {2100, 1, "4000 6500"},   {2600, 1, "500 1500"},    {5000, 0, "compensation 1"},
      {5000, 0, "2.5"},         {5000, 1, "1000 7000"},   {7000, 0, "interp 0"},    {7000, 0, "0.31"},
      {7000, 1, "300 900"},     {7100, 0, "interrupt -1"}, {7100, 0, "-0.9"},       {7200, 1, "2000 2600"},
      {7700, 1, "6000 7000"},
  };
  add_model("snipvoice~", "voices-64", [table, voicing] {
    model::Run r = run_of("snipvoice~ snips", {}, voicing, 64);
    r.samples = 9000;
    r.table = music(5, table);
    return r;
  }, 1);
  add_model("snipvoice~", "faint-voices-64", [table, voicing] {
    model::Run r = run_of("snipvoice~ snips", {}, voicing, 64);
    r.samples = 9000;
    r.table = music(12, table);
    for (long i = 0; i < table; i++) r.table[i] *= i % 4096 < 2048 ? 2e-36f : 1e-41f;
    return r;
  }, 1);
  // The array's words as doubles no float holds, and so the speeds and points
  // (the fades read the same host cosine table in both hosts of this machine).
  add64("snipvoice~", "doubles-64", [table] {
    bt::Patch p;
    p.block = 64;
    p.sr = kSr;
    p.samples = 6000;
    p.table64("snips", table, hostile_doubles(table));
    int o = p.obj("snipvoice~ snips");
    p.record(o, 0);
    p.log(o, 1);
    for (const bt::Case::M& m : std::vector<bt::Case::M>{
             {0, 0, "0.73"}, {0, 1, "100 3100"}, {2000, 0, "interp 1"}, {2000, 0, "1e-300"},
             {2000, 0, "interrupt 1"}, {2100, 0, "1.0000000001"}, {2100, 1, "4000.4999999 6500.5000001"},
             {4000, 0, "1e300"}, {4100, 1, "-1e300 1e300"}, {4600, 1, "200.7 900.2"}})
      p.at(m.t, o, m.inlet, m.text);
    return p;
  });
  // The hosts themselves, to tell a host's difference from a module's: the
  // host's [cos~] at its 512 table points, whose tables each host fills with
  // its own arithmetic at start-up.
  v.push_back({"host/cos~", "", [] {
                 std::vector<float> ramp(2048);
                 for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (float)(i % 513) / 512.0f;
                 bt::Patch p = single("cos~", {ramp}, 1, {}, {}, 64);
                 p.dump("bt-cos_table");
                 return p;
               },
               true, nullptr});
  // Whether the host flushes denormal results (FTZ) and operands (DAZ) while
  // DSP runs: a product of two tiny numbers, and a denormal times one.
  v.push_back({"host/denormals", "", [] {
                 bt::Patch p;
                 p.block = 64;
                 p.samples = 64;
                 int tiny = p.play(bt::constant(64, 1e-20f));
                 int den = p.play(bt::constant(64, 1e-40f));
                 int ftz = p.obj("*~ 1e-20");
                 int daz = p.obj("*~ 1");
                 p.connect(tiny, 0, ftz, 0);
                 p.connect(den, 0, daz, 0);
                 p.record(ftz);
                 p.record(daz);
                 p.record(tiny);  // never silent, so that the case says something
                 return p;
               },
               true, nullptr});
  return v;
}

struct Outcome {
  bt::Result res;
  bool ran = false;
};

// `cords`: the host of these runs has multichannel cords.
void run_all(const bt::Runner& runner, const std::vector<CaseDef>& todo, std::vector<Outcome>& out, int jobs,
             bool cords) {
  out.assign(todo.size(), {});
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < todo.size();) {
      bt::Patch p = todo[i].cords ? todo[i].cords(cords) : todo[i].make();
      // No real-time helper process: an emulated host could not start it.
      p.flags.push_back("-nrt");
      out[i].res = p.run(runner);
      out[i].ran = true;
    }
  };
  std::vector<std::thread> pool;
  for (int k = 0; k < std::max(1, jobs); k++) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
}

std::string dec(double d) {
  char b[32];
  std::snprintf(b, sizeof b, "%.17g", d);
  return b;
}

std::string hex(float f) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", (unsigned)bt::bits(f));
  return b;
}

// Start-up lines of one host that are not the patch's. Pd for Windows keeps a
// "loading" flag in the registry, which every instance under one Wine prefix
// shares: an instance that starts while another is starting takes it for a
// crash and says it skips the preferences (which -noprefs skips anyway).
bool host_chatter(const std::string& host, const std::string& line) {
  if (host.rfind("windows-", 0) == 0)
    return line == "skipping loading preferences... Pd seems to have crashed on startup" ||
           line == "(re-save preferences to reinstate them)";
  return false;
}

// Console lines that belong to the patch, not to the run: the harness's own
// notes and the host's start-up chatter, which may differ between hosts.
std::vector<std::string> patch_console(const bt::Result& r, const std::string& host = "") {
  std::vector<std::string> v;
  for (auto& l : r.console)
    if (l.rfind("[harness]", 0) != 0 && !host_chatter(host, l)) v.push_back(l);
  return v;
}

// Everything must be bit for bit the same but the NaNs' own bits.
struct Tally {
  long nans = 0;  // NaN against NaN of other bits
};

// An invalid operation's NaN has the sign and payload the processor chooses
// (x86 0xffc00000, ARM 0x7fc00000): any NaN stands for any other.
std::string compare_floats(const std::string& what, const std::vector<float>& x, const std::vector<float>& y,
                           Tally& t) {
  if (x.size() != y.size())
    return what + ": length " + std::to_string(x.size()) + " vs " + std::to_string(y.size());
  for (size_t i = 0; i < x.size(); i++) {
    if (bt::bits(x[i]) == bt::bits(y[i])) continue;
    if (std::isnan(x[i]) && std::isnan(y[i])) {
      t.nans++;
      continue;
    }
    return what + " sample " + std::to_string(i) + ": " + hex(x[i]) + " vs " + hex(y[i]);
  }
  return "";
}

// Arrays of the host itself, not of the patch ("bt-cos_table").
bool host_array(const std::string& name) { return name.rfind("bt-", 0) == 0; }

// Empty when the two runs agree; else what differs first. Without
// `recordings` the recorded signals are left to the caller; with
// `host_arrays` the host's own tables count too. `host` names the host of
// the second run, for its own start-up lines.
std::string compare(const bt::Result& a, const bt::Result& b, Tally& t, bool recordings = true,
                    bool host_arrays = false, const std::string& host = "") {
  if (a.rec.size() != b.rec.size()) return "number of recordings";
  for (size_t k = 0; k < a.rec.size() && recordings; k++) {
    std::string why = compare_floats("outlet " + std::to_string(k), a.rec[k], b.rec[k], t);
    if (!why.empty()) return why;
  }
  if (a.logs.size() != b.logs.size()) return "number of logs";
  for (size_t k = 0; k < a.logs.size(); k++) {
    if (a.logs[k].size() != b.logs[k].size())
      return "log " + std::to_string(k) + ": " + std::to_string(a.logs[k].size()) + " vs " +
             std::to_string(b.logs[k].size()) + " messages";
    for (size_t j = 0; j < a.logs[k].size(); j++) {
      auto& x = a.logs[k][j];
      auto& y = b.logs[k][j];
      bool same = x.t == y.t && x.sel == y.sel && x.atoms == y.atoms && x.f.size() == y.f.size();
      for (size_t q = 0; same && q < x.f.size(); q++) same = bt::bits(x.f[q]) == bt::bits(y.f[q]);
      if (!same) return "log " + std::to_string(k) + " message " + std::to_string(j) + " at " + std::to_string(x.t);
    }
  }
  if (a.arrays.size() != b.arrays.size()) return "number of arrays";
  for (auto& [name, data] : a.arrays) {
    if (host_array(name) && !host_arrays) continue;
    auto it = b.arrays.find(name);
    if (it == b.arrays.end()) return "array " + name + " missing";
    std::string why = compare_floats("array " + name, data, it->second, t);
    if (!why.empty()) return why;
  }
  auto ca = patch_console(a), cb = patch_console(b, host);
  if (ca != cb) {
    size_t i = 0;
    while (i < ca.size() && i < cb.size() && ca[i] == cb[i]) i++;
    return "console line " + std::to_string(i) + ": \"" + (i < ca.size() ? ca[i] : "") + "\" vs \"" +
           (i < cb.size() ? cb[i] : "") + "\"";
  }
  return "";
}

// Distance in units in the last place, counting across zero.
long long ulps(float x, float y) {
  auto ordered = [](float f) {
    long long u = bt::bits(f);
    return u & 0x80000000ll ? -(u & 0x7fffffffll) : u;
  };
  long long d = ordered(x) - ordered(y);
  return d < 0 ? -d : d;
}

// How far a platform's recordings lie from this one's where they may differ:
// in units in the last place of each sample, and against the recording's
// peak (leaving out the hostile input's huge values).
struct Spread {
  long samples = 0, differ = 0;
  long long worst = 0;
  double worst_rel = 0;
  void add(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
    for (size_t k = 0; k < a.size() && k < b.size(); k++) {
      double peak = 0;
      for (float f : a[k])
        if (std::fabs(f) <= 1e3f) peak = std::max(peak, (double)std::fabs(f));
      for (size_t i = 0; i < a[k].size() && i < b[k].size(); i++) {
        samples++;
        float x = a[k][i], y = b[k][i];
        if (bt::bits(x) == bt::bits(y) || (std::isnan(x) && std::isnan(y))) continue;
        differ++;
        worst = std::max(worst, std::isnan(x) || std::isnan(y) ? (long long)1 << 32 : ulps(x, y));
        double d = std::fabs((double)x - (double)y);
        worst_rel = std::max(worst_rel, std::isfinite(d) && peak > 0 ? d / peak : INFINITY);
      }
    }
  }
  void add(const Spread& o) {
    samples += o.samples;
    differ += o.differ;
    worst = std::max(worst, o.worst);
    worst_rel = std::max(worst_rel, o.worst_rel);
  }
  std::string text() const {
    char b[160];
    std::snprintf(b, sizeof b, "%ld of %ld samples differ from this host's, by up to %lld ulp (%.1e of the peak)",
                  differ, samples, worst, worst_rel);
    return b;
  }
};

// The model of a run computed by `program` (a command line; the folder is
// appended), fed with a host's cosine table; empty with *why set on failure.
std::vector<std::vector<float>> expected(const std::string& program, const model::Run& run, const bt::Result& host,
                                         size_t outs, const std::string& scratch, std::string* why) {
  model::Run r = run;
  auto it = host.arrays.find("bt-cos_table");
  if (it != host.arrays.end()) r.costable = it->second;
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch, ec);
  if (!model::write_run(scratch, r)) {
    *why = "cannot write the model's run to " + scratch;
    return {};
  }
  std::string cmd = program + " '" + scratch + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string said;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) said += buf;
  int status = p ? pclose(p) : -1;
  if (status != 0) {
    *why = "the model program failed (" + cmd + "): " + said;
    return {};
  }
  std::vector<std::vector<float>> out;
  for (size_t k = 0; k < outs; k++) out.push_back(model::read_f32(scratch + "/out" + std::to_string(k) + ".f32"));
  fs::remove_all(scratch, ec);
  return out;
}

std::string compare_recordings(const std::string& whose, const std::vector<std::vector<float>>& got,
                               const std::vector<std::vector<float>>& want, Tally& t) {
  if (got.size() != want.size()) return whose + ": number of recordings";
  for (size_t k = 0; k < got.size(); k++) {
    std::string why = compare_floats(whose + ", outlet " + std::to_string(k), got[k], want[k], t);
    if (!why.empty()) return why;
  }
  return "";
}

// A reference run that shows nothing would compare equal to anything.
bool says_something(const bt::Result& r) {
  for (auto& v : r.rec)
    for (float f : v)
      if (f != 0.0f) return true;
  for (auto& l : r.logs)
    if (!l.empty()) return true;
  for (auto& [name, data] : r.arrays)
    for (float f : data)
      if (f != 0.0f) return true;
  return false;
}

bool console_clean(const bt::Result& r) {
  for (auto& l : r.console)
    if (l.rfind("error:", 0) == 0 || l.find("couldn't create") != std::string::npos) return false;
  return true;
}

// The comparison must see one flipped bit anywhere, and a log or console line
// that differs; else every run would pass.
bool comparison_works() {
  bt::Result x;
  x.ok = true;
  x.rec = {{1.0f, -2.5f, 0.0f}};
  x.logs = {{{64, "float", {3.0f}, {"3"}, {3.0}}}};
  x.arrays["a"] = {0.25f, 0.5f};
  x.console = {"[obj] version 1.0"};
  Tally t;
  if (!compare(x, x, t).empty()) return false;
  auto flip = [](float f) { return bt::from_bits(bt::bits(f) ^ 1u); };
  bt::Result y = x;
  y.rec[0][1] = flip(y.rec[0][1]);
  bool ok = !compare(x, y, t).empty();
  y = x;
  y.rec[0][2] = -0.0f;
  ok = ok && !compare(x, y, t).empty();
  y = x;
  y.logs[0][0].f[0] = flip(3.0f);
  ok = ok && !compare(x, y, t).empty();
  y = x;
  y.arrays["a"][1] = flip(0.5f);
  ok = ok && !compare(x, y, t).empty();
  y = x;
  y.console[0] += ".";
  ok = ok && !compare(x, y, t).empty();
  // The Windows host's start-up note passes there only.
  y = x;
  y.console.insert(y.console.begin(), "skipping loading preferences... Pd seems to have crashed on startup");
  ok = ok && compare(x, y, t, true, false, "windows-amd64").empty() && !compare(x, y, t, true, false, "i386").empty();
  // NaN against NaN of the other sign passes; NaN against a number does not.
  x.rec[0][0] = bt::from_bits(0xffc00000u);
  y = x;
  y.rec[0][0] = bt::from_bits(0x7fc00000u);
  ok = ok && compare(x, y, t).empty();
  y.rec[0][0] = 1.0f;
  ok = ok && !compare(x, y, t).empty();
  return ok;
}

// A line an object's setup posts: "[<object>] ...", its banner and notes
// (an object's later lines say "<object>~: ..." or "[<object>]: ...").
std::string setup_line(const std::string& line, const std::set<std::string>& objects) {
  const size_t close = line.find("] ");
  if (line.empty() || line[0] != '[' || close == std::string::npos) return "";
  const std::string o = line.substr(1, close - 1);
  return objects.count(o) ? o : "";
}

// A run without its setup lines; with `why`, they must open its console, for
// every one of the objects (else *why says what is wrong).
bt::Result without_setup(const bt::Result& r, const std::set<std::string>& objects, std::string* why = nullptr) {
  bt::Result v = r;
  v.console.clear();
  std::set<std::string> seen;
  bool opening = true;
  for (auto& l : r.console) {
    if (std::string o = setup_line(l, objects); !o.empty()) {
      if (opening) seen.insert(o);
      else if (why && why->empty()) *why = "a setup's line after the host started: \"" + l + "\"";
      continue;
    }
    if (l.rfind("[harness]", 0) != 0) opening = false;
    v.console.push_back(l);
  }
  if (why && why->empty() && seen != objects)
    *why = "setup lines of " + std::to_string(seen.size()) + " objects when the host started, not of all " +
           std::to_string(objects.size());
  return v;
}

// What the cases miss of the build's list, and the objects they name that
// are not in it (the host's own objects aside).
std::vector<std::string> list_faults(const std::vector<CaseDef>& all) {
  std::vector<std::string> faults;
  std::set<std::string> have;
  for (auto& c : all) {
    if (c.host) continue;
    if (!brisolde::objects::find(c.object))
      faults.push_back(c.name + ": a case of " + c.object + ", which is not an object of the build's list");
    have.insert(c.object);
  }
  for (auto& o : brisolde::objects::all)
    if (!have.count(std::string(o.name))) faults.push_back(std::string(o.name) + ": no bit-exactness case for this object");
  return faults;
}

int usage() {
  std::fprintf(stderr,
               "usage: brisolde-bitexact --pd <host> --modules <dir> --testkit <dir> --ext <extension>\n"
               "                         [--expect <command>] [--name <arch>] [--only <case prefix>] [--jobs <n>]\n"
               "                         [--host-flush 1] [--compiled-in 1] [--reference <host>] [--again 1]\n"
               "       brisolde-bitexact --check-list 1\n");
  return 2;
}

// What each object with a model follows on each platform.
const char* follows(const std::string& object) {
  if (object == "grindle~") return "this platform's atanf";
  if (object == "snipvoice~") return "this host's cosine table";
  if (object == "levelwarp~") return "this platform's expf, logf, sinf and powf";
  return "its model";
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k.rfind("--", 0) != 0) return usage();
    opt[k.substr(2)] = argv[i + 1];
  }
  if (opt.count("check-list") && argc == 3) {
    // Every host form's cases: of floats and doubles, with and without cords.
    std::vector<CaseDef> all = cases(false, false);
    for (auto& c : cases(true, true)) all.push_back(c);
    auto faults = list_faults(all);
    for (auto& f : faults) std::printf("FAIL %s\n", f.c_str());
    std::printf("%zu objects in the build's list, %zu without their cases or not in it\n",
                brisolde::objects::all.size(), faults.size());
    return faults.empty() ? 0 : 1;
  }
  if (argc % 2 == 0 || !opt.count("pd") || !opt.count("modules") || !opt.count("testkit") || !opt.count("ext"))
    return usage();
  // The two hosts: this machine's with the build's modules, the other with its own.
  bt::Runner mine = bt::environment_runner();
  if (opt.count("reference")) mine.program = opt["reference"];
  bt::Runner other = mine;
  other.program = opt["pd"];
  other.host_dir = fs::path(opt["pd"]).parent_path();
  other.modules = opt["modules"];
  other.module_ext = opt["ext"];
  other.testkit = opt["testkit"];
  other.host = {};
  other.again = opt.count("again") && opt["again"] != "0";
  // The other host with its flushing of denormals switched off (the hosts
  // here all flush, as a build with fast-math does; a host built without it
  // does not): every object must give the same bits either way.
  if (!(opt.count("host-flush") && opt["host-flush"] != "0")) other.env["BT_FLOAT_MODE"] = "noflush";
  bt::skip_if_unavailable(other);
  const std::string name = opt.count("name") ? opt["name"] : opt["ext"];
  const std::string only = opt.count("only") ? opt["only"] : "";
  const bool compiled_in = opt.count("compiled-in") && opt["compiled-in"] != "0";
  int jobs = opt.count("jobs") ? std::atoi(opt["jobs"].c_str()) : (int)std::max(1u, std::thread::hardware_concurrency());

  // The objects of the build's list, each built here, and the same set in the other build.
  std::set<std::string> native, foreign;
  const std::string next = mine.module_ext, fext = opt["ext"];
  for (auto& o : brisolde::objects::all) native.insert(std::string(o.name));
  for (auto& e : fs::directory_iterator(opt["modules"])) {
    std::string f = e.path().filename().string();
    if (f.size() > fext.size() && f.compare(f.size() - fext.size(), fext.size(), fext) == 0)
      foreign.insert(f.substr(0, f.size() - fext.size()));
  }
  int failed = 0, passed = 0;
  if (!comparison_works()) {
    std::printf("FAIL the comparison of two runs misses differences\n");
    failed++;
  }
  for (auto& o : native)
    if (!fs::exists(mine.modules / (o + next))) {
      std::printf("FAIL %s: not built here (no %s%s in %s)\n", o.c_str(), o.c_str(), next.c_str(),
                  mine.modules.c_str());
      failed++;
    }
  // This machine's host and the other, from a run of each: their float size
  // and whether they have multichannel cords.
  mine.host = mine.ask();
  {
    std::string why;
    other.host = other.ask(&why);
    if (!why.empty()) {
      std::printf("FAIL the %s host does not run:\n%s", name.c_str(), why.c_str());
      failed++;
    }
  }
  std::vector<CaseDef> todo;
  // The multichannel cases where the other host has cords (the reference
  // host plays them with one-channel objects where it has none).
  const std::vector<CaseDef> all = cases(other.host.pd64(), other.host.cords());
  for (auto& f : list_faults(all)) {
    std::printf("FAIL %s\n", f.c_str());
    failed++;
  }
  for (auto& c : all) {
    if ((!c.host && !native.count(c.object)) || c.name.rfind(only, 0) != 0) continue;
    todo.push_back(c);
  }
  for (auto& o : native) {
    if (compiled_in && foreign.count(o)) {
      std::printf("FAIL %s: a module in %s, where the objects must come from the host\n", o.c_str(),
                  opt["modules"].c_str());
      failed++;
    }
    if (!compiled_in && !foreign.count(o)) {
      std::printf("FAIL %s: not built for %s (no %s%s in %s)\n", o.c_str(), name.c_str(), o.c_str(), fext.c_str(),
                  opt["modules"].c_str());
      failed++;
    }
  }

  // Every reference run first, then every foreign one.
  std::vector<Outcome> ref, alt;
  run_all(mine, todo, ref, jobs, mine.host.cords());
  run_all(other, todo, alt, jobs, other.host.cords());

  const std::string scratch = (fs::temp_directory_path() / ("brisolde-expect-" + std::to_string(getpid()))).string();
  std::map<std::string, Spread> spreads;  // by object
  for (size_t i = 0; i < todo.size(); i++) {
    const auto& c = todo[i];
    std::string why;
    // Compiled in, every class is made when the host starts: its console
    // opens with every setup's lines, and the patch's has none.
    const auto& a = compiled_in ? without_setup(ref[i].res, native) : ref[i].res;
    const auto& b = compiled_in ? without_setup(alt[i].res, native, &why) : alt[i].res;
    Tally tally;
    Spread spread;
    if (!why.empty())
      ;
    else if (!a.ok || !console_clean(a))
      why = "reference run failed: " + a.failure();
    else if (!says_something(a))
      why = "reference run produced nothing to compare";
    else if (!b.ok || !console_clean(b))
      why = name + " run failed: " + b.failure();
    else if (!c.model)
      why = compare(a, b, tally, true, c.host, name);
    else if (!opt.count("expect"))
      why = "no --expect program to compute the model on " + name;
    else {
      // This host against the model computed here, the other host against
      // the model computed there; the rest between the two hosts.
      model::Run run = c.model();
      auto here = expected(BRISOLDE_EXPECT, run, a, a.rec.size(), scratch, &why);
      if (why.empty()) why = compare_recordings("this host against the model", a.rec, here, tally);
      std::vector<std::vector<float>> there;
      if (why.empty()) there = expected(opt["expect"], run, b, a.rec.size(), scratch, &why);
      if (why.empty()) why = compare_recordings(name + " host against the model on " + name, b.rec, there, tally);
      if (why.empty()) why = compare(a, b, tally, false, false, name);
      if (why.empty()) {
        spread.add(a.rec, b.rec);
        spreads[c.object].add(spread);
      }
    }
    // Pd64: the objects compute in floats, so every double they give is one.
    if (why.empty() && !c.host && b.host.pd64()) {
      for (size_t k = 0; k < b.rec64.size() && why.empty(); k++)
        if (long i = bt::first_not_float(b.rec64[k]); i >= 0)
          why = "outlet " + std::to_string(k) + " sample " + std::to_string(i) + ": " + dec(b.rec64[k][i]) +
                ", a double no float holds";
      for (auto& [array, data] : b.arrays64)
        if (long i = bt::first_not_float(data); why.empty() && !c.doubles && i >= 0)
          why = "array " + array + " word " + std::to_string(i) + ": a double no float holds";
    }
    if (!alt[i].res.again.empty())
      std::printf("again %-27s %s: %s\n", c.name.c_str(), name.c_str(), alt[i].res.again.c_str());
    if (c.host && !why.empty()) {
      std::printf("note %-28s the %s host differs from this one: %s\n", c.name.c_str(), name.c_str(), why.c_str());
    } else if (c.host) {
      std::printf("note %-28s the %s host computes the same bits\n", c.name.c_str(), name.c_str());
    } else if (why.empty()) {
      size_t samples = 0, messages = 0;
      for (auto& r : a.rec) samples += r.size();
      for (auto& l : a.logs) messages += l.size();
      std::string extra;
      if (tally.nans) extra += ", " + std::to_string(tally.nans) + " NaN of the other processor's sign";
      if (spread.differ) extra += "; " + spread.text() + ", each as " + follows(c.object) + " gives it";
      std::printf("%s %-28s %zu samples, %zu messages, %zu arrays%s\n", spread.differ ? "plat" : "same",
                  c.name.c_str(), samples, messages, a.arrays.size(), extra.c_str());
      passed++;
    } else {
      std::printf("FAIL %-28s %s: %s\n", c.name.c_str(), name.c_str(), why.c_str());
      failed++;
    }
  }
  for (auto& [object, sp] : spreads)
    std::printf("%s: %s follows %s: %s\n", name.c_str(), object.c_str(), follows(object), sp.text().c_str());
  std::printf("%s (Pd %d.%d.%d, %d-bit floats): %zu objects, %zu cases\n", name.c_str(), other.host.major,
              other.host.minor, other.host.bugfix, other.host.float_bits, native.size(), todo.size());
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
