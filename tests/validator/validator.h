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
  // Spiky: a sine with NaN and infinities every 37 samples. Binades: every
  // binade from the smallest denormal to the largest float, in turn, each as
  // a sine, the same inverted and a constant (alternately of either sign),
  // each for a third of len / 277 samples.
  enum Kind { Value, Noise, Sine, Spiky, Binades };
  long len;
  Kind kind;
  float v;  // the value, or the amplitude
};

// The signal that inlet `inlet` of a plan plays (each inlet gets its own noise
// and pitch). A sine's pitch is a fixed share of the sample rate (331 Hz at
// 44.1 kHz for inlet 0), inside the band every object passes at every rate.
std::vector<float> render(const std::vector<Segment>& segs, int inlet, double sr);
long length(const std::vector<Segment>& segs);
// The amplitude of binade e (-149 to 127) in a Binades segment.
float binade(int e);
constexpr int kBinades = 277;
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

// A stretch of the output that must read a level: every sample of recorder
// `rec` (pair: the magnitude of recorders rec and rec2) within [lo, hi].
struct Window {
  long from, to;
  int rec, rec2 = -1;
  double lo, hi;
};

// What a control outlet's every message sets off: "dsp" switches DSP off and
// on again at once, "resize" resizes array `array`, "read" reads a sound file
// into it with soundfiler's -resize (each rebuilds the signal graph).
struct Reaction {
  int node, outlet;
  std::string kind, array = "vt";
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
  std::vector<float> channel_gain;  // channel c of every inlet plays its input times channel_gain[c]
  long samples = 0;
  long clean_from = 0;    // every output sample from here on must be finite (-1: none is checked)
  long alive_from = -1;   // from here on some output of every signal object must be nonzero
  // How many boxes must fail to create (min -1: not checked). A creation
  // argument of a denormal counts as 0 only where the processor flushes it.
  int failed_min = -1, failed_max = -1;
  std::vector<std::string> allow;     // more console patterns this plan may show
  std::vector<std::string> finite_arrays;  // arrays whose every element must be finite at the end
  // The outputs stay within the object's bound (ObjectInfo::bound) of the
  // input's peak so far, sample by sample.
  bool bounded = false;
  Bound bound;  // the bound itself (the object's, or what this plan's settings allow)
  std::vector<Window> windows;
  std::vector<Reaction> reactions;
  // The recorder of node 0 (snipcatch~) takes every onset out of idle into
  // this array: after each start it reports, the block before the onset
  // (faded in) and then the input itself from the onset block on.
  std::string onsets;
  int onset_block = 0;  // the block size the recorder runs at
  int onset_count = 0;  // recordings it must start out of idle, at least
};

struct Verdict {
  bool pass = true;
  // "crash", "timeout", "sanitizer", "console", "nonfinite", "dead", "creation",
  // "bound", "level", "onset"
  std::string kind;
  std::string detail;
};

// What inlet `inlet`, channel `channel` of the plan's objects plays.
std::vector<float> played(const Plan& p, int inlet, int channel);
// A sound file the "read" reaction loads: 16-bit mono, 44.1 kHz, `k` 0 or 1
// (two lengths, so that each read resizes the array).
std::string sound_file(int k);

bt::Result run(const Plan& p, const bt::Runner& runner = bt::runner());
// The chain behind "bt-pause <ms>": DSP off at once, on again <ms> later.
void add_pause(bt::Patch& p);
// The plan's reactions, wired to the control outlets of its object boxes (`nodes`).
void add_reactions(bt::Patch& p, const Plan& plan, const std::vector<int>& nodes);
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
