/*
 * Builds a Pure Data patch from a Plan, runs it in the host, judges what comes back and cuts a
 * failing plan down to a small one. validate drives this: run turns the plan into a patch and a
 * Result, check turns both into a Verdict, and on failure shrink repeats run and check on smaller
 * plans before describe writes the smallest as C++ text. The checks compute the input again
 * instead of keeping it, so render and played have to give the same samples for the same plan each
 * time. Plans refer to objects and recorders by index, so the order in which run creates them is
 * part of the contract with check. The counters in figures are shared by the whole process, and
 * the reruns made while shrinking add to them too.
 */
#include "validator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace val {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// How the host answers a message an object does not understand, or a bad
// creation argument: its normal reply, not a fault of the object.
const std::vector<std::regex>& host_answers() {
  // Compiled once and kept. The patterns are anchored at both ends because matches_any searches
  // inside a line; without the anchors a longer, unexpected line that contains one of these texts
  // would be let through.
  static const std::vector<std::regex> r = {
      std::regex(R"(^error: \S+: no method for '.*'$)"),
      std::regex(R"(^error: inlet: expected '.*' but got '.*'$)"),
      std::regex(R"(^error: bad arguments for message '.*' to object '.*'$)"),
      std::regex(R"(^class \S+$)"),  // the host's note before "expected 'signal' but got 'list'"
      // The host's answers to the validator's own array messages.
      std::regex(R"(^\S+: rounding to \d+ points$)"),
      std::regex(R"(^warning: \S+: multiply defined$)"),
  };
  return r;
}

bool matches_any(const std::string& line, const std::vector<std::regex>& rs) {
  // A search, not a full match: a pattern without ^ and $ accepts a line that holds it anywhere.
  for (auto& r : rs)
    if (std::regex_search(line, r)) return true;
  return false;
}

std::string quote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// describe pastes the result after "val::Segment::", so each text has to equal its enumerator's
// name.
const char* kind_name(Segment::Kind k) {
  switch (k) {
    case Segment::Value: return "Value";
    case Segment::Noise: return "Noise";
    case Segment::Sine: return "Sine";
    case Segment::Spiky: return "Spiky";
    case Segment::Binades: return "Binades";
  }
  return "?";
}

std::string float_text(float v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Nine significant digits are enough to read the same float back: 0.1f prints as 0.100000001.
  std::ostringstream os;
  os.precision(9);
  os << v;
  return os.str();
}

std::string float_code(float v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INFINITY" : "-INFINITY";
  std::string t = float_text(v);
  // "1f" is not a valid C++ literal, so a whole number gets a fraction first: 1 becomes "1.0f".
  // Text with a point or an exponent needs only the suffix, as in "1e+30f".
  if (t.find_first_of(".e") == std::string::npos) t += ".0";
  return t + "f";
}

}  // namespace

// ------------------------------------------------------------------ input

bool hostile(const Segment& s) {
  // Spiky counts whatever its level, since render puts NaN and infinities into it. A constant
  // counts when it is NaN, infinite or at least 1e18 in size; noise, sines and binades do not
  // count at any level.
  if (s.kind == Segment::Spiky) return true;
  return s.kind == Segment::Value && (!std::isfinite(s.v) || std::fabs(s.v) >= 1e18f);
}

long length(const std::vector<Segment>& segs) {
  long n = 0;
  for (auto& s : segs) n += s.len;
  return n;
}

float binade(int e) {
  // A mantissa that wanders over [1, 2) from binade to binade.
  double m = 1 + std::fmod(0.6180339887 * (e + 150), 1.0);
  // For e = 0 the mantissa is 1 plus the fraction of 92.705, so the result is about 1.705.
  // Exponents from 128 up would overflow the cast and give the largest float instead. The mantissa
  // stays in [1, 2) only while e + 150 is not negative, which holds from the smallest denormal, e
  // = -149, upwards.
  return (float)std::min(std::ldexp(m, e), (double)std::numeric_limits<float>::max());
}

