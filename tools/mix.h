// The "mix" bound of a kernel: its own dynamic instruction mix, counted by
// callgrind over the benchmark's timed loop, replayed with the dependencies
// between its instructions cut, assembled and timed on this machine. What
// the replica takes per sample is what the processor needs just to execute
// that many of those instructions: its ports, its front end, its load and
// store units. x86-64 only: elsewhere nothing is replicated (NaN).
#pragma once

#include <filesystem>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace mix {

// One executed instruction: its text as objdump prints it (AT&T), how often
// it ran per sample and, a branch, how often it was taken.
struct Instr {
  std::string object;
  unsigned long address = 0;
  std::string text;
  double per_sample = 0;
  double taken = 0;
};

// The instructions of the callgrind dump `dump` (--dump-instr=yes,
// --collect-jumps=yes, --compress-pos=no, --compress-strings=no), each count divided by
// `samples`; the objects' code is read back with objdump. Instructions
// objdump does not find are left out and their count added to `missing`.
std::vector<Instr> read(const std::filesystem::path& dump, double samples, double& missing);

// How the two-operand SSE forms that read their destination are replayed:
// as their three-operand AVX twin with a source of fixed value (vex), or as
// they are, the destination a register of the rotating pool (pool).
enum class Form { vex, pool };

struct Replica {
  std::string assembly;  // defines long mix_run(long blocks, void* scratch)
  int samples = 0;       // per block
  double emitted = 0;    // instructions per sample in the replica
  double ruled = 0;      // of the mix's instructions per sample, those a stated rule replaced or left out
  double chained = 0;    // instructions per sample of the chain put back, on top of the mix's
  double off_path = 0;   // replay: of the mix's instructions per sample, those off the loop's path
  double per_iteration = 0;  // replay: samples per iteration of the kernel's loop
  std::string why;       // replay: why there is no assembly
  // replay, with latencies: the loop's dependency graph at them, ns an
  // iteration: its longest path through one iteration (the registers live
  // into it ready at its start), and its iterations' rate with a window
  // without end (each the longest path of 64 after 32 already run, a 32nd).
  double path_ns = NAN, carried_ns = NAN;
};

// A loop-carried chain per sample: operations of each kind ("add", "mul",
// "mul_add", "max", "cvt", "div", "sqrt", "store_load"), as the kernel
// benchmarks report them. "load" is not replayed: a float chain has no
// address to give it without operations the kernel does not have.
using Chain = std::map<std::string, double>;

// The replica of `mix`: each instruction as often as it ran in a block of
// `samples` (fewer for a long mix, so that the block stays near 2000
// instructions and is fetched as a loop is; 0: chosen so).
//
// With a chain (AVX only), the same mix and beside it one serial chain of
// those operations through a register of its own, spread evenly over the
// block as a kernel's chain runs alongside its work. The chain's
// instructions come on top of the mix, which holds them already as
// independent ones. The constants keep the chain's value between 1 and
// 2^24: no denormal, infinity or NaN.
// With `instead`, as many of the mix's own operations of each of the
// chain's arithmetic kinds (scalar or packed, in proportion to their
// counts) are taken out, so that the replica executes about the kernel's
// count.
Replica generate(const std::vector<Instr>& mix, Form form, int samples = 0, const Chain& chain = {},
                 bool instead = false);

// The kernel's hot loop as compiled, replayed: its instructions in program
// order with their own registers, so that every register dependency, within
// an iteration or from one to the next, is kept. The loop is the cycle the
// counts say is taken: from the lowest address of the most executed
// instructions, each conditional branch goes the way it went in most of its
// executions, until an instruction comes round again; what is off that path
// (a block's own code, the rare branches' paths) is not replayed
// (off_path). The loop's own back edge is the replica's. Three registers the
// loop leaves free hold the count, the scratch and a zero index. By default
// memory operands go to the mix's areas, every load a slot of its own and
// no store meeting a load (as generate), and conditional branches fall
// through (a taken one a jump to the next instruction); calls go to a lone
// ret, gathers and what generate leaves out are left out.
struct Own {
  bool named = false;     // each memory operand its own place, the same text the same: a store and a later load of it meet
  bool branches = false;  // conditional branches kept, taken in the share counted (as generate)
  bool apart = false;     // the registers live into the loop reloaded at its top: the dependencies from iteration to iteration cut
};
// `latency` (ns, by chain kind as the benchmarks measure them: add, mul,
// max, mul_add, div, sqrt, cvt, load) times the graph: a load's result
// comes `load` after it issues, an add, subtract, compare or extreme takes
// `add` (`max`), a multiply `mul`, a fused multiply-add `mul_add`, a
// division `div`, a root `sqrt`, a conversion half a `cvt`, a register move
// nothing, any other operation one cycle (half an `add`).
Replica replay(const std::vector<Instr>& mix, const Own& own, const std::map<std::string, double>& latency = {});

// A replica assembled with `compiler` in `dir` and loaded. ns() times it,
// the best of many short runs, and keeps the best of every call: a call in
// each of several rounds, minutes apart, keeps out a neighbour that shares
// the core for a while. NaN (and error() said) where it does not assemble
// or load, or off x86-64. With BRISOLDE_MIX_KEEP set to a folder, each
// replica's assembly is copied there to be read.
class Timed {
 public:
  Timed(const Replica& r, const std::string& compiler, const std::filesystem::path& dir);
  ~Timed();
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;
  double ns();
  double best() const { return best_; }
  const std::string& error() const { return error_; }

 private:
  void* lib_ = nullptr;
  void (*run_)(long, void*) = nullptr;
  int samples_ = 1;
  double best_;
  std::string error_;
};

// Whether this machine runs AVX (the vex form and every ymm instruction).
bool has_avx();

}  // namespace mix
