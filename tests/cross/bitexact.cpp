// Runs a fixed set of patches, every object of the library with a few signals,
// messages, block sizes and rates, first in the build machine's host and then
// in a host of another architecture (given on the command line) with that
// architecture's modules, and compares everything the patches produced bit
// for bit: every recorded sample, every control message and its sample time,
// every dumped array and the console.
//
//   brisolde-bitexact --pd <host> --modules <dir> --testkit <dir> --ext <.l_xxx>
//                     [--name <arch>] [--only <case prefix>] [--jobs <n>]
//
// A module of the reference build without a case here fails the run, so the
// set grows with the library. The host command may be a wrapper script (an
// emulator in front of the foreign host).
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
#include <vector>

#include "harness.h"

#ifndef BRISOLDE_MODULE_DIR
#define BRISOLDE_MODULE_DIR "."
#endif
#ifndef BRISOLDE_NATIVE_EXT
#define BRISOLDE_NATIVE_EXT ".pd_linux"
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

struct CaseDef {
  std::string name;    // "<object>/<what>"
  std::string object;  // the module it needs
  std::function<bt::Patch()> make;
  bool host = false;   // runs the host's own objects: a difference is noted, not failed
};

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

std::vector<CaseDef> cases() {
  std::vector<CaseDef> v;
  auto add = [&](const std::string& object, const std::string& what, std::function<bt::Patch()> make) {
    v.push_back({object + "/" + what, object, std::move(make)});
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
    for (int b : blocks)
      add(s.object, "music-" + std::to_string(b), [s, b] { return single(s.object, {music(1)}, s.outs, {}, s.msgs, b); });
    add(s.object, "hostile-64", [s] { return single(s.object, {hostile()}, s.outs, {}, s.msgs, 64); });
    // Quiet signals, the second just above the objects' input guards, then
    // silence: the states decay towards the denormals, which the i386 host does not flush
    // (note host/denormals); only the objects' own flushes keep the bits the same.
    add(s.object, "tail-64", [s] {
      auto in = bt::concat(bt::concat(bt::sine(500, 3000.0, kSr, 1e-5), bt::sine(500, 3000.0, kSr, 1e-12)),
                           bt::constant(3000, 0.0f));
      return single(s.object, {in}, s.outs, {}, s.msgs, 64);
    });
    // Coefficients follow the sample rate.
    add(s.object, "music-48k", [s] { return single(s.object, {music(2)}, s.outs, {}, s.msgs, 64, 48000); });
  }
  // grindle~ in stereo: two inlets and two outlets, one table.
  add("grindle~", "stereo-64", [] {
    return single("grindle~ 2", {music(3), hostile((long)music(3).size())}, 2, {},
                  {{100, 0, "factor 20"}, {3000, 0, "dBpoint -25"}}, 64);
  });
  // The slicing sampler: a recorder cutting a signal into slices in an array,
  // with its reports and the array it wrote; a player voicing slices of a
  // filled array at several speeds, both interpolations and an interruption.
  const long table = 8192 + 3;
  add("snipcatch~", "slices-64", [table] {
    bt::Patch p;
    p.block = 64;
    p.sr = kSr;
    auto in = music(4, 12000);
    p.samples = (long)in.size();
    p.table("snips", table);
    int pl = p.play(in);
    int o = p.obj("snipcatch~ snips");
    p.connect(pl, 0, o, 0);
    for (int k = 0; k < 3; k++) p.log(o, k);
    p.at(0, o, 0, "attackthresh 40");
    p.at(0, o, 0, "silencethresh 20");
    p.at(4500, o, 0, "start");
    p.dump_at(6000, "snips");
    p.dump("snips");
    return p;
  });
  add("snipvoice~", "voices-64", [table] {
    bt::Patch p;
    p.block = 64;
    p.sr = kSr;
    p.samples = 9000;
    auto data = music(5, table);
    p.table("snips", table, data);
    int o = p.obj("snipvoice~ snips");
    p.record(o, 0);
    p.log(o, 1);
    p.at(0, o, 0, "0.73");
    p.at(0, o, 1, "100 3100");
    p.at(2000, o, 0, "interp 1");
    p.at(2000, o, 0, "-1.37");
    p.at(2000, o, 0, "interrupt 1");
    p.at(2100, o, 1, "4000 6500");
    p.at(2600, o, 1, "500 1500");
    p.at(5000, o, 0, "compensation 1");
    p.at(5000, o, 0, "2.5");
    p.at(5000, o, 1, "1000 7000");
    p.at(7000, o, 0, "interp 0");
    p.at(7000, o, 0, "0.31");
    p.at(7000, o, 1, "300 900");
    return p;
  });
  // The hosts themselves, to tell a host's difference from a module's: the
  // host's [cos~] at its 512 table points, whose tables each host fills with
  // its own arithmetic at start-up.
  v.push_back({"host/cos~", "", [] {
                 std::vector<float> ramp(2048);
                 for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (float)(i % 513) / 512.0f;
                 return single("cos~", {ramp}, 1, {}, {}, 64);
               },
               true});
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
               true});
  return v;
}