// The result depends only on the segments and the inlet; the sample rate is ignored. Sines are
// laid out for 44100 Hz, so inlet 0 has 331 Hz there and 662 Hz when played at 88200. This lets
// check rebuild exactly what run played.
std::vector<float> render(const std::vector<Segment>& segs, int inlet, double) {
  std::vector<float> out;
  out.reserve(length(segs));
  // A seed for each inlet keeps their noise different: inlet 0 starts from 1234, inlet 1 from
  // 9153.
  unsigned seed = 1234u + 7919u * (unsigned)inlet;
  std::minstd_rand g(seed);
  long t = 0;
  for (auto& s : segs) {
    // t runs on across segments while i restarts, so a sine keeps its phase from one segment to
    // the next.
    for (long i = 0; i < s.len; i++, t++) {
      float x = 0;
      double ph = 2 * M_PI * (331.0 + 110.0 * inlet) / 44100.0 * (double)t;
      switch (s.kind) {
        case Segment::Value: x = s.v; break;
        // Only this case draws from the generator. Replacing an earlier noise segment by a
        // constant therefore changes the numbers in later noise segments.
        case Segment::Noise: x = s.v * (float)((double)g() / (double)g.max() * 2.0 - 1.0); break;
        case Segment::Sine: x = (float)(s.v * std::sin(ph)); break;
        case Segment::Binades: {
          // Each binade gets three stretches of equal length: a sine, the same sine inverted, then
          // a constant. With stretches of 10 samples, sample 50 is in stretch 5, which is binade 1
          // (e = -148) in its constant form. A segment shorter than 3 * kBinades samples gets
          // stretches of one sample and ends before the top binades.
          long third = std::max<long>(1, s.len / (3 * kBinades)), k = i / third;
          // The division leaves a remainder of samples at the end; the limit keeps those in the
          // last binade instead of running past it.
          int e = (int)std::min<long>(k / 3, kBinades - 1) - 149;
          float a = binade(e);
          int form = (int)(k % 3);
          // The constant is positive for odd e and negative for even e, so the sign alternates
          // from binade to binade.
          x = form == 2 ? (e % 2 ? a : -a) : (float)((form ? -a : a) * std::sin(ph));
          break;
        }
        case Segment::Spiky: {
          static const float spikes[] = {kNaN, kInf, -kInf, 1e30f, -1e30f};
          // Samples 0, 37, 74, 111 and 148 carry the five spikes in turn, and 185 starts again
          // with NaN. The count is over the whole input, so a segment that starts later begins
          // somewhere inside this cycle.
          x = (t % 37 == 0) ? spikes[(t / 37) % 5] : (float)(s.v * std::sin(ph));
          break;
        }
      }
      out.push_back(x);
    }
  }
  return out;
}

const std::vector<std::string>& hostile_floats() {
  // Kept as message text, since that is how they are sent. Several sit at the edges of number
  // types: 2147483648 is one above the largest 32-bit int, 9.3e18 is above the largest 64-bit one,
  // and 16777217 is the first whole number a float cannot hold.
  static const std::vector<std::string> v = {"bt_nan", "1e999",      "-1e999", "1e30",       "-1e30",
                                             "1e-40",  "-1e-40",     "1e-45",  "0",          "-0",
                                             "2147483648", "-2147483649", "9.3e18", "16777217", "4294967296",
                                             "3.4e38", "-3.4e38", "1e10"};
  return v;
}

const std::vector<std::string>& plain_floats() {
  static const std::vector<std::string> v = {"0", "0.5", "1", "-1", "2", "0.1", "0.3", "-12", "-96", "100", "-100", "3"};
  return v;
}

namespace {

// Objects share their input: stream k feeds signal inlet k of each object that has one, so the
// widest object sets the count. The subpatch "vz" is fed from stream 0 and needs one even when no
// object has a signal inlet.
int stream_count(const Plan& plan) {
  int streams = 0;
  for (auto& v : plan.objs) streams = std::max(streams, v.sig_in);
  bool zoo = std::find(plan.subpatches.begin(), plan.subpatches.end(), "vz") != plan.subpatches.end();
  return zoo ? std::max(streams, 1) : streams;
}

int channel_count(const Plan& plan) { return plan.unconnected ? 1 : plan.channels; }

}  // namespace

std::vector<float> played(const Plan& plan, int inlet, int channel) {
  // Each pair of inlet and channel gets a stream number of its own, and with it its own pitch and
  // noise: with 2 streams, inlet 1 on channel 2 renders as stream 5. Channels past the end of
  // channel_gain play at full level. run and the checks both have to come through here, as
  // check_onsets compares bit for bit.
  std::vector<float> x = render(plan.input, inlet + stream_count(plan) * channel, plan.sr);
  if (channel < (int)plan.channel_gain.size())
    for (auto& v : x) v = v * plan.channel_gain[channel];
  return x;
}

std::string sound_file(int k) {
  // Written once per process into a folder of its own, removed at exit.
  struct Files {
    // Stays empty when the folder cannot be made. The names are then empty too, and the destructor
    // has nothing to remove.
    fs::path dir;
    std::string names[2];
    Files() {
      const char* base = std::getenv("TMPDIR");
      std::string templ = std::string(base && *base ? base : "/tmp") + "/bt-sound-XXXXXX";
      // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in a zero
      // byte.
      std::vector<char> buf(templ.begin(), templ.end());
      buf.push_back(0);
      if (!mkdtemp(buf.data())) return;
      dir = buf.data();
      for (int f = 0; f < 2; f++) {
        const uint32_t n = f ? 7001 : 5000, rate = 44100, bytes = 2 * n;
        names[f] = (dir / (f ? "next.wav" : "first.wav")).string();
        std::ofstream o(names[f], std::ios::binary);
        // Written byte by byte, lowest first, as WAV requires, whatever the byte order of the
        // machine.
        auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) o.put((char)(v >> (8 * i))); };
        auto u16 = [&](uint16_t v) { o.put((char)v); o.put((char)(v >> 8)); };
        // The RIFF size leaves out the first 8 bytes of the file: for 5000 samples, 10000 bytes of
        // data give 10036 in a file of 10044.
        o.write("RIFF", 4); u32(36 + bytes); o.write("WAVEfmt ", 8);
        // A 16-byte format block for PCM: one channel, 2 bytes per frame, 16 bits per sample.
        u32(16); u16(1); u16(1); u32(rate); u32(2 * rate); u16(2); u16(16);
        o.write("data", 4); u32(bytes);
        for (uint32_t i = 0; i < n; i++) u16((uint16_t)(int16_t)(12000 * std::sin(2 * M_PI * 440.0 * i / rate)));
      }
    }
    ~Files() {
      // The overload with an error code does not throw on a file system error, which matters in a
      // destructor that runs at exit.
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
  };
  // Built on the first call, so a process that never asks for a sound file writes none. Even k
  // gives the file of 5000 samples, odd k the one of 7001.
  static Files files;
  return files.names[k & 1];
}

