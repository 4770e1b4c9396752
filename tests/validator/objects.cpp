#include "objects.h"

#include <algorithm>

#include "brisolde_objects.h"

namespace val {

namespace {

std::vector<ObjectInfo> make() {
  std::vector<ObjectInfo> v;
  // Where the guards of the quadrature network and of the reverbs' inputs
  // begin: 2^65 (the reverbs test their input after the gain of 0.015).
  const double big = 36893488147419103232.0;
  auto reverb = [&](const std::string& name, std::vector<std::string> inlets, std::vector<Method> methods,
                    std::vector<std::string> console) {
    ObjectInfo s;
    s.name = name;
    s.variants = {{name, 1, 1, 0, inlets}};
    s.methods = methods;
    s.banner = {"[" + name + "] version 1.0 by Brisolde, based on Talvenor's freeverb"};
    s.console = console;
    s.guard = name.starts_with("smear") ? big : big / 0.015;
    // Eight combs of input gain 0.015 and feedback up to 0.98 (up to 6 in
    // all); four allpasses of feedback 0.5 in series (up to 3 each).
    s.bound = {name.starts_with("smear") ? 81.0 : 6.5, 0};
    if (!inlets.empty()) s.settings = {"", "decay 1", "decay 0"};
    if (inlets.size() > 1) s.settings.insert(s.settings.end(), {"tone 0", "tone 1"});
    v.push_back(s);
  };
  const std::vector<std::string> test_lines = {R"(^(feedback|damp|attenuator) is -?\d+\.\d{6}$)"};

  v.push_back({"quadpair~", Args::None, {{"quadpair~", 1, 2, 0, {}}}, {},
               {"[quadpair~] version 1.0, written by Brisolde", "[quadpair~] is based on Varkesson's coefficients"},
               {}, Hostile::Finite, false});
  // The network's chains overshoot to at most 5.6 times the input's peak.
  v.back().bound = {6, 0};
  v.back().guard = big;
  v.back().magnitude = 1;
  v.back().pair = true;
  v.push_back({"hullgauge~", Args::None, {{"hullgauge~", 1, 1, 0, {}}}, {},
               {"[hullgauge~] version 1.0, written by Brisolde"}, {}, Hostile::Finite, false, false});
  v.back().bound = {6, 0};
  v.back().guard = big;
  v.back().overflow = 2e18;
  v.back().magnitude = 0.70710677;
  v.push_back({"levelwarp~",
               Args::None,
               {{"levelwarp~", 1, 1, 0, {"amount", "dBpoint", "decay"}}},
               {{"amount", 1}, {"decay", 1}, {"dBpoint", 1}, {"bypass", 1}},
               {"[levelwarp~] version 1.0, written by Brisolde"},
               {R"(^\[levelwarp~\] bypass: no smooth crossfade for blocksize > 2048$)",
                R"(^\[levelwarp~\]: block size 1 not supported$)"},
               Hostile::FiniteDefault,
               false});
  // A limit at full scale whatever the amount (the error of the fast square
  // root aside); at block size 1 it passes its input through.
  v.back().bound = {0, 1.01};
  v.back().settings = {"", "amount 1", "amount 0.5", "decay 1", "dBpoint -6", "dBpoint -18"};
  v.push_back({"duck~", Args::None, {{"duck~", 1, 1, 0, {"depth", "response"}}},
               {{"depth", 1}, {"response", 1}, {"bypass", 1}}, {"[duck~] version 1.0, written by Brisolde"}, {},
               Hostile::Finite, false});
  v.back().bound = {0, 1};  // a gain, 0 to 1
  v.back().settings = {"", "depth 1", "depth 0.5", "response 0", "response 1"};
  v.push_back({"grindle~",
               Args::Float,
               {{"grindle~", 1, 1, 0, {"factor", "dBpoint"}}, {"grindle~ 2", 2, 2, 0, {"factor", "dBpoint"}}},
               {{"factor", 1}, {"dBpoint", 1}, {"test", 0}},
               {"[grindle~] version 1.0 written by Brisolde"},
               {R"(^testvalue[12] = 0\.000000$)"},
               Hostile::Passes,
               false});
  // Its input while off (as created), else the curve's limit for large
  // input, at most 15.8 (factor 0.1).
  v.back().bound = {1, 16};
  v.back().settings = {"", "factor 50", "factor 0.1", "dBpoint -96", "dBpoint -20"};
  v.push_back({"snipcatch~",
               Args::Symbol,
               {{"snipcatch~ vt", 1, 0, 3, {}}},
               {{"draw", 0},
                {"reset", 0},
                {"attackstep", 1},
                {"attackthresh", 1},
                {"silencethresh", 1},
                {"timeconstant", 1},
                {"start", 0}},
               {"[snipcatch~] version 1.0 written by Brisolde"},
               {R"(^error: snipcatch~: \S+: no such array$)", R"(^error: \S+: bad template for snipcatch~$)",
                R"(^error: consistency check failed: snipcatch~ redraw$)",
                R"(^error: snipcatch~: \S+: array too small$)"},
               Hostile::Finite,
               true});
  v.push_back({"snipvoice~",
               Args::Symbol,
               {{"snipvoice~ vt", 0, 1, 1, {"cuepoints"}}},
               {{"float", 1}, {"cuepoints", 2}, {"compensation", 1}, {"interrupt", 1}, {"minspeed", 1}, {"interp", 1}},
               {"[snipvoice~] version 1.0 written by Brisolde"},
               {R"(^error: snipvoice~: \S+: no such array$)", R"(^error: \S+: bad template for snipvoice~$)",
                R"(^error: snipvoice~: \S+: array too small$)"},
               Hostile::Finite,
               true});
  reverb("tinesL~", {"decay"}, {{"decay", 1}}, {});
  reverb("tinesR~", {"decay"}, {{"decay", 1}}, {});
  reverb("mutetinesL~", {"decay", "tone"}, {{"decay", 1}, {"tone", 1}, {"test", 0}}, test_lines);
  reverb("mutetinesR~", {"decay", "tone"}, {{"decay", 1}, {"tone", 1}, {"test", 0}}, test_lines);
  reverb("smearL~", {}, {}, {});
  reverb("smearR~", {}, {}, {});
  v.push_back({"damp~", Args::None, {{"damp~", 1, 1, 0, {"tone"}}}, {{"tone", 1}}, {"[damp~] version 1.0 by Brisolde"},
               {}, Hostile::Passes, false});
  v.back().bound = {4, 0};
  v.back().settings = {"", "tone 0", "tone 1", "tone 0.5"};
  v.push_back({"crumbler~", Args::None, {{"crumbler~", 1, 1, 0, {"mix", "noisegate"}}},
               {{"mix", 1}, {"noisegate", 1}}, {"[crumbler~] version 1.0 by Brisolde"}, {}, Hostile::Passes, false});
  // The dry part, and a wet part of at most 0.8 through a high-pass of gain
  // 2 at most (a pole in [0, 1)).
  v.back().bound = {1, 1.7};
  v.back().settings = {"mix 1", "mix 0.5", "mix 0.1"};
  return v;
}

// In the order of the build's list; an entry of no object of it last.
std::vector<ObjectInfo> in_list_order(std::vector<ObjectInfo> v) {
  auto rank = [](const ObjectInfo& s) {
    const auto* o = brisolde::objects::find(s.name);
    return o ? (long)(o - brisolde::objects::all.data()) : (long)brisolde::objects::all.size();
  };
  std::stable_sort(v.begin(), v.end(), [&](const ObjectInfo& a, const ObjectInfo& b) { return rank(a) < rank(b); });
  return v;
}

}  // namespace

const std::vector<ObjectInfo>& objects() {
  static const std::vector<ObjectInfo> all = in_list_order(make());
  return all;
}

std::vector<std::string> list_faults() {
  std::vector<std::string> faults;
  for (auto& s : objects())
    if (!brisolde::objects::find(s.name)) faults.push_back(s.name + " has an entry but is not an object of the build's list");
  for (auto& o : brisolde::objects::all)
    if (!find(std::string(o.name))) faults.push_back(std::string(o.name) + " has no entry in the validator's table");
  return faults;
}

const ObjectInfo* find(const std::string& name) {
  for (auto& s : objects())
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace val
