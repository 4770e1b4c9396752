// Many Pd instances in one process, as plugdata runs them: libpd built with
// PDINSTANCE, every instance holding every object of the library (loaded once,
// as modules, from --modules), each at its own sample rate and block size and
// fed its own signals and messages. Each configuration first runs alone, in an
// instance of its own with no other running (the first loads the modules);
// then all eight start together, each made, opened, run and freed on a thread
// of its own; then two and then eight of them run interleaved, tick by tick on
// one thread, and then concurrently, each instance on a thread of its own, as
// a host's audio threads run them. Every instance's output must have, bit for
// bit, the bits it had alone.
//
//   brisolde-instances --modules <dir> [--seconds <s>]
//
// Built with BRISOLDE_COMPILED_IN (brisolde-instances-static) the objects are
// compiled in from libbrisolde.a and registered by brisolde_setup() before
// the instances are made, as plugdata does; --modules names an empty folder.
//
// Built with ThreadSanitizer (make test-tsan) the same run shows that nothing
// the library keeps process-wide is written while instances play.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include "z_libpd.h"
}

#include "brisolde_objects.h"

#ifdef BRISOLDE_COMPILED_IN
#include "library.h"
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kTick = 64;  // libpd's block
constexpr int kIns = 2;

// An object of the patch: its text, its signal inputs (0: the first input, 1:
// the second), its signal outlets and float outlets, each of which becomes an
// output channel (a float through [sig~], held from the block it arrives in).
struct Node {
  const char* text;
  std::vector<int> ins;
  int sigs, floats;
};

// Every object of the library, in one patch.
const std::vector<Node> kNodes = {
    {"quadpair~", {0}, 2, 0},          {"hullgauge~", {0}, 1, 0},   {"levelwarp~", {0}, 1, 0},
    {"duck~", {1}, 1, 0},              {"grindle~ 2", {0, 1}, 2, 0}, {"snipcatch~ snips", {0}, 0, 3},
    {"snipvoice~ snips", {}, 1, 1},    {"tinesL~", {0}, 1, 0},      {"tinesR~", {1}, 1, 0},
    {"mutetinesL~", {0}, 1, 0},        {"mutetinesR~", {1}, 1, 0},  {"smearL~", {0}, 1, 0},
    {"smearR~", {1}, 1, 0},            {"damp~", {0}, 1, 0},        {"crumbler~", {1}, 1, 0},
};

std::string object_name(const char* text) {
  std::string t = text;
  return t.substr(0, t.find(' '));
}

int channels() {
  int n = 0;
  for (auto& d : kNodes) n += d.sigs + d.floats;
  return n;
}

// Control inlets that get messages besides the left one (node, inlet):
// inlets that hand a float on under a selector, and snipvoice~'s cue pairs.
const std::vector<std::pair<int, int>> kInlets = {{2, 1}, {3, 1}, {6, 1}, {13, 1}, {14, 2}};

// The patch: everything in a subpatch of the given block size between the
// host's inputs and outputs; inlet i of object k listens to "dut-<k>-<i>".
std::string patch_text(int block) {
  std::string p = "#N canvas 0 0 900 700 12;\n#X obj 10 10 adc~ 1 2;\n#X obj 10 300 dac~";
  for (int c = 1; c <= channels(); c++) p += " " + std::to_string(c);
  p += ";\n#N canvas 0 0 900 700 dut 0;\n#X obj 10 10 block~ " + std::to_string(block) + ";\n";
  p += "#X obj 10 40 inlet~;\n#X obj 100 40 inlet~;\n#X obj 600 10 table snips 8195;\n";
  int next = 4;  // block~, two inlets, the table
  std::string wires;
  int out = 0;
  std::vector<int> outlets;  // subpatch outlet objects, by channel
  for (size_t k = 0; k < kNodes.size(); k++) {
    const Node& d = kNodes[k];
    const int obj = next++;
    p += "#X obj 10 " + std::to_string(80 + 30 * (int)k) + " " + d.text + ";\n";
    std::vector<int> inlets = {0};
    for (auto& [node, inlet] : kInlets)
      if (node == (int)k) inlets.push_back(inlet);
    for (int i : inlets) {
      const int recv = next++;
      p += "#X obj " + std::to_string(300 + 60 * i) + " " + std::to_string(80 + 30 * (int)k) + " r dut-" +
           std::to_string(k) + "-" + std::to_string(i) + ";\n";
      wires += "#X connect " + std::to_string(recv) + " 0 " + std::to_string(obj) + " " + std::to_string(i) + ";\n";
    }
    for (size_t i = 0; i < d.ins.size(); i++)
      wires += "#X connect " + std::to_string(1 + d.ins[i]) + " 0 " + std::to_string(obj) + " " + std::to_string(i) +
               ";\n";
    for (int s = 0; s < d.sigs + d.floats; s++) {
      int from = obj;
      if (s >= d.sigs) {
        from = next++;
        p += "#X obj 500 " + std::to_string(80 + 30 * (int)k) + " sig~;\n";
        wires += "#X connect " + std::to_string(obj) + " " + std::to_string(s) + " " + std::to_string(from) + " 0;\n";
      }
      const int o = next++;
      p += "#X obj " + std::to_string(10 + 20 * out) + " 650 outlet~;\n";
      wires += "#X connect " + std::to_string(from) + " " + std::to_string(s >= d.sigs ? 0 : s) + " " +
               std::to_string(o) + " 0;\n";
      outlets.push_back(o);
      out++;
    }
  }
  p += wires + "#X restore 10 100 pd dut;\n";
  // Top level: adc~ 0, dac~ 1, the subpatch 2.
  p += "#X connect 0 0 2 0;\n#X connect 0 1 2 1;\n";
  for (int c = 0; c < out; c++) p += "#X connect 2 " + std::to_string(c) + " 1 " + std::to_string(c) + ";\n";
  return p;
}