Figures& figures() {
  static Figures f;
  return f;
}

// ------------------------------------------------------------------ running

void add_pause(bt::Patch& p) {
  // A number sent to bt-pause is the length of the pause in milliseconds: "3" sends "dsp 0" to pd
  // at once and "dsp 1" 3 ms later. [t f b] fires its right outlet first, which is why the bang
  // for switching off hangs on outlet 1 and the delay time on outlet 0.
  int r = p.obj("r bt-pause"), t = p.obj("t f b"), off = p.obj("f 0"), d = p.obj("delay"), on = p.obj("f 1");
  int lp = p.obj("list prepend dsp"), lt = p.obj("list trim"), s = p.obj("s pd");
  p.connect(r, 0, t, 0);
  p.connect(t, 1, off, 0);  // DSP off at once,
  p.connect(t, 0, d, 0);    // and on again after the delay, from the scheduler
  p.connect(d, 0, on, 0);
  p.connect(off, 0, lp, 0);
  p.connect(on, 0, lp, 0);
  // [list trim] takes off the list selector, so that pd receives the message "dsp 0" and not a
  // list starting with "dsp".
  p.connect(lp, 0, lt, 0);
  p.connect(lt, 0, s, 0);
}

// Each reaction gets boxes of its own behind its outlet. nodes maps the plan's object index to the
// box in the patch, and re.outlet counts all outlets of that box, the signal ones first.
void add_reactions(bt::Patch& p, const Plan& plan, const std::vector<int>& nodes) {
  auto chain = [&](std::vector<int> boxes) {
    for (size_t i = 1; i < boxes.size(); i++) p.connect(boxes[i - 1], 0, boxes[i], 0);
  };
  for (auto& re : plan.reactions) {
    // Reduces whatever the outlet sends to a bang, so its content cannot leak into the message
    // built below.
    int any = p.obj("t b");
    p.connect(nodes[re.node], re.outlet, any, 0);
    if (re.kind == "dsp") {
      // Goes through the boxes of add_pause, which run adds whenever the plan has a reaction of
      // this kind.
      chain({any, p.obj("f 0"), p.obj("s bt-pause")});  // off, and on again after 0 ms
    } else if (re.kind == "resize") {
      // [random 9000] gives 0 to 8999, so the new size is from 5 to 9004 and never zero.
      chain({any, p.obj("random 9000"), p.obj("+ 5"), p.obj("list prepend resize"), p.obj("list trim"),
             p.obj("s " + re.array)});
    } else {
      // Any other kind reads a sound file. [sel 0] sends a bang on the left for 0, but passes a 1
      // on through its right outlet; the trigger there turns it into a bang, as [list prepend]
      // would otherwise add the 1 to the end of the read message.
      int pick = p.obj("random 2"), sel = p.obj("sel 0"), a = p.obj("t b"), b = p.obj("t b");
      int ra = p.obj("list prepend read -resize " + sound_file(0) + " " + re.array);
      int rb = p.obj("list prepend read -resize " + sound_file(1) + " " + re.array);
      int trim = p.obj("list trim"), sf = p.obj("soundfiler");
      chain({any, pick, sel, a, ra, trim, sf});
      p.connect(sel, 1, b, 0);
      chain({b, rb, trim});
    }
  }
}

