// The mix bound (mix.h): reading the mix, writing its replica, timing it.
#include "mix.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace mix {

namespace {

std::string run_output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// address -> instruction text of `object` between lo and hi (objdump, AT&T).
std::map<unsigned long, std::string> disassemble(const std::string& object, unsigned long lo, unsigned long hi) {
  char range[96];
  std::snprintf(range, sizeof range, " --start-address=0x%lx --stop-address=0x%lx ", lo, hi);
  std::map<unsigned long, std::string> m;
  std::istringstream in(run_output("objdump -d --no-show-raw-insn -w" + std::string(range) + "'" + object + "' 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    char* end = nullptr;
    unsigned long a = std::strtoul(line.c_str(), &end, 16);
    if (end != line.c_str() + colon) continue;
    std::string t = line.substr(colon + 2);
    if (size_t h = t.find('#'); h != std::string::npos) t.resize(h);
    if (size_t s = t.find('<'); s != std::string::npos) t.resize(s);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    m[a] = t;
  }
  return m;
}

}  // namespace

std::vector<Instr> read(const fs::path& dump, double samples, double& missing) {
  std::map<std::string, std::map<unsigned long, double>> counts, taken;
  std::ifstream in(dump);
  std::string line, object;
  bool after_call = false;  // the line after calls= is the call's inclusive cost
  double jumps = -1;        // after jcnd= or jump=: the next line is the branch's, taken this often
  while (std::getline(in, line)) {
    if (line.rfind("ob=", 0) == 0) object = line.substr(3);
    else if (line.rfind("calls=", 0) == 0) after_call = true;
    else if (line.rfind("jcnd=", 0) == 0 || line.rfind("jump=", 0) == 0) jumps = std::atof(line.c_str() + 5);
    else if (line.rfind("0x", 0) == 0) {
      if (jumps >= 0) {
        taken[object][std::strtoul(line.c_str(), nullptr, 16)] += jumps;
        jumps = -1;
        continue;
      }
      if (after_call) {
        after_call = false;
        continue;
      }
      char* end = nullptr;
      unsigned long a = std::strtoul(line.c_str(), &end, 16);
      std::istringstream rest(end);
      double pos = 0, ir = 0;
      if (rest >> pos >> ir) counts[object][a] += ir;
    }
  }
  std::vector<Instr> mix;
  missing = 0;
  for (auto& [ob, addrs] : counts) {
    auto text = disassemble(ob, addrs.begin()->first, addrs.rbegin()->first + 1);
    for (auto& [a, n] : addrs) {
      auto t = text.find(a);
      if (t == text.end()) missing += n / samples;
      else mix.push_back({ob, a, t->second, n / samples, taken[ob][a] / samples});
    }
  }
  return mix;
}

namespace {

// ---------------------------------------------------------------- operands

enum class Kind { imm, gpr, vec, mem, target, indirect, other };

struct Operand {
  Kind kind = Kind::other;
  std::string text;
  int width = 0;          // bytes of a register
  std::string index;      // of a memory operand: its index register's class ("gpr", "xmm", "ymm") or empty
  std::string scale = "1";
};

const char* gpr64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                       "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char* gpr32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                       "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char* gpr16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di",
                       "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
const char* gpr8[] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                      "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};

// Width in bytes of a general register's name, 0 if it is none.
int gpr_width(const std::string& r) {
  for (int i = 0; i < 16; i++) {
    if (r == gpr64[i]) return 8;
    if (r == gpr32[i]) return 4;
    if (r == gpr16[i]) return 2;
    if (r == gpr8[i]) return 1;
  }
  return (r == "ah" || r == "bh" || r == "ch" || r == "dh") ? 1 : 0;
}

std::string gpr_name(int reg, int width) {
  const char** t = width == 8 ? gpr64 : width == 4 ? gpr32 : width == 2 ? gpr16 : gpr8;
  return std::string("%") + t[reg];
}

std::string vec_name(int reg, int width) {
  return std::string(width == 64 ? "%zmm" : width == 32 ? "%ymm" : "%xmm") + std::to_string(reg);
}

Operand operand(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  Operand o;
  o.text = s;
  if (s.empty() || s.find('{') != std::string::npos) return o;  // masks, broadcasts: other
  if (s[0] == '$') o.kind = Kind::imm;
  else if (s[0] == '*') o.kind = Kind::indirect;
  else if (s[0] == '%' && s.find(':') == std::string::npos && s.find('(') == std::string::npos) {
    const std::string r = s.substr(1);
    if (int w = gpr_width(r)) o.kind = Kind::gpr, o.width = w;
    else if (r.size() > 3 && (r.rfind("xmm", 0) == 0 || r.rfind("ymm", 0) == 0 || r.rfind("zmm", 0) == 0))
      o.kind = Kind::vec, o.width = r[0] == 'x' ? 16 : r[0] == 'y' ? 32 : 64;
  } else if (s.find('(') != std::string::npos || s.find(':') != std::string::npos) {
    o.kind = Kind::mem;
    size_t p = s.find('(');
    if (p != std::string::npos) {
      std::string inside = s.substr(p + 1, s.find(')') - p - 1);
      size_t c1 = inside.find(',');
      if (c1 != std::string::npos) {
        size_t c2 = inside.find(',', c1 + 1);
        std::string idx = inside.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        if (c2 != std::string::npos) o.scale = inside.substr(c2 + 1);
        if (idx.size() > 1) o.index = idx.rfind("%xmm", 0) == 0 ? "xmm" : idx.rfind("%ymm", 0) == 0 ? "ymm" : "gpr";
      }
    }
  } else if (std::isxdigit((unsigned char)s[0])) {
    o.kind = Kind::target;
  }
  return o;
}

std::vector<Operand> operands(const std::string& s) {
  std::vector<Operand> v;
  int depth = 0;
  std::string cur;
  for (char c : s) {
    if (c == '(') depth++;
    if (c == ')') depth--;
    if (c == ',' && depth == 0) {
      v.push_back(operand(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) v.push_back(operand(cur));
  return v;
}

// ---------------------------------------------------------------- instructions

// What becomes of an instruction in the replica.
enum class Rule {
  plain,   // its operands rewritten: destination from the pool, sources fixed, memory in the scratch areas
  verbatim,  // no operands that matter (nops, vzeroupper, endbr64, the sign extensions of rax)
  branch,  // to the next instruction
  call,    // to a lone ret, which stands for the callee's
  ret,     // left out: the stub's ret stands for it
  push,    // a store of a fixed register
  pop,     // a load into a pool register (leave too)
  gather,  // its mask set to all ones before it (one instruction more), its lanes at small indices
  drop,    // left out: implicit operands that cannot be cut loose (div, string and locked operations, x87, masks)
};

struct Parsed {
  Rule rule = Rule::drop;
  std::string mnemonic;
  std::vector<Operand> ops;
  bool dest = true;     // the last operand is written
  bool reads_dest = false;  // a legacy SSE form that reads its destination register
  bool idiom = false;   // zeroing or all-ones idiom: its registers stay one register
};

const std::set<std::string> no_dest = {
    "cmp",      "cmpb",      "cmpw",        "cmpl",       "cmpq",       "test",     "testb",     "testw",
    "testl",    "testq",     "bt",          "btl",        "btq",        "ucomiss",  "ucomisd",   "comiss",
    "comisd",   "vucomiss",  "vucomisd",    "vcomiss",    "vcomisd",    "ptest",    "vptest",    "vtestps",
    "vtestpd",  "prefetcht0", "prefetcht1", "prefetcht2", "prefetchnta", "prefetchw"};

// Legacy SSE forms whose destination is written only.
const std::set<std::string> write_only = {
    "movaps",   "movups",    "movapd",   "movupd",   "movdqa",   "movdqu",   "movd",     "movq",
    "lddqu",    "pshufd",    "pshuflw",  "pshufhw",  "cvtdq2ps", "cvtps2dq", "cvttps2dq", "cvtps2pd",
    "cvtpd2ps", "cvtdq2pd",  "cvttpd2dq", "cvtpd2dq", "sqrtps",  "sqrtpd",   "rsqrtps",  "rcpps",
    "roundps",  "roundpd",   "movshdup", "movsldup", "movddup",  "pabsb",    "pabsw",    "pabsd",
    "movntdqa", "phminposuw"};

const std::set<std::string> idioms = {
    "xor",    "xorl",    "xorq",    "sub",     "subl",    "subq",    "pxor",    "xorps",   "xorpd",
    "vpxor",  "vxorps",  "vxorpd",  "pcmpeqb", "pcmpeqw", "pcmpeqd", "pcmpeqq", "vpcmpeqb", "vpcmpeqw",
    "vpcmpeqd", "vpcmpeqq", "psubb", "psubw",  "psubd",   "psubq",   "vpsubb",  "vpsubw",  "vpsubd",
    "vpsubq"};

const std::set<std::string> strip_prefix = {"bnd", "notrack", "cs", "ds", "es", "ss", "data16", "addr32"};
const std::set<std::string> drop_prefix = {"rep", "repz", "repe", "repnz", "repne", "lock"};
const std::set<std::string> verbatim = {"nop",    "nopw",  "nopl",  "endbr64", "vzeroupper", "vzeroall",
                                        "cltq",   "cwtl",  "cqto",  "cltd",    "cwtd",       "cbtw"};
const std::set<std::string> dropped = {"div",   "divl",   "divq",   "idiv",  "idivl", "idivq", "mul",   "mull",
                                       "mulq",  "syscall", "cpuid", "rdtsc", "rdtscp", "xchg", "cmpxchg", "xadd",
                                       "pushf", "popf",   "pushfq", "popfq", "lfence", "mfence", "sfence", "pause",
                                       "movsb", "movsq",  "stosb",  "stosq", "cmpsb",  "scasb", "lodsb", "hlt"};

Parsed parse(const std::string& text) {
  Parsed p;
  std::istringstream in(text);
  std::string mn;
  in >> mn;
  bool drop = false;
  while (strip_prefix.count(mn) || drop_prefix.count(mn)) {
    if (drop_prefix.count(mn)) drop = true;
    if (!(in >> mn)) return p;
  }
  std::string rest;
  std::getline(in, rest);
  p.mnemonic = mn;
  p.ops = operands(rest);
  if (mn == "ret" || mn == "retq") {
    p.rule = Rule::ret;
    return p;
  }
  if (drop) return p;
  if (mn == "xchg" && rest.find("%ax,%ax") != std::string::npos) {
    p.rule = Rule::verbatim;
    return p;
  }
  if (verbatim.count(mn) || (p.ops.empty() && !dropped.count(mn) && mn[0] != 'f' && mn != "leave" && mn != "leaveq")) {
    p.rule = Rule::verbatim;
    return p;
  }
  if (dropped.count(mn) || mn[0] == 'f' || ((mn == "imul" || mn == "imull" || mn == "imulq") && p.ops.size() == 1))
    return p;
  for (auto& o : p.ops)
    if (o.kind == Kind::other) return p;  // masks, %st, %mm, what is not understood
  if (mn[0] == 'j' && p.ops.size() == 1) {
    p.rule = Rule::branch;
    return p;
  }
  if (mn == "call" || mn == "callq") {
    p.rule = Rule::call;
    return p;
  }
  if (mn == "push" || mn == "pushq") {
    p.rule = Rule::push;
    return p;
  }
  if (mn == "pop" || mn == "popq" || mn == "leave" || mn == "leaveq") {
    p.rule = Rule::pop;
    return p;
  }
  for (auto& o : p.ops)
    if (o.kind == Kind::target || o.kind == Kind::indirect) return p;
  if (mn.rfind("vgather", 0) == 0 || mn.rfind("vpgather", 0) == 0) {
    p.rule = p.ops.size() == 3 ? Rule::gather : Rule::drop;
    return p;
  }
  for (auto& o : p.ops)
    if (o.kind == Kind::vec && o.width == 64) return p;  // no AVX-512 in a mix callgrind counted
  p.rule = Rule::plain;
  p.dest = !p.ops.empty() && !no_dest.count(mn) && p.ops.back().kind != Kind::imm;
  const bool legacy_sse = mn[0] != 'v' && p.dest && p.ops.back().kind == Kind::vec;
  if (legacy_sse && !write_only.count(mn)) {
    const bool mem_move = (mn == "movss" || mn == "movsd") && p.ops[0].kind == Kind::mem;
    p.reads_dest = !mem_move;
  }
  if (idioms.count(mn)) {
    std::set<std::string> regs;
    int n = 0;
    for (auto& o : p.ops)
      if (o.kind == Kind::gpr || o.kind == Kind::vec) regs.insert(o.text), n++;
    p.idiom = n >= 2 && regs.size() == 1 && n == (int)p.ops.size();
  }
  return p;
}

// ---------------------------------------------------------------- the replica

// Registers. General: the pool rax rdx r8-r12 rbp; fixed sources rbx and r14
// (1), rcx (1, for shifts by %cl), r13 (0, every memory operand's index);
// rsi and rdi the load and store areas' bases, r15 the loop's count. Vector:
// the pool xmm0-11; xmm12 a gather's indices (0 to 7), xmm13 its mask, xmm14
// and xmm15 fixed sources (1.0f in every lane).
const int gpr_pool[] = {0, 2, 8, 9, 10, 11, 12, 5};
const int gpr_fixed[] = {3, 14};
const int vec_pool = 12;  // 11 with a chain, xmm11 its register, rbp its integer one
const int vec_fixed[] = {14, 15};

// Scratch layout: loads in [0, 2048) of one page, stores in [2048, 4096) of
// the next, so that no load meets a store in the low 12 bits of their
// addresses; 64-byte slots in turn. Then the gather's indices and the saved
// MXCSR.
// The chain's store and load: a slot of its own, clear of the stores' in the
// low 12 bits too.
constexpr int slots = 32, store_base = 4096 + 2048, index_at = 8192, mxcsr_at = 8256, chain_at = 8192 + 2048 + 32;

struct Writer {
  Form form;
  std::string out;
  int gprs = 8, vecs = vec_pool;
  int next_gpr = 0, next_vec = 0, next_load = 0, next_store = 0;

  std::string pool(const Operand& o) {
    if (o.kind == Kind::gpr) return gpr_name(gpr_pool[next_gpr++ % gprs], o.width);
    return vec_name(next_vec++ % vecs, o.width);
  }
  // The scratch areas' bases and a zero index (the replay of a loop takes
  // registers the loop leaves free).
  std::string loads = "%rsi", stores = "%rdi", zero = "%r13";
  int store_off = 0;
  std::string memory(const Operand& o, bool store) {
    const int off = 64 * ((store ? next_store++ : next_load++) % slots) + (store ? store_off : 0);
    return at(o, off, store ? stores : loads);
  }
  std::string at(const Operand& o, int off, const std::string& base) const {
    std::string s = std::to_string(off) + "(" + base;
    if (o.index == "gpr") s += "," + zero + "," + o.scale;
    else if (!o.index.empty()) s += ",%" + o.index + "12," + o.scale;
    return s + ")";
  }
  void line(const std::string& s) { out += "\t" + s + "\n"; }

  // Returns the instructions written. A conditional branch is replayed as
  // one that is taken (jno: no operation here overflows) or not (jo), as
  // `taken` says, to the next instruction.
  int emit(const Parsed& p, bool taken) {
    switch (p.rule) {
      case Rule::drop:
      case Rule::ret:
        return 0;
      case Rule::verbatim: {
        std::string t = p.mnemonic;
        for (size_t i = 0; i < p.ops.size(); i++) t += (i ? "," : " ") + p.ops[i].text;
        line(t);
        return 1;
      }
      case Rule::branch:
        line(std::string(p.mnemonic == "jmp" || p.ops[0].kind == Kind::indirect ? "jmp" : taken ? "jno" : "jo") + " 2f\n2:");
        return 1;
      case Rule::call:
        line("call .Lmix_ret");
        return 2;
      case Rule::push:
        line("movq %rbx, " + memory(Operand{}, true));
        return 1;
      case Rule::pop: {
        Operand r;
        r.kind = Kind::gpr, r.width = 8;
        line("movq " + memory(Operand{}, false) + ", " + pool(r));
        return 1;
      }
      case Rule::gather: {
        const Operand& d = p.ops[2];
        const std::string m = vec_name(13, d.width);
        line("vpcmpeqd " + m + ", " + m + ", " + m);
        line(p.mnemonic + " " + m + ", " + memory(p.ops[1], false) + ", " + pool(d));
        return 2;
      }
      case Rule::plain:
        break;
    }
    const size_t last = p.ops.size() - 1;
    const bool vex = p.reads_dest && form == Form::vex && !p.idiom;
    std::vector<std::string> t(p.ops.size());
    // The destination first, so that an idiom's sources take its register.
    if (p.dest) {
      const Operand& d = p.ops[last];
      t[last] = d.kind == Kind::mem ? memory(d, true) : pool(d);
    }
    int fixed = 0;
    for (size_t i = 0; i < p.ops.size(); i++) {
      if (p.dest && i == last) continue;
      const Operand& o = p.ops[i];
      const bool shift_count = o.text == "%cl";
      if (o.kind == Kind::imm) t[i] = o.text;
      else if (o.kind == Kind::mem) t[i] = memory(o, false);
      else if (p.idiom) t[i] = t[last];
      else if (o.kind == Kind::gpr) t[i] = shift_count ? "%cl" : gpr_name(gpr_fixed[fixed++ % 2], o.width);
      else t[i] = vec_name(vec_fixed[fixed++ % 2], o.width);
    }
    if (vex) t.insert(t.end() - 1, vec_name(vec_fixed[1], p.ops[last].width));
    std::string s = (vex ? "v" : "") + p.mnemonic;
    for (size_t i = 0; i < t.size(); i++) s += (i ? ", " : " ") + t[i];
    line(s);
    return 1;
  }
};

// One operation of the chain, through xmm11; xmm15 holds 1.0f.
int chain_op(std::string& out, const std::string& kind) {
  auto line = [&](const std::string& t) { out += "\t" + t + "\n"; };
  const std::string slot = std::to_string(chain_at - store_base) + "(%rdi)";
  if (kind == "add") line("vaddss %xmm15, %xmm11, %xmm11");
  else if (kind == "mul") line("vmulss %xmm15, %xmm11, %xmm11");
  else if (kind == "mul_add") line("vmulss %xmm15, %xmm11, %xmm11"), line("vaddss %xmm15, %xmm11, %xmm11");
  else if (kind == "max") line("vmaxss %xmm15, %xmm11, %xmm11");
  else if (kind == "cvt") line("vcvttss2si %xmm11, %ebp"), line("vcvtsi2ss %ebp, %xmm11, %xmm11");
  else if (kind == "div") line("vdivss %xmm15, %xmm11, %xmm11");
  else if (kind == "sqrt") line("vsqrtss %xmm11, %xmm11, %xmm11");
  else if (kind == "store_load") line("vmovss %xmm11, " + slot), line("vmovss " + slot + ", %xmm11");
  else return 0;
  return kind == "mul_add" || kind == "cvt" || kind == "store_load" ? 2 : 1;
}

}  // namespace

bool has_avx() {
#if defined(__x86_64__) && defined(__GNUC__)
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

namespace {

// The floating-point operations of one chain kind: add, mul, max, div, sqrt.
bool of_kind(const std::string& text, const std::string& kind) {
  std::istringstream in(text);
  std::string mn;
  in >> mn;
  if (!mn.empty() && mn[0] == 'v') mn.erase(0, 1);
  if (mn.size() < 4 || (mn.compare(mn.size() - 2, 2, "ss") != 0 && mn.compare(mn.size() - 2, 2, "ps") != 0)) return false;
  const std::string op = mn.substr(0, mn.size() - 2);
  if (kind == "add") return op == "add" || op == "sub";
  if (kind == "max") return op == "max" || op == "min";
  return op == kind;
}

// The mix with `chain`'s operations taken out of it.
std::vector<Instr> without(std::vector<Instr> mix, const Chain& chain) {
  std::map<std::string, double> out;
  for (auto& [kind, n] : chain) {
    if (kind == "mul_add") out["mul"] += n, out["add"] += n;
    else if (kind == "add" || kind == "mul" || kind == "max" || kind == "div" || kind == "sqrt") out[kind] += n;
  }
  for (auto& [kind, n] : out) {
    double there = 0;
    for (auto& i : mix) there += of_kind(i.text, kind) ? i.per_sample : 0;
    if (there <= 0) continue;
    const double keep = std::max(0.0, 1.0 - n / there);
    for (auto& i : mix)
      if (of_kind(i.text, kind)) i.per_sample *= keep, i.taken *= keep;
  }
  return mix;
}

// The function mix_run(blocks, scratch) around a block: the registers the
// ABI keeps saved, denormals flushed, `ones` (general registers) set to 1,
// `zero` to 0, every vector register to 1.0f in each lane (from the
// scratch, which `base` holds), then `init`; the block run `blocks` times,
// `counter` counting.
std::string function(const std::string& block, bool avx, bool wide, const std::string& counter,
                     const std::vector<std::string>& ones, const std::string& zero, const std::string& base,
                     const std::string& init) {
  std::string t = "\t.text\n\t.globl mix_run\n\t.type mix_run,@function\n\t.p2align 6\nmix_run:\n"
                  "\tpush %rbx\n\tpush %rbp\n\tpush %r12\n\tpush %r13\n\tpush %r14\n\tpush %r15\n"
                  "\tmov %rsi, " + base + "\n\tmov %rdi, " + counter + "\n"
                  "\tstmxcsr " + std::to_string(mxcsr_at) + "(" + base + ")\n"
                  "\tmovl " + std::to_string(mxcsr_at) + "(" + base + "), %eax\n\torl $0x8040, %eax\n"  // flush to zero, denormals are zero
                  "\tmovl %eax, " + std::to_string(mxcsr_at + 4) + "(" + base + ")\n\tldmxcsr " + std::to_string(mxcsr_at + 4) + "(" + base + ")\n";
  for (auto& g : ones) t += "\tmov $1, " + g + "\n";
  t += "\txor " + zero + ", " + zero + "\n";
  for (int reg = 0; reg < 16; reg++)
    t += std::string("\t") + (wide ? "vmovups (" : "movups (") + base + "), " + (wide ? "%ymm" : "%xmm") + std::to_string(reg) + "\n";
  t += init;
  return t + "\t.p2align 6\n1:\n" + block + "\tdec " + counter + "\n\tjnz 1b\n"
         "\tldmxcsr " + std::to_string(mxcsr_at) + "(" + base + ")\n" + (avx ? "\tvzeroupper\n" : "") +
         "\tpop %r15\n\tpop %r14\n\tpop %r13\n\tpop %r12\n\tpop %rbp\n\tpop %rbx\n\tret\n"
         ".Lmix_ret:\n\tret\n\t.size mix_run, .-mix_run\n\t.section .note.GNU-stack,\"\",@progbits\n";
}

}  // namespace

Replica generate(const std::vector<Instr>& whole, Form form, int samples, const Chain& chain, bool instead) {
  const std::vector<Instr> mix = instead ? without(whole, chain) : whole;
  Replica r;
  double total = 0;
  for (auto& i : mix) total += i.per_sample;
  r.samples = samples > 0 ? samples : (int)std::clamp(std::lround(2000.0 / std::max(total, 1.0)), 1L, 64L);
  const int S = r.samples;
  // Copies of each instruction a block, rounded with the error carried on,
  // so that the block's total is the mix's to within one instruction.
  std::vector<Parsed> parsed;
  std::vector<long> copies;
  double acc = 0;
  long emitted = 0;
  bool wide = false;
  for (auto& i : mix) {
    parsed.push_back(parse(i.text));
    acc += i.per_sample * S;
    copies.push_back(std::lround(acc) - emitted);
    emitted += copies.back();
    for (auto& o : parsed.back().ops) wide |= o.kind == Kind::vec && o.width == 32;
    const Rule rule = parsed.back().rule;
    const bool indirect = rule == Rule::branch && parsed.back().ops.size() == 1 && parsed.back().ops[0].kind == Kind::indirect;
    if (rule == Rule::drop || rule == Rule::ret || rule == Rule::push || rule == Rule::pop || rule == Rule::gather || indirect)
      r.ruled += i.per_sample;
  }
  const bool avx = has_avx();
  if (!avx) form = Form::pool;
  Writer w;
  w.form = form;
  bool chained = false;
  for (auto& [kind, n] : chain) chained |= n > 0;
  if (chained && !avx) return r;  // no assembly: Timed says it does not assemble
  if (chained) w.gprs = 7, w.vecs = vec_pool - 1;
  // Each sample's slot of the block takes its share of each instruction's
  // copies, in the mix's order, as the kernel's loop spreads them.
  std::vector<std::vector<std::pair<size_t, int>>> slot(S);
  for (size_t k = 0; k < parsed.size(); k++) {
    const long n = copies[k];
    for (long c = 0; c < n; c++) {
      const int s = (int)std::min<long>(S - 1, (long)((c + 0.5) * S / (double)n));
      if (slot[s].empty() || slot[s].back().first != k) slot[s].push_back({k, 0});
      slot[s].back().second++;
    }
  }
  long written = 0;
  std::vector<size_t> ends;  // where each emitted instruction's text ends
  std::vector<double> taken(parsed.size(), 0.0);  // each branch's share taken, carried from copy to copy
  for (auto& s : slot)
    for (auto& [k, n] : s)
      for (int c = 0; c < n; c++) {
        taken[k] += std::clamp(mix[k].taken / mix[k].per_sample, 0.0, 1.0);
        const bool t = taken[k] >= 0.5;
        if (t) taken[k] -= 1;
        if (const int e = w.emit(parsed[k], t)) written += e, ends.push_back(w.out.size());
      }
  r.emitted = (double)written / S;
  if (chained) {
    // Each kind's operations of the block at even places among the mix's
    // instructions, the kinds interleaved by place.
    std::vector<std::pair<double, std::string>> ops;
    for (auto& [kind, n] : chain)
      for (long c = 0, copies = std::lround(n * S); c < copies; c++) ops.push_back({(c + 0.5) / copies, kind});
    std::stable_sort(ops.begin(), ops.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::string out;
    size_t from = 0, next = 0;
    long put = 0;
    for (size_t i = 0; i <= ends.size(); i++) {
      const size_t to = i < ends.size() ? ends[i] : w.out.size();
      out.append(w.out, from, to - from);
      from = to;
      const double at = ends.empty() ? 1.0 : (double)(i + 1) / (double)ends.size();
      for (; next < ops.size() && (ops[next].first <= at || i == ends.size()); next++) put += chain_op(out, ops[next].second);
    }
    w.out = out;
    r.chained = (double)put / S;
  }
  r.assembly = function(w.out, avx, wide, "%r15", {"%eax", "%edx", "%r8d", "%r9d", "%r10d", "%r11d", "%r12d", "%ebp", "%ebx", "%r14d", "%ecx"},
                        "%r13", "%rsi",
                        "\t" + std::string(wide ? "vmovdqu " : "movdqu ") + std::to_string(index_at) + "(%rsi), " +
                            (wide ? "%ymm12" : "%xmm12") + "\n\tlea " + std::to_string(store_base) + "(%rsi), %rdi\n");
  return r;
}

namespace {

// A register operand's number: 0 to 15 the general registers, 16 + n xmm/ymm n; -1 for none.
int reg_of(const Operand& o) {
  const std::string r = o.text.size() > 1 ? o.text.substr(1) : "";
  if (o.kind == Kind::vec) return 16 + std::atoi(r.c_str() + 3);
  if (o.kind != Kind::gpr) return -1;
  for (int i = 0; i < 16; i++)
    if (r == gpr64[i] || r == gpr32[i] || r == gpr16[i] || r == gpr8[i]) return i;
  return r == "ah" ? 0 : r == "ch" ? 1 : r == "dh" ? 2 : 3;
}

// The general registers a text names, memory operands' included.
void gprs_named(const std::string& text, std::set<int>& used) {
  for (size_t k = text.find('%'); k != std::string::npos; k = text.find('%', k + 1)) {
    size_t e = k + 1;
    while (e < text.size() && std::isalnum((unsigned char)text[e])) e++;
    Operand o;
    o.kind = Kind::gpr;
    o.text = text.substr(k, e - k);
    if (gpr_width(o.text.substr(1))) used.insert(reg_of(o));
  }
}

// The registers an instruction reads and writes, its addresses aside (the
// replay's take none of the loop's registers).
void reads_writes(const Parsed& p, std::set<int>& reads, std::set<int>& writes) {
  if (p.rule == Rule::verbatim) {
    if (p.mnemonic[0] == 'c') reads.insert(0), writes.insert(0), writes.insert(2);  // cltq, cqto, ...: rax, rdx
    return;
  }
  if (p.rule != Rule::plain || p.ops.empty()) return;
  const size_t last = p.ops.size() - 1;
  const int d = p.dest ? reg_of(p.ops[last]) : -1;
  for (size_t i = 0; i < p.ops.size(); i++)
    if (const int r = reg_of(p.ops[i]); r >= 0 && !(p.dest && i == last) && !p.idiom) reads.insert(r);
  if (d < 0) return;
  writes.insert(d);
  const std::string& m = p.mnemonic;
  const bool write_only_gpr = m.rfind("mov", 0) == 0 || m.rfind("lea", 0) == 0 || m.rfind("set", 0) == 0 ||
                              m.rfind("cvt", 0) == 0 || m.rfind("vcvt", 0) == 0 || m.rfind("vmov", 0) == 0 ||
                              m.rfind("pext", 0) == 0 || m.rfind("vpext", 0) == 0;
  const bool reads_dest = d < 16 ? !write_only_gpr : p.reads_dest || m.rfind("vfm", 0) == 0 || m.rfind("vfnm", 0) == 0;
  if (reads_dest && !p.idiom) reads.insert(d);
}

// One instruction's latency in ns at the measured `latency` (replay's rule),
// and its load's: its loads depend on nothing (addresses apart), so that
// they can issue as early as the machine likes.
double latency_of(const Parsed& p, const std::map<std::string, double>& latency, double& load_ns) {
  auto l = [&](const char* k) { auto i = latency.find(k); return i == latency.end() ? NAN : i->second; };
  std::string m = p.mnemonic;
  bool load = false, regs_only = true;
  for (size_t i = 0; i < p.ops.size(); i++) {
    load |= p.ops[i].kind == Kind::mem && !(p.dest && i + 1 == p.ops.size()) && m.rfind("lea", 0) != 0;
    regs_only &= p.ops[i].kind == Kind::gpr || p.ops[i].kind == Kind::vec;
  }
  load_ns = load ? l("load") : 0.0;
  if (m.rfind("mov", 0) == 0 || m.rfind("vmov", 0) == 0) {
    const bool plain = m == "mov" || m == "movl" || m == "movq" || m == "movaps" || m == "movups" || m == "movdqa" ||
                       m == "movdqu" || m == "vmovaps" || m == "vmovups" || m == "vmovdqa" || m == "vmovdqu" || m == "movapd";
    if (load && plain) return 0.0;
    if (regs_only && plain && !(p.ops[0].kind != p.ops.back().kind)) return 0.0;  // renamed
  }
  if (m[0] == 'v') m.erase(0, 1);
  if (m.rfind("fmadd", 0) == 0 || m.rfind("fmsub", 0) == 0 || m.rfind("fnm", 0) == 0) return l("mul_add");
  const bool fp = m.size() > 2 && (m.compare(m.size() - 2, 2, "ss") == 0 || m.compare(m.size() - 2, 2, "ps") == 0 ||
                                   m.compare(m.size() - 2, 2, "sd") == 0 || m.compare(m.size() - 2, 2, "pd") == 0);
  const std::string op = fp ? m.substr(0, m.size() - 2) : m;
  if (m.rfind("cvt", 0) == 0) return 0.5 * l("cvt");
  if (fp && (op == "add" || op == "sub")) return l("add");
  if (fp && (op == "max" || op == "min" || op.rfind("cmp", 0) == 0)) return l("max");
  if (fp && (op == "mul" || op == "rsqrt" || op == "rcp")) return l("mul");
  if (fp && op == "div") return l("div");
  if (fp && op == "sqrt") return l("sqrt");
  return 0.5 * l("add");
}

std::string reg_name(int r, bool wide) { return r < 16 ? gpr_name(r, 8) : vec_name(r - 16, wide ? 32 : 16); }

}  // namespace

Replica replay(const std::vector<Instr>& mix, const Own& own, const std::map<std::string, double>& latency) {
  Replica r;
  double total = 0;
  const Instr* top = nullptr;
  for (auto& i : mix) {
    total += i.per_sample;
    if (!top || i.per_sample > top->per_sample) top = &i;
  }
  if (!top) return r.why = "no mix", r;
  // The object's executed instructions in address order.
  std::vector<const Instr*> code;
  for (auto& i : mix)
    if (i.object == top->object) code.push_back(&i);
  std::sort(code.begin(), code.end(), [](auto* a, auto* b) { return a->address < b->address; });
  std::map<unsigned long, size_t> index;
  for (size_t k = 0; k < code.size(); k++) index[code[k]->address] = k;
  size_t at = 0;
  while (code[at]->per_sample < 0.999 * top->per_sample) at++;
  // The walk: each branch the way most of its executions went.
  struct Step {
    size_t k;
    Parsed p;
    bool taken = false;
  };
  std::vector<Step> path;
  std::map<size_t, size_t> seen;
  while (!seen.count(at)) {
    if (path.size() > 20000) return r.why = "no loop found", r;
    seen[at] = path.size();
    Step s{at, parse(code[at]->text)};
    size_t next = at + 1;
    if (s.p.rule == Rule::ret) return r.why = "the loop's path returns", r;
    if (s.p.rule == Rule::branch) {
      if (s.p.ops.size() != 1 || s.p.ops[0].kind != Kind::target) return r.why = "an indirect jump on the loop's path", r;
      const bool jmp = s.p.mnemonic == "jmp";
      s.taken = jmp || code[at]->taken >= 0.5 * code[at]->per_sample;
      if (s.taken) {
        auto t = index.find(std::strtoul(s.p.ops[0].text.c_str(), nullptr, 16));
        if (t == index.end()) return r.why = "a branch to an instruction never executed", r;
        next = t->second;
      }
    }
    if (next >= code.size()) return r.why = "the loop's path runs off its code", r;
    path.push_back(s);
    at = next;
  }
  const std::vector<Step> loop(path.begin() + (long)seen[at], path.end());
  double per = 0;  // iterations per sample
  for (auto& s : loop) per = std::max(per, code[s.k]->per_sample);
  r.off_path = std::max(0.0, total - per * (double)loop.size());
  // Iterations a block: samples a block as near a whole number as can be.
  int iterations = 1;
  for (int u = 1; u <= 8; u++)
    if (std::fabs(u / per - std::round(u / per)) < std::fabs(iterations / per - std::round(iterations / per)) - 1e-9) iterations = u;
  r.samples = std::max(1, (int)std::lround(iterations / per));
  r.per_iteration = 1.0 / per;
  // The registers the loop names, the replica's own from the rest.
  std::set<int> used = {4};  // rsp
  bool wide = false;
  for (auto& s : loop) {
    gprs_named(code[s.k]->text, used);
    std::set<int> rd, wr;
    reads_writes(s.p, rd, wr);
    used.insert(rd.begin(), rd.end());
    used.insert(wr.begin(), wr.end());
    for (auto& o : s.p.ops) wide |= o.kind == Kind::vec && o.width == 32;
  }
  std::vector<int> free;
  for (int g : {15, 14, 13, 12, 3, 5, 11, 10, 9, 8, 2, 1, 0})  // not rsi, rdi: they bring the arguments
    if (!used.count(g)) free.push_back(g);
  if (free.size() < 3) return r.why = "fewer than three general registers free", r;
  const std::string counter = gpr_name(free[0], 8), base = gpr_name(free[1], 8), zero = gpr_name(free[2], 8);
  Writer w;
  w.form = Form::vex;
  w.loads = w.stores = base;
  w.zero = zero;
  w.store_off = store_base;
  std::map<std::string, int> named;
  auto memory = [&](const Operand& o, bool store) {
    if (!own.named) return w.memory(o, store);
    const int slot = (int)named.emplace(o.text, (int)named.size()).first->second % 64;
    return w.at(o, 64 * slot, base);
  };
  // The registers read before they are written in an iteration.
  std::vector<int> live;
  {
    std::set<int> written;
    for (auto& s : loop) {
      std::set<int> rd, wr;
      reads_writes(s.p, rd, wr);
      for (int x : rd)
        if (!written.count(x) && x != 4 && std::find(live.begin(), live.end(), x) == live.end()) live.push_back(x);
      written.insert(wr.begin(), wr.end());
    }
  }
  if (!latency.empty()) {
    // The graph through registers; stores and loads do not meet (addresses apart).
    std::map<int, double> ready;
    double end = 0, at32 = 0;
    for (int it = 0; it < 64; it++) {
      for (auto& s : loop) {
        std::set<int> rd, wr;
        reads_writes(s.p, rd, wr);
        double load = 0;
        const double l = s.p.rule == Rule::plain ? latency_of(s.p, latency, load) : 0.0;
        double start = load;
        for (int x : rd) start = std::max(start, ready[x]);
        const double done = start + l;
        for (int x : wr) ready[x] = done;
        end = std::max(end, done);
      }
      if (it == 0) r.path_ns = end;
      if (it == 31) at32 = end;
    }
    r.carried_ns = (end - at32) / 32;
  }
  long written = 0;
  std::vector<double> share(loop.size(), 0.0);
  for (int it = 0; it < iterations; it++) {
    if (own.apart)
      for (int x : live) {
        w.line(std::string(x < 16 ? "mov " : wide ? "vmovups " : "movups ") + memory(Operand{}, false) + ", " + reg_name(x, wide));
        written++;
      }
    for (size_t j = 0; j < loop.size(); j++) {
      const Step& s = loop[j];
      const Parsed& p = s.p;
      const Instr& in = *code[s.k];
      switch (p.rule) {
        case Rule::drop:
        case Rule::gather:
        case Rule::ret:
          r.ruled += per / iterations;
          continue;
        case Rule::branch:
          if (j + 1 == loop.size() && s.taken) continue;  // the back edge: the replica's own stands for it
          if (p.mnemonic == "jmp") {
            w.line("jmp 2f\n2:");
          } else if (own.branches) {
            share[j] += std::clamp(in.taken / in.per_sample, 0.0, 1.0);
            const bool t = share[j] >= 0.5;
            if (t) share[j] -= 1;
            w.emit(p, t);
          } else if (s.taken) {
            w.line("jmp 2f\n2:");
          } else {
            r.ruled += per / iterations;  // falls through: left out
            continue;
          }
          written++;
          continue;
        case Rule::verbatim:
        case Rule::call:
          written += w.emit(p, false);
          continue;
        case Rule::push:
        case Rule::pop:
          w.line(p.rule == Rule::push ? "movq " + p.ops[0].text + ", " + memory(Operand{}, true)
                                      : "movq " + memory(Operand{}, false) + ", " + p.ops[0].text);
          written++;
          continue;
        case Rule::plain:
          break;
      }
      std::string t = p.mnemonic;
      const bool lea = p.mnemonic.rfind("lea", 0) == 0;  // arithmetic: its registers as they are
      for (size_t i = 0; i < p.ops.size(); i++) {
        const Operand& o = p.ops[i];
        const bool store = p.dest && i + 1 == p.ops.size();
        t += (i ? ", " : " ") + (o.kind == Kind::mem && !lea ? memory(o, store) : o.text);
      }
      w.line(t);
      written++;
    }
  }
  r.emitted = (double)written / r.samples;
  std::vector<std::string> ones;
  for (int g : used)
    if (g != 4 && g < 16) ones.push_back(gpr_name(g, 8));
  r.assembly = function(w.out, has_avx(), wide, counter, ones, zero, base, "");
  return r;
}

namespace {

alignas(4096) unsigned char scratch[3 * 4096];

}  // namespace

Timed::Timed(const Replica& r, const std::string& compiler, const fs::path& dir) : samples_(r.samples), best_(NAN) {
#if defined(__x86_64__) && defined(__GNUC__)
  static int serial = 0;
  const std::string base = (dir / ("mix" + std::to_string(serial++))).string();
  std::ofstream(base + ".S") << r.assembly;
  if (const char* keep = std::getenv("BRISOLDE_MIX_KEEP"))
    fs::copy_file(base + ".S", fs::path(keep) / fs::path(base + ".S").filename(), fs::copy_options::overwrite_existing);
  const std::string said = run_output("'" + compiler + "' -shared -nostdlib -o '" + base + ".so' '" + base + ".S' 2>&1");
  lib_ = r.assembly.empty() ? nullptr : dlopen((base + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib_ && !r.why.empty()) {
    error_ = "no replica: " + r.why;
    return;
  }
  if (!lib_) {
    error_ = "the replica does not assemble: " + said.substr(0, 400);
    return;
  }
  run_ = (void (*)(long, void*))dlsym(lib_, "mix_run");
  if (!run_) error_ = "no mix_run in the replica";
  for (int i = 0; i < 4096 / 4; i++) {
    const float one = 1.0f;
    std::memcpy(scratch + 4 * i, &one, 4);
    std::memcpy(scratch + store_base + 4 * (i % 512), &one, 4);
  }
  for (int i = 0; i < 16; i++) std::memcpy(scratch + index_at + 4 * i, &i, 4);
#else
  (void)r, (void)compiler, (void)dir;
  error_ = "no replica off x86-64";
#endif
}

Timed::~Timed() {
  if (lib_) dlclose(lib_);
}

double Timed::ns() {
  if (!run_) return NAN;
  auto once = [&](long blocks) {
    auto t0 = std::chrono::steady_clock::now();
    run_(blocks, scratch);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
  };
  // Runs of about 20 us.
  const double trial = once(1000) / 1000.0;
  const long blocks = std::max(10L, (long)(20000.0 / std::max(trial, 1.0)));
  double best = 1e30;
  for (int k = 0; k < 300; k++) best = std::min(best, once(blocks));
  best /= (double)blocks * samples_;
  if (!(best >= best_)) best_ = best;
  return best_;
}

}  // namespace mix
