// Runs a model of grindle~ or snipvoice~ through a patch as the test harness
// plays it to the object: the same input data, the same messages at the same
// block boundaries, block by block, with denormals flushed while a block is
// computed as the object's perform routine flushes them.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "denormals.h"
#include "tests/support/grindle_model.h"
#include "tests/support/snipvoice_model.h"

namespace model {

struct Message {
  long t;
  int inlet;
  std::string text;
};

struct Run {
  std::string object;                  // "grindle~", "grindle~ 2" or "snipvoice~ <array>"
  std::vector<std::vector<float>> in;  // signal inlets
  std::vector<Message> msgs;
  int block = 64;
  long samples = 0;
  std::vector<float> table;     // snipvoice~: the array
  std::vector<float> costable;  // snipvoice~: the host's cosine table
};

struct Output {
  std::vector<std::vector<float>> out;  // signal outlets
  std::vector<float> reports;           // snipvoice~: the right outlet
  std::vector<bool> alone;
  std::string error;  // the run could not be modelled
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
        },
        [&](long b) {
          for (long i = b; i < b + r.block; i++)
            for (int c = 0; c < channels; c++) o.out[c][i] = g(sample(c, i));
        });
  } else if (w[0] == "snipvoice~") {
    if (r.costable.size() < 257 || r.table.size() < 4) {
      o.error = "snipvoice~ needs an array and a cosine table of 257 entries or more";
      return o;
    }
    Snipvoice v;
    v.attach(&r.table, r.costable.data());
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
        [&](long b) { v.block(o.out[0].data() + b, r.block); });
    o.reports = v.reports;
    o.alone = v.alone;
  } else {
    o.error = "no model of " + w[0];
    return o;
  }
  for (auto& c : o.out) c.resize(r.samples);
  return o;
}

}  // namespace model