// Recorders are numbered by object, then signal outlet, then channel: for a first object with 2
// outlets on 3 channels, outlet 1 on channel 2 is recorder 5. check_bound and the test for dead
// outputs count in the same order, so a change here has to be made there too.
bt::Result run(const Plan& plan, const bt::Runner& runner) {
  bt::Patch p;
  p.block = plan.block;
  p.sr = plan.sr;
  p.samples = plan.samples;
  p.separate = plan.separate;
  p.timeout_s = 120;
  // Read once per process; a value in seconds replaces the 120 above for all runs.
  static const char* const timeout = std::getenv("BRISOLDE_VALIDATOR_TIMEOUT");
  if (timeout && *timeout) p.timeout_s = std::atof(timeout);

  const int streams = stream_count(plan);
  bool zoo = std::find(plan.subpatches.begin(), plan.subpatches.end(), "vz") != plan.subpatches.end();
  const int chans = channel_count(plan);
  std::vector<int> players;  // stream k, channel c: players[k * chans + c]
  for (int k = 0; k < streams; k++)
    for (int c = 0; c < chans; c++) players.push_back(p.play(played(plan, k, c)));

  std::vector<int> nodes;
  for (auto& v : plan.objs) {
    int o = p.obj(v.text);
    nodes.push_back(o);
    if (!plan.unconnected)
      for (int k = 0; k < v.sig_in; k++) {
        // A single channel is wired directly, so plans without multichannel cords do not need
        // [snake~].
        if (chans == 1) {
          p.connect(players[k], 0, o, k);
          continue;
        }
        int in = p.obj("snake~ in " + std::to_string(chans));
        for (int c = 0; c < chans; c++) p.connect(players[k * chans + c], 0, in, c);
        p.connect(in, 0, o, k);
      }
    for (int k = 0; k < v.sig_out; k++) {
      if (chans == 1) {
        p.record(o, k);
        continue;
      }
      int out = p.obj("snake~ out " + std::to_string(chans));
      p.connect(o, k, out, 0);
      for (int c = 0; c < chans; c++) p.record(out, c);
    }
    // Control outlets are taken to follow the signal outlets, hence the offset.
    for (int k = 0; k < v.ctl_out; k++) p.log(o, v.sig_out + k);
  }
  for (auto& s : plan.subpatches) p.obj("pd " + s);
  if (zoo) {
    // stream_count gives at least one stream when "vz" is present, so players[0] exists.
    int s = p.obj("s~ vz-in");
    p.connect(players[0], 0, s, 0);
  }
  // A "dsp" reaction sends to bt-pause, so it needs these boxes even if the plan itself does not
  // pause.
  bool pauses = plan.pause;
  for (auto& re : plan.reactions) pauses |= re.kind == "dsp";
  if (pauses) add_pause(p);
  add_reactions(p, plan, nodes);
  std::vector<Step> all = plan.setup;
  all.insert(all.end(), plan.steps.begin(), plan.steps.end());
  for (auto& st : all) {
    switch (st.kind) {
      case Step::Msg: p.at(st.t, nodes[st.node], st.inlet, st.text); break;
      case Step::Send: p.send(st.t, st.target, st.text); break;
      case Step::Resize: p.resize_at(st.t, st.target, st.size); break;
    }
  }
  // check looks these arrays up by name in the result.
  for (auto& a : plan.finite_arrays) p.dump(a);
  if (!plan.onsets.empty()) p.dump(plan.onsets);
  auto& f = figures();
  f.runs++;
  f.blocks.insert(plan.block);
  f.rates.insert((long)plan.sr);
  // Only the steps count as messages, not the setup, and array resizes are left out.
  for (auto& st : plan.steps) {
    if (st.kind != Step::Resize) f.messages++;
    if (st.kind == Step::Send && st.target == "bt-block") {
      // Takes the size out of a text such as "set 1024"; a text without a number adds nothing.
      std::istringstream is(st.text);
      std::string set;
      int n = 0;
      if (is >> set >> n) f.blocks.insert(n);
    }
  }
  // An object unknown to find, such as a plain host box used in a plan, stays out of the list of
  // covered objects.
  if (plan.info && find(plan.info->name)) f.objects.insert(plan.info->name);
  for (auto* o : plan.others) f.objects.insert(o->name);
  return p.run(runner);
}

