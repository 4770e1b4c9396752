/*
 * Builds seeded stress plans for the audio objects: which boxes to create, what input to play,
 * which messages to send at which sample, and what the output must then satisfy. A builder seeds a
 * generator from the seed, a name and a salt, starts from a common base plan, appends input
 * segments and timed steps, and derives the sample positions of the checks from the input's
 * length. Expectations come from the object's table entry, so a plan keeps pointers into that
 * static table. As the random draws are taken in sequence, adding or moving one changes everything
 * drawn after it for the same seed.
 */
#include "scenarios.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace val {

namespace {

using Rng = std::mt19937;

// Hashes the text byte by byte from a start altered by the salt, then folds in the seed. The salt
// carries the kind of plan and often the block size, so that one seed does not replay the same
// stream everywhere. The arithmetic is unsigned and may wrap.
unsigned mix(unsigned seed, const std::string& s, unsigned salt) {
  unsigned h = 2166136261u ^ salt;
  for (char c : s) h = (h ^ (unsigned char)c) * 16777619u;
  return h ^ (seed * 2654435761u);
}

// Returns a reference into the list, so a temporary list must be used up within the same
// expression.
template <class T>
const T& pick(Rng& g, const std::vector<T>& v) {
  // The list must not be empty: size() - 1 would wrap around to the largest index.
  return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(g)];
}

// Takes a draw from the generator whatever the outcome, so even a test that fails moves the stream
// on.
bool chance(Rng& g, double p) { return std::uniform_real_distribution<double>(0, 1)(g) < p; }

// Both ends are included: between(g, 0, 9) has ten outcomes. lo must not exceed hi.
long between(Rng& g, long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(g); }

// A little over half of the arguments are hostile; the plain rest lets messages also reach
// ordinary states in between.
std::string float_arg(Rng& g) { return chance(g, 0.55) ? pick(g, hostile_floats()) : pick(g, plain_floats()); }

// Several of these double as message selectors, and vt is the name of the array that the setups
// create, so a symbol in a number's place is not just an unknown word.
const std::vector<std::string>& symbols() {
  static const std::vector<std::string> v = {"foo", "symbol", "vt", "-", "bang", "list", "float"};
  return v;
}

// A message of the object's own, with arguments that are hostile, missing,
// extra or of the wrong type.
std::string own_message(const ObjectInfo& s, Rng& g, bool hostile_args = true) {
  // An empty text means that the object has no methods; callers test for it, or for the empty
  // method list, before they queue a step.
  if (s.methods.empty()) return "";
  const Method& m = pick(g, s.methods);
  auto arg = [&] { return hostile_args ? float_arg(g) : pick(g, plain_floats()); };
  // A bare float has no selector in its text: the message is the number alone.
  std::string text = m.sel == "float" ? "" : m.sel;
  int n = m.floats;
  // Values 0 to 6 keep the proper argument count, 7 to 9 spoil it or the first type. For a method
  // of two floats, 7 leaves one argument and 8 makes four. With plain arguments no draw is made
  // and the message is well formed.
  int how = hostile_args ? (int)between(g, 0, 9) : 0;
  if (how == 7) n = n > 0 ? n - 1 : n + 1;  // missing (or one extra where none belongs)
  if (how == 8) n = n + 2;                  // extra
  for (int i = 0; i < n; i++) {
    std::string a = (how == 9 && i == 0) ? pick(g, symbols()) : arg();
    text += text.empty() ? a : " " + a;
  }
  // The bare float that lost its one argument would be an empty message; the selector alone is
  // sent instead.
  if (m.sel == "float" && text.empty()) text = "float";
  return text;
}

// Selectors the object mostly does not know, system-like words, and lists of mixed types. The word
// bt_nan stands where a NaN is wanted, since a message is plain text.
const std::vector<std::string>& foreign_messages() {
  static const std::vector<std::string> v = {"foo",  "foo 1 2", "bang",    "symbol x", "list 1 2 3", "list a b",
                                             "list", "set 1",   "dsp",     "dsp 1",    "clear",      "float",
                                             "float foo", "signal", "loadbang", "print 1", "bt_nan", "1 bt_nan 3"};
  return v;
}

// Cue pairs at a region's edges and beyond, for snipvoice~'s right inlet.
std::string cue_pair(Rng& g) {
  // The points cluster around a size n and its last elements. For n = 4 they are 0, 3, 4, 5, 1, 3,
  // 1 and 2; for n = 1 the point n - 3 is -2, before the start of the array.
  static const std::vector<long> sizes = {1, 2, 4, 64, 1024, 4096, 1 << 20};
  long n = pick(g, sizes);
  std::vector<std::string> pts = {"0", std::to_string(n - 1), std::to_string(n), std::to_string(n + 1),
                                  std::to_string(n - 3), "3", "1", std::to_string(n / 2)};
  // Each test sees only what the earlier ones let through: 30% end in an arbitrary float, about
  // 10% begin with one, about 3% have one point and about 3% have three. A little over half are
  // proper pairs.
  if (chance(g, 0.3)) return pick(g, pts) + " " + float_arg(g);
  if (chance(g, 0.15)) return float_arg(g) + " " + pick(g, pts);
  if (chance(g, 0.05)) return pick(g, pts);
  if (chance(g, 0.05)) return pick(g, pts) + " " + pick(g, pts) + " " + pick(g, pts);
  return pick(g, pts) + " " + pick(g, pts);
}