struct Outcome {
  bt::Result res;
  bool ran = false;
};

void run_all(const std::vector<CaseDef>& todo, std::vector<Outcome>& out, int jobs) {
  out.assign(todo.size(), {});
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < todo.size();) {
      bt::Patch p = todo[i].make();
      // No real-time helper process: an emulated host could not start it.
      p.flags.push_back("-nrt");
      out[i].res = p.run();
      out[i].ran = true;
    }
  };
  std::vector<std::thread> pool;
  for (int k = 0; k < std::max(1, jobs); k++) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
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
  long ulps = 0;  // recorded samples within the platform's allowance (below)
  long worst = 0;  // and the most units in the last place among them
};

// Objects whose outputs follow C library functions that round differently on
// one host's platform, and the units in the last place by which each output
// sample may then differ there. mingw-w64's expf, logf, sinf and powf are one
// unit off glibc's for some inputs: levelwarp~'s curve and decay take them.
struct Allowance {
  const char* host_prefix;
  const char* object;
  long ulps;
};
constexpr Allowance kAllowances[] = {{"windows-", "levelwarp~", 8}};

long allowance(const std::string& host, const std::string& object) {
  for (auto& a : kAllowances)
    if (host.rfind(a.host_prefix, 0) == 0 && object == a.object) return a.ulps;
  return 0;
}

// An invalid operation's NaN has the sign and payload the processor chooses
// (x86 0xffc00000, ARM 0x7fc00000): any NaN stands for any other.
std::string compare_floats(const std::string& what, const std::vector<float>& x, const std::vector<float>& y,
                           Tally& t, long ulps = 0) {
  if (x.size() != y.size())
    return what + ": length " + std::to_string(x.size()) + " vs " + std::to_string(y.size());
  for (size_t i = 0; i < x.size(); i++) {
    if (bt::bits(x[i]) == bt::bits(y[i])) continue;
    // Finite, of one sign and within the allowance (a zero stays a zero).
    if (ulps > 0 && std::isfinite(x[i]) && std::isfinite(y[i]) && x[i] != 0 && y[i] != 0 &&
        std::signbit(x[i]) == std::signbit(y[i])) {
      long d = std::labs((long)bt::bits(x[i]) - (long)bt::bits(y[i]));
      if (d <= ulps) {
        t.ulps++;
        t.worst = std::max(t.worst, d);
        continue;
      }
    }
    if (std::isnan(x[i]) && std::isnan(y[i])) {
      t.nans++;
      continue;
    }
    return what + " sample " + std::to_string(i) + ": " + hex(x[i]) + " vs " + hex(y[i]);
  }
  return "";
}

