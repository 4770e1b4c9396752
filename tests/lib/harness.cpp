/*
 * Builds a Pd patch from a list of nodes and connections, runs it in a child process under a time
 * limit, and reads back what it left in a temporary directory. The Patch methods merely append to
 * lists; run_once turns those lists into input files, run.txt and main.pd, starts the host, and
 * fills a Result from the output files and the console. Node numbers are positions in nodes_,
 * while players, recorders, loggers and senders also have ids counted per kind, which name their
 * files or message targets. Below the patch code are test signal generators, bit-level float
 * comparisons and a guard for the processor's float mode.
 */
#include "harness.h"
#include "samples.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace fs = std::filesystem;

namespace bt {

namespace {

// Says how run_once writes a node. An OBJECT is written from its text and its id goes unused; the
// other kinds have no text and are told apart by an id that counts from 0 within the kind.
enum Kind { OBJECT, PLAYER, RECORDER, LOGGER, SENDER };

// Where a node's box lies in the subpatch "dut" (its top left corner).
constexpr int node_x = 10;
// Node 0 lies at y = 40, node 2 at y = 100. The layout in run_once steps by the same 30, and popup
// depends on the two agreeing to hit the right box.
int node_y(int node) { return 40 + 30 * node; }

// A file that can't be opened gives an empty vector, the same as an empty file. Bytes beyond the
// last whole T are dropped: 10 bytes read as float give 2 values.
template <typename T>
std::vector<T> read_raw(const fs::path& p) {
  std::vector<T> v;
  std::ifstream f(p, std::ios::binary);
  if (!f) return v;
  f.seekg(0, std::ios::end);
  auto size = (size_t)f.tellg();
  f.seekg(0);
  v.resize(size / sizeof(T));
  f.read(reinterpret_cast<char*>(v.data()), (std::streamsize)(v.size() * sizeof(T)));
  return v;
}

template <typename T>
void write_raw(const fs::path& p, const std::vector<T>& v) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), (std::streamsize)(v.size() * sizeof(T)));
}

// The samples the kit wrote under <base>.f32 or, from Pd64, <base>.f64 (then
// also every double in *exact).
std::vector<float> read_samples(const fs::path& base, std::vector<double>* exact) {
  // The .f64 file wins when it exists. With a .f32 file *exact is left as it was, so the caller's
  // vector stays empty.
  fs::path f64 = base;
  f64 += ".f64";
  if (fs::exists(f64)) {
    std::vector<double> d = read_raw<double>(f64);
    std::vector<float> v;
    v.reserve(d.size());
    for (double x : d) v.push_back(to_float(x));
    if (exact) *exact = std::move(d);
    return v;
  }
  fs::path f32 = base;
  f32 += ".f32";
  return read_raw<float>(f32);
}

std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream f(p);
  std::string line;
  while (std::getline(f, line)) {
    // A Windows host ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// One LogLine per line: time, selector, then the atoms. Each atom goes into atoms, but d and f get
// just those that parse as a number, so their indices don't match atoms once a symbol appears.
std::vector<LogLine> parse_log(const fs::path& p) {
  std::vector<LogLine> out;
  for (auto& line : read_lines(p)) {
    std::istringstream is(line);
    LogLine l;
    is >> l.t >> l.sel;
    std::string a;
    while (is >> a) {
      l.atoms.push_back(a);
      char* end = nullptr;
      double v = std::strtod(a.c_str(), &end);
      // strtod must have consumed the whole token; "12abc" stays a plain atom.
      if (end && *end == 0) {
        // The kit writes a float in nine digits (and a double no float holds in seventeen).
        char nine[32];
        // If the token is exactly how its nearest float prints, the double is snapped to that
        // float. "0.100000001" becomes the float nearest 0.1, widened, whereas "0.1" prints back
        // differently and keeps its double value.
        std::snprintf(nine, sizeof nine, "%.9g", (double)to_float(v));
        if (a == nine) v = to_float(v);
        l.d.push_back(v);
        l.f.push_back(to_float(v));
      }
    }
    out.push_back(std::move(l));
  }
  return out;
}

// Returns an empty path on failure, which run_once tests for. mkdtemp overwrites the X's in place,
// hence the writable, zero-terminated copy.
fs::path make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/bt-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return {};
  return fs::path(buf.data());
}