namespace {

Verdict failed(const std::string& kind, const std::string& detail) { return {false, kind, detail}; }

// Every output sample within the object's bound of the peak its channel's
// input has reached so far.
Verdict check_bound(const Plan& plan, const bt::Result& r) {
  // The limit follows the highest input so far, not the current input, so a tail that rings on
  // after a loud passage is still within it. Each channel is held against its own input: with a
  // gain of 1, a channel fed at 0.001 fails when it carries the samples of a neighbour at 1.
  const int chans = channel_count(plan);
  const double fmax = std::numeric_limits<float>::max();
  size_t rec = 0;
  for (auto& obj : plan.objs) {
    std::vector<std::vector<double>> peak(chans);  // the channel's input peak up to each sample
    for (int c = 0; c < chans && obj.sig_in > 0; c++) {
      std::vector<std::vector<float>> in;
      for (int k = 0; k < obj.sig_in; k++) in.push_back(played(plan, k, c));
      double m = 0;
      peak[c].resize(plan.samples);
      for (long i = 0; i < plan.samples; i++) {
        for (auto& x : in) {
          double a = i < (long)x.size() ? std::fabs((double)x[i]) : 0.0;
          // A comparison with NaN is false, so NaN drops out here without a test of its own.
          if (a < plan.info->guard) m = std::max(m, a);  // NaN and guarded input count as 0
        }
        peak[c][i] = m;
      }
    }
    for (int k = 0; k < obj.sig_out; k++)
      for (int c = 0; c < chans; c++, rec++) {
        // An object without signal inlets has no peak to compare with. The skip still advances
        // rec, which keeps the following objects matched to their recorders.
        if (obj.sig_in == 0 || rec >= r.rec.size()) continue;
        const auto& y = r.rec[rec];
        for (long i = 0; i < (long)y.size() && i < plan.samples; i++) {
          double lim = plan.bound.gain * peak[c][i] + plan.bound.offset;
          if (lim >= fmax) continue;  // the bound itself is past the largest float
          // Once the input has reached the object's overflow level, minus infinity is accepted;
          // plus infinity and NaN still fail.
          if (peak[c][i] >= plan.info->overflow && y[i] == -std::numeric_limits<float>::infinity()) continue;
          // Written as a negated "<=" so that a NaN output fails. The relative slack covers float
          // rounding, the absolute one outputs next to zero.
          if (!(std::fabs((double)y[i]) <= lim * (1 + 1e-6) + 1e-30)) {
            std::ostringstream os;
            os.precision(9);
            os << "recorder " << rec << " sample " << i << " is " << float_text(y[i]) << ", beyond "
               << lim << " (" << plan.bound.gain << " times the input's peak so far, " << peak[c][i] << ", plus "
               << plan.bound.offset << ")";
            return failed("bound", os.str());
          }
        }
      }
  }
  return {};
}

// snipcatch~ (node 0) records every onset out of idle into plan.onsets: at a
// reported start P the block before the onset block, faded in (never louder
// than the input), then the onset block and what follows, sample for sample.
Verdict check_onsets(const Plan& plan, const bt::Result& r) {
  // Log 0 holds the start reports and log 1 the end reports, so the recorder has to be the first
  // object and have both outlets logged.
  auto it = r.arrays.find(plan.onsets);
  if (it == r.arrays.end() || r.logs.size() < 2) return failed("onset", "no array or no logs to check");
  const auto& table = it->second;
  long size = 1;
  while (size * 2 <= (long)table.size() - 3) size *= 2;
  // The positions wrap at the largest power of two that leaves at least 3 entries over: a table of
  // 1027 wraps at 1024, one of 1026 at 512.
  const long mask = size - 1, n = plan.onset_block;
  const std::vector<float> x = played(plan, 0, 0);
  // Starts out of idle: the first, and each after an end report.
  std::vector<long> starts;
  // Walks both logs together by time. With starts at 100, 500 and 900 and one end at 300, the
  // starts at 100 and 500 are out of idle; the one at 900 is not, since nothing ended after 500.
  size_t e = 0;
  long last_start = -1;
  for (auto& l : r.logs[0]) {
    if (l.f.empty()) continue;
    bool idle = starts.empty();
    while (e < r.logs[1].size() && r.logs[1][e].t <= l.t) {
      if (r.logs[1][e].t > last_start) idle = true;
      e++;
    }
    if (idle) starts.push_back((long)l.f[0]);
    last_start = l.t;
  }
  if ((int)starts.size() < plan.onset_count)
    return failed("onset", std::to_string(starts.size()) + " recordings started out of idle, expected " +
                               std::to_string(plan.onset_count));
  // Two blocks, but at least 256 samples: 256 for blocks of 64 and 2048 for blocks of 1024. A
  // short match could be chance.
  const long k = std::max<long>(2 * n, 256);
  auto at = [&](long pos) { return table[pos & mask]; };
  for (long p : starts) {
    bool found = false;
    // The reported start is a place in the table, not in the input, so each block of the input is
    // tried as the onset block. The comparison of the first sample rules most of them out cheaply.
    for (long tau = 0; tau + k <= (long)x.size() && !found; tau += n) {
      if (bt::bits(x[tau]) != bt::bits(at(p + n))) continue;
      bool same = true;
      for (long i = 0; i < k && same; i++) same = bt::bits(x[tau + i]) == bt::bits(at(p + n + i));
      for (long i = 0; i < n && same; i++) {
        // The block before the onset block may be quieter than the input but not louder, and may
        // not change sign. Before the start of the input it has to be silent.
        double pre = tau - n + i >= 0 ? x[tau - n + i] : 0.0, got = at(p + i);
        same = std::fabs(got) <= std::fabs(pre) * (1 + 1e-6) && got * pre >= 0;
      }
      found = same;
    }
    if (!found) {
      std::ostringstream os;
      os.precision(9);
      os << "the recording reported to start at " << p << " does not hold the input from its onset block on: "
         << "entries " << p << " on are";
      for (long i = 0; i < std::min<long>(2 * n + 4, 24); i++) os << " " << at(p + i);
      return failed("onset", os.str());
    }
  }
  return {};
}

}  // namespace

