// brisolde-bench: what a patch pays for each object, against its nearest
// equivalent built from what the host ships, measured in the real host.
//
// For every pair it runs, in batch mode, a patch of many instances fed by
// noise for a fixed stretch of audio, the same with the peer, and an empty
// patch; the three are run alternately (E A B E A B ...) and the medians of
// their user CPU time, less the empty patch, give nanoseconds per sample per
// instance, and from those how many instances one core keeps up with in real
// time at 48 kHz. The peers are the host's own objects and the ecosystem's
// libraries that Debian packages (cyclone, sigpack, freeverb~), run as black
// boxes.
//
// usage: brisolde-bench --modules DIR [--instances N] [--seconds S] [--runs R]
//                       [--only NAME] [--markdown FILE] [--tables docs/performance.md]
//                       [--callgrind] [--kernels DIR] [--multichannel-pd PD]
//        brisolde-bench --tables FILE --check-tables
//        brisolde-bench --modules DIR --multichannel-pd PD --channels-only [--tables FILE] ...
//        brisolde-bench --kernels DIR --kernels-only [--kernel-filter RE] [--chain-instead] [--tables FILE]
//        brisolde-bench --patch ROW FILE [--instances N] [--seconds S]
//        brisolde-bench --check-list
//
// --kernels runs the Google Benchmark micro-benchmarks DIR/bench_* (the best
// of nine runs of each, in three rounds) and adds a table of each kernel's time per sample
// against its bounds: its dependency chain's and, counted by callgrind, its
// instructions' at the best issue rate. --kernels-only makes that table alone;
// --kernel-filter limits it to the benchmarks the regular expression matches;
// --chain-instead takes the chain put back out of the mix (mix.h).
// --multichannel-pd runs, in that host (Pd 0.54 or later), each stateful
// object on an 8- and a 16-channel cord against 8 and 16 one-channel objects.
// --tables rewrites each table between its two markers in that file; a
// missing marker stops the run before anything is measured. --check-tables
// only checks that FILE has the markers of all three tables. --channels-only
// measures (and rewrites) the multichannel table alone. --patch only
// writes the patch of our side of the row named ROW (its first, for an
// object with several peers), with the noise also sent to [dac~], for a run
// in real time (tools/realtime.sh). --check-list checks that every object of
// the build's list has its rows here or is named below with the reason it
// has none, and that every row is of an object of the list.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "brisolde_objects.h"
#include "mix.h"
#include "rates.h"

#ifndef BRISOLDE_PD
#define BRISOLDE_PD "pd"
#endif
#ifndef BRISOLDE_CXX
#define BRISOLDE_CXX "c++"
#endif

namespace fs = std::filesystem;

namespace {

// A patch written record by record; objects are numbered in order.
class Writer {
 public:
  int obj(const std::string& text) { return add("obj", text); }
  int msg(const std::string& text) { return add("msg", text); }
  void connect(int a, int outlet, int b, int inlet) {
    conns_ += "#X connect " + std::to_string(a) + " " + std::to_string(outlet) + " " + std::to_string(b) + " " +
              std::to_string(inlet) + ";\n";
  }
  std::string text() const { return "#N canvas 0 0 800 600 12;\n" + recs_ + conns_; }
  // A subpatch of `inner`'s records, one object of this patch.
  int subpatch(const Writer& inner, const std::string& name) {
    recs_ += "#N canvas 0 0 800 600 " + name + " 0;\n" + inner.recs_ + inner.conns_ + "#X restore 10 " +
             std::to_string(10 + 20 * (n_ % 40)) + " pd " + name + ";\n";
    return n_++;
  }

 private:
  // Commas and dollars are escaped as the host saves them; a semicolon is
  // written pre-escaped by the caller ("\\; pd dsp 1").
  static std::string escape(const std::string& text) {
    std::string e;
    for (char c : text) {
      if (c == ',') e += " \\, ";
      else if (c == '$') e += "\\$";
      else e += c;
    }
    return e;
  }
  int add(const char* kind, const std::string& text) {
    recs_ += std::string("#X ") + kind + " 10 " + std::to_string(10 + 20 * (n_ % 40)) + " " + escape(text) + ";\n";
    return n_++;
  }
  std::string recs_, conns_;
  int n_ = 0;
};

// One instance, fed from the signal of object `src`; `k` makes names unique.
using Instance = std::function<void(Writer&, int src, int k)>;

struct Side {
  std::string label;
  Instance make;
  std::vector<std::string> needs;  // module or abstraction files that must exist
  std::vector<std::string> paths;  // extra search paths
  std::function<void(Writer&)> setup;  // shared objects (tables)