// The host's environment: the test's own, with the runner's variables over it.
std::vector<std::string> host_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    const char* eq = std::strchr(*e, '=');
    // An inherited variable that the runner also sets is left out, so the name doesn't occur twice
    // with the old value first.
    if (eq && extra.count(std::string(*e, (size_t)(eq - *e)))) continue;
    env.push_back(*e);
  }
  for (auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

// Runs the host with its console going to `console`; kills it after `timeout_s`.
int run_pd(const Runner& r, const std::vector<std::string>& args, const fs::path& console, double timeout_s,
           bool& timed_out) {
  // Returns the exit status, 128 plus the signal number if a signal ended the host (SIGSEGV, 11,
  // gives 139), or -1 if the fork or the wait failed or time ran out. timed_out tells the last
  // case from the others.
  timed_out = false;
  // Everything the child needs is made before the fork: other threads may run runs too.
  std::vector<std::string> words = r.wrapper;
  words.push_back(r.program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv and envp hold pointers into words and env, so neither vector may change from here until
  // the exec.
  for (auto& a : words) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = host_environment(r.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string out = console.string();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      // Both output streams share one open file, so their text lands in the console file in the
      // order written.
      dup2(fd, 2);
      close(fd);
    }
    int nul = open("/dev/null", O_RDONLY);
    if (nul >= 0) dup2(nul, 0);
    // A process group of its own lets the parent kill a wrapper together with the host it started.
    setpgid(0, 0);
    execvpe(argv[0], argv.data(), envp.data());
    // Reached just when the exec failed. The message goes to the console file, and _exit leaves
    // without running the parent's exit handlers or flushing its copied stdio buffers.
    std::perror("exec pd");
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  int status = 0;
  while (true) {
    // Polls without blocking so that the deadline can be checked between looks.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      // The negative pid addresses the whole group. The second kill covers a child that hasn't yet
      // reached setpgid, and the waitpid after it reaps the process so that no zombie stays.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      timed_out = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

// ------------------------------------------------------------------ Result

std::vector<std::string> Result::lines_with(const std::string& part) const {
  std::vector<std::string> v;
  for (auto& l : console)
    if (l.find(part) != std::string::npos) v.push_back(l);
  return v;
}

bool Result::has_line(const std::string& line) const {
  return std::find(console.begin(), console.end(), line) != console.end();
}

std::string Result::console_text() const {
  std::string s;
  for (auto& l : console) s += l + "\n";
  return s;
}

// The order of the tests matters: a timeout also has status -1, so it must come first. Once
// timeout, status and done are ruled out, a false ok can come from run_once's scan for sanitizer
// reports.
std::string Result::ending() const {
  if (timeout) return "killed at the time limit";
  if (status != 0) return "exit status " + std::to_string(status);
  if (!done) return "exited before the patch's end";
  if (!ok) return "a sanitizer's report";
  return "ran to the end";
}

// Lines starting with "[harness]" don't count, because run_once adds one itself when it keeps the
// directory.
bool Result::printed() const {
  for (auto& l : console)
    if (l.rfind("[harness]", 0) != 0) return true;
  return false;
}

std::string Result::failure() const {
  return ending() + (printed() ? ", console:\n" : ", printing nothing\n") + console_text();
}

// Decides whether run may try again. A failed exec leaves its "exec pd" line in the console and so
// doesn't qualify.
bool Result::never_started() const { return !ok && !done && !timeout && !printed(); }

// ------------------------------------------------------------------ Patch

int Patch::obj(const std::string& text) {
  // The returned node number is what connect, record, log, at and popup take.
  nodes_.push_back({text, OBJECT, 0});
  return (int)nodes_.size() - 1;
}

// Returns the node number, not the player id. The id is the index into play_data_ and names the
// input file: player 2 reads in2. Player 0 is the master.
int Patch::play(const std::vector<float>& data) {
  int id = nplay_++;
  nodes_.push_back({"", PLAYER, id});
  play_data_.push_back(data);
  if (id == 0) has_master_ = true;
  return (int)nodes_.size() - 1;
}

int Patch::play64(const std::vector<double>& data) {
  // The empty float vector keeps play_data_ aligned with the ids; run_once sees the entry in
  // play64_data_ and writes a .f64 file in place of the .f32.
  int node = play({});
  play64_data_[nodes_[node].id] = data;
  return node;
}

// Without a master no player exists yet, so the one added here gets id 0. It goes at the end of
// nodes_, which leaves the node numbers already handed out valid.
int Patch::ensure_master() {
  if (!has_master_) return play({});
  for (size_t i = 0; i < nodes_.size(); i++)
    if (nodes_[i].kind == PLAYER && nodes_[i].id == 0) return (int)i;
  return -1;
}

// Returns the recorder id, which is the index into Result::rec, and not a node number as obj and
// play do. log does the same for Result::logs.
int Patch::record(int node, int outlet) {
  int id = nrec_++;
  nodes_.push_back({"", RECORDER, id});
  conns_.push_back({node, outlet, (int)nodes_.size() - 1, 0});
  return id;
}

int Patch::log(int node, int outlet) {
  int id = nlog_++;
  nodes_.push_back({"", LOGGER, id});
  conns_.push_back({node, outlet, (int)nodes_.size() - 1, 0});
  return id;
}

void Patch::connect(int from, int outlet, int to, int inlet) { conns_.push_back({from, outlet, to, inlet}); }

// One sender serves all messages to the same node and inlet; a repeated call finds it in senders_
// and adds no node.
int Patch::sender_for(int node, int inlet) {
  auto key = std::make_pair(node, inlet);
  auto it = senders_.find(key);
  if (it != senders_.end()) return it->second;
  int id = nsend_++;
  nodes_.push_back({"", SENDER, id});
  conns_.push_back({(int)nodes_.size() - 1, 0, node, inlet});
  senders_[key] = id;
  return id;
}

// The target is '@' and the sender's id, so "@3" stands for sender 3, where send puts a receiver's
// name.
void Patch::at(long t, int node, int inlet, const std::string& msg) {
  int id = sender_for(node, inlet);
  std::string target = std::to_string(id);
  target.insert(target.begin(), '@');
  msgs_.push_back({t, target, msg});
}

void Patch::send(long t, const std::string& receiver, const std::string& msg) {
  msgs_.push_back({t, receiver, msg});
}

// Without data the table is created but gets no "load" line in run.txt. table64 stores its data
// even when empty and so does get one.
void Patch::table(const std::string& name, long size, const std::vector<float>& data) {
  tables_.emplace_back(name, size);
  if (!data.empty()) table_data_[name] = data;
}

void Patch::table64(const std::string& name, long size, const std::vector<double>& data) {
  tables_.emplace_back(name, size);
  table64_data_[name] = data;
}

void Patch::dump(const std::string& name) { dumps_.push_back(name); }

// The message makes the dump happen and the entry in mid_dumps_ lets run_once find its file
// afterwards; the two must be added together. The result is filed under name@t.
void Patch::dump_at(long t, const std::string& name) {
  msgs_.push_back({t, "!", "dump " + name});
  mid_dumps_.emplace_back(t, name);
}

void Patch::resize_at(long t, const std::string& name, long size) {
  msgs_.push_back({t, "!", "resize " + name + " " + std::to_string(size)});
}

void Patch::popup(long t, int node, int item) {
  // In its window, which measures the boxes; then a point inside the box.
  msgs_.push_back({t, "pd-dut", "vis 1"});
  // Node 2 has its corner at (10, 100), so the point sent is (14, 106). Both messages carry the
  // same time and rely on run_once's stable sort to stay in this order.
  msgs_.push_back({t, "pd-dut", "done-popup " + std::to_string(item) + " " + std::to_string(node_x + 4) + " " +
                                     std::to_string(node_y(node) + 6)});
}

// As with dump_at, the message and the entry in finds_ belong together; the answer ends up in
// Result::patches under name@t.
void Patch::find_patch_at(long t, const std::string& name) {
  msgs_.push_back({t, "!", "find " + name});
  finds_.emplace_back(t, name);
}

Result Patch::run(const Runner& runner) const {
  Result res = run_once(runner);
  // At most one retry, and just for a run that ended without output; a failure that printed
  // something is reported as it is. The reason for the retry is kept in res.again.
  if (runner.again && res.never_started()) {
    const std::string how = res.ending();
    res = run_once(runner);
    res.again = "the first run printed nothing (" + how + ")";
  }
  return res;
}

Result Patch::run_once(const Runner& runner) const {
  Result res;
  Patch p = *this;  // the master player may have to be added
  p.ensure_master();
  fs::path dir = make_temp_dir();
  if (dir.empty()) return res;
  const std::string d = dir.string();

  // Inputs.
  for (size_t i = 0; i < p.play_data_.size(); i++) {
    // The map's key is the player id, which is also the index i.
    auto d = p.play64_data_.find((int)i);
    if (d != p.play64_data_.end())
      write_raw(dir / ("in" + std::to_string(i) + ".f64"), d->second);
    else
      write_raw(dir / ("in" + std::to_string(i) + ".f32"), p.play_data_[i]);
  }

  // The run description for the master player.
  {
    std::ofstream run(dir / "run.txt");
    run << "samples " << p.samples << "\n";
    run << "block " << p.block << "\n";
    for (auto& [name, data] : p.table_data_) {
      fs::path f = dir / ("table-" + name);
      write_raw(fs::path(f.string() + ".f32"), data);
      // The path is given without its extension, though the file itself ends in .f32 or .f64.
      run << "load " << name << " " << f.string() << "\n";
    }
    for (auto& [name, data] : p.table64_data_) {
      fs::path f = dir / ("table-" + name);
      write_raw(fs::path(f.string() + ".f64"), data);
      run << "load " << name << " " << f.string() << "\n";
    }
    for (auto& name : p.dumps_) run << "dump " << name << "\n";
    auto msgs = p.msgs_;
    // Stable, so messages with equal times keep the order in which they were added.
    std::stable_sort(msgs.begin(), msgs.end(), [](const Msg& a, const Msg& b) { return a.t < b.t; });
    for (auto& m : msgs) run << "msg " << m.t << " " << m.target << " " << m.text << "\n";
  }

  // The patch: everything inside one subpatch with its own block size.
  {
    std::ofstream pd(dir / "main.pd");
    pd << "#N canvas 0 0 900 700 12;\n";
    pd << "#N canvas 0 0 900 700 dut 0;\n";
    pd << "#X obj 10 10 block~ " << p.block;
    if (p.resample != 1) pd << " 1 " << p.resample;
    pd << ";\n";
    auto index = [](int node) { return node + 1; };  // block~ is object 0
    int y = node_y(0);
    for (auto& n : p.nodes_) {
      pd << "#X obj " << node_x << " " << y << " ";
      switch (n.kind) {
        case OBJECT: pd << n.text; break;
        // The room for samples = 1000 and block = 64 is 1000 + 2 * 8192 + 64 = 17448.
        case PLAYER: pd << "bt_play~ " << n.id << " " << d; break;
        // Room for the largest block the subpatch can be switched to.
        case RECORDER: pd << "bt_rec~ " << n.id << " " << d << " " << (p.samples + 2 * std::max(p.block, 8192) + 64); break;
        case LOGGER: pd << "bt_log " << n.id << " " << d; break;
        case SENDER: pd << "bt_msg " << n.id; break;
      }
      pd << ";\n";
      y += node_y(1) - node_y(0);
    }
    // The number of the next object after block~ and the nodes. Connections refer to objects by
    // their order in the file, so next must rise with each object written below. With 3 nodes, a
    // hold and one table, these get 4 and 5 and the bt-block receiver gets 6.
    int next = (int)p.nodes_.size() + 1;
    std::vector<Conn> conns = p.conns_;
    if (p.separate) {
      // Players feeding objects stay referenced until after the objects' outlets.
      std::vector<int> players;
      for (auto& c : conns)
        if (p.nodes_[c.from].kind == PLAYER && p.nodes_[c.to].kind == OBJECT) players.push_back(c.from);
      std::vector<Conn> outs;
      for (auto& c : conns)
        if (p.nodes_[c.from].kind == OBJECT && p.nodes_[c.to].kind == RECORDER) outs.push_back(c);
      if (!players.empty() && !outs.empty()) {
        int hold = next++;
        pd << "#X obj 400 10 bt_hold~ " << outs.size() << ";\n";
        // A player feeding several inlets appears several times; sorting and unique leave one
        // connection to the hold for each player.
        std::sort(players.begin(), players.end());
        players.erase(std::unique(players.begin(), players.end()), players.end());
        for (int pl : players) pd << "#X connect " << index(pl) << " 0 " << hold << " 0;\n";
        // Inlet 0 of the hold takes the players, so outlets start at inlet 1; its argument is the
        // number of outlets.
        for (size_t k = 0; k < outs.size(); k++)
          pd << "#X connect " << index(outs[k].from) << " " << outs[k].outlet << " " << hold << " " << k + 1
             << ";\n";
      }
    }
    for (auto& [name, size] : p.tables_) {
      pd << "#X obj 600 " << y << " table " << name << " " << size << ";\n";
      y += 30;
      next++;
    }
    for (auto& c : conns)
      pd << "#X connect " << index(c.from) << " " << c.outlet << " " << index(c.to) << " " << c.inlet << ";\n";
    // "set <n>" sent to bt-block switches the block size while audio runs.
    pd << "#X obj 400 40 r bt-block;\n";
    // Object 0 is block~, which receives what arrives at bt-block.
    pd << "#X connect " << next++ << " 0 0 0;\n";
    pd << "#X restore 10 10 pd dut;\n";
  }

  std::vector<std::string> args = {"-nogui", "-nosound", "-batch", "-stderr", "-noprefs", "-nostdpath",
                                   "-r", std::to_string((long)p.sr), "-path", runner.modules.string(),
                                   "-path", runner.testkit.string(), "-lib", "bt"};
  // The runner's arguments come before the patch's own flags, and the patch to open comes last.
  for (auto& f : runner.args) args.push_back(f);
  for (auto& f : p.flags) args.push_back(f);
  args.push_back("-open");
  args.push_back((dir / "main.pd").string());

  fs::path console = dir / "console.txt";
  res.status = run_pd(runner, args, console, p.timeout_s, res.timeout);
  res.console = read_lines(console);
  // Taken out before the console is examined, so that such a line doesn't make printed() true.
  res.host_lines = take_host_lines(res.console);
  res.done = fs::exists(dir / "done");
  // Exit status 0 isn't enough: the "done" file must exist too, or a host that quit early would
  // pass.
  res.ok = !res.timeout && res.status == 0 && res.done;
  for (auto& l : res.console)
    if (l.find("AddressSanitizer") != std::string::npos || l.find("runtime error:") != std::string::npos ||
        l.find("LeakSanitizer") != std::string::npos ||
        (l.find("ERROR SUMMARY:") != std::string::npos && l.find("ERROR SUMMARY: 0 errors") == std::string::npos))
      res.ok = false;  // a sanitizer or memcheck report fails the run
  {
    // If host.txt is missing, nothing is extracted and res.host keeps its defaults.
    std::ifstream h(dir / "host.txt");
    h >> res.host.major >> res.host.minor >> res.host.bugfix >> res.host.float_bits;
  }
  for (int i = 0; i < p.nrec_; i++) {
    std::vector<double> exact;
    res.rec.push_back(read_samples(dir / ("out" + std::to_string(i)), &exact));
    // Cuts surplus samples but doesn't pad: a recording that stopped early stays short, and its
    // size shows it.
    if ((long)res.rec.back().size() > p.samples) res.rec.back().resize(p.samples);  // the last block runs past the end
    if (res.host.pd64()) {
      if ((long)exact.size() > p.samples) exact.resize(p.samples);
      res.rec64.push_back(std::move(exact));
    }
  }
  for (int i = 0; i < p.nlog_; i++) res.logs.push_back(parse_log(dir / ("log" + std::to_string(i) + ".txt")));
  auto read_array = [&](const std::string& key, const fs::path& base) {
    std::vector<double> exact;
    res.arrays[key] = read_samples(base, &exact);
    if (res.host.pd64()) res.arrays64[key] = std::move(exact);
  };
  for (auto& name : p.dumps_) read_array(name, dir / ("array-" + name));
  {
    // Mid-run dumps are numbered in delivery order, which is time order.
    auto md = p.mid_dumps_;
    std::stable_sort(md.begin(), md.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // k + 1 has to match the number in the file name. After dump_at(100, "a") and dump_at(50,
    // "b"), "b@50" is read from array-b-1 and "a@100" from array-a-2. The same name dumped twice
    // at one time shares a key, and the later dump replaces the earlier.
    for (size_t k = 0; k < md.size(); k++)
      read_array(md[k].second + "@" + std::to_string(md[k].first),
                 dir / ("array-" + md[k].second + "-" + std::to_string(k + 1)));
  }
  {
    auto fd = p.finds_;
    std::stable_sort(fd.begin(), fd.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < fd.size(); k++) {
      // The files are numbered in time order across all finds, whatever the name. A missing or
      // empty file gives an empty string.
      auto lines = read_lines(dir / ("patch-" + std::to_string(k + 1) + ".txt"));
      res.patches[fd[k].second + "@" + std::to_string(fd[k].first)] = lines.empty() ? "" : lines[0];
    }
  }
  // A failed run keeps its directory even without runner.keep, so that its patch and files can be
  // looked at.
  if (res.ok && !runner.keep) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  } else {
    res.console.push_back("[harness] run kept in " + d);
  }
  return res;
}

Result run_object(const Case& c, const Runner& r) { return object_patch(c).run(r); }

Patch object_patch(const Case& c) {
  Patch p;
  p.block = c.block;
  p.sr = c.sr;
  p.resample = c.resample;
  p.separate = c.separate;
  long longest = 0;
  for (auto& v : c.in) longest = std::max<long>(longest, (long)v.size());
  // A negative count means as long as the longest input.
  p.samples = c.samples >= 0 ? c.samples : longest;
  // The master player first, so that inputs keep their order.
  std::vector<int> players;
  // Empty inputs get a player too, so that players[k] belongs to inlet k, but they aren't
  // connected below.
  for (size_t k = 0; k < c.in.size(); k++) players.push_back(p.play(c.in[k]));
  int o = p.obj(c.object);
  for (size_t k = 0; k < c.in.size(); k++)
    if (!c.in[k].empty()) p.connect(players[k], 0, o, (int)k);
  // Recorders are made in outlet order, so Result::rec[k] is outlet k. Logs follow the order of
  // c.logs instead: logs[0] belongs to outlet c.logs[0].
  for (int k = 0; k < c.outs; k++) p.record(o, k);
  for (int k : c.logs) p.log(o, k);
  for (auto& m : c.msgs) p.at(m.t, o, m.inlet, m.text);
  return p;
}

// A patch with one input into inlet 0 and the first outs outlets recorded. The object's node
// number goes to *node, if given, for adding messages or connections later.
Patch chain(const std::string& object, const std::vector<float>& in, int block, int outs, int* node) {
  Patch p;
  p.block = block;
  p.samples = (long)in.size();
  int pl = p.play(in);
  int o = p.obj(object);
  p.connect(pl, 0, o, 0);
  for (int k = 0; k < outs; k++) p.record(o, k);
  if (node) *node = o;
  return p;
}

// Letters and digits stay, a space or '-' becomes '_', and the rest is dropped: "osc~ 440 -x"
// gives "osc_440__x".
std::string case_name(const std::string& text) {
  std::string s;
  for (char c : text)
    if (std::isalnum((unsigned char)c))
      s += c;
    else if (c == ' ' || c == '-')
      s += '_';
  return s;
}

// ------------------------------------------------------------------ data

std::string Resampled::name() const {
  std::ostringstream s;
  s << "-r " << sr << " resampled by " << resample;
  return s.str();
}

std::vector<Resampled> resampled_rates() {
  // The third number is the product of the first two, as in 44100 / 64 = 689.0625.
  return {{44100, 4, 176400}, {48000, 8, 384000}, {44100, 0.25, 11025}, {44100, 1.0 / 64, 689.0625f}, {1, 1, 1}};
}

std::vector<float> sine(long n, double freq, double sr, double amp, double phase) {
  std::vector<float> v(n);
  // The phase is in radians. The sum is done in double and rounded to float once, at the end.
  for (long i = 0; i < n; i++) v[i] = (float)(amp * std::sin(2 * M_PI * freq * (double)i / sr + phase));
  return v;
}

std::vector<float> constant(long n, float v) { return std::vector<float>(n, v); }

std::vector<float> impulse(long n, long at, float v) {
  std::vector<float> x(n, 0.0f);
  // A position outside the vector gives silence rather than an error.
  if (at >= 0 && at < n) x[at] = v;
  return x;
}

std::vector<float> noise(long n, unsigned seed, float amp) {
  // The same seed repeats the same values with a given standard library; the distribution's
  // algorithm may differ between libraries. amp must not be negative.
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-amp, amp);
  std::vector<float> v(n);
  for (auto& x : v) x = u(g);
  return v;
}

std::vector<float> binades() {
  std::vector<float> v;
  // Runs from the smallest subnormal exponent to the largest finite one: 277 exponents, 2 signs
  // and 64 values make 35456 floats.
  for (int e = -149; e <= 127; e++)
    for (float sign : {1.0f, -1.0f})
      for (int k = 0; k < 64; k++) {
        float x = std::ldexp(1.0f + (float)(k % 32) / 32.0f, e) * sign;
        // The first 32 of each group share one sign while the fraction climbs from 0 to 31/32; the
        // second 32 repeat those magnitudes with alternating signs.
        v.push_back(k < 32 || (k & 1) == 0 ? x : -x);
      }
  return v;
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Copying the bytes is the defined way to see a float's bits; a pointer cast would break the
// aliasing rules.
std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float from_bits(std::uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

std::uint64_t bits64(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

long first_not_float(const std::vector<double>& v) {
  for (size_t i = 0; i < v.size(); i++)
    if (!holds_float(v[i])) return (long)i;
  return -1;
}

// ------------------------------------------------------------------ hosts

std::vector<std::string> take_host_lines(std::vector<std::string>& console) {
  static const std::string watchdog = "disabling real-time priority due to missing pd-watchdog (";
  std::vector<std::string> taken;
  for (auto it = console.begin(); it != console.end(); ++it) {
    const std::string& l = *it;
    if (l.rfind(watchdog, 0) != 0 || l.size() <= watchdog.size() || l.back() != ')') continue;
    const fs::path path = l.substr(watchdog.size(), l.size() - watchdog.size() - 1);
    std::error_code ec;
    if (!path.is_absolute() || path.filename() != "pd-watchdog" || fs::exists(path, ec)) continue;
    // Copied before the erase, since l refers to the element being erased. The erase also
    // invalidates the iterator, so the loop can't go on after it.
    taken.push_back(l);
    console.erase(it);
    break;  // once: a second one is no start-up line
  }
  return taken;
}

#if defined(__SSE__) || defined(__x86_64__)
// Sets flush-to-zero (0x8000) and denormals-are-zero (0x0040) while the object lives; the
// destructor puts the whole register back. The register belongs to the thread, so create and
// destroy the object on the same one.
HostFloatMode::HostFloatMode() : saved_(_mm_getcsr()) { _mm_setcsr((unsigned)saved_ | 0x8040u); }
HostFloatMode::~HostFloatMode() { _mm_setcsr((unsigned)saved_); }
#elif defined(__aarch64__)
HostFloatMode::HostFloatMode() {
  unsigned long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  saved_ = fpcr;
  // Bit 24 is the flush-to-zero bit of FPCR.
  fpcr |= 1ul << 24;
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
}
HostFloatMode::~HostFloatMode() { __asm__ volatile("msr fpcr, %0" : : "r"(saved_)); }
#else
// On other processors the float mode is left alone.
HostFloatMode::HostFloatMode() : saved_(0) {}
HostFloatMode::~HostFloatMode() {}
#endif

// Compares bits, not values: 0 and -0 differ, and a NaN equals one with the same bits. If one
// vector is the start of the other, the shorter length is returned, so sizes 3 and 5 give 3; -1
// means identical.
long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++)
    if (bits(a[i]) != bits(b[i])) return (long)i;
  if (a.size() != b.size()) return (long)n;
  return -1;
}

}  // namespace bt