// Empty when the two runs agree; else what differs first. `host` names the
// host of the second run.
// `ulps`: the allowance of the recorded samples (arrays and logs have none).
std::string compare(const bt::Result& a, const bt::Result& b, Tally& t, const std::string& host = "",
                    long ulps = 0) {
  if (a.rec.size() != b.rec.size()) return "number of recordings";
  for (size_t k = 0; k < a.rec.size(); k++) {
    std::string why = compare_floats("outlet " + std::to_string(k), a.rec[k], b.rec[k], t, ulps);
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
  x.logs = {{{64, "float", {3.0f}, {"3"}}}};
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
  // An allowance takes near samples of one sign, not a zero, a sign or more.
  y = x;
  y.rec[0][1] = bt::from_bits(bt::bits(-2.5f) + 3);
  ok = ok && compare(x, y, t, "", 3).empty() && !compare(x, y, t, "", 2).empty() && !compare(x, y, t).empty();
  y.rec[0][1] = 2.5f;
  ok = ok && !compare(x, y, t, "", 1 << 30).empty();
  y = x;
  y.rec[0][2] = bt::from_bits(1);
  ok = ok && !compare(x, y, t, "", 3).empty();
  // The Windows host's start-up note passes there only.
  y = x;
  y.console.insert(y.console.begin(), "skipping loading preferences... Pd seems to have crashed on startup");
  ok = ok && compare(x, y, t, "windows-amd64").empty() && !compare(x, y, t, "i386").empty();
  // NaN against NaN of the other sign passes; NaN against a number does not.
  x.rec[0][0] = bt::from_bits(0xffc00000u);
  y = x;
  y.rec[0][0] = bt::from_bits(0x7fc00000u);
  ok = ok && compare(x, y, t).empty();
  y.rec[0][0] = 1.0f;
  ok = ok && !compare(x, y, t).empty();
  return ok;
}

int usage() {
  std::fprintf(stderr,
               "usage: brisolde-bitexact --pd <host> --modules <dir> --testkit <dir> --ext <extension>\n"
               "                         [--name <arch>] [--only <case prefix>] [--jobs <n>]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k.rfind("--", 0) != 0) return usage();
    opt[k.substr(2)] = argv[i + 1];
  }
  if (argc % 2 == 0 || !opt.count("pd") || !opt.count("modules") || !opt.count("testkit") || !opt.count("ext"))
    return usage();
  const std::string name = opt.count("name") ? opt["name"] : opt["ext"];
  const std::string only = opt.count("only") ? opt["only"] : "";
  int jobs = opt.count("jobs") ? std::atoi(opt["jobs"].c_str()) : (int)std::max(1u, std::thread::hardware_concurrency());

  // The objects of the reference build, and the same set in the other build.
  std::set<std::string> native, foreign;
  const std::string next = BRISOLDE_NATIVE_EXT, fext = opt["ext"];
  for (auto& e : fs::directory_iterator(BRISOLDE_MODULE_DIR)) {
    std::string f = e.path().filename().string();
    if (f.size() > next.size() && f.compare(f.size() - next.size(), next.size(), next) == 0)
      native.insert(f.substr(0, f.size() - next.size()));
  }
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
  if (native.empty()) {
    std::printf("FAIL no modules in %s\n", BRISOLDE_MODULE_DIR);
    failed++;
  }
  std::vector<CaseDef> todo;
  std::set<std::string> covered;
  for (auto& c : cases()) {
    if (!c.host) covered.insert(c.object);
    if ((!c.host && !native.count(c.object)) || c.name.rfind(only, 0) != 0) continue;
    todo.push_back(c);
  }
  for (auto& o : native) {
    if (!covered.count(o)) {
      std::printf("FAIL %s: no bit-exactness case for this object\n", o.c_str());
      failed++;
    }
    if (!foreign.count(o)) {
      std::printf("FAIL %s: not built for %s (no %s%s in %s)\n", o.c_str(), name.c_str(), o.c_str(), fext.c_str(),
                  opt["modules"].c_str());
      failed++;
    }
  }

  // Every reference run first, then every foreign one: the host is chosen
  // through the environment, which must not change while runs are going.
  std::vector<Outcome> ref, alt;
  run_all(todo, ref, jobs);
  setenv("BRISOLDE_PD", opt["pd"].c_str(), 1);
  setenv("BRISOLDE_MODULE_DIR", opt["modules"].c_str(), 1);
  setenv("BRISOLDE_TESTKIT_DIR", opt["testkit"].c_str(), 1);
  run_all(todo, alt, jobs);

  std::set<std::string> objects_passed;
  for (size_t i = 0; i < todo.size(); i++) {
    const auto& c = todo[i];
    const auto& a = ref[i].res;
    const auto& b = alt[i].res;
    std::string why;
    Tally tally;
    if (!a.ok || !console_clean(a))
      why = "reference run failed:\n" + a.console_text();
    else if (!says_something(a))
      why = "reference run produced nothing to compare";
    else if (!b.ok || !console_clean(b))
      why = name + " run failed:\n" + b.console_text();
    else
      why = compare(a, b, tally, name, allowance(name, c.object));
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
      if (tally.ulps)
        extra += ", " + std::to_string(tally.ulps) + " within " + std::to_string(tally.worst) +
                 " ulp (the platform's C library)";
      std::printf("%s %-28s %zu samples, %zu messages, %zu arrays%s\n", tally.ulps ? "near" : "same",
                  c.name.c_str(), samples, messages, a.arrays.size(), extra.c_str());
      passed++;
    } else {
      std::printf("FAIL %-28s %s: %s\n", c.name.c_str(), name.c_str(), why.c_str());
      failed++;
    }
  }
  std::printf("%s: %zu objects, %zu cases\n", name.c_str(), native.size(), todo.size());
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