// Without a signal inlet the left inlet is the object's own control inlet.
int first_control_inlet(const Variant& v) { return v.sig_in > 0 ? v.sig_in : 1; }
// For snipvoice~, with no signal inlet and one control inlet, this gives 1 + 1 = 2, and cuepoints
// is inlet 1. For an object with one signal and two control inlets it gives 3.
int inlet_count(const Variant& v) { return first_control_inlet(v) + (int)v.ctl_inlets.size(); }

// A float, symbol, bang or list into one of the object's inlets.
Step inlet_message(const Variant& v, Rng& g, long t, int node) {
  // The inlet is drawn from the signal inlets too, where a float sets the signal's value if
  // nothing is connected.
  Step st{t, Step::Msg, node, (int)between(g, 0, inlet_count(v) - 1), "", ""};
  // Negative for the inlets before the first control inlet, hence the range test before the name
  // is looked up.
  int ctl = st.inlet - first_control_inlet(v);
  bool cues = ctl >= 0 && ctl < (int)v.ctl_inlets.size() && v.ctl_inlets[ctl] == "cuepoints";
  if (cues)
    st.text = chance(g, 0.8) ? cue_pair(g) : pick(g, foreign_messages());
  else
    st.text = chance(g, 0.75) ? float_arg(g) : pick(g, foreign_messages());
  return st;
}

// Addressed by receiver name instead of by box and inlet. The host delivers pd-NAME to the
// subpatch NAME and pd to itself.
Step send(long t, const std::string& to, const std::string& text) { return {t, Step::Send, 0, 0, to, text}; }

// The next multiple of b at or after t, for t not negative and b above 0: 100 becomes 128 for b =
// 64, and 128 stays 128.
long roundup(long t, long b) { return (t + b - 1) / b * b; }

// A hostile stretch of input, or an ordinary one.
Segment hostile_segment(Rng& g, long len, const ObjectInfo& s) {
  // Just below the guards' 2^65: passes them, and chain outputs overshoot it.
  if (s.huge_input && chance(g, 0.1)) return {len, Segment::Value, chance(g, 0.5) ? 3e19f : -3.6e19f};
  // The tiny values lie below the smallest normal float, about 1.18e-38, and so are subnormal;
  // 3.4e38 is just under the largest float. Both zero and full scale are in the list, so a stretch
  // of this kind can also be harmless.
  static const std::vector<float> values = {std::numeric_limits<float>::quiet_NaN(),
                                            std::numeric_limits<float>::infinity(),
                                            -std::numeric_limits<float>::infinity(),
                                            1e30f,
                                            -1e30f,
                                            1e-40f,
                                            -1e-40f,
                                            1.4e-45f,
                                            0.0f,
                                            1.0f,
                                            -1.0f,
                                            // where a float-to-integer conversion or a square overflows
                                            5.0331652e7f,
                                            -5.0331652e7f,
                                            2.1474836e9f,
                                            1e10f,
                                            1e18f,
                                            -1e18f,
                                            3.4e38f};
  // Half of the draws hold a single value for the whole stretch; noise, spikes and a sine share
  // the other half equally.
  switch (between(g, 0, 5)) {
    case 0: return {len, Segment::Noise, 1.0f};
    case 1: return {len, Segment::Spiky, 0.5f};
    case 2: return {len, Segment::Sine, 1.0f};
    default: return {len, Segment::Value, pick(g, values)};
  }
}

// The array must exist before it is filled, because the second message goes to the array's own
// name; both are due at time 0, so their order in the list decides. The size is 4096 plus the
// three extra points that the host's sinesum adds for interpolation.
std::vector<Step> table_setup(const ObjectInfo& s, const std::string& name = "vt") {
  if (!s.table) return {};
  return {send(0, "pd-vth", "obj 10 10 table " + name + " 4099"), send(0, name, "sinesum 4096 0.5 0.25 0.125")};
}

// One box of the object, with the array it names.
Plan one_object(const ObjectInfo& s, const Variant& v, int block, double sr) {
  // The plan keeps a pointer to the entry but its own copy of the variant, so a caller may alter
  // the boxes but must pass an entry that outlives the plan, as those of objects() do.
  Plan p;
  p.info = &s;
  p.objs = {v};
  p.block = block;
  p.sr = sr;
  if (s.table) p.subpatches = {"vth"};
  p.setup = table_setup(s);
  return p;
}

}  // namespace

// The step factor scales the lengths and message counts of the random plans. Without the
// environment variable, or with any value but soak, the short profile holds.
Profile profile() {
  Profile p;
  p.steps = 4;
  const char* e = std::getenv("BRISOLDE_VALIDATOR_PROFILE");
  if (e && std::string(e) == "soak") {
    p.soak = true;
    p.steps = 8;
    p.seeds = 3;
  }
  return p;
}