  Side(std::string l, Instance m, std::vector<std::string> n = {}, std::vector<std::string> p = {},
       std::function<void(Writer&)> s = nullptr)
      : label(std::move(l)), make(std::move(m)), needs(std::move(n)), paths(std::move(p)), setup(std::move(s)) {}
};

struct Pair {
  std::string object;  // what the row is named after
  Side ours, theirs;
  std::string module = {};  // the module that must be built, when not `object`
};

// Connects a loadbang-driven message into inlet `inlet` of `target`.
void on_load(Writer& w, int target, const std::string& text, int inlet = 0) {
  int lb = w.obj("loadbang");
  int m = w.msg(text);
  w.connect(lb, 0, m, 0);
  w.connect(m, 0, target, inlet);
}

Instance single(const std::string& text, std::vector<std::string> load = {}) {
  return [text, load](Writer& w, int src, int) {
    int o = w.obj(text);
    w.connect(src, 0, o, 0);
    for (auto& m : load) on_load(w, o, m);
  };
}

// A feedback comb patched from the host's delay lines; returns its output.
int patched_comb(Writer& w, int in, const std::string& name, int len, bool damped) {
  double ms = len * 1000.0 / 44100.0;
  int sum = w.obj("+~");
  int wr = w.obj("delwrite~ " + name + " " + std::to_string(ms + 5));
  int rd = w.obj("delread~ " + name + " " + std::to_string(ms));
  int fb = w.obj("*~ 0.84");
  w.connect(in, 0, sum, 0);
  w.connect(sum, 0, wr, 0);
  if (damped) {
    int lp = w.obj("lop~ 3000");
    w.connect(rd, 0, lp, 0);
    w.connect(lp, 0, fb, 0);
  } else {
    w.connect(rd, 0, fb, 0);
  }
  w.connect(fb, 0, sum, 1);
  return rd;
}

// The outputs of make(0) to make(n - 1), summed by a chain of [+~].
template <class Make>
int summed(Writer& w, int n, Make make) {
  int total = make(0);
  for (int c = 1; c < n; c++) {
    int out = make(c);
    int s = w.obj("+~");
    w.connect(total, 0, s, 0);
    w.connect(out, 0, s, 1);
    total = s;
  }
  return total;
}

int patched_combs(Writer& w, int src, int k, bool damped, const int* lengths) {
  int gain = w.obj("*~ 0.015");
  w.connect(src, 0, gain, 0);
  return summed(w, 8, [&](int c) {
    return patched_comb(w, gain, "c" + std::to_string(k) + "_" + std::to_string(c), lengths[c], damped);
  });
}

// Four allpass diffusors in series: out = buf - in, buf <- in + buf * 0.5.
int patched_allpasses(Writer& w, int in, int k, const int* lengths) {
  for (int s = 0; s < 4; s++) {
    std::string name = "a" + std::to_string(k) + "_" + std::to_string(s);
    double ms = lengths[s] * 1000.0 / 44100.0;
    int rd = w.obj("delread~ " + name + " " + std::to_string(ms));
    int half = w.obj("*~ 0.5");
    int sum = w.obj("+~");
    int wr = w.obj("delwrite~ " + name + " " + std::to_string(ms + 5));
    int out = w.obj("-~");
    w.connect(rd, 0, half, 0);
    w.connect(in, 0, sum, 0);
    w.connect(half, 0, sum, 1);
    w.connect(sum, 0, wr, 0);
    w.connect(rd, 0, out, 0);
    w.connect(in, 0, out, 1);
    in = out;
  }
  return in;
}

const int combL[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
const int allpassL[4] = {556, 441, 341, 225};

std::string ms_of(int samples) { return std::to_string(samples * 1000.0 / 44100.0); }

// Eight feedback combs of the library's comb~ in parallel, input gain 0.015
// and feedback 0.84 as the patched combs, summed.
int library_combs(Writer& w, int src) {
  return summed(w, 8, [&](int c) {
    int o = w.obj("cyclone/comb~ 40 " + ms_of(combL[c]) + " 0.015 0 0.84");
    w.connect(src, 0, o, 0);
    return o;
  });
}

// Four of the library's allpass~ in series, gain 0.5.
int library_allpasses(Writer& w, int in) {
  for (int s = 0; s < 4; s++) {
    int o = w.obj("cyclone/allpass~ 20 " + ms_of(allpassL[s]) + " 0.5");
    w.connect(in, 0, o, 0);
    in = o;
  }
  return in;
}

// The frequency shifter of examples/freqshift.pd: the 90-degree pair times a
// complex oscillator (cos sin), I*cos - Q*sin, here at a fixed 100 Hz.
void quadpair_shifter(Writer& w, int src, int) {
  int q = w.obj("quadpair~");
  int ph = w.obj("phasor~ 100");
  int c = w.obj("cos~");
  int quarter = w.obj("-~ 0.25");
  int s = w.obj("cos~");
  int mi = w.obj("*~");
  int mq = w.obj("*~");
  int out = w.obj("-~");
  w.connect(src, 0, q, 0);
  w.connect(ph, 0, c, 0);
  w.connect(ph, 0, quarter, 0);
  w.connect(quarter, 0, s, 0);
  w.connect(q, 0, mi, 0);
  w.connect(c, 0, mi, 1);
  w.connect(q, 1, mq, 0);
  w.connect(s, 0, mq, 1);
  w.connect(mi, 0, out, 0);
  w.connect(mq, 0, out, 1);
}

std::vector<Pair> pairs() {
  const std::string extra = "/usr/lib/puredata/extra";
  const std::string freeverb = "/usr/lib/pd/extra/freeverb~";
  const std::string libs = "/usr/lib/pd/extra";
  // An object of one of the libraries, by its library-qualified name.
  auto library = [&](const std::string& label, Instance make, const std::string& name) {
    return Side{label, std::move(make), {libs + "/" + name + ".pd_linux"}, {libs}};
  };
  Side hilbert{"[hilbert~]", single("hilbert~"), {extra + "/hilbert~.pd"}, {extra}};
  std::vector<Pair> v;
  v.push_back({"quadpair~", {"quadpair~", single("quadpair~")}, hilbert});
  v.push_back({"quadpair~ frequency shifter",
               {"quadpair~ frequency shifter", quadpair_shifter},
               library("[sigpack/freqshift~]", single("sigpack/freqshift~ 100"), "sigpack/freqshift~"),
               "quadpair~"});
  v.push_back({"hullgauge~", {"hullgauge~", single("hullgauge~")},
               {"[hilbert~] + [expr~] magnitude",
                [](Writer& w, int src, int) {
                  int h = w.obj("hilbert~");
                  int e = w.obj("expr~ sqrt($v1*$v1+$v2*$v2)*0.70710677");
                  w.connect(src, 0, h, 0);
                  w.connect(h, 0, e, 0);
                  w.connect(h, 1, e, 1);
                },
                {extra + "/hilbert~.pd"},
                {extra}}});
  v.push_back({"levelwarp~", {"levelwarp~", single("levelwarp~", {"amount 0.7"})},
               {"[hilbert~] + peak hold [fexpr~] + [tabread~] curve",
                [](Writer& w, int src, int) {
                  int h = w.obj("hilbert~");
                  int mag = w.obj("expr~ sqrt($v1*$v1+$v2*$v2)");
                  int env = w.obj("fexpr~ max($x1, $y1*0.9989)");
                  int idx = w.obj("*~ 512");
                  int tab = w.obj("tabread~ bench-curve");
                  int out = w.obj("expr~ ($v1+$v2)*$v3");
                  w.connect(src, 0, h, 0);
                  w.connect(h, 0, mag, 0);
                  w.connect(h, 1, mag, 1);
                  w.connect(mag, 0, env, 0);
                  w.connect(env, 0, idx, 0);
                  w.connect(idx, 0, tab, 0);
                  w.connect(h, 0, out, 0);
                  w.connect(h, 1, out, 1);
                  w.connect(tab, 0, out, 2);
                },
                {extra + "/hilbert~.pd"},
                {extra},
                [](Writer& w) { w.obj("table bench-curve 514"); }}});
  v.push_back({"duck~", {"duck~", single("duck~", {"depth 1"})},
               {"peak [fexpr~] + [expr~] gain + [lop~]",
                [](Writer& w, int src, int) {
                  int env = w.obj("fexpr~ max(abs($x1)*20+1e-9, $y1*0.99971658)");
                  int g = w.obj("expr~ min(1, $v1)/$v1");
                  int lp = w.obj("lop~ 2");
                  w.connect(src, 0, env, 0);
                  w.connect(env, 0, g, 0);
                  w.connect(g, 0, lp, 0);
                }}});
  v.push_back({"grindle~", {"grindle~", single("grindle~", {"factor 10", "dBpoint -20"})},
               {"[expr~] curve", single("expr~ pow(atan(abs($v1)*10)/atan(10), 3.6689)*(($v1>=0)*2-1)")}});
  v.push_back({"grindle~", {"grindle~", single("grindle~", {"factor 10", "dBpoint -20"})},
               library("[sigpack/saturate~]", single("sigpack/saturate~ 0.5"), "sigpack/saturate~")});
  v.push_back({"grindle~", {"grindle~", single("grindle~", {"factor 10", "dBpoint -20"})},
               library("[cyclone/overdrive~]", single("cyclone/overdrive~ 2"), "cyclone/overdrive~")});
  v.push_back({"crumbler~", {"crumbler~", single("crumbler~", {"mix 0.5"})},
               {"[expr~] bits + [hip~] + mix",
                [](Writer& w, int src, int) {
                  int q = w.obj("expr~ (((int($v1*42.666+128.2) & 255) ^ 32) - 160)*0.0025");
                  int hp = w.obj("hip~ 40");
                  int dry = w.obj("*~ 0.5");
                  int mix = w.obj("+~");
                  w.connect(src, 0, q, 0);
                  w.connect(q, 0, hp, 0);
                  w.connect(src, 0, dry, 0);
                  w.connect(dry, 0, mix, 0);
                  w.connect(hp, 0, mix, 1);
                }}});
  v.push_back({"crumbler~", {"crumbler~", single("crumbler~", {"mix 0.5"})},
               library("[cyclone/degrade~]", single("cyclone/degrade~ 1 8"), "cyclone/degrade~")});
  v.push_back({"damp~", {"damp~", single("damp~")}, {"[lop~]", single("lop~ 1000")}});
  v.push_back({"damp~", {"damp~", single("damp~")},
               {"[vcf~]",
                [](Writer& w, int src, int) {
                  int f = w.obj("sig~ 1000");
                  int vcf = w.obj("vcf~ 0.7");
                  w.connect(src, 0, vcf, 0);
                  w.connect(f, 0, vcf, 1);
                }}});
  v.push_back({"damp~", {"damp~", single("damp~")},
               library("[cyclone/svf~]", single("cyclone/svf~ 1000 0.5"), "cyclone/svf~")});
  v.push_back({"damp~", {"damp~", single("damp~")},
               library("[cyclone/lores~]", single("cyclone/lores~ 1000 0.5"), "cyclone/lores~")});
  v.push_back({"tinesL~", {"tinesL~", single("tinesL~")},
               {"8 combs of [delwrite~] [delread~] [*~]",
                [](Writer& w, int src, int k) { patched_combs(w, src, k, false, combL); }}});
  v.push_back({"tinesL~", {"tinesL~", single("tinesL~")},
               library("8 [cyclone/comb~] summed", [](Writer& w, int src, int) { library_combs(w, src); },
                       "cyclone/comb~")});
  v.push_back({"mutetinesL~", {"mutetinesL~", single("mutetinesL~")},
               {"8 combs of [delwrite~] [delread~] [lop~] [*~]",
                [](Writer& w, int src, int k) { patched_combs(w, src, k, true, combL); }}});
  v.push_back({"smearL~", {"smearL~", single("smearL~")},
               {"4 allpasses of [delwrite~] [delread~] [*~]",
                [](Writer& w, int src, int k) { patched_allpasses(w, src, k, allpassL); }}});
  v.push_back({"smearL~", {"smearL~", single("smearL~")},
               library("4 [cyclone/allpass~] in series", [](Writer& w, int src, int) { library_allpasses(w, src); },
                       "cyclone/allpass~")});
  v.push_back({"stereo reverb", {"mutetinesL~ R~ + smearL~ R~",
                                 [](Writer& w, int src, int) {
                                   const char* chain[2][2] = {{"mutetinesL~", "smearL~"}, {"mutetinesR~", "smearR~"}};
                                   for (auto& c : chain) {
                                     int a = w.obj(c[0]);
                                     int b = w.obj(c[1]);
                                     w.connect(src, 0, a, 0);
                                     w.connect(a, 0, b, 0);
                                   }
                                 }},
               {"[freeverb~]",
                [](Writer& w, int src, int) {
                  int f = w.obj("freeverb~");
                  w.connect(src, 0, f, 0);
                  w.connect(src, 0, f, 1);
                },
                {freeverb + "/freeverb~.pd_linux"},
                {freeverb}},
               "mutetinesL~"});
  auto table = [](Writer& w) { w.obj("table bench-snip 65539"); };
  v.push_back({"snipvoice~",
               {"snipvoice~",
                [](Writer& w, int, int) {
                  int s = w.obj("snipvoice~ bench-snip");
                  // The same slice, as long as the peer's ramp, restarted at the same rate.
                  int m = w.obj("metro 1360");
                  int cue = w.msg("100 60000");
                  int lb = w.obj("loadbang");
                  w.connect(lb, 0, m, 0);
                  w.connect(m, 0, cue, 0);
                  w.connect(cue, 0, s, 1);
                },
                {},
                {},
                table},
               {"[tabread4~] driven by [vline~]",
                [](Writer& w, int, int) {
                  int t = w.obj("tabread4~ bench-snip");
                  int l = w.obj("vline~");
                  int m = w.obj("metro 1360");
                  int ramp = w.msg("97, 60097 1360");
                  int lb = w.obj("loadbang");
                  w.connect(lb, 0, m, 0);
                  w.connect(m, 0, ramp, 0);
                  w.connect(ramp, 0, l, 0);
                  w.connect(l, 0, t, 0);
                },
                {},
                {},
                table}});
  return v;
}

struct Options {
  fs::path modules = "build/brisolde";
  int instances = 100;
  double seconds = 60;
  int runs = 5;
  std::string only;
  fs::path markdown, tables;  // tables: the document whose tables are rewritten
  fs::path kernels;  // folder of the kernel micro-benchmarks (bench_*)
  bool callgrind = false;
  bool check_tables = false;
  bool channels_only = false;  // only the multichannel table
  bool kernels_only = false;  // only the kernel table
  std::string kernel_filter;  // of the kernel benchmarks, as --benchmark_filter takes it
  mix::Form mix_form = mix::Form::vex;  // how the replicas replay SSE forms that read their destination
  bool chain_instead = false;  // the chain put back takes its operations out of the mix
  std::string multichannel_pd;  // a host with multichannel cords, for the channels table
  std::string patch_row;  // --patch: the row whose patch is written to patch_file
  fs::path patch_file;
};

// The patch: a noise source, `n` instances, and a timer that quits after the
// audio. For the real-time run (`live`) the noise also goes to the output,
// and the instances sit in subpatches of a hundred fed by an [inlet~]: the
// host finds a connection's objects by walking its canvas, so tens of
// thousands of objects on one canvas would take it minutes to load.
std::string patch_text(const Side* side, int n, double seconds, bool live = false) {
  Writer w;
  int src = w.obj("noise~");
  int lb = w.obj("loadbang");
  int t = w.obj("t b b");
  int on = w.msg("\\; pd dsp 1");
  int d = w.obj("delay " + std::to_string(std::lround(seconds * 1000)));
  int q = w.msg("\\; pd quit");
  w.connect(lb, 0, t, 0);
  w.connect(t, 0, d, 0);
  w.connect(t, 1, on, 0);
  w.connect(d, 0, q, 0);
  if (live) w.connect(src, 0, w.obj("dac~"), 0);
  if (side) {
    if (side->setup) side->setup(w);
    if (!live)
      for (int k = 0; k < n; k++) side->make(w, src, k);
    for (int k = 0; live && k < n; k += 100) {
      Writer g;
      int in = g.obj("inlet~");
      for (int j = k; j < std::min(n, k + 100); j++) side->make(g, in, j);
      w.connect(src, 0, w.subpatch(g, "instances" + std::to_string(k / 100)), 0);
    }
  }
  return w.text();
}

// Runs the host to the end and returns the user CPU time it took, which other
// work on a busy machine disturbs far less than the time on the clock; its
// console goes to `console` (or nowhere).
double run_seconds(const std::vector<std::string>& args, const fs::path& console = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    int nul = console.empty() ? open("/dev/null", O_WRONLY) : open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (nul >= 0) {
      dup2(nul, 1);
      dup2(nul, 2);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  struct rusage ru = {};
  if (pid < 0 || wait4(pid, &st, 0, &ru) != pid) return NAN;
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return NAN;
  return (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec * 1e-6;
}

std::vector<std::string> pd_args(const Options& o, const Side* side, const fs::path& file, bool verbose = false) {
  std::vector<std::string> a = {BRISOLDE_PD, "-nogui", "-nosound", "-batch", "-noprefs", "-r", "44100",
                                "-path", o.modules.string()};
  if (verbose) a.push_back("-stderr");
  if (side)
    for (auto& p : side->paths) {
      a.push_back("-path");
      a.push_back(p);
    }
  a.push_back("-open");
  a.push_back(file.string());
  return a;
}

// How many instances one core runs in real time at 48 kHz, at a cost in ns
// per sample per instance.
double realtime_instances(double ns_per_sample) { return 1e9 / (ns_per_sample * 48000.0); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : v[v.size() / 2];
}

bool available(const Options& o, const Side& s, const std::string& object) {
  for (auto& f : s.needs)
    if (!fs::exists(f)) return false;
  (void)object;
  (void)o;
  return true;
}

// A short run of the side's patch whose console must be clean: a peer that
// fails to create (a typo in an [expr~], a missing abstraction) would
// otherwise be timed as an empty patch.
bool runs_clean(const Options& o, const Side& side, const fs::path& dir) {
  fs::path file = dir / "check.pd", console = dir / "check.txt";
  std::ofstream(file) << patch_text(&side, 2, 0.1);
  bool ok = !std::isnan(run_seconds(pd_args(o, &side, file, true), console));
  std::ifstream in(console);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("error") != std::string::npos || line.find("couldn't") != std::string::npos ||
        line.find("... you might") != std::string::npos || line.find("bad ") != std::string::npos ||
        line.find("no such") != std::string::npos) {
      std::printf("  %s: %s\n", side.label.c_str(), line.c_str());
      ok = false;
    }
  }
  return ok;
}

// Instructions per sample of our perform routines, from callgrind: repeatable on a busy machine.
double instructions_per_sample(const Options& o, const Side& side, const fs::path& dir) {
  fs::path file = dir / "callgrind.pd";
  const double secs = 2;
  std::ofstream(file) << patch_text(&side, 1, secs);
  fs::path out = dir / "callgrind.out";
  std::vector<std::string> a = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.string()};
  for (auto& x : pd_args(o, &side, file)) a.push_back(x);
  if (std::isnan(run_seconds(a))) return NAN;
  std::string cmd = "callgrind_annotate --inclusive=yes --threshold=100 '" + out.string() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return NAN;
  char line[4096];
  double total = 0;
  while (std::fgets(line, sizeof line, p)) {
    std::string l = line;
    // The routines the host calls (common/object.h's perform<body>), each
    // once: the bodies they call are in their inclusive counts.
    if (l.find("::perform<") == std::string::npos) continue;
    // Our modules only.
    if (l.find(o.modules.string()) == std::string::npos) continue;
    std::string num;
    size_t i = l.find_first_not_of(' ');
    for (; i < l.size(); i++) {
      char c = l[i];
      if (c >= '0' && c <= '9') num += c;
      else if (c != ',') break;
    }
    if (!num.empty()) total += std::atof(num.c_str());
  }
  pclose(p);
  return total / (secs * 44100.0);
}

// The number after `"key": ` on a line of Google Benchmark's JSON output.
bool json_number(const std::string& line, const std::string& key, double& v) {
  size_t k = line.find("\"" + key + "\": ");
  if (k == std::string::npos) return false;
  v = std::atof(line.c_str() + k + key.size() + 4);
  return true;
}

// One kernel benchmark counted by callgrind: each run of the benchmark counts
// its timed loop on its own (bound.h) and labels the dump with the samples it
// did; the run of the most samples counts. Its instructions per sample (NaN
// without valgrind) and each instruction's count per sample, the mix.
struct Counted {
  double instructions = NAN;
  std::vector<mix::Instr> mix;
  double missing = 0;  // per sample, of instructions objdump did not find
};

Counted kernel_instructions(const fs::path& bench, const std::string& name, const fs::path& dir) {
  const fs::path out = dir / "kernel.callgrind";
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("kernel.callgrind", 0) == 0) fs::remove(e.path(), ec);
  std::vector<std::string> a = {"valgrind",
                                "--tool=callgrind",
                                "--collect-atstart=no",
                                "--dump-instr=yes",
                                "--collect-jumps=yes",
                                "--compress-pos=no",
                                "--compress-strings=no",
                                "--callgrind-out-file=" + out.string(),
                                bench.string(),
                                "--benchmark_filter=^" + name + "$",
                                "--benchmark_min_time=0.05"};
  Counted c;
  if (std::isnan(run_seconds(a))) return c;
  double most = 0;
  fs::path best;
  for (auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("kernel.callgrind.", 0) != 0) continue;
    std::ifstream in(e.path());
    std::string line;
    double samples = NAN, instructions = NAN;
    while (std::getline(in, line)) {
      const std::string label = "desc: Trigger: Client Request: bound-samples ";
      if (line.rfind(label, 0) == 0) samples = std::atof(line.c_str() + label.size());
      if (line.rfind("summary: ", 0) == 0) instructions = std::atof(line.c_str() + 9);
    }
    if (!std::isnan(samples) && samples > most && !std::isnan(instructions)) {
      most = samples;
      c.instructions = instructions / samples;
      best = e.path();
    }
  }
  if (most > 0) c.mix = mix::read(best, most, c.missing);
  return c;
}