// Returns the first failure found, and the order matters: a sanitizer report usually ends the
// process with an error as well, and would be filed as a crash if the exit status were looked at
// first. shrink relies on the kind staying the same for the same failure.
Verdict check(const Plan& plan, const bt::Result& r) {
  Verdict v;
  auto fail = [&](const std::string& kind, const std::string& detail) {
    v.pass = false;
    v.kind = kind;
    v.detail = detail;
    return v;
  };
  static const std::regex memcheck(R"(^==\d+== )");
  for (auto& l : r.console)
    if (l.find("AddressSanitizer") != std::string::npos || l.find("runtime error:") != std::string::npos ||
        (l.find("ERROR SUMMARY:") != std::string::npos && l.find("ERROR SUMMARY: 0 errors") == std::string::npos) ||
        std::regex_search(l, memcheck))
      return fail("sanitizer", l);
  if (r.status == 86) return fail("sanitizer", "memcheck reported errors (exit status 86)");
  if (r.timeout) return fail("timeout", "pd did not finish in time");
  if (!r.ok) return fail("crash", "pd exit status " + std::to_string(r.status));

  // The console: the banners once each, then only the texts the object may print
  // and the host's answers to bad messages.
  std::vector<const ObjectInfo*> infos = plan.others;
  if (plan.info) infos.insert(infos.begin(), plan.info);
  std::vector<std::regex> allowed;
  std::vector<std::string> banners;
  // Console texts are regular expressions, while banners are compared as whole lines.
  for (auto* s : infos) {
    for (auto& c : s->console) allowed.emplace_back(c);
    banners.insert(banners.end(), s->banner.begin(), s->banner.end());
  }
  for (auto& c : plan.allow) allowed.emplace_back(c);
  std::vector<int> banner_count(banners.size(), 0);
  int failed = 0;
  for (size_t i = 0; i < r.console.size(); i++) {
    const std::string& l = r.console[i];
    // Lines with this prefix are the test harness's own notes, not output of the host.
    if (l.rfind("[harness]", 0) == 0) continue;
    bool banner = false;
    for (size_t b = 0; b < banners.size(); b++)
      if (l == banners[b]) banner_count[b]++, banner = true;
    if (banner) continue;
    // Only counts the box. The line still has to be allowed by a pattern of the plan or the
    // object, or it fails as unexpected.
    if (l.find("... couldn't create") != std::string::npos) failed++;
    if (matches_any(l, allowed) || matches_any(l, host_answers())) continue;
    return fail("console", "unexpected console line: " + l);
  }
  for (size_t b = 0; b < banners.size(); b++)
    if (banner_count[b] != 1)
      return fail("console", "banner \"" + banners[b] + "\" printed " + std::to_string(banner_count[b]) + " times");
  // A negative failed_min turns this check off.
  if (plan.failed_min >= 0 && (failed < plan.failed_min || failed > plan.failed_max))
    return fail("creation", std::to_string(failed) + " boxes failed to create, expected " +
                                std::to_string(plan.failed_min) +
                                (plan.failed_max > plan.failed_min ? " to " + std::to_string(plan.failed_max) : ""));

  // Outputs.
  for (size_t k = 0; k < r.rec.size(); k++) {
    const auto& x = r.rec[k];
    if (plan.clean_from >= 0)
      for (long i = plan.clean_from; i < (long)x.size(); i++)
        if (!std::isfinite(x[i]))
          return fail("nonfinite", "recorder " + std::to_string(k) + " sample " + std::to_string(i) + " is " +
                                       float_text(x[i]) + " (finite from " + std::to_string(plan.clean_from) + ")");
  }
  for (auto& a : plan.finite_arrays) {
    auto it = r.arrays.find(a);
    // An array that did not come back is passed over, not reported.
    if (it == r.arrays.end()) continue;
    for (size_t i = 0; i < it->second.size(); i++)
      if (!std::isfinite(it->second[i]))
        return fail("nonfinite", "array " + a + " element " + std::to_string(i) + " is " + float_text(it->second[i]));
  }
  if (plan.bounded && plan.bound.known() && !plan.unconnected) {
    Verdict b = check_bound(plan, r);
    if (!b.pass) return b;
  }
  for (auto& w : plan.windows) {
    if (w.rec >= (int)r.rec.size() || w.rec2 >= (int)r.rec.size()) return fail("level", "a recorder is missing");
    for (long i = w.from; i < w.to && i < (long)r.rec[w.rec].size(); i++) {
      double y = r.rec[w.rec][i];
      // With a second recorder the two are read as a pair: 0.6 and 0.8 give a magnitude of 1.
      if (w.rec2 >= 0) y = std::sqrt(y * y + (double)r.rec[w.rec2][i] * r.rec[w.rec2][i]);
      // Negated so that NaN, which is in no range, fails.
      if (!(y >= w.lo && y <= w.hi)) {
        std::ostringstream os;
        os.precision(9);
        os << (w.rec2 >= 0 ? "the magnitude of recorders " + std::to_string(w.rec) + " and " + std::to_string(w.rec2)
                           : "recorder " + std::to_string(w.rec))
           << " at sample " << i << " is " << y << ", outside [" << w.lo << ", " << w.hi
           << "] while a steady sine plays (samples " << w.from << " to " << w.to << ")";
        return fail("level", os.str());
      }
    }
  }
  if (!plan.onsets.empty()) {
    Verdict o = check_onsets(plan, r);
    if (!o.pass) return o;
  }
  if (plan.alive_from >= 0) {
    // One nonzero sample on any outlet or channel is enough for an object to count as alive. rec
    // also advances over objects that are not judged, to stay in step with run.
    size_t rec = 0;
    for (auto& obj : plan.objs) {
      bool moves = false;
      for (int k = 0; k < obj.sig_out * (plan.unconnected ? 1 : plan.channels); k++, rec++)
        if (rec < r.rec.size())
          for (long i = plan.alive_from; i < (long)r.rec[rec].size(); i++)
            if (r.rec[rec][i] != 0) moves = true;
      if (obj.sig_in > 0 && obj.sig_out > 0 && !moves)
        return fail("dead", obj.text + " outputs only zeros from sample " + std::to_string(plan.alive_from) +
                                " while its input is a sine");
    }
  }
  return v;
}