// Makes a box in the subpatch vz, connects and messages it, and deletes it with the next clear, 96
// times in the short profile. Whether a box should come into being is worked out here from the
// argument text, so that the number of failed creations can be checked.
Plan lifecycle(const ObjectInfo& s, unsigned seed, const Profile& pr) {
  Rng g(mix(seed, s.name, 1));
  Plan p;
  p.title = s.name + " created and deleted, seed " + std::to_string(seed);
  p.info = &s;
  p.subpatches = {"vz"};
  if (s.table) p.subpatches.push_back("vth");
  p.pause = true;
  p.setup = table_setup(s);
  static const std::vector<std::string> args = {"",    "0",   "1",       "2",         "-1",    "3",
                                                "1.5", "1e30", "-1e30",  "1e-40",     "foo",   "vt",
                                                "foo bar", "1 2 3 4 5", "vt 1", "2 2", "2 foo", "foo 2", "0 vt"};
  const int iterations = 24 * pr.steps;
  // Three host ticks per box: the messages go out at t, t + 64 and t + 128, before the next box's
  // turn clears the subpatch.
  const long every = 3 * 64;
  int failures = 0, maybe = 0;
  for (int k = 0; k < iterations; k++) {
    long t = 64 + k * every;
    std::string a = k < (int)args.size() ? args[k] : pick(g, args);
    // The first word alone decides on creation, as the classes take at most one argument. "2 foo"
    // makes a box of a class that takes a float and fails for one that takes a symbol.
    std::string first = a.substr(0, a.find(' '));
    char* end = nullptr;
    // A word is a number only if strtod consumes it to its end; the comma makes sure that the call
    // has set end before it is read.
    bool numeric = !first.empty() && (std::strtod(first.c_str(), &end), end && *end == 0);
    // A symbol argument also takes a float that reads as 0 (the host flushes denormals).
    bool zero = numeric && std::fabs((float)std::strtod(first.c_str(), nullptr)) < 1.17549435e-38f;
    bool creates = s.args == Args::None || first.empty() || (s.args == Args::Float ? numeric : (!numeric || zero));
    // True for 1e-40 but not for 0. Whether the host has turned such a number into 0 by the time
    // it checks the argument is left open, so for a symbol class the box counts as a possible
    // failure, not a certain one.
    bool denormal = zero && std::strtod(first.c_str(), nullptr) != 0;
    if (!creates) failures++;
    if (s.args == Args::Symbol && denormal) maybe++;
    // Every third box is made and changed with DSP off, every fifth after a real pause.
    bool off = k % 3 == 1, pause = k % 5 == 2;
    if (pause) p.steps.push_back(send(t, "bt-pause", std::to_string(between(g, 1, 4))));
    if (off) p.steps.push_back(send(t, "pd", "dsp 0"));
    // Takes the array away from under the objects. In 30% of these cases it is not made again at
    // once, and it stays missing until a later turn creates it.
    if (s.table && chance(g, 0.3)) {
      p.steps.push_back(send(t, "pd-vth", "clear"));
      if (chance(g, 0.7)) p.steps.push_back(send(t, "pd-vth", "obj 10 10 table vt " + std::to_string(between(g, 1, 9000))));
    }
    // Deletes the previous box while its connections are still in place, and restarts the
    // numbering of the subpatch's objects at 0.
    p.steps.push_back(send(t, "pd-vz", "clear"));
    p.steps.push_back(send(t, "pd-vz", "obj 10 10 r~ vz-in"));
    p.steps.push_back(send(t, "pd-vz", "obj 10 40 r vz-msg"));
    p.steps.push_back(send(t, "pd-vz", "obj 10 70 " + s.name + (a.empty() ? "" : " " + a)));
    // Left without connections or messages when it is unsure whether the box exists.
    if (creates && !(s.args == Args::Symbol && denormal)) {
      // Objects are numbered in the order of creation: 0 is the signal receiver, 1 the message
      // receiver and 2 the box. Another obj line put before the box would shift these numbers.
      if (s.variants[0].sig_in > 0) p.steps.push_back(send(t, "pd-vz", "connect 0 0 2 0"));
      p.steps.push_back(send(t, "pd-vz", "connect 1 0 2 0"));
      // A second box of the same class next to it, deleted with it.
      if (chance(g, 0.3)) p.steps.push_back(send(t, "pd-vz", "obj 10 100 " + s.name));
      for (int m = 0; m < 3; m++) {
        std::string msg = chance(g, 0.7) ? own_message(s, g) : pick(g, foreign_messages());
        if (!msg.empty()) p.steps.push_back(send(t + m * 64, "vz-msg", msg));
      }
    }
    if (off) p.steps.push_back(send(t, "pd", "dsp 1"));
  }
  p.steps.push_back(send(64 + iterations * every, "pd-vz", "clear"));
  // Two periods remain after the final clear, so the host also runs on without the last box.
  p.samples = 64 + (iterations + 2) * every;
  p.input = {{p.samples / 2, Segment::Noise, 1.0f}, {p.samples - p.samples / 2, Segment::Spiky, 0.5f}};
  // A negative position turns this check off.
  p.clean_from = -1;
  // The expected count is a range: the certain failures at least, and at most those plus the boxes
  // whose tiny argument may or may not read as 0. The neighbour boxes have no argument and so add
  // no failures.
  p.failed_min = failures;
  p.failed_max = failures + maybe;
  std::string n;
  for (char c : s.name) n += c == '~' ? std::string("\\~") : std::string(1, c);
  // The host echoes a box that failed to create, then says so: Pd 0.53 as
  // verbose lines, Pd 0.55 and later the text on a line of its own and the
  // failure as an error.
  if (bt::host().at_least(0, 55))
    p.allow = {"^" + n + "( .*)?$", R"(^error: \.\.\. couldn't create$)"};
  else
    p.allow = {"^verbose\\(\\d+\\): " + n + "( .*)?$", R"(^verbose\(\d+\): \.\.\. couldn't create$)"};
  // The host's own report of a creation argument of the wrong type, such as foo for a class that
  // takes a float.
  p.allow.push_back("^error: bad arguments for message '" + n + "' to object 'objectmaker'$");
  return p;
}