// One instance's configuration and what it gives.
struct Config {
  int rate, block;
  unsigned seed;
};

struct Message {
  long tick;
  int node;
  std::string text;  // selector and arguments, or floats
  int inlet = 0;
};

// Settings and cue points during the run, the same for every configuration.
std::vector<Message> messages(long ticks) {
  const long q = ticks / 8;
  return {
      {0, 5, "attackthresh 40"}, {0, 5, "silencethresh 20"}, {0, 5, "start"},
      {q, 2, "amount 0.8"},      {q, 4, "factor 12"},        {q, 3, "depth 0.7"},
      {q, 9, "tone 0.8"},        {q, 13, "tone 0.3"},        {q, 14, "mix 0.6"},
      {q, 7, "decay 0.9"},       {2 * q, 6, "0.73"},         {2 * q, 6, "cuepoints 100 3100"},
      {3 * q, 6, "interrupt 1"}, {3 * q, 6, "-1.37"},        {3 * q, 6, "cuepoints 4000 6500"},
      {4 * q, 2, "bypass 1"},    {4 * q, 10, "decay 0.95"},  {5 * q, 6, "interp 0"},
      {5 * q, 6, "cuepoints 500 1500"}, {5 * q, 2, "bypass 0"}, {6 * q, 4, "dBpoint -30"},
      // Through the other inlets: amount, depth, a cue pair, tone, noisegate.
      {6 * q, 2, "0.3", 1}, {6 * q, 3, "0.2", 1}, {6 * q, 6, "1000 7000", 1}, {6 * q, 13, "0.9", 1},
      {7 * q, 14, "0.4", 2}, {7 * q, 6, "2000 2600", 1},
  };
}

void send(const Message& m) {
  const std::string recv = "dut-" + std::to_string(m.node) + "-" + std::to_string(m.inlet);
  std::vector<std::string> words;
  for (size_t at = 0; at != std::string::npos;) {
    const size_t nx = m.text.find(' ', at);
    words.push_back(m.text.substr(at, nx == std::string::npos ? std::string::npos : nx - at));
    at = nx == std::string::npos ? nx : nx + 1;
  }
  char* end = nullptr;
  std::strtod(words[0].c_str(), &end);
  const bool numbers = end && *end == 0;  // a float or a list, else a selector
  libpd_start_message((int)words.size());
  for (size_t i = numbers ? 0 : 1; i < words.size(); i++) libpd_add_float((float)std::strtod(words[i].c_str(), nullptr));
  if (numbers)
    libpd_finish_list(recv.c_str());
  else
    libpd_finish_message(recv.c_str(), words[0].c_str());
}