// ------------------------------------------------------------------ shrinking

Plan shrink(const Plan& plan, const Verdict& verdict) {
  // best only ever changes to a plan that was run and failed with the same kind, so if nothing can
  // be removed the original plan comes back.
  Plan best = plan;
  const int budget_runs = 60;
  int runs = 0;
  auto t0 = std::chrono::steady_clock::now();
  auto fails = [&](const Plan& c) {
    // Once the runs or the time are used up, each further candidate counts as not failing. The
    // loops then finish without running anything and keep the best so far.
    if (runs >= budget_runs || std::chrono::steady_clock::now() - t0 > std::chrono::seconds(90)) return false;
    runs++;
    Verdict v = check(c, run(c));
    // A candidate that fails in another way is turned down, or the search could drift from the
    // reported failure to a different one.
    return !v.pass && v.kind == verdict.kind;
  };
  // Drop steps, in chunks that halve.
  for (size_t chunk = std::max<size_t>(1, best.steps.size() / 2); chunk >= 1; chunk /= 2) {
    // From 12 steps, chunks of 6, then 3, then 1 are tried. After a removal i stays where it is,
    // because the next steps have moved up into that place.
    for (size_t i = 0; i < best.steps.size();) {
      Plan c = best;
      c.steps.erase(c.steps.begin() + (long)i, c.steps.begin() + (long)std::min(c.steps.size(), i + chunk));
      if (fails(c))
        best = c;
      else
        i += chunk;
    }
    if (chunk == 1) break;
  }
  // Quiet the input, stretch by stretch (not where the checks read the input).
  for (size_t i = 0; i < best.input.size() && best.windows.empty() && best.onsets.empty(); i++) {
    // Already silent, so a run would show nothing new.
    if (best.input[i].kind == Segment::Value && best.input[i].v == 0) continue;
    Plan c = best;
    // The length is kept, so the later segments and the steps still meet at the same samples.
    c.input[i] = {c.input[i].len, Segment::Value, 0};
    if (fails(c)) best = c;
  }
  // Fewer objects under test.
  for (size_t i = best.objs.size(); i-- > 1;) {
    // Goes from the last object down to index 1; object 0 is never removed.
    Plan c = best;
    bool used = false;
    // An object that a message is addressed to has to stay, as run looks it up by this index.
    for (auto& st : c.steps) used |= st.kind == Step::Msg && st.node == (int)i;
    for (auto& st : c.setup) used |= st.kind == Step::Msg && st.node == (int)i;
    if (used) continue;
    c.objs.erase(c.objs.begin() + (long)i);
    // The objects behind the removed one have moved down by one, so messages to them have to
    // follow.
    for (auto& st : c.steps)
      if (st.kind == Step::Msg && st.node > (int)i) st.node--;
    for (auto& st : c.setup)
      if (st.kind == Step::Msg && st.node > (int)i) st.node--;
    if (fails(c)) best = c;
  }
  return best;
}