// Sends the object its own messages, foreign ones and values to its inlets while ordinary input
// plays, then leaves a quiet tail in which it must still produce output.
Plan messages(const ObjectInfo& s, const Variant& v, int block, double sr, unsigned seed, const Profile& pr) {
  Rng g(mix(seed, v.text, 2 + (unsigned)block));
  Plan p = one_object(s, v, block, sr);
  p.title = v.text + " messages, block " + std::to_string(block) + ", " + std::to_string((long)sr) + " Hz, seed " +
            std::to_string(seed);
  p.samples = 16384;
  long tail = 4096;
  // The lengths add up to p.samples: 3000 + 3000 + 2000 + 4288 + 4096 = 16384.
  p.input = {{3000, Segment::Noise, 0.5f},
             {3000, Segment::Sine, 0.5f},
             {2000, Segment::Value, 0.0f},
             {p.samples - 8000 - tail, Segment::Noise, 1.0f},
             {tail, Segment::Sine, 0.5f}};
  // First every message and every inlet with every hostile value, in turn...
  std::vector<std::string> sweep;
  // A method of two floats gets the same value twice, and one that takes none gets a surplus
  // argument.
  for (auto& m : s.methods)
    for (auto& a : hostile_floats())
      sweep.push_back(m.sel == "float" ? a : m.floats == 0 ? m.sel + " " + a : m.sel + " " + a + (m.floats > 1 ? " " + a : ""));
  // The sweep fills the first half of the time before the tail, 6144 samples. Message i of n falls
  // at i * 6144 / n, so number 50 of 100 comes at 3072.
  const long span = (p.samples - tail) / 2;
  for (size_t i = 0; i < sweep.size(); i++)
    p.steps.push_back({(long)(i * span / sweep.size()), Step::Msg, 0, 0, "", sweep[i]});
  for (int k = 0; k < inlet_count(v); k++)
    for (size_t i = 0; i < hostile_floats().size(); i++)
      p.steps.push_back({(long)(i * span / hostile_floats().size()), Step::Msg, 0, k, "", hostile_floats()[i]});
  // ...then at random.
  const int count = 250 * pr.steps;
  for (int i = 0; i < count; i++) {
    // No message falls into the tail beyond its first sample, so the object has time to settle.
    long t = between(g, 0, p.samples - tail);
    // With methods, about 60% are its own messages, 12% foreign ones and 28% go to a random inlet.
    // Without methods the first branch is never taken and the split is 30 to 70.
    if (!s.methods.empty() && chance(g, 0.6))
      p.steps.push_back({t, Step::Msg, 0, 0, "", own_message(s, g)});
    else if (chance(g, 0.3))
      p.steps.push_back({t, Step::Msg, 0, 0, "", pick(g, foreign_messages())});
    else
      p.steps.push_back(inlet_message(v, g, t, 0));
  }
  std::stable_sort(p.steps.begin(), p.steps.end(), [](const Step& a, const Step& b) { return a.t < b.t; });
  p.separate = chance(g, 0.7);
  p.clean_from = 0;  // finite input: every output stays finite, whatever the messages did
  // The second half of the tail, from sample 14336 on, at least 2048 samples after the last
  // message.
  p.alive_from = p.samples - tail / 2;
  return p;
}