// One kernel benchmark's measures: the best of its repetitions.
struct KernelRow {
  std::string name;  // the benchmark's, BM_ included
  double ns = NAN, chain = NAN, per_instr = NAN, per_fp = NAN;
  std::map<std::string, double> ops, latency;  // the chain's operations of each kind; its program's latencies
  fs::path bench;  // the program
};

// A chain's time: its operations of each kind at their latencies (NaN where
// a kind's latency is not measured).
double chain_ns(const std::map<std::string, double>& ops, const std::map<std::string, double>& latency) {
  double ns = 0;
  for (auto& [kind, count] : ops) ns += count * (latency.count(kind) ? latency.at(kind) : NAN);
  return ns;
}

// The lowest of the values of each key, over maps.
void lowest(std::map<std::string, double>& best, const std::map<std::string, double>& m) {
  for (auto& [k, v] : m)
    if (!best.count(k) || v < best[k]) best[k] = v;
}

// The keys "<prefix>NAME" of a line of the JSON output, by NAME.
void json_prefixed(const std::string& line, const std::string& prefix, std::map<std::string, double>& m) {
  const std::string key = "\"" + prefix;
  size_t k = line.find(key);
  if (k == std::string::npos) return;
  size_t e = line.find("\": ", k + key.size());
  if (e == std::string::npos) return;
  m[line.substr(k + key.size(), e - (k + key.size()))] = std::atof(line.c_str() + e + 3);
}

