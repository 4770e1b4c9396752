// Runs patches in a real Pd host (the runner's: runner.h; batch mode, no GUI, no audio device) and
// brings back what they produced, bit for bit.
//
// A patch is built from nodes inside one subpatch with its own [block~]:
// objects under test, players of exact float data, recorders, control logs.
// Time is counted in samples of that subpatch. A message scheduled at sample t
// reaches its inlet before the block that contains t is processed (at block
// boundaries of the subpatch, and of the host's 64-sample tick for smaller
// blocks); never from inside a perform routine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runner.h"

namespace bt {

struct LogLine {
  long t;                          // sample time of the block in which it arrived
  std::string sel;                 // "float", "list", "bang" or the selector
  std::vector<float> f;            // the float atoms
  std::vector<std::string> atoms;  // every atom as text
  std::vector<double> d;           // the float atoms as the host had them (Pd64: doubles)
};

// Takes the host's own start-up lines out of a run's console, and returns
// them: "disabling real-time priority due to missing pd-watchdog
// (<libdir>/bin/pd-watchdog)", once, from a host started without -nrt whose
// watchdog program is really missing there (Debian 13's puredata-core, 0.55,
// prints it in batch mode too, after opening the patch; 0.56 turns real-time
// off in batch mode).
std::vector<std::string> take_host_lines(std::vector<std::string>& console);

struct Result {
  bool ok = false;       // pd ran to the end of the patch and exited
  bool timeout = false;  // killed after the time limit
  int status = -1;       // exit status of pd
  bool done = false;     // the patch reached its end
  std::string again;     // why the run was made twice (Runner::again), or ""
  Host host;             // the host that ran (from the run itself)
  std::vector<std::vector<float>> rec;        // recorders, by index
  // Pd64: the recorders' doubles, every bit (rec holds each as the nearest
  // float); empty in a host of floats.
  std::vector<std::vector<double>> rec64;
  std::vector<std::vector<LogLine>> logs;     // control logs, by index
  std::vector<std::string> console;           // every console line but the host's own start-up lines
  std::vector<std::string> host_lines;        // those (see take_host_lines)
  std::map<std::string, std::vector<float>> arrays;  // dumped arrays (name, or name-k for mid-run dumps)
  std::map<std::string, std::vector<double>> arrays64;  // Pd64: the same, every bit
  // Patches looked up by file name between blocks ("name@t"): the folder of
  // the open patch of that name, or "" when none is open.
  std::map<std::string, std::string> patches;

  // Console lines that contain `part`.
  std::vector<std::string> lines_with(const std::string& part) const;
  bool has_line(const std::string& line) const;
  std::string console_text() const;
  // How the run ended: killed, its exit status, no end mark, a sanitizer's
  // report, or "ran to the end".
  std::string ending() const;
  // The console has a line that is not the harness's own.
  bool printed() const;
  // For a run that is not ok: how it ended, then its console.
  std::string failure() const;
  // It ended before the patch's end, in time, printing nothing.
  bool never_started() const;
};

class Patch {
 public:
  int block = 64;
  double sr = 44100;
  // The subpatch's resampling, its [block~]'s third argument: 4 runs it at
  // four times the host's rate, 0.25 at a quarter (powers of two only).
  double resample = 1;
  long samples = 0;          // how many samples of the subpatch to run
  double timeout_s = 120;
  std::vector<std::string> flags;  // extra pd flags

  // An object box (its text as typed, e.g. "levelwarp~" or "grindle~ 2").
  int obj(const std::string& text);
  // A player of exact float data: one signal outlet; silence after the data.
  int play(const std::vector<float>& data);
  // A player of doubles: exact in Pd64; a host of floats plays the float
  // nearest each (to_float: 1e300 is an infinity there, 1e-300 a zero).
  int play64(const std::vector<double>& data);
  // Records a signal outlet; returns the recording's index in Result::rec.
  int record(int node, int outlet = 0);
  // Logs a control outlet; returns the log's index in Result::logs.
  int log(int node, int outlet = 0);
  void connect(int from, int outlet, int to, int inlet);
  // A message into an inlet of a node at sample t ("0.5", "bypass 1", "10 20");
  // the word bt_nan stands for a NaN float.
  void at(long t, int node, int inlet, const std::string& msg);
  // A message to a named receiver at sample t ("pd dsp 0" is send(t, "pd", "dsp 0")).
  // The receiver "bt-block" is the subpatch's [block~]: "set 1024" switches its block size.
  void send(long t, const std::string& receiver, const std::string& msg);
  // A [table] of the given size; filled with data (if any) before audio starts.
  void table(const std::string& name, long size, const std::vector<float>& data = {});
  // The same filled with doubles: exact in Pd64, the nearest floats elsewhere.
  void table64(const std::string& name, long size, const std::vector<double>& data);
  // Array contents at the end of the run, in Result::arrays[name]. The name
  // "bt-cos_table" gives the host's cosine table (513 entries; none if the host has no table).
  void dump(const std::string& name);
  // Array contents between blocks at sample t, in Result::arrays["name@t"].
  void dump_at(long t, const std::string& name);
  // Resizes an array between blocks at sample t.
  void resize_at(long t, const std::string& name, long size);
  // Chooses an item of the popup menu of a node's box at sample t (0
  // Properties, 1 Open, 2 Help), as Pd's GUI sends the choice to the canvas.
  void popup(long t, int node, int item);
  // Looks up at sample t the open patch of a file name ("lop~-help.pd"), in
  // Result::patches["name@t"].
  void find_patch_at(long t, const std::string& name);
  // Keep the players' vectors out of reach of the objects' outlets, so that
  // input and output are separate memory (the default). With false the host
  // shares vectors as it likes.
  bool separate = true;