// Plays mostly hostile stretches and then a clean sine. What is demanded during the hostile part
// depends on the object's entry; after it, the output must be finite and alive again.
Plan signals(const ObjectInfo& s, const Variant& v, int block, double sr, unsigned seed, const Profile& pr) {
  Rng g(mix(seed, v.text, 3 + (unsigned)block));
  Plan p = one_object(s, v, block, sr);
  p.title = v.text + " hostile input, block " + std::to_string(block) + ", " + std::to_string((long)sr) +
            " Hz, seed " + std::to_string(seed);
  int stretches = 8 * pr.steps;
  for (int i = 0; i < stretches; i++) {
    // Half of the lengths are arbitrary, so that a bad value starts or stops in the middle of a
    // block; the others are multiples of 64.
    long len = chance(g, 0.5) ? between(g, 1, 2500) : 64 * between(g, 1, 40);
    p.input.push_back(chance(g, 0.75) ? hostile_segment(g, len, s) : Segment{len, Segment::Sine, 0.5f});
  }
  // Taken before the tail is appended, so it marks where the hostile part ends; messages are
  // placed up to here and recovery is measured from here.
  long hostile_end = length(p.input);
  // At least four blocks, so that large blocks also get time to recover: 8192 samples at block 64,
  // 32768 at block 8192.
  long tail = std::max<long>(4L * block, 8192);
  p.input.push_back({tail, Segment::Sine, 0.5f});
  p.samples = length(p.input);
  // Ordinary settings now and then: the guards do not depend on them.
  bool settings = !s.methods.empty() && chance(g, 0.5);
  if (settings)
    for (int i = 0; i < 12; i++) {
      std::string m = own_message(s, g, false);
      if (!m.empty()) p.steps.push_back({between(g, 0, hostile_end), Step::Msg, 0, 0, "", m});
    }
  // Recording is started during the hostile part, since otherwise the array might never see the
  // bad samples that the check on it is about.
  if (s.name == "snipcatch~") {
    for (int i = 0; i < 6; i++) p.steps.push_back({between(g, 0, hostile_end), Step::Msg, 0, 0, "", "start"});
    p.finite_arrays = {"vt"};  // bad samples are recorded as 0
  }
  std::stable_sort(p.steps.begin(), p.steps.end(), [](const Step& a, const Step& b) { return a.t < b.t; });
  // Now and then the inlets stay open and the same values arrive as floats,
  // which the host plays as constant signals.
  if (v.sig_in > 0 && chance(g, 0.3)) {
    // Each stretch becomes one float per signal inlet, queued at the stretch's start. Noise and
    // sines cannot be sent this way and are replaced by 0.5.
    p.unconnected = true;
    long at = 0;
    for (auto& seg : p.input) {
      float x = seg.kind == Segment::Value ? seg.v : 0.5f;
      std::string text = std::isnan(x) ? "bt_nan" : std::isinf(x) ? (x > 0 ? "1e999" : "-1e999") : std::to_string(x);
      // std::to_string prints six decimals, so a subnormal value would arrive as 0.000000; it is
      // written out by hand, with its sign kept.
      if (seg.kind == Segment::Value && x != 0 && std::fabs(x) < 1e-30f) text = x > 0 ? "1e-40" : "-1e-40";
      for (int k = 0; k < v.sig_in; k++) p.setup.push_back({at, Step::Msg, 0, k, "", text});
      at += seg.len;
    }
  }
  p.separate = chance(g, 0.7);
  // Objects that pass bad samples are checked only from the first whole block after the hostile
  // part: an end at 5000 with block 64 gives 5056. Changed settings or block size 1 put a
  // FiniteDefault object in that group too.
  bool finite = s.hostile == Hostile::Finite || (s.hostile == Hostile::FiniteDefault && !settings && block > 1);
  // A float reaches an open inlet at the next host tick of 64 samples.
  p.clean_from = finite ? 0 : roundup(hostile_end, p.unconnected ? std::max(block, 64) : block);
  // A constant is no test of life: some objects remove it.
  p.alive_from = p.unconnected ? -1 : p.samples - tail / 2;
  return p;
}

Plan multichannel(const ObjectInfo& s, const Variant& v, int block, double sr, int channels, unsigned seed,
                  const Profile& pr) {
  // The same seed gives the same input and messages as the single-channel plan, so a failure in
  // only one of the two points to the handling of channels.
  Plan p = signals(s, v, block, sr, seed, pr);
  p.title = v.text + " hostile input on " + std::to_string(channels) + " channels, block " + std::to_string(block) +
            ", " + std::to_string((long)sr) + " Hz, seed " + std::to_string(seed);
  // Played, not sent as floats: the floats' setup goes, the input's tail
  // must show life again (from where signals() looks with played input).
  if (p.unconnected) {
    p.unconnected = false;
    p.setup = table_setup(s);
    // Half of the tail that signals() appends; the two expressions must be kept in step.
    p.alive_from = p.samples - std::max<long>(4L * block, 8192) / 2;
  }
  p.channels = channels;
  return p;
}

Plan switching(const ObjectInfo& s, const Variant& v, double sr, unsigned seed, const Profile& pr) {
  Rng g(mix(seed, v.text, 4));
  Plan p = one_object(s, v, 64, sr);
  p.title = v.text + " block sizes and DSP switched while running, " + std::to_string((long)sr) + " Hz, seed " +
            std::to_string(seed);
  p.pause = true;
  static const std::vector<int> blocks = {1, 2, 4, 64, 1024, 8192};
  const int switches = 16 * pr.steps;
  // Shorter than the largest block of 8192, so a switch can come before such a block has filled
  // even once.
  const long every = 2048;
  for (int i = 0; i < switches; i++) {
    p.input.push_back(chance(g, 0.4) ? hostile_segment(g, every, s) : Segment{every, Segment::Sine, 0.5f});
    // The end of stretch i, so that the change of the graph coincides with the change of the
    // input.
    long t = (i + 1) * every;
    // Half of the draws set only a block size; the other half is shared by DSP off and on, a
    // pause, and a new rate.
    switch (between(g, 0, 5)) {
      case 0: p.steps.push_back(send(t, "pd", "dsp 0")); p.steps.push_back(send(t, "pd", "dsp 1")); break;
      case 1: p.steps.push_back(send(t, "bt-pause", std::to_string(between(g, 1, 3)))); break;
      case 2: {
        // Another sample rate for the subpatch: up- or downsampled against the host.
        static const std::vector<std::string> factors = {"1", "2", "4", "0.5"};
        p.steps.push_back(send(t, "bt-block", "set " + std::to_string(pick(g, blocks)) + " 1 " + pick(g, factors)));
        break;
      }
      default: p.steps.push_back(send(t, "bt-block", "set " + std::to_string(pick(g, blocks)))); break;
    }
    if (chance(g, 0.5)) {
      std::string m = own_message(s, g, false);
      if (!m.empty()) p.steps.push_back({t, Step::Msg, 0, 0, "", m});
    }
  }
  // Finds the end of the last hostile stretch, or 0 if there was none, as the ordinary stretches
  // are mixed in at random.
  long hostile_end = 0, at = 0;
  for (auto& seg : p.input) {
    at += seg.len;
    if (hostile(seg)) hostile_end = at;
  }
  // The last switch back to an ordinary rate, then a long clean stretch.
  p.steps.push_back(send((switches + 1) * every, "bt-block", "set " + std::to_string(pick(g, blocks)) + " 1 1"));
  // Room for three of the largest blocks. The last switch falls 2048 samples into this stretch,
  // and life is looked for in its final 8192.
  long tail = 3 * 8192;
  p.input.push_back({tail, Segment::Sine, 0.5f});
  p.samples = length(p.input);
  // Only an object that is finite under any setting is held to it throughout, since block size 1
  // and changed settings both occur here. The others get two of the largest blocks after the last
  // hostile sample.
  p.clean_from = s.hostile == Hostile::Finite ? 0 : hostile_end + 2 * 8192;
  p.alive_from = p.samples - 8192;
  return p;
}