// The rows of one benchmark program, each the best of `repetitions` runs
// (pinned or not, as the caller is), matching `filter` (Google Benchmark's).
std::vector<KernelRow> kernel_rows(const fs::path& bench, int repetitions, const std::string& filter) {
  std::string cmd = "'" + bench.string() + "' --benchmark_min_time=0.2 --benchmark_repetitions=" +
                    std::to_string(repetitions) + " --benchmark_format=json";
  if (!filter.empty()) cmd += " '--benchmark_filter=" + filter + "'";
  cmd += " 2>/dev/null";
  std::vector<KernelRow> rows;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return rows;
  char buf[4096];
  KernelRow r;
  bool aggregate = false;
  auto flush = [&] {
    if (r.name.empty() || aggregate || std::isnan(r.ns)) return;
    for (auto& q : rows)
      if (q.name == r.name) {
        if (r.ns < q.ns) q.ns = r.ns;
        if (r.per_instr < q.per_instr) q.per_instr = r.per_instr;
        if (r.per_fp < q.per_fp) q.per_fp = r.per_fp;
        lowest(q.latency, r.latency);
        return;
      }
    rows.push_back(r);
  };
  while (std::fgets(buf, sizeof buf, p)) {
    std::string l = buf;
    size_t k = l.find("\"name\": \"");
    if (k != std::string::npos) {
      flush();
      r = KernelRow{};
      r.bench = bench;
      r.name = l.substr(k + 9, l.find('"', k + 9) - (k + 9));
      aggregate = false;
      continue;
    }
    if (l.find("\"run_type\": \"aggregate\"") != std::string::npos) aggregate = true;
    json_number(l, "ns/sample", r.ns);
    json_number(l, "chain ns", r.chain);
    json_number(l, "ns/instr", r.per_instr);
    json_number(l, "ns/fp op", r.per_fp);
    json_prefixed(l, "chain op ", r.ops);
    json_prefixed(l, "latency ", r.latency);
  }
  flush();
  pclose(p);
  return rows;
}