// Follows the order of run, so that boxes, recorders and logs get the same numbers. What has no
// plain statement here, such as channel gains, [snake~] boxes, reactions and the checks, is
// written as comments for whoever rebuilds the case by hand.
std::string describe(const Plan& plan) {
  std::ostringstream os;
  os << "  // " << plan.title << "\n";
  os << "  bt::Patch p;\n";
  os << "  p.block = " << plan.block << ";\n";
  os << "  p.sr = " << (long)plan.sr << ";\n";
  os << "  p.samples = " << plan.samples << ";\n";
  if (!plan.separate) os << "  p.separate = false;\n";
  os << "  std::vector<val::Segment> input = {";
  for (size_t i = 0; i < plan.input.size(); i++)
    os << (i ? ", " : "") << "{" << plan.input[i].len << ", val::Segment::" << kind_name(plan.input[i].kind) << ", "
       << float_code(plan.input[i].v) << "}";
  os << "};\n";
  int streams = 0;
  for (auto& v : plan.objs) streams = std::max(streams, v.sig_in);
  bool zoo = std::find(plan.subpatches.begin(), plan.subpatches.end(), "vz") != plan.subpatches.end();
  if (zoo) streams = std::max(streams, 1);
  for (size_t c = 0; c < plan.channel_gain.size(); c++)
    os << "  // channel " << c << " plays its input times " << plan.channel_gain[c] << "\n";
  if (plan.channels > 1) os << "  // every inlet through [snake~ in " << plan.channels << "], every outlet [snake~ out]\n";
  for (int k = 0; k < streams; k++)
    os << "  int in" << k << " = p.play(val::render(input, " << k << ", p.sr));\n";
  for (size_t i = 0; i < plan.objs.size(); i++) {
    auto& v = plan.objs[i];
    os << "  int o" << i << " = p.obj(" << quote(v.text) << ");\n";
    if (!plan.unconnected)
      for (int k = 0; k < v.sig_in; k++) os << "  p.connect(in" << k << ", 0, o" << i << ", " << k << ");\n";
    for (int k = 0; k < v.sig_out; k++) os << "  p.record(o" << i << ", " << k << ");\n";
    for (int k = 0; k < v.ctl_out; k++) os << "  p.log(o" << i << ", " << v.sig_out + k << ");\n";
  }
  for (auto& s : plan.subpatches) os << "  p.obj(\"pd " << s << "\");\n";
  if (zoo) os << "  p.connect(in0, 0, p.obj(\"s~ vz-in\"), 0);\n";
  if (plan.pause) os << "  val::add_pause(p);\n";
  for (auto& re : plan.reactions)
    os << "  // every message from outlet " << re.outlet << " of o" << re.node << " sets off the reaction \"" << re.kind
       << "\" (val::add_reactions)\n";
  // Setup before steps, as in run.
  std::vector<Step> all = plan.setup;
  all.insert(all.end(), plan.steps.begin(), plan.steps.end());
  for (auto& st : all) {
    switch (st.kind) {
      case Step::Msg:
        os << "  p.at(" << st.t << ", o" << st.node << ", " << st.inlet << ", " << quote(st.text) << ");\n";
        break;
      case Step::Send:
        os << "  p.send(" << st.t << ", " << quote(st.target) << ", " << quote(st.text) << ");\n";
        break;
      case Step::Resize:
        os << "  p.resize_at(" << st.t << ", " << quote(st.target) << ", " << st.size << ");\n";
        break;
    }
  }
  os << "  bt::Result r = p.run();\n";
  if (plan.clean_from >= 0) os << "  // every recorder finite from sample " << plan.clean_from << "\n";
  if (plan.alive_from >= 0) os << "  // some output nonzero from sample " << plan.alive_from << "\n";
  for (auto& a : plan.finite_arrays) os << "  // every element of " << a << " finite (p.dump(\"" << a << "\"))\n";
  if (plan.bounded && plan.bound.known())
    os << "  // every output within " << plan.bound.gain << " times its input's peak so far plus " << plan.bound.offset
       << "\n";
  for (auto& w : plan.windows)
    os << "  // recorder " << w.rec << (w.rec2 >= 0 ? " with " + std::to_string(w.rec2) + " as a pair" : "")
       << " within [" << w.lo << ", " << w.hi << "] from sample " << w.from << " to " << w.to << "\n";
  if (!plan.onsets.empty())
    os << "  // every onset out of idle recorded into " << plan.onsets << " from its block on (p.dump(\"" << plan.onsets
       << "\"))\n";
  return os.str();
}

// The verdict returned is that of the first, full run, whatever shrinking finds. report is written
// only on failure; on a pass the caller's text is left as it was.
Verdict validate(const Plan& plan, std::string& report) {
  auto& f = figures();
  f.cases++;
  bt::Result r = run(plan);
  Verdict v = check(plan, r);
  static const char* const verbose = std::getenv("BRISOLDE_VALIDATOR_VERBOSE");
  if (verbose && *verbose) {
    std::ostringstream os;
    os << plan.title << ": " << (v.pass ? "pass" : v.kind + ": " + v.detail) << "\n";
    for (size_t k = 0; k < r.rec.size(); k++) {
      long bad = 0, moving = 0;
      // NaN differs from 0, so it counts both as not finite and as nonzero.
      for (float x : r.rec[k]) bad += !std::isfinite(x), moving += x != 0;
      os << "  recorder " << k << ": " << r.rec[k].size() << " samples, " << bad << " not finite, " << moving
         << " nonzero\n";
    }
    for (size_t k = 0; k < r.logs.size(); k++) os << "  log " << k << ": " << r.logs[k].size() << " messages\n";
    os << r.console_text();
    std::fputs(os.str().c_str(), stderr);
  }
  if (v.pass) return v;
  f.failures++;
  if (v.kind == "crash" || v.kind == "timeout") f.crashes++;
  if (v.kind == "sanitizer") f.sanitizer++;
  std::ostringstream os;
  os << plan.title << ": " << v.kind << ": " << v.detail << "\n";
  os << "console of the failing run:\n" << r.console_text();
  Plan small = shrink(plan, v);
  // The last run keeps its folder: main.pd there is the patch itself.
  bt::Runner keeping = bt::runner();
  keeping.keep = true;
  bt::Result r2 = run(small, keeping);
  Verdict v2 = check(small, r2);
  std::string kept;
  // The path starts after the 22 characters of this prefix. Without such a line the report simply
  // leaves the path out.
  for (auto& l : r2.console)
    if (l.rfind("[harness] run kept in ", 0) == 0) kept = "the patch itself: " + l.substr(22) + "/main.pd\n";
  // "pass?" means that the smallest plan did not fail again in this last run, as can happen with a
  // failure that depends on timing.
  os << "smallest patch found that shows it (" << small.steps.size() << " of " << plan.steps.size()
     << " steps; it gives: " << (v2.pass ? "pass?" : v2.kind + ": " + v2.detail) << "):\n"
     << describe(small) << kept;
  report = os.str();
  return v;
}

}  // namespace val