namespace {

// Unlike std::to_string it drops trailing zeros: 0.5 stays 0.5, fit for a message and a title.
std::string number(double v) {
  std::ostringstream os;
  os.precision(9);
  os << v;
  return os.str();
}

// The recorder and the player on the array vt of `size` elements, filled.
Plan recorder_and_player(int block, double sr, long size) {
  // Both pointers lead into the static table. The boxes are left to the caller, which chooses how
  // many of each to make.
  Plan p;
  p.info = find("snipcatch~");
  p.others = {find("snipvoice~")};
  p.block = block;
  p.sr = sr;
  p.subpatches = {"vth"};
  p.setup = {send(0, "pd-vth", "obj 10 10 table vt " + std::to_string(size)), send(0, "vt", "sinesum 4096 0.5 0.25")};
  return p;
}

// 44100 Hz with factor 2 and block 64 reads "44100 Hz in [block~ 64 1 2]"; with factor 1 only the
// rate is named.
std::string rate_text(double sr, double factor, int block) {
  std::string t = std::to_string((long)sr) + " Hz";
  if (factor != 1) t += " in [block~ " + std::to_string(block) + " 1 " + number(factor) + "]";
  return t;
}

}  // namespace

// Holds the output to the object's known bound over input of every magnitude, and for objects with
// a known reading also checks that reading on two steady sines.
Plan sweep(const ObjectInfo& s, const Variant& v, int block, double sr, double factor, int channels, unsigned seed,
           const Profile& pr) {
  Rng g(mix(seed, v.text, 6 + 7u * (unsigned)block + 131u * (unsigned)channels + (unsigned)(factor * 64)));
  Plan p = one_object(s, v, block, sr);
  p.title = v.text + " every binade, block " + std::to_string(block) + ", " + rate_text(sr, factor, block) +
            (channels > 1 ? ", " + std::to_string(channels) + " channels" : "") + ", seed " + std::to_string(seed);
  if (factor != 1) p.setup.push_back(send(0, "bt-block", "set " + std::to_string(block) + " 1 " + number(factor)));
  // The list must have at least one entry; the empty string in it leaves the defaults as they are.
  const std::string setting = pick(g, s.settings);
  if (!setting.empty()) {
    p.setup.push_back({0, Step::Msg, 0, 0, "", setting});
    p.title += ", " + setting;
  }
  // Two steady sines from a cleared state, each long enough for the network
  // to settle; then every binade, each as a sine, the same inverted and a constant.
  const long steady = 8192, settled = 6144;
  const float levels[] = {0.5f, 1000.0f};
  for (float a : levels) p.input.push_back({steady, Segment::Sine, a});
  const long stretch = pr.soak ? 256 : 64;
  p.input.push_back({3 * kBinades * stretch, Segment::Binades, 0});
  p.input.push_back({8192, Segment::Sine, 0.5f});
  p.samples = length(p.input);
  if (channels > 1) {
    p.channels = channels;
    // The last channel plays at full level and each one before it a thousand times lower: 1e-6,
    // 1e-3 and 1 for three channels. A channel that showed its neighbour's result would miss its
    // window by far.
    for (int c = 0; c < channels; c++) p.channel_gain.push_back((float)std::pow(1e-3, channels - 1 - c));
  }
  p.bounded = true;
  p.bound = s.bound;
  if (s.name == "levelwarp~" && block == 1) p.bound = {1, 0};  // passes its input through
  if (s.magnitude > 0)
    for (int c = 0; c < channels; c++) {
      double gain = c < (int)p.channel_gain.size() ? p.channel_gain[c] : 1.0;
      for (int k = 0; k < 2; k++) {
        // For hullgauge~ at amplitude 0.5 and gain 1 this is about 0.3536, and the window accepts
        // 1% to either side.
        double a = levels[k] * gain * s.magnitude;
        // Looks at the last 2048 samples of each sine: 6144 to 8192, then 14336 to 16384. A pair's
        // second half is found `channels` further on, since the outputs are laid out outlet by
        // outlet: with three channels, channel 1 pairs with output 4.
        Window w{k * steady + settled, (k + 1) * steady, c, s.pair ? channels + c : -1, 0.99 * a, 1.01 * a};
        p.windows.push_back(w);
      }
    }
  p.clean_from = -1;  // the bound says where the output must be finite
  if (s.name == "snipcatch~") p.finite_arrays = {"vt"};  // huge samples are recorded as 0
  return p;
}