// One row per kernel benchmark: ns/sample (the best of nine runs), the
// chain's bound, the instructions per sample (callgrind) at the machine's best
// issue rate, the mix's bound (mix.h: the kernel's own instructions without
// their dependencies, timed), and the ratio to the largest of the three,
// which "bound by" names; beside them the instructions at the rate of the
// floating-point units, what the kernel would cost if every instruction were
// such an operation. Each program measures the latencies and the issue
// rates as it starts; every row takes the best that any program measured (a
// program that met a busy neighbour on its core measures them slow). A
// replica slower than its kernel by more than 15 percent is said.
std::string kernels_table(const fs::path& dir, const fs::path& scratch, const std::string& filter, mix::Form form,
                          bool chain_instead) {
  std::string t =
      "| kernel | ns/sample | chain ns/sample | instructions/sample | issue ns/sample | mix ns/sample | "
      "mix with chain ns/sample | bound by | x bound | fp issue ns/sample |\n"
      "|---|---:|---:|---:|---:|---:|---:|---|---:|---:|\n";
  std::vector<fs::path> benches;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("bench_", 0) == 0 && e.is_regular_file()) benches.push_back(e.path());
  std::sort(benches.begin(), benches.end());
  // Three rounds through all the programs, three runs of each row a round: a
  // neighbour that keeps the core busy for seconds spoils one round's rows.
  std::vector<KernelRow> rows;
  std::map<std::string, double> latency;
  double per_instr = NAN, per_fp = NAN;
  for (int round = 0; round < 3; round++)
    for (auto& b : benches)
      for (const KernelRow& r : kernel_rows(b, 3, filter)) {
        lowest(latency, r.latency);
        if (!(r.per_instr >= per_instr)) per_instr = r.per_instr;
        if (!(r.per_fp >= per_fp)) per_fp = r.per_fp;
        auto same = std::find_if(rows.begin(), rows.end(), [&](const KernelRow& q) { return q.name == r.name; });
        if (same == rows.end())
          rows.push_back(r);
        else if (r.ns < same->ns)
          same->ns = r.ns;
      }
  std::printf("latencies, ns:");
  for (auto& [k, v] : latency) std::printf(" %s %.3f", k.c_str(), v);
  std::printf("; ns/instr %.4f, ns/fp op %.4f\n", per_instr, per_fp);
  // Each row's mix, counted and replayed; the replicas timed in three rounds
  // too, a round through all of them, the best of each.
  struct Mixed {
    double instructions = NAN;
    std::unique_ptr<mix::Timed> replica, chained;  // the mix; the mix with the row's chain put back
  };
  std::vector<Mixed> mixes;
  auto name_of = [](const KernelRow& r) { return r.name.rfind("BM_", 0) == 0 ? r.name.substr(3) : r.name; };
  for (const KernelRow& r : rows) {
    const Counted counted = kernel_instructions(r.bench, r.name, scratch);
    Mixed m;
    m.instructions = counted.instructions;
    if (!counted.mix.empty()) {
      const mix::Replica rep = mix::generate(counted.mix, form);
      m.replica = std::make_unique<mix::Timed>(rep, BRISOLDE_CXX, scratch);
      if (!m.replica->error().empty()) std::printf("  %s: %s\n", name_of(r).c_str(), m.replica->error().c_str());
      std::printf("  %s: a replica of %.1f instructions a sample (%d samples a block), %.1f%% of the mix under a "
                  "rule, %.2f%% not found\n",
                  name_of(r).c_str(), rep.emitted, rep.samples, 100.0 * rep.ruled / counted.instructions,
                  100.0 * counted.missing / counted.instructions);
      // The rows of several channels declare one channel's chain, not the
      // chain of the sample they count (one channel's): none is put back.
      const std::string n = name_of(r);
      const bool channels = n.find("Channels") != std::string::npos || n.find("FourKeys") != std::string::npos;
      if (!r.ops.empty() && !channels && mix::has_avx()) {
        const mix::Replica with = mix::generate(counted.mix, form, 0, r.ops, chain_instead);
        m.chained = std::make_unique<mix::Timed>(with, BRISOLDE_CXX, scratch);
        if (!m.chained->error().empty()) std::printf("  %s: %s\n", name_of(r).c_str(), m.chained->error().c_str());
        std::printf("  %s: with its chain, %.1f instructions a sample more\n", name_of(r).c_str(), with.chained);
      }
    }
    mixes.push_back(std::move(m));
  }
  for (int round = 0; round < 3; round++)
    for (auto& m : mixes)
      for (auto* t : {m.replica.get(), m.chained.get()})
        if (t) t->ns();
  for (size_t k = 0; k < rows.size(); k++) {
    const KernelRow& r = rows[k];
    const std::string shown = name_of(r);
    const double instr = mixes[k].instructions;
    const double issue = instr * per_instr;  // NaN without valgrind
    double chain = chain_ns(r.ops, latency);
    if (r.ops.empty() && !std::isnan(r.chain)) chain = r.chain;  // a program that reports no kinds
    const double mixed = mixes[k].replica ? mixes[k].replica->best() : NAN;
    // This machine's speed moves by a fifth between the kernel's rounds and
    // the replicas', so a replica slower than its kernel is said, not failed
    // (bench.mix checks the generator itself).
    if (mixed > 1.15 * r.ns)
      std::printf("  %s: its replica (%.2f ns) is slower than the kernel (%.2f ns)\n", shown.c_str(), mixed, r.ns);
    // The mix with the chain: its chain's instructions on top of the mix's,
    // so a little slower than the kernel may be; said, not failed.
    const double chained = mixes[k].chained ? mixes[k].chained->best() : NAN;
    if (chained > 1.15 * r.ns)
      std::printf("  %s: its replica with the chain (%.2f ns) is slower than the kernel (%.2f ns)\n", shown.c_str(),
                  chained, r.ns);
    const char* by = "";
    double bound = 0;
    for (auto [name, v] : {std::pair<const char*, double>{"chain", chain},
                           {"throughput", issue},
                           {"mix", mixed},
                           {"chain+mix", chained}})
      if (v > bound) bound = v, by = name;
    auto cell = [](double v, const char* fmt) {
      char c[32] = "";
      if (!std::isnan(v) && v > 0) std::snprintf(c, sizeof c, fmt, v);
      return std::string(c);
    };
    std::string row = "| `" + shown + "` | " + cell(r.ns, "%.2f") + " | " + cell(chain, "%.2f") + " | " +
                      cell(instr, "%.1f") + " | " + cell(issue, "%.2f") + " | " + cell(mixed, "%.2f") + " | " + cell(chained, "%.2f") + " | " + by +
                      " | " + cell(bound > 0 ? r.ns / bound : NAN, "%.2f") + " | " + cell(instr * per_fp, "%.2f") +
                      " |\n";
    t += row;
    std::printf("%s", row.c_str());
    std::fflush(stdout);
  }
  return t;
}