  // Runs the patch in the runner's host (the test program's by default).
  Result run(const Runner& r = runner()) const;

 private:
  Result run_once(const Runner& r) const;
  struct Node {
    std::string text;
    int kind;  // 0 object, 1 player, 2 recorder, 3 log, 4 sender
    int id;
    int outs_signal = 0;
  };
  struct Conn {
    int from, outlet, to, inlet;
  };
  struct Msg {
    long t;
    std::string target;
    std::string text;
  };
  std::vector<Node> nodes_;
  std::vector<Conn> conns_;
  std::vector<Msg> msgs_;
  std::vector<std::vector<float>> play_data_;
  std::map<int, std::vector<double>> play64_data_;  // players of doubles, by id
  std::vector<std::pair<std::string, long>> tables_;
  std::map<std::string, std::vector<float>> table_data_;
  std::map<std::string, std::vector<double>> table64_data_;
  std::vector<std::string> dumps_;
  std::vector<std::pair<long, std::string>> mid_dumps_;
  std::vector<std::pair<long, std::string>> finds_;
  std::map<std::pair<int, int>, int> senders_;  // (node, inlet) -> sender id
  int nrec_ = 0, nlog_ = 0, nplay_ = 0, nsend_ = 0;
  bool has_master_ = false;
  int ensure_master();
  int sender_for(int node, int inlet);
};

// A host rate and a resampling of the subpatch, with the rate the subpatch
// runs at.
struct Resampled {
  double sr, resample;
  float rate;
  std::string name() const;  // "-r 44100 resampled by 4"
};
// Up- and downsampled subpatches (by 4, by 8 up to 384 kHz, by 1/4 and by
// 1/64) and a host at 1 Hz.
std::vector<Resampled> resampled_rates();

// One object with players on its signal inlets and recorders on its signal
// outlets: the common case in one call.
struct Case {
  std::string object;
  std::vector<std::vector<float>> in;  // by signal inlet; an empty vector leaves it unconnected
  int outs = 1;                        // signal outlets to record
  std::vector<int> logs;               // control outlets to log
  struct M {
    long t;
    int inlet;
    std::string text;
  };
  std::vector<M> msgs;
  int block = 64;
  double sr = 44100;
  double resample = 1;  // as Patch::resample
  long samples = -1;  // default: the longest input
  bool separate = true;
};

Result run_object(const Case& c, const Runner& r = runner());
// The patch run_object runs, for a caller that runs it elsewhere or later.
Patch object_patch(const Case& c);

// A player of `in` into `object` with its first `outs` signal outlets recorded,
// at the given block size: the patch of run_object, open for more messages
// (to the object's node, stored in *node when given).
Patch chain(const std::string& object, const std::vector<float>& in, int block = 64, int outs = 1,
            int* node = nullptr);

// The number of signal outlets a Case records is Case::outs; Result::rec[k] is outlet k.

// A test's name for an object box or a patch's file name: letters and digits
// kept, spaces and dashes as "_", the rest left out ("grindle~ 2" is
// grindle_2, "quadpair~-help" quadpair_help), for names by object and case
// (quadpair_block1).
std::string case_name(const std::string& text);

// Helpers for test data.
std::vector<float> sine(long n, double freq, double sr, double amp = 1.0, double phase = 0.0);
std::vector<float> constant(long n, float v);
std::vector<float> impulse(long n, long at = 0, float v = 1.0f);
std::vector<float> noise(long n, unsigned seed, float amp = 1.0f);
std::vector<float> concat(std::vector<float> a, const std::vector<float>& b);
// Every binade from the smallest denormal (2^-149) to the largest float,
// rising, each positive and then negative: 64 samples each, a ramp of 32
// values through the binade, then the same values alternating in sign (at
// the Nyquist rate).
std::vector<float> binades();
std::uint32_t bits(float f);
float from_bits(std::uint32_t u);
std::uint64_t bits64(double d);
// Every value is a float exactly (or NaN): what the objects' float kernels
// bring back through a Pd64 host. The index of the first that is not, or -1.
long first_not_float(const std::vector<double>& v);

// While alive, the processor flushes denormal results and operands to zero, as
// it does in the host while DSP runs: reference computations in a test then
// give the host's bits also on tiny values.
class HostFloatMode {
 public:
  HostFloatMode();
  ~HostFloatMode();
  HostFloatMode(const HostFloatMode&) = delete;
  HostFloatMode& operator=(const HostFloatMode&) = delete;

 private:
  unsigned long saved_;
};

// Compares bit patterns; returns the first differing index or -1.
long first_difference(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace bt
