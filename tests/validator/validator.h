// The validator: generated patches that put every object through hostile use
// inside the real host, checks of what comes back, and on a failure the
// smallest patch that still shows it.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "objects.h"

namespace val {

// A stretch of input signal.
struct Segment {
  enum Kind { Value, Noise, Sine, Spiky };  // Spiky: a sine with NaN and infinities every 37 samples
  long len;
  Kind kind;
  float v;  // the value, or the amplitude
};

// The signal that inlet `inlet` of a plan plays (each inlet gets its own noise and pitch).
std::vector<float> render(const std::vector<Segment>& segs, int inlet, double sr);
long length(const std::vector<Segment>& segs);
bool hostile(const Segment& s);

struct Step {
  enum Kind { Msg, Send, Resize };
  long t;
  Kind kind;
  int node = 0;        // Msg: which object of the plan
  int inlet = 0;       // Msg: its inlet
  std::string target;  // Send: the receiver; Resize: the array
  std::string text;    // Msg, Send: the message
  long size = 0;       // Resize: the new size
};

struct Plan {
  std::string title;
  const ObjectInfo* info = nullptr;
  std::vector<const ObjectInfo*> others;  // more classes in the patch
  std::vector<Variant> objs;  // object boxes under test, each with its layout
  int block = 64;
  double sr = 44100;
  std::vector<Segment> input;  // played into every signal inlet
  std::vector<Step> setup;  // delivered before audio starts; never removed when shrinking
  std::vector<Step> steps;
  std::vector<std::string> subpatches;  // empty subpatches that steps fill and clear ("vz" is fed from the input)
  bool pause = false;                   // "bt-pause <ms>" switches DSP off for that long
  bool unconnected = false;             // signal inlets left open: the input arrives as floats
  bool separate = true;                 // false: the host may share input and output vectors
  // More than 1: each signal inlet takes [snake~ in <channels>] of as many
  // streams (each its own noise and pitch), each outlet is read through
  // [snake~ out <channels>]; hosts from 0.54 on.
  int channels = 1;
  long samples = 0;
  long clean_from = 0;    // every output sample from here on must be finite (-1: none is checked)
  long alive_from = -1;   // from here on some output of every signal object must be nonzero
  // How many boxes must fail to create (min -1: not checked). A creation
  // argument of a denormal counts as 0 only where the processor flushes it.
  int failed_min = -1, failed_max = -1;
  std::vector<std::string> allow;     // more console patterns this plan may show
  std::vector<std::string> finite_arrays;  // arrays whose every element must be finite at the end
};

struct Verdict {
  bool pass = true;
  std::string kind;    // "crash", "timeout", "sanitizer", "console", "nonfinite", "dead", "creation"
  std::string detail;
};

bt::Result run(const Plan& p);
// The chain behind "bt-pause <ms>": DSP off at once, on again <ms> later.
void add_pause(bt::Patch& p);
Verdict check(const Plan& p, const bt::Result& r);
// Removes steps and input while the same kind of failure remains.
Plan shrink(const Plan& p, const Verdict& v);
// The plan as harness code, ready to become a regression case.
std::string describe(const Plan& p);

// Runs, checks and, on a failure, shrinks: the verdict and a report.
Verdict validate(const Plan& p, std::string& report);

// What the validator has done in this process.
struct Figures {
  long cases = 0, runs = 0, messages = 0, failures = 0, crashes = 0, sanitizer = 0, created = 0;
  std::set<int> blocks;
  std::set<long> rates;
  std::set<std::string> objects;
};
Figures& figures();

// The texts of hostile float arguments, and of ordinary ones.
const std::vector<std::string>& hostile_floats();
const std::vector<std::string>& plain_floats();

}  // namespace val