// The markers of each table in the document --tables names.
struct Markers {
  const char* start;
  const char* end;
};
constexpr Markers bench_markers{"<!-- bench:start -->", "<!-- bench:end -->"};
constexpr Markers kernels_markers{"<!-- kernels:start -->", "<!-- kernels:end -->"};
constexpr Markers channels_markers{"<!-- channels:start -->", "<!-- channels:end -->"};

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool has_markers(const std::string& text, const Markers& m) {
  size_t s = text.find(m.start), e = text.find(m.end);
  return s != std::string::npos && e != std::string::npos && e > s;
}

// Replaces the text between the two markers; false (and the file unchanged)
// when they are missing.
bool rewrite_between(const fs::path& doc, const Markers& m, const std::string& body) {
  std::string text = read_file(doc);
  if (!has_markers(text, m)) {
    std::fprintf(stderr, "%s: no %s ... %s to rewrite\n", doc.string().c_str(), m.start, m.end);
    return false;
  }
  size_t s = text.find(m.start), e = text.find(m.end);
  text = text.substr(0, s + std::strlen(m.start)) + "\n" + body + text.substr(e);
  std::ofstream(doc) << text;
  return true;
}

// ---------------------------------------------------------------- channels

// Each object on one cord of 8 (then 16) channels from [snake~ in 8], against
// 8 one-channel objects on the same cord split by [snake~ out 8]: nanoseconds
// per sample of one channel, [snake~] included. The signals are the one
// noise. --only picks the objects here too.
struct ChannelRow {
  const char* object;
  std::vector<std::string> load;
};
const ChannelRow channel_rows[] = {{"quadpair~", {}},         {"hullgauge~", {}},       {"levelwarp~", {"amount 0.7"}},
                                   {"duck~", {"depth 0.8"}},  {"grindle~", {"factor 5"}}, {"crumbler~", {"mix 0.7"}},
                                   {"damp~", {}},             {"tinesL~", {}},          {"mutetinesL~", {}},
                                   {"smearL~", {}}};

std::string channels_table(const Options& o, const fs::path& dir) {
  auto args = [&](const Side* side, const fs::path& file) {
    auto a = pd_args(o, side, file);
    a[0] = o.multichannel_pd;
    return a;
  };
  fs::path empty = dir / "mc-empty.pd";
  std::ofstream(empty) << patch_text(nullptr, 0, o.seconds);
  std::string table =
      "| object | channels | one object ns/sample/channel | one object per channel ns/sample | ratio |\n"
      "|---|---:|---:|---:|---:|\n";
  for (const int width : {8, 16})
    for (const ChannelRow& r : channel_rows) {
      if (!o.only.empty() && std::string(r.object).find(o.only) == std::string::npos) continue;
      if (!fs::exists(o.modules / (std::string(r.object) + ".pd_linux"))) continue;
      const double samples = o.seconds * 44100.0 * o.instances * width;
      const std::string obj = r.object;
      const auto load = r.load;
      Side wide{"multichannel", [=](Writer& w, int src, int) {
                  int in = w.obj("snake~ in " + std::to_string(width));
                  for (int c = 0; c < width; c++) w.connect(src, 0, in, c);
                  int x = w.obj(obj);
                  w.connect(in, 0, x, 0);
                  for (auto& m : load) on_load(w, x, m);
                }};
      Side many{"one-channel", [=](Writer& w, int src, int) {
                  int in = w.obj("snake~ in " + std::to_string(width));
                  for (int c = 0; c < width; c++) w.connect(src, 0, in, c);
                  int out = w.obj("snake~ out " + std::to_string(width));
                  w.connect(in, 0, out, 0);
                  for (int c = 0; c < width; c++) {
                    int x = w.obj(obj);
                    w.connect(out, c, x, 0);
                    for (auto& m : load) on_load(w, x, m);
                  }
                }};
      fs::path fa = dir / "mc-wide.pd", fb = dir / "mc-many.pd";
      std::ofstream(fa) << patch_text(&wide, o.instances, o.seconds);
      std::ofstream(fb) << patch_text(&many, o.instances, o.seconds);
      std::vector<double> e, a, b;
      for (int k = 0; k < o.runs; k++) {
        e.push_back(run_seconds(args(nullptr, empty)));
        a.push_back(run_seconds(args(&wide, fa)));
        b.push_back(run_seconds(args(&many, fb)));
      }
      double me = median(e);
      double ns_wide = (median(a) - me) / samples * 1e9, ns_many = (median(b) - me) / samples * 1e9;
      char row[256];
      std::snprintf(row, sizeof row, "| `%s` | %d | %.2f | %.2f | %.2f |\n", r.object, width, ns_wide, ns_many,
                    ns_wide / ns_many);
      table += row;
      std::printf("%-14s %2d channels %6.2f ns  %2d objects %6.2f ns\n", r.object, width, ns_wide, width, ns_many);
      std::fflush(stdout);
    }
  return table;
}

// ---------------------------------------------------------------- the list

// The objects of the list that have no row, and why: each costs what the row
// of another object measures.
const std::map<std::string, std::string> unbenched = {
    {"tinesR~", "tinesL~'s combs with the right channel's delays"},
    {"mutetinesR~", "mutetinesL~'s damped combs with the right channel's delays (and in the stereo reverb row)"},
    {"smearR~", "smearL~'s allpasses with the right channel's delays (and in the stereo reverb row)"},
    {"snipcatch~", "the recorder of the array that snipvoice~, the player in its row, reads"},
};

