// Runs a model of grindle~, levelwarp~ or snipvoice~ through a patch as the test harness
// plays it to the object: the same input data, the same messages at the same
// block boundaries, block by block, with denormals flushed while a block is
// computed as the object's perform routine flushes them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "denormals.h"
#include "tests/lib/models/f32.h"
#include "tests/lib/models/grindle_model.h"
#include "tests/lib/models/levelwarp_curve_model.h"
#include "tests/lib/models/snipvoice_model.h"

namespace model {

struct Message {
  long t;
  int inlet;
  std::string text;
};

struct Run {
  std::string object;                  // "grindle~", "grindle~ 2", "levelwarp~" or "snipvoice~ <array>"
  std::vector<std::vector<float>> in;  // signal inlets
  std::vector<Message> msgs;
  int block = 64;
  long samples = 0;
  std::vector<float> table;     // snipvoice~: the array
  std::vector<float> costable;  // snipvoice~: the host's cosine table
  float sr = 44100;             // levelwarp~: the envelope's decay
};

struct Output {
  std::vector<std::vector<float>> out;  // signal outlets
  std::vector<float> reports;           // snipvoice~: the right outlet
  std::vector<bool> alone;
  std::string error;  // the run could not be modelled
  // What the platform's functions gave the model: grindle~'s and levelwarp~'s
  // tables and coefficients as they start and after each message,
  // snipvoice~'s cosine table. The same here as where a run was frozen, the
  // rest of the arithmetic must give the frozen bits too.
  std::vector<float> platform;
};

inline std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// As the host reads a number from a message's text.
inline float number(const std::string& s) { return (float)std::strtod(s.c_str(), nullptr); }
inline bool is_number(const std::string& s) {
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == 0;
}

// A message at sample t reaches the object before the block that starts at
// b when t < b + block, at every block start that is also a start of the
// host's 64-sample tick (smaller blocks run 64 / block times per tick).
template <class Apply, class Block>
void drive(const Run& r, Apply apply, Block block) {
  std::vector<Message> msgs = r.msgs;
  std::stable_sort(msgs.begin(), msgs.end(), [](const Message& a, const Message& b) { return a.t < b.t; });
  const long tick = std::max(r.block, 64);
  size_t next = 0;
  for (long b = 0; b < r.samples; b += r.block) {
    if (b % tick == 0)
      while (next < msgs.size() && msgs[next].t < b + r.block) apply(msgs[next++]);
    brisolde::FlushDenormals flush;
    block(b);
  }
}

inline Output run(const Run& r) {
  Output o;
  const long padded = (r.samples + r.block - 1) / r.block * r.block;
  auto sample = [&](size_t k, long i) { return k < r.in.size() && i < (long)r.in[k].size() ? r.in[k][i] : 0.0f; };
  auto w = words(r.object);
  if (w.empty()) {
    o.error = "no object";
    return o;
  }
  if (w[0] == "grindle~") {
    const bool stereo = w.size() > 1 && number(w[1]) == 2.0f;
    const int channels = stereo ? 2 : 1;
    Grindle g;
    o.out.assign(channels, std::vector<float>(padded));
    auto keep = [&] {
      o.platform.insert(o.platform.end(), std::begin(g.table), std::end(g.table));
      o.platform.insert(o.platform.end(), {g.scale, g.exponent, g.point});
    };
    keep();
    drive(
        r,
        [&](const Message& m) {
          auto a = words(m.text);
          if (a.empty()) return;
          int factor_inlet = stereo ? 2 : 1, db_inlet = stereo ? 3 : 2;
          if (m.inlet == factor_inlet) g.factor_message(number(a[0]));
          else if (m.inlet == db_inlet) g.dbpoint_message(number(a[0]));
          else if (m.inlet == 0 && a[0] == "factor" && a.size() > 1) g.factor_message(number(a[1]));
          else if (m.inlet == 0 && a[0] == "dBpoint" && a.size() > 1) g.dbpoint_message(number(a[1]));
          else if (!(m.inlet == 0 && a[0] == "test")) o.error = "message not modelled: " + m.text;
          keep();
        },
        [&](long b) {
          for (long i = b; i < b + r.block; i++)
            for (int c = 0; c < channels; c++) o.out[c][i] = g(sample(c, i));
        });
  } else if (w[0] == "levelwarp~") {
    Levelwarp x(r.block, r.sr);
    o.out.assign(1, std::vector<float>(padded));
    std::vector<float> in(r.block);
    auto keep = [&] {
      o.platform.insert(o.platform.end(), std::begin(x.s.x_table), std::end(x.s.x_table));
      o.platform.push_back(x.s.x_decaycoef);
    };
    keep();
    drive(
        r,
        [&](const Message& m) {
          auto a = words(m.text);
          if (a.empty()) return;
          if (m.inlet == 1) x.amount(number(a[0]));
          else if (m.inlet == 2) x.dBpoint(number(a[0]));
          else if (m.inlet == 3) x.decay(number(a[0]));
          else if (m.inlet == 0 && a[0] == "amount" && a.size() > 1) x.amount(number(a[1]));
          else if (m.inlet == 0 && a[0] == "dBpoint" && a.size() > 1) x.dBpoint(number(a[1]));
          else if (m.inlet == 0 && a[0] == "decay" && a.size() > 1) x.decay(number(a[1]));
          else if (m.inlet == 0 && a[0] == "bypass" && a.size() > 1) x.bypass(number(a[1]));
          else o.error = "message not modelled: " + m.text;
          keep();
        },
        [&](long b) {
          for (long i = 0; i < r.block; i++) in[i] = sample(0, b + i);
          x.block(in.data(), o.out[0].data() + b, r.block);
        });
  } else if (w[0] == "snipvoice~") {
    if (r.costable.size() < 257 || r.table.size() < 4) {
      o.error = "snipvoice~ needs an array and a cosine table of 257 entries or more";
      return o;
    }
    // The array is found at the first dsp call, after the messages before
    // the first block: a cue pair among them sees no region yet.
    Snipvoice v;
    bool found = false;
    o.platform = r.costable;
    o.out.assign(1, std::vector<float>(padded));
    drive(
        r,
        [&](const Message& m) {
          auto a = words(m.text);
          if (a.empty()) return;
          if (m.inlet == 1 && a.size() == 2) {
            v.cuepoints(number(a[0]), number(a[1]));
          } else if (m.inlet == 0 && is_number(a[0])) {
            v.speed_message(number(a[0]));
          } else if (m.inlet == 0 && a.size() > 1) {
            float f = number(a[1]);
            if (a[0] == "interp") v.interp_message(f);
            else if (a[0] == "interrupt") v.interrupt_message(f);
            else if (a[0] == "compensation") v.compensation_message(f);
            else if (a[0] == "minspeed") v.minspeed_message(f);
            else o.error = "message not modelled: " + m.text;
          } else {
            o.error = "message not modelled: " + m.text;
          }
        },
        [&](long b) {
          if (!found) v.attach(&r.table, r.costable.data());
          found = true;
          v.block(o.out[0].data() + b, r.block);
        });
    o.reports = v.reports;
    o.alone = v.alone;
  } else {
    o.error = "no model of " + w[0];
    return o;
  }
  for (auto& c : o.out) c.resize(r.samples);
  return o;
}

// A run as files in a folder, for a program of another platform that computes
// its model there: run.txt names the object, block, length, sample rate and messages, and
// in<k>.f32, table.f32 and costable.f32 hold the data; the outputs come back
// as out<k>.f32.
inline bool write_f32(const std::string& path, const std::vector<float>& v) {
  return f32::write(path, v.data(), v.size());
}
inline std::vector<float> read_f32(const std::string& path) { return f32::read(path); }

inline bool write_run(const std::string& dir, const Run& r) {
  std::ofstream f(dir + "/run.txt");
  f << "object " << r.object << "\nblock " << r.block << "\nsamples " << r.samples << "\ninlets " << r.in.size()
    << "\n";
  char sr[32];
  std::snprintf(sr, sizeof sr, "%.9g", (double)r.sr);
  f << "sr " << sr << "\n";
  for (auto& m : r.msgs) f << "msg " << m.t << " " << m.inlet << " " << m.text << "\n";
  bool ok = (bool)f;
  for (size_t k = 0; k < r.in.size(); k++) ok = write_f32(dir + "/in" + std::to_string(k) + ".f32", r.in[k]) && ok;
  ok = write_f32(dir + "/table.f32", r.table) && ok;
  return write_f32(dir + "/costable.f32", r.costable) && ok;
}

inline bool read_run(const std::string& dir, Run& r) {
  std::ifstream f(dir + "/run.txt");
  if (!f) return false;
  size_t inlets = 0;
  for (std::string line; std::getline(f, line);) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (key == "object") r.object = rest;
    else if (key == "block") r.block = std::atoi(rest.c_str());
    else if (key == "samples") r.samples = std::atol(rest.c_str());
    else if (key == "sr") r.sr = number(rest);
    else if (key == "inlets") inlets = (size_t)std::atol(rest.c_str());
    else if (key == "msg") {
      std::istringstream m(rest);
      Message msg;
      m >> msg.t >> msg.inlet;
      std::getline(m >> std::ws, msg.text);
      r.msgs.push_back(msg);
    }
  }
  for (size_t k = 0; k < inlets; k++) r.in.push_back(read_f32(dir + "/in" + std::to_string(k) + ".f32"));
  r.table = read_f32(dir + "/table.f32");
  r.costable = read_f32(dir + "/costable.f32");
  return r.block > 0 && r.samples >= 0;
}

}  // namespace model
