// What the validator knows about every object of the library: how to create
// it, its inlets and outlets, its messages, the lines it may print, and what
// its outputs must do on hostile input.
#pragma once

#include <limits>
#include <string>
#include <vector>

namespace val {

// One layout of an object box (an object whose creation argument changes its
// inlets and outlets has several).
struct Variant {
  std::string text;                     // the box text, e.g. "grindle~ 2"
  int sig_in = 1;                       // signal inlets, left first
  int sig_out = 1;                      // signal outlets, left first
  int ctl_out = 0;                      // control outlets, after the signal outlets
  std::vector<std::string> ctl_inlets;  // what each inlet after the signal inlets forwards to
};

struct Method {
  std::string sel;  // "float" for a bare float at the left inlet
  int floats;       // float arguments it takes
};

// What the outputs must be while the input is hostile (NaN, infinities, 1e30).
enum class Hostile {
  Finite,         // finite on every sample: the object guards its input
  FiniteDefault,  // finite while the object keeps its creation settings (and its block size is above 1)
  Passes,         // a bad sample may reach the output; the object recovers from the next block on
};

enum class Args { None, Float, Symbol };

// How far the output may reach on finite input whose peak so far is M (input
// at or above the object's guard counting as 0): |y| <= gain * M + offset.
struct Bound {
  double gain = -1;  // below 0: no bound is known
  double offset = 0;
  bool known() const { return gain >= 0; }
};

struct ObjectInfo {
  std::string name;
  Args args = Args::None;
  std::vector<Variant> variants;
  std::vector<Method> methods;
  std::vector<std::string> banner;   // exact lines, each printed once when the class is set up
  std::vector<std::string> console;  // patterns (ECMAScript) of every other line it may print
  Hostile hostile = Hostile::Finite;
  bool table = false;                // names a host array (the slicing sampler)
  // Takes input up to 2^65 without an infinite output; hullgauge~'s sum of
  // squares overflows from peaks of about 2.3e18 on, as its design says.
  bool huge_input = true;
  // What the output may do on finite input of every magnitude (below, the
  // settings of `settings` only, never bypassed): within `bound`, where input
  // of `guard` or more in magnitude counts as 0; from peaks of `overflow` on
  // minus infinity is allowed as well (hullgauge~'s overflowed sum of squares).
  Bound bound = {};
  double guard = std::numeric_limits<double>::infinity();
  double overflow = std::numeric_limits<double>::infinity();
  // A steady sine of amplitude A in the 90-degree band reads `magnitude` * A:
  // on the one outlet, or as the magnitude of the two outlets' pair.
  double magnitude = 0;
  bool pair = false;
  // Ordinary settings a run starts from (one of them, "" for the defaults).
  std::vector<std::string> settings = {""};
};

// Every object of the library, in the order of the build's list (the README's).
const std::vector<ObjectInfo>& objects();
const ObjectInfo* find(const std::string& name);
// The objects of the build's list without an entry, and the entries of no object of it.
std::vector<std::string> list_faults();

}  // namespace val