// Free of random choices: the same arguments give the same plan, so runs at different rates can be
// compared. The setting is sent after the block change.
Plan rated(const ObjectInfo& s, const Variant& v, double sr, double factor, const std::string& setting) {
  Plan p = one_object(s, v, 64, sr);
  p.title = v.text + " at " + rate_text(sr, factor, 64) + (setting.empty() ? "" : ", " + setting);
  if (factor != 1) p.setup.push_back(send(0, "bt-block", "set 64 1 " + number(factor)));
  if (!setting.empty()) p.setup.push_back({0, Step::Msg, 0, 0, "", setting});
  p.input = {{8192, Segment::Sine, 0.5f}, {8192, Segment::Noise, 0.5f}, {8192, Segment::Value, 0.0f},
             {8192, Segment::Sine, 0.25f}};
  p.samples = length(p.input);
  return p;
}

// Plays separate bursts out of silence and expects one recording for each, with the array as the
// record of where they began. The table must hold an entry for snipcatch~.
Plan onsets(int block, double sr, unsigned seed, const Profile& pr) {
  Rng g(mix(seed, "onsets", 7 + (unsigned)block));
  const ObjectInfo* catcher = find("snipcatch~");
  Plan p;
  p.title = "snipcatch~ recording onsets, block " + std::to_string(block) + ", " + std::to_string((long)sr) +
            " Hz, seed " + std::to_string(seed);
  p.info = catcher;
  p.objs = {catcher->variants[0]};
  p.block = block;
  p.sr = sr;
  // Bursts out of silence long enough for each recording to end: a few
  // hold-offs and the envelope's fall at any block size.
  const int bursts = pr.soak ? 6 : 3;
  // (0.37 s and 0.1 s at least).
  const long gap = std::max<long>((long)(0.37 * sr), 12L * block), burst = std::max<long>((long)(0.1 * sr), 6L * block);
  // At 44100 Hz and block 64 the minimum times rule, about 16317 samples of silence and 4410 of
  // sine; at block 8192 the block multiples do, 98304 and 49152. The random extra moves each onset
  // to another place within its block.
  for (int i = 0; i < bursts; i++) {
    p.input.push_back({gap + between(g, 0, 3 * (long)block + 64), Segment::Value, 0.0f});
    p.input.push_back({burst + between(g, 0, 999), Segment::Sine, 0.5f});
  }
  p.input.push_back({gap, Segment::Value, 0.0f});
  p.samples = length(p.input);
  // Doubles up to a power of two: 100000 samples at block 64 need 100256 and give 131072. Three
  // extra points are added when the table is made.
  long size = 1;
  while (size < p.samples + 4L * block) size *= 2;  // the region holds every recording without wrapping
  p.subpatches = {"vth"};
  p.setup = {send(0, "pd-vth", "obj 10 10 table vt " + std::to_string(size + 3))};
  p.onsets = "vt";
  p.onset_block = block;
  p.onset_count = bursts;
  p.clean_from = 0;
  return p;
}

// Lets messages from the objects' own outlets rebuild the graph, resize or read the array while
// the object that sent them is still at work.
Plan reactions(int block, double sr, unsigned seed, const Profile& pr) {
  Rng g(mix(seed, "reactions", 8 + (unsigned)block));
  static const std::vector<std::string> kinds = {"dsp", "resize", "read"};
  Plan p = recorder_and_player(block, sr, 5000);
  p.objs = {p.info->variants[0], p.others[0]->variants[0]};
  p.pause = true;
  // Every control outlet reacts; the kinds take turns over the outlets and the seeds.
  std::string title;
  int outlet_index = 0;
  for (int node = 0; node < 2; node++)
    for (int k = 0; k < p.objs[node].ctl_out; k++, outlet_index++) {
      // The index runs on across both boxes. Seed 0 gives the four outlets dsp, resize, read and
      // dsp, seed 1 starts at resize, so three successive seeds bring each kind to each outlet.
      const std::string& kind = kinds[(outlet_index + seed) % kinds.size()];
      // Control outlets come after the signal outlets, so the recorder's are 0 to 2 and the
      // player's single one is 1.
      p.reactions.push_back({node, p.objs[node].sig_out + k, kind});
      title += (title.empty() ? "" : ", ") + kind;
    }
  p.title = "snipcatch~ and snipvoice~ rebuilding the graph from their outlets (" + title + "), block " +
            std::to_string(block) + ", " + std::to_string((long)sr) + " Hz, seed " + std::to_string(seed);
  for (int i = 0; i < 4 * pr.steps; i++) {
    p.input.push_back({6000 + between(g, 0, 999), Segment::Value, 0.0f});
    p.input.push_back({3000 + between(g, 0, 999), Segment::Sine, 0.5f});
  }
  p.input.push_back({8192, Segment::Value, 0.0f});
  p.samples = length(p.input);
  // Short voices, one after the other, so that many of them end.
  static const std::vector<std::string> cues = {"100 400", "0 1000", "3 64", "2000 1500", "10 4090"};
  // Cues go to inlet 1 of the player, on host ticks 128 to 2560 samples apart, and stop 4096
  // samples before the end so that the last voices can finish.
  for (long t = 64; t < p.samples - 4096; t += 64 * between(g, 2, 40))
    p.steps.push_back({t, Step::Msg, 1, 1, "", pick(g, cues)});
  p.clean_from = 0;
  return p;
}