// The two input signals of a configuration: a chord with noise bursts, and a
// swelling tone, both from its seed.
std::vector<float> inputs(const Config& c, long ticks) {
  std::vector<float> v((size_t)ticks * kTick * kIns);
  std::uint32_t r = c.seed * 2654435761u + 1;
  for (long i = 0; i < ticks * kTick; i++) {
    r = r * 1664525u + 1013904223u;
    const double t = (double)i / c.rate;
    const float noise = (float)((double)(r >> 8) / 16777216.0 - 0.5);
    const float burst = (i % 9000) < 2500 ? std::exp(-(float)(i % 9000) / 400.0f) : 0.0f;
    v[(size_t)i * kIns] = (float)(0.3 * std::sin(2 * M_PI * (220.0 + c.seed) * t) + 0.2 * std::sin(2 * M_PI * 331.0 * t)) +
                          noise * burst;
    v[(size_t)i * kIns + 1] = (float)(0.6 * std::sin(2 * M_PI * 97.0 * t) * std::sin(M_PI * t));
  }
  return v;
}

struct Instance {
  Config cfg;
  t_pdinstance* pd = nullptr;
  void* patch = nullptr;
  std::vector<float> in, out;
  std::vector<Message> msgs;
  size_t next = 0;
  long tick = 0;
};

std::string g_modules, g_dir;

// Every instance's console, to stderr; an error fails the run.
std::mutex g_console;
int g_errors = 0;
void console(const char* s) {
  std::lock_guard<std::mutex> lock(g_console);
  if (std::strncmp(s, "error:", 6) == 0) g_errors++;
  std::fputs(s, stderr);
}

// Makes and opens an instance of the configuration (from any thread).
void open(Instance& x, long ticks) {
  x.pd = libpd_new_instance();
  libpd_set_instance(x.pd);
  libpd_add_to_search_path(g_modules.c_str());
  libpd_init_audio(kIns, channels(), x.cfg.rate);
  const std::string name = "b" + std::to_string(x.cfg.block) + ".pd";
  x.patch = libpd_openfile(name.c_str(), g_dir.c_str());
  libpd_start_message(1);
  libpd_add_float(1);
  libpd_finish_message("pd", "dsp");
  x.in = inputs(x.cfg, ticks);
  x.out.assign((size_t)ticks * kTick * channels(), 0.0f);
  x.msgs = messages(ticks);
  x.next = 0;
  x.tick = 0;
}

// One tick of the instance: its messages for this tick, then 64 samples.
void step(Instance& x) {
  libpd_set_instance(x.pd);
  while (x.next < x.msgs.size() && x.msgs[x.next].tick <= x.tick) send(x.msgs[x.next++]);
  libpd_process_float(1, x.in.data() + (size_t)x.tick * kTick * kIns,
                      x.out.data() + (size_t)x.tick * kTick * channels());
  x.tick++;
}

void close(Instance& x) {
  libpd_set_instance(x.pd);
  libpd_closefile(x.patch);
  libpd_free_instance(x.pd);
  x.pd = nullptr;
}

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// The first channel and sample where two outputs differ, or "".
std::string differ(const std::vector<float>& a, const std::vector<float>& b) {
  const int nc = channels();
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    if (bits(a[i]) != bits(b[i]))
      return "channel " + std::to_string(i % nc) + " sample " + std::to_string(i / nc) + ": " + std::to_string(a[i]) +
             " vs " + std::to_string(b[i]);
  return a.size() == b.size() ? "" : "lengths";
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0.5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--modules"))
      g_modules = argv[i + 1];
    else if (!std::strcmp(argv[i], "--seconds"))
      seconds = std::atof(argv[i + 1]);
  }
  if (g_modules.empty()) {
    std::fprintf(stderr, "usage: brisolde-instances --modules <dir> [--seconds <s>]\n");
    return 2;
  }
  int failed = 0;
  // Every object of the build's list has its place in the patch, and every place is one's.
  std::set<std::string> placed;
  for (auto& d : kNodes) {
    placed.insert(object_name(d.text));
    if (!brisolde::objects::find(object_name(d.text)))
      std::printf("FAIL %s: in the instances' patch, not an object of the build's list\n", d.text), failed++;
  }
  for (auto& o : brisolde::objects::all)
    if (!placed.count(std::string(o.name)))
      std::printf("FAIL %s: an object without a place in the instances' patch\n", std::string(o.name).c_str()), failed++;

  char templ[] = "/tmp/brisolde-instances-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  g_dir = templ;
  libpd_set_printhook(console);  // before libpd_init: every instance's
  libpd_init();
#ifdef BRISOLDE_COMPILED_IN
  brisolde_setup();  // before any instance but the main one: the others get the classes as they are made