// Every object of the list with its rows or its reason, every row's object in the list.
int check_list() {
  std::vector<std::string> faults;
  std::map<std::string, int> rows;
  auto row = [&](const std::string& object, const std::string& where) {
    if (!brisolde::objects::find(object)) faults.push_back(where + " of " + object + ", not an object of the build's list");
    rows[object]++;
  };
  for (auto& pr : pairs()) row(pr.module.empty() ? pr.object : pr.module, "the row \"" + pr.object + "\"");
  for (auto& r : channel_rows) row(r.object, "the multichannel row");
  for (auto& [object, why] : unbenched) {
    if (!brisolde::objects::find(object)) faults.push_back("the reason for no row of " + object + ", not an object of the build's list");
    if (rows.count(object)) faults.push_back(object + " has rows and a reason for none");
  }
  for (auto& o : brisolde::objects::all) {
    const std::string name(o.name);
    if (!rows.count(name) && !unbenched.count(name)) faults.push_back(name + " has no row, nor a reason for none");
  }
  for (auto& f : faults) std::printf("FAIL %s\n", f.c_str());
  std::printf("%zu objects in the build's list: %zu with rows, %zu without\n", brisolde::objects::all.size(),
              rows.size(), unbenched.size());
  return faults.empty() ? 0 : 1;
}

// ---------------------------------------------------------------- the mix's check