// Several recorders and players work on shared arrays that are resized, deleted, refilled and made
// again at random times while they run.
Plan sampler(int block, double sr, unsigned seed, const Profile& pr) {
  Rng g(mix(seed, "sampler", 5 + (unsigned)block));
  const ObjectInfo* catcher = find("snipcatch~");
  const ObjectInfo* voice = find("snipvoice~");
  Plan p = recorder_and_player(block, sr, 4099);
  p.title = "snipcatch~ and snipvoice~ sharing arrays, block " + std::to_string(block) + ", " +
            std::to_string((long)sr) + " Hz, seed " + std::to_string(seed);
  Variant c = catcher->variants[0], v = voice->variants[0];
  Variant c2 = c, v2 = v, vx = v, cx = c;
  vx.text = "snipvoice~ vx";
  cx.text = "snipcatch~ vx";
  // The order fixes the node numbers used below: 0 and 1 record to vt, 2 and 3 play it, 4 plays vx
  // and 5 records to it.
  p.objs = {c, c2, v, v2, vx, cx};
  // Only the subpatch exists at first. The array vx is missing until a random step creates it, so
  // its two boxes start without one.
  p.subpatches.push_back("vxh");
  // Bursts and silences, some of them hostile, so that slices are cut.
  for (int i = 0; i < 10 * pr.steps; i++) {
    long len = 64 * between(g, 4, 60);
    if (i % 2) {
      p.input.push_back({len, Segment::Value, 0.0f});
    } else {
      p.input.push_back(chance(g, 0.3) ? hostile_segment(g, len, *catcher) : Segment{len, chance(g, 0.5) ? Segment::Sine : Segment::Noise, 0.5f});
    }
  }
  p.input.push_back({8192, Segment::Value, 0.0f});
  p.samples = length(p.input);
  // Sizes at and around powers of two plus three, such as 67, 1027 and 4099, and arrays too small
  // to be of use, down to no elements.
  static const std::vector<long> sizes = {0, 1, 2, 3, 4, 5, 6, 7, 63, 64, 65, 66, 67, 1027, 4099, 65539};
  const int count = 160 * pr.steps;
  for (int i = 0; i < count; i++) {
    long t = between(g, 1, p.samples - 4096);
    // Of twenty outcomes, six are cue pairs, three other messages to a player, two messages to a
    // recorder, two resizes and three a start; the deletion, block size, DSP and sinesum cases get
    // one each.
    int r = (int)between(g, 0, 19);
    int vnode = 2 + (int)between(g, 0, 2);
    if (r < 6) {
      p.steps.push_back({t, Step::Msg, vnode, 1, "", cue_pair(g)});
    } else if (r < 9) {
      p.steps.push_back({t, Step::Msg, vnode, 0, "", own_message(*voice, g)});
    } else if (r < 11) {
      p.steps.push_back({t, Step::Msg, (int)between(g, 0, 1), 0, "", own_message(*catcher, g)});
    } else if (r < 13) {
      p.steps.push_back({t, Step::Resize, 0, 0, chance(g, 0.7) ? "vt" : "vx", "", pick(g, sizes)});
    } else if (r == 13) {
      std::string sub = chance(g, 0.5) ? "vth" : "vxh", name = sub == "vth" ? "vt" : "vx";
      // The array comes back up to 512 samples later, or in a fifth of the cases not at all, so
      // the boxes must run without it in the meantime.
      p.steps.push_back(send(t, "pd-" + sub, "clear"));
      if (chance(g, 0.8))
        p.steps.push_back(send(t + 64 * between(g, 0, 8), "pd-" + sub,
                               "obj 10 10 table " + name + " " + std::to_string(pick(g, sizes))));
    } else if (r == 14) {
      p.steps.push_back(send(t, "bt-block", "set " + std::to_string(pick(g, std::vector<long>{1, 2, 4, 64, 1024, 8192}))));
    } else if (r == 15) {
      p.steps.push_back(send(t, "pd", "dsp 0"));
      p.steps.push_back(send(t, "pd", "dsp 1"));
    } else if (r == 16) {
      p.steps.push_back(send(t, chance(g, 0.5) ? "vt" : "vx", "sinesum " + std::to_string(pick(g, sizes)) + " 0.5 0.3"));
    } else {
      p.steps.push_back({t, Step::Msg, (int)between(g, 0, 1), 0, "", "start"});
    }
  }
  // Millions of entries, once.
  p.steps.push_back({between(g, 1, p.samples / 2), Step::Resize, 0, 0, "vt", "", 3000003});
  // The sort must be stable: "dsp 0" and "dsp 1", or a clear and the new table, may share a time
  // and must keep the order in which they were added.
  std::stable_sort(p.steps.begin(), p.steps.end(), [](const Step& a, const Step& b) { return a.t < b.t; });
  // Both classes are listed as finite on hostile input, so the demand holds from the first sample,
  // whatever happens to the arrays.
  p.clean_from = 0;
  return p;
}

}  // namespace val