#endif
  // Block sizes from one sample to four ticks, rates from 44.1 to 96 kHz.
  const std::vector<Config> configs = {{44100, 64, 1}, {48000, 1, 2},   {96000, 256, 3}, {44100, 16, 4},
                                       {48000, 128, 5}, {96000, 2, 6}, {44100, 256, 7}, {48000, 64, 8}};
  for (auto& c : configs) std::ofstream(g_dir + "/b" + std::to_string(c.block) + ".pd") << patch_text(c.block);

  auto ticks_of = [&](const Config& c) { return (long)(seconds * c.rate / kTick); };
  // As a host starts its plug-ins: every instance made, opened, run and freed
  // on a thread of its own at once. With the modules, once they are loaded:
  // libpd 0.56 cannot load an external for one instance while another opens
  // a patch (its loader gives up for a moment the lock that libpd_openfile
  // holds, and the two loads meet), so a host loads each module before its
  // instances play, as here, or compiles them in, where this comes first.
  std::vector<Instance> cold(configs.size());
  auto start_together = [&] {
    std::vector<std::thread> threads;
    for (size_t k = 0; k < configs.size(); k++)
      threads.emplace_back([&x = cold[k], c = configs[k], ticks = ticks_of(configs[k])] {
        x.cfg = c;
        open(x, ticks);
        for (long t = 0; t < ticks; t++) step(x);
        close(x);
      });
    for (auto& t : threads) t.join();
  };
#ifdef BRISOLDE_COMPILED_IN
  start_together();
#endif
  // Alone: one instance, made, run and freed before the next.
  std::vector<std::vector<float>> alone;
  for (auto& c : configs) {
    Instance x;
    x.cfg = c;
    const long ticks = ticks_of(c);
    open(x, ticks);
    for (long t = 0; t < ticks; t++) step(x);
    close(x);
    alone.push_back(x.out);
    // Every object says something in every configuration, so that a comparison means something.
    const int nc = channels();
    int ch = 0;
    for (auto& d : kNodes) {
      bool said = false;
      for (int k = 0; k < d.sigs + d.floats; k++, ch++)
        for (size_t i = ch; i < x.out.size() && !said; i += nc) said = x.out[i] != 0;
      if (!said) std::printf("FAIL %s at %d Hz, block %d: silent\n", d.text, c.rate, c.block), failed++;
    }
  }
  // Configurations that differ give outputs that differ.
  if (differ(alone[0], alone[1]).empty()) std::printf("FAIL two configurations gave the same output\n"), failed++;

#ifndef BRISOLDE_COMPILED_IN
  start_together();
#endif
  for (size_t k = 0; k < configs.size(); k++) {
    const std::string why = differ(alone[k], cold[k].out);
    if (why.empty())
      std::printf("same %zu instances starting together: %d Hz, block %d\n", configs.size(), configs[k].rate,
                  configs[k].block);
    else
      std::printf("FAIL %zu instances starting together: %d Hz, block %d: %s\n", configs.size(), configs[k].rate,
                  configs[k].block, why.c_str()),
          failed++;
  }
  for (size_t n : {2u, 8u}) {
    for (int concurrent = 0; concurrent < 2; concurrent++) {
      std::vector<Instance> xs(n);
      for (size_t k = 0; k < n; k++) xs[k].cfg = configs[k];
      for (auto& x : xs) open(x, ticks_of(x.cfg));
      if (!concurrent) {
        for (bool more = true; more;) {
          more = false;
          for (auto& x : xs)
            if (x.tick < ticks_of(x.cfg)) step(x), more = true;
        }
      } else {
        std::vector<std::thread> threads;
        for (auto& x : xs)
          threads.emplace_back([&x, ticks = ticks_of(x.cfg)] {
            for (long t = 0; t < ticks; t++) step(x);
          });
        for (auto& t : threads) t.join();
      }
      for (size_t k = 0; k < n; k++) {
        close(xs[k]);
        const std::string why = differ(alone[k], xs[k].out);
        const char* how = concurrent ? "concurrently" : "interleaved";
        if (why.empty())
          std::printf("same %zu instances %s: %d Hz, block %d: %zu samples of %d channels\n", n, how, xs[k].cfg.rate,
                      xs[k].cfg.block, xs[k].out.size() / channels(), channels());
        else
          std::printf("FAIL %zu instances %s: %d Hz, block %d: %s\n", n, how, xs[k].cfg.rate, xs[k].cfg.block,
                      why.c_str()),
              failed++;
      }
    }
  }
  fs::remove_all(g_dir);
  if (g_errors) std::printf("FAIL %d errors on the console\n", g_errors), failed++;
  std::printf("%s\n", failed ? "FAILED" : "all instances gave their own bits");
  return failed ? 1 : 0;
}