// The replicas measure what they claim: loops of known rates replayed by the
// generator run at those rates (the rates bound.h measures, which a kernel
// benchmark of DIR reports), and the replica of a kernel (smear's stretch of
// allpasses, bound by its throughput) lands between its instructions at the
// best issue rate and the kernel's own time. The kernel's program and the
// replicas run in turn, three rounds, the best of each. 77 (a skip) where
// there is nothing to replay: no valgrind, no AVX, not x86-64.
int check_mix(const fs::path& dir) {
  const fs::path bench = dir / "bench_reverb_bench";
  const std::string name = "BM_Smear/64";
  if (!mix::has_avx() || std::system("valgrind --version >/dev/null 2>&1") != 0) {
    std::printf("skipped: no AVX, no valgrind or not x86-64\n");
    return 77;
  }
  fs::path scratch = fs::temp_directory_path() / ("brisolde-mix-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  // Loops of known rates, 16 instructions a sample, in the time of the
  // operations of bound.h's loop of adds and multiplies (four a cycle, two of
  // each): adds alone (two a cycle: 32 of that loop's operations), adds and
  // multiplies (16), multiplies with an operand from memory in SSE's
  // two-operand form, which reads its destination (32), and SSE's adds (32).
  struct Known {
    const char* what;
    std::vector<std::pair<const char*, int>> mix;
    double fp_ops;
    std::unique_ptr<mix::Timed> replica;
  };
  Known known[] = {
      {"vaddps alone", {{"vaddps %xmm1,%xmm2,%xmm3", 16}}, 32, nullptr},
      {"vaddps and vmulps", {{"vaddps %ymm1,%ymm2,%ymm3", 8}, {"vmulps %ymm1,%ymm2,%ymm3", 8}}, 16, nullptr},
      {"mulps from memory", {{"mulps 0x10(%rax),%xmm2", 16}}, 32, nullptr},
      {"addps", {{"addps %xmm1,%xmm0", 16}}, 32, nullptr},
  };
  int failures = 0;
  for (Known& kn : known) {
    std::vector<mix::Instr> m;
    for (auto& [text, n] : kn.mix) m.push_back({"", 0, text, (double)n, 0});
    kn.replica = std::make_unique<mix::Timed>(mix::generate(m, mix::Form::vex), BRISOLDE_CXX, scratch);
  }
  const Counted counted = kernel_instructions(bench, name, scratch);
  std::unique_ptr<mix::Timed> replica;
  if (!counted.mix.empty()) replica = std::make_unique<mix::Timed>(mix::generate(counted.mix, mix::Form::vex), BRISOLDE_CXX, scratch);
  // The chains the Chain rows declare, put back alone (an empty mix): each
  // must run at its operations' latencies, which their program measures.
  // And the same chains beside smear's mix, which holds no chain: spread
  // through it, the replica takes the longer of the two, not their sum.
  struct Chained {
    KernelRow row;
    std::unique_ptr<mix::Timed> alone, with_mix;
  };
  std::vector<Chained> chained;
  for (const KernelRow& r : kernel_rows(dir / "bench_chains_bench", 1, "^BM_Chain")) {
    Chained c;
    c.row = r;
    c.alone = std::make_unique<mix::Timed>(mix::generate({}, mix::Form::vex, 0, r.ops), BRISOLDE_CXX, scratch);
    if (!counted.mix.empty())
      c.with_mix = std::make_unique<mix::Timed>(mix::generate(counted.mix, mix::Form::vex, 0, r.ops), BRISOLDE_CXX, scratch);
    chained.push_back(std::move(c));
  }
  // The rates measured here, beside the replicas: this machine's speed moves
  // by a third from one second to the next.
  KernelRow k;
  for (int round = 0; round < 5; round++) {
    for (const KernelRow& r : kernel_rows(bench, 1, "^" + name + "$"))
      if (!(r.ns >= k.ns)) k.ns = r.ns;
    k.per_fp = std::min(k.per_fp >= 0 ? k.per_fp : 1e9, bound::fp_issue_measure());
    k.per_instr = std::min(k.per_instr >= 0 ? k.per_instr : 1e9, bound::issue_measure());
    for (Known& kn : known) kn.replica->ns();
    if (replica) replica->ns();
    for (Chained& c : chained) {
      for (const KernelRow& r : kernel_rows(dir / "bench_chains_bench", 1, "^" + c.row.name + "$")) lowest(c.row.latency, r.latency);
      for (auto* t : {c.alone.get(), c.with_mix.get()})
        if (t) t->ns();
    }
  }
  // Margins wide enough for this machine's speed moving between a loop and
  // its reference (a CI run once put the known loops at 0.70 to 0.88 of
  // theirs), narrow enough for a kept dependency (4 to 11 times), dropped
  // loads (500 times faster) or a chain replayed short (half its latency).
  auto check = [&](const std::string& what, double ns, double lo, double hi) {
    const bool ok = ns >= lo && ns <= hi;
    std::printf("%s %s: %.3f ns, expected %.3f to %.3f\n", ok ? "ok  " : "FAIL", what.c_str(), ns, lo, hi);
    failures += !ok;
  };
  std::printf("%s: %.3f ns/sample, %.1f instructions; ns/fp op %.4f, ns/instr %.4f\n", name.c_str(), k.ns,
              counted.instructions, k.per_fp, k.per_instr);
  for (Known& kn : known) {
    if (!kn.replica->error().empty()) std::printf("  %s\n", kn.replica->error().c_str());
    check(std::string(kn.what) + ", 16 a sample", kn.replica->best(), 0.5 * kn.fp_ops * k.per_fp,
          2.0 * kn.fp_ops * k.per_fp);
  }
  if (!replica) {
    std::printf("FAIL no mix of %s counted\n", name.c_str());
    failures++;
  } else {
    if (!replica->error().empty()) std::printf("  %s\n", replica->error().c_str());
    check("the replica of " + name, replica->best(), 0.5 * counted.instructions * k.per_instr, 1.3 * k.ns);
  }
  if (chained.empty()) {
    std::printf("FAIL no Chain rows in bench_chains_bench\n");
    failures++;
  }
  for (Chained& c : chained) {
    const double ns = chain_ns(c.row.ops, c.row.latency);
    const std::string shown = c.row.name.substr(3);
    if (!c.alone->error().empty()) std::printf("  %s\n", c.alone->error().c_str());
    check("the chain of " + shown + " alone", c.alone->best(), 0.7 * ns, 1.4 * ns);
    if (c.with_mix && replica) {
      const double longer = std::max(ns, replica->best());
      std::printf("     the chain of %s beside the mix of %s: %.3f ns, the chain %.3f, the mix %.3f\n", shown.c_str(),
                  name.c_str(), c.with_mix->best(), ns, replica->best());
      check("the chain of " + shown + " beside the mix of " + name, c.with_mix->best(), 0.85 * longer, 1.3 * longer);
    }
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--modules") o.modules = next();
    else if (a == "--instances") o.instances = std::atoi(next().c_str());
    else if (a == "--seconds") o.seconds = std::atof(next().c_str());
    else if (a == "--runs") o.runs = std::atoi(next().c_str());
    else if (a == "--only") o.only = next();
    else if (a == "--markdown") o.markdown = next();
    else if (a == "--tables") o.tables = next();
    else if (a == "--callgrind") o.callgrind = true;
    else if (a == "--check-tables") o.check_tables = true;
    else if (a == "--channels-only") o.channels_only = true;
    else if (a == "--kernels-only") o.kernels_only = true;
    else if (a == "--kernel-filter") o.kernel_filter = next();
    else if (a == "--check-list") return check_list();
    else if (a == "--check-mix") return check_mix(next());
    else if (a == "--mix-pool") o.mix_form = mix::Form::pool;
    else if (a == "--chain-instead") o.chain_instead = true;
    else if (a == "--kernels") o.kernels = next();
    else if (a == "--multichannel-pd") o.multichannel_pd = next();
    else if (a == "--patch") {
      o.patch_row = next();
      o.patch_file = next();
    }
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  o.modules = fs::absolute(o.modules);
  if (!o.patch_row.empty()) {
    for (auto& pr : pairs())
      if (pr.object == o.patch_row) {
        std::ofstream f(o.patch_file);
        f << patch_text(&pr.ours, o.instances, o.seconds, true);
        return f ? 0 : 1;
      }
    std::fprintf(stderr, "--patch: no row %s\n", o.patch_row.c_str());
    return 2;
  }
  // Every table this run makes must have its place, before the long measurement.
  if (!o.tables.empty()) {
    const std::string text = read_file(o.tables);
    std::vector<Markers> need;
    if (!o.channels_only && !o.kernels_only) need.push_back(bench_markers);
    if (o.check_tables || !o.kernels.empty()) need.push_back(kernels_markers);
    if (o.check_tables || !o.multichannel_pd.empty()) need.push_back(channels_markers);
    bool ok = true;
    for (const Markers& m : need)
      if (!has_markers(text, m)) {
        std::fprintf(stderr, "%s: no %s ... %s for its table\n", o.tables.string().c_str(), m.start, m.end);
        ok = false;
      }
    if (!ok) return 2;
  }
  if (o.check_tables) {
    if (o.tables.empty()) {
      std::fprintf(stderr, "--check-tables needs --tables FILE\n");
      return 2;
    }
    return 0;
  }
  fs::path dir = fs::temp_directory_path() / ("brisolde-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  std::string table =
      "| object | peer | ours ns/sample | peer ns/sample | ratio | ours instances at 48 kHz | peer instances at 48 kHz |";
  if (o.callgrind) table += " ours instr/sample |";
  table += "\n|---|---|---:|---:|---:|---:|---:|";
  if (o.callgrind) table += "---:|";
  table += "\n";
  fs::path empty = dir / "empty.pd";
  std::ofstream(empty) << patch_text(nullptr, 0, o.seconds);
  const double samples = o.seconds * 44100.0 * o.instances;
  int failures = 0;
  for (auto& pr : pairs()) {
    if (o.channels_only || o.kernels_only) break;
    if (!o.only.empty() && pr.object.find(o.only) == std::string::npos) continue;
    if (!fs::exists(o.modules / ((pr.module.empty() ? pr.object : pr.module) + ".pd_linux"))) {
      std::printf("%-14s skipped: not built\n", pr.object.c_str());
      continue;
    }
    if (!available(o, pr.theirs, pr.object)) {
      std::printf("%-14s skipped: peer %s not installed\n", pr.object.c_str(), pr.theirs.label.c_str());
      continue;
    }
    if (!runs_clean(o, pr.ours, dir) || !runs_clean(o, pr.theirs, dir)) {
      std::printf("%-14s FAILED: a patch does not run cleanly\n", pr.object.c_str());
      failures++;
      continue;
    }
    fs::path fa = dir / "ours.pd", fb = dir / "theirs.pd";
    std::ofstream(fa) << patch_text(&pr.ours, o.instances, o.seconds);
    std::ofstream(fb) << patch_text(&pr.theirs, o.instances, o.seconds);
    std::vector<double> e, a, b;
    for (int r = 0; r < o.runs; r++) {
      e.push_back(run_seconds(pd_args(o, nullptr, empty)));
      a.push_back(run_seconds(pd_args(o, &pr.ours, fa)));
      b.push_back(run_seconds(pd_args(o, &pr.theirs, fb)));
    }
    double me = median(e);
    double ours = (median(a) - me) / samples * 1e9, theirs = (median(b) - me) / samples * 1e9;
    if (std::isnan(ours) || std::isnan(theirs)) {
      std::printf("%-14s FAILED to run\n", pr.object.c_str());
      failures++;
      continue;
    }
    double ratio = ours / theirs;
    char row[512];
    std::snprintf(row, sizeof row, "| `%s` | %s | %.2f | %.2f | %.2f | %.0f | %.0f |", pr.object.c_str(),
                  pr.theirs.label.c_str(), ours, theirs, ratio, realtime_instances(ours), realtime_instances(theirs));
    std::string line = row;
    if (o.callgrind) {
      double ips = instructions_per_sample(o, pr.ours, dir);
      std::snprintf(row, sizeof row, " %.1f |", ips);
      line += row;
    }
    table += line + "\n";
    std::printf("%-14s ours %7.2f ns  peer %7.2f ns  ratio %.2f  (%s)\n", pr.object.c_str(), ours, theirs, ratio,
                pr.theirs.label.c_str());
    std::fflush(stdout);
  }
  if (!o.channels_only && !o.kernels_only) {
    std::printf("\n%s", table.c_str());
    if (!o.markdown.empty()) std::ofstream(o.markdown) << table;
    if (!o.tables.empty() && !rewrite_between(o.tables, bench_markers, table)) failures++;
  }
  if (!o.kernels.empty() && !o.channels_only) {
    std::printf("\n");
    std::string kt = kernels_table(o.kernels, dir, o.kernel_filter, o.mix_form, o.chain_instead);
    if (!o.markdown.empty()) std::ofstream(o.markdown, std::ios::app) << "\n" << kt;
    if (!o.tables.empty() && !rewrite_between(o.tables, kernels_markers, kt)) failures++;
  }
  if (!o.multichannel_pd.empty() && !o.kernels_only) {
    std::printf("\n");
    std::string ct = channels_table(o, dir);
    std::printf("\n%s", ct.c_str());
    if (!o.markdown.empty()) std::ofstream(o.markdown, std::ios::app) << "\n" << ct;
    if (!o.tables.empty() && !rewrite_between(o.tables, channels_markers, ct)) failures++;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return failures ? 1 : 0;
}
