// Every help patch and every example opens in the host, runs with DSP on and
// leaves not a single error or warning on the console.
//
// Each patch is opened as a document of its own, next to a small driver patch
// that switches DSP on, lets half a second of logical time pass (batch mode
// runs it as fast as it can) and quits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brisolde_objects.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

// The runner's host and modules (another platform's, e.g. a Windows host's
// in the package's folder), as main has made the runner.
const std::string& pd = bt::runner().program;
const fs::path& modules = bt::runner().modules;
const std::string& module_ext = bt::runner().module_ext;
const fs::path sources = BRISOLDE_SOURCE_DIR;

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The start of a command that runs pd for at most a minute, in the runner's
// environment (LD_PRELOAD: the sanitizers' runtime for instrumented modules).
std::string pd_run() {
  std::string cmd = "timeout -s KILL 60 ";
  if (!bt::runner().env.empty()) {
    cmd += "env ";
    for (auto& [k, v] : bt::runner().env) cmd += k + "=" + quote(v) + " ";
  }
  return cmd;
}

struct PdRun {
  int status = -1;
  std::vector<std::string> console;
};

// Opens `patch` in pd with the module folder on the path, DSP on for 500 ms.
PdRun open_in_pd(const fs::path& patch) {
  fs::path dir = fs::temp_directory_path() / ("bt-patches-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path driver = dir / "driver.pd";
  {
    std::ofstream d(driver);
    d << "#N canvas 0 0 300 200 12;\n"
      << "#X obj 10 10 loadbang;\n"
      << "#X msg 10 40 \\; pd dsp 1;\n"
      << "#X obj 10 70 delay 500;\n"
      << "#X msg 10 100 \\; pd dsp 0 \\; pd quit;\n"
      << "#X connect 0 0 1 0;\n"
      << "#X connect 0 0 2 0;\n"
      << "#X connect 2 0 3 0;\n";
  }
  fs::path console = dir / (patch.stem().string() + ".txt");
  std::string cmd = pd_run();
  cmd += quote(pd) + " -nogui -nosound -batch -stderr -noprefs -r 44100 -path " + quote(modules.string()) +
         " -path " + quote(patch.parent_path().string()) + " -open " + quote(patch.string()) + " -open " +
         quote(driver.string()) + " > " + quote(console.string()) + " 2>&1 < /dev/null";
  PdRun r;
  for (int tries = bt::runner().again ? 2 : 1; tries > 0; tries--) {
    int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    r.console.clear();
    std::ifstream c(console);
    for (std::string line; std::getline(c, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows host's CR LF
      r.console.push_back(line);
    }
    // (Every patch's objects print their banners: a run that printed nothing never started.)
    if (r.status == 0 || !r.console.empty()) break;
    if (tries > 1) std::printf("[harness] %s printed nothing (exit status %d): run again\n", patch.c_str(), r.status);
  }
  fs::remove_all(dir);
  return r;
}

// The console lines by which the host reports a fault in a patch: errors and
// warnings, objects that could not be created, failed connections, messages
// nobody understands, arrays that are missing.
bool is_complaint(const std::string& line) {
  static const std::regex re(
      "^(error|warning|bug)|couldn't|connection failed|no method for|bad arguments|"
      "no such|not found|loop detected|stack overflow|can't|inlet: expected|unknown",
      std::regex::icase);
  return std::regex_search(line, re);
}

std::vector<std::string> complaints(const PdRun& r) {
  std::vector<std::string> v;
  for (auto& l : r.console)
    if (is_complaint(l)) v.push_back(l);
  return v;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (auto& l : v) s += "  " + l + "\n";
  return s;
}

std::vector<fs::path> files(const fs::path& dir, const std::string& suffix) {
  std::vector<fs::path> v;
  if (fs::is_directory(dir))
    for (auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        v.push_back(e.path());
    }
  std::sort(v.begin(), v.end());
  return v;
}

// The help patches as the build ships them, and the examples of the demo
// (BRISOLDE_EXAMPLES_DIR: another copy of them, e.g. an installed package's).
std::vector<fs::path> all_patches() {
  auto v = files(modules, "-help.pd");
  const char* other = std::getenv("BRISOLDE_EXAMPLES_DIR");
  auto ex = files(other && *other ? fs::path(other) : sources / "examples", ".pd");
  v.insert(v.end(), ex.begin(), ex.end());
  return v;
}

// A patch the test opens, named by its object (quadpair_help, brisolde_help
// for the overview) or as an example (examples_freqshift), shown by its
// folder and file ("brisolde/quadpair~-help.pd", "examples/freqshift.pd").
struct Shipped {
  fs::path path;
};
void PrintTo(const Shipped& s, std::ostream* os) {
  *os << (s.path.parent_path().filename() / s.path.filename()).string();
}
std::string test_name(const ::testing::TestParamInfo<Shipped>& i) {
  const fs::path& p = i.param.path;
  const std::string stem = bt::case_name(p.stem().string());
  return p.filename().string().ends_with("-help.pd") ? stem : "examples_" + stem;
}
std::vector<Shipped> shipped() {
  std::vector<Shipped> v;
  for (auto& p : all_patches()) v.push_back({p});
  return v;
}

class OpensCleanly : public ::testing::TestWithParam<Shipped> {};

TEST_P(OpensCleanly, NoComplaintOnTheConsole) {
  const fs::path& patch = GetParam().path;
  PdRun r = open_in_pd(patch);
  EXPECT_EQ(r.status, 0) << patch << " did not run to its end; console:\n" << joined(r.console);
  auto bad = complaints(r);
  EXPECT_TRUE(bad.empty()) << patch << " left these lines on the console:\n" << joined(bad);
  // Each of the library's objects that the patch creates posts its banner:
  // a patch that loads nothing of the library was opened without its modules.
  bool banner = std::any_of(r.console.begin(), r.console.end(),
                            [](const std::string& l) { return l.find("version 1.0") != std::string::npos; });
  EXPECT_TRUE(banner) << patch << " created none of the library's objects; console:\n" << joined(r.console);
}

INSTANTIATE_TEST_SUITE_P(Patches, OpensCleanly, ::testing::ValuesIn(shipped()), test_name);

// The checker itself: a patch with one fault of each kind is caught on every one.
TEST(OpensCleanlyChecker, CatchesEachKindOfFault) {
  fs::path dir = fs::temp_directory_path() / ("bt-faulty-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct {
    const char* what;
    const char* body;
  } faults[] = {
      {"an object that does not exist", "#X obj 10 10 nosuchthing~;\n"},
      {"a connection to a missing object", "#X obj 10 10 osc~ 440;\n#X connect 0 0 5 0;\n"},
      {"a signal into a control inlet", "#X obj 10 10 osc~ 440;\n#X obj 10 40 print;\n#X connect 0 0 1 0;\n"},
      {"a missing array", "#X obj 10 10 tabread4~ nosucharray;\n"},
      {"a message nobody understands",
       "#X obj 10 10 loadbang;\n#X msg 10 40 frobnicate;\n#X obj 10 70 f;\n#X connect 0 0 1 0;\n"
       "#X connect 1 0 2 0;\n"},
  };
  for (auto& f : faults) {
    fs::path p = dir / "faulty.pd";
    {
      std::ofstream o(p);
      o << "#N canvas 0 0 300 200 12;\n" << f.body;
    }
    PdRun r = open_in_pd(p);
    EXPECT_FALSE(complaints(r).empty()) << f.what << " went unnoticed; console:\n" << joined(r.console);
  }
  fs::remove_all(dir);
}

// Every module the build ships has a help patch beside it: its own, or the
// one its class names (the slicing player shares the recorder's).
TEST(HelpPatches, EveryModuleHasOne) {
  const std::set<std::string> shared_help = {"snipvoice~"};
  auto mods = files(modules, module_ext);
  ASSERT_FALSE(mods.empty()) << "no modules in " << modules;
  for (auto& m : mods) {
    std::string name = m.stem().string();
    if (shared_help.count(name)) continue;
    EXPECT_TRUE(fs::exists(modules / (name + "-help.pd"))) << name << " ships without " << name << "-help.pd";
  }
}

// The canvases of a patch file, outermost first: "#N canvas x y w h ..." with
// the name of a subpatch ("reference", "(subpatch)" for a graph; "the patch"
// for the patch itself) and its own lines (those of a subpatch inside it
// are the subpatch's, but for its "#X restore") up to its "#X restore".
struct Canvas {
  std::string name;
  long height = 0;
  std::vector<std::string> lines;
};

std::vector<Canvas> canvases(const std::string& patch) {
  std::vector<Canvas> all;
  std::vector<size_t> open;
  std::istringstream in(patch);
  const std::regex head(R"(^#N canvas -?\d+ -?\d+ \d+ (\d+) (\S+))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, head)) {
      all.push_back({all.empty() ? std::string("the patch") : m[2].str(), std::stol(m[1]), {}});
      open.push_back(all.size() - 1);
      continue;
    }
    if (open.empty()) continue;
    all[open.back()].lines.push_back(line);
    // A subpatch's "#X restore" is its box in the canvas around it.
    if (line.rfind("#X restore", 0) == 0) {
      open.pop_back();
      if (!open.empty()) all[open.back()].lines.push_back(line);
    }
  }
  return all;
}

bool has_line(const std::vector<std::string>& lines, const std::regex& re) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_search(l, re); });
}

// Every help patch has the same sections in the same places, in the manner of
// the host's own reference patches: the object in a box at the top with its
// one-line description beside it and a thin rule under the title, an example
// that plays through the library's output section (DSP toggle, level, mute),
// a [pd reference] subpatch with the inlets, outlets and creation arguments,
// a [pd details] subpatch, related objects and the same footer; no window
// taller than a laptop's screen.
TEST(HelpPatches, ShareOneLayout) {
  std::set<std::string> classes;
  for (auto& m : files(modules, module_ext)) classes.insert(m.stem().string());
  auto helps = files(modules, "-help.pd");
  // The library's overview is a list of the objects, not one object's help.
  std::erase(helps, modules / "brisolde-help.pd");
  ASSERT_FALSE(helps.empty());
  const std::regex header(R"(^#N canvas -?\d+ -?\d+ \d+ \d+ 12;)");
  const std::regex box(R"(#X obj (-?\d+) (-?\d+) ([^ ;]+))");
  const std::regex text(R"(#X text (-?\d+) (-?\d+) ((?:[^;\\]|\\.)*);)");
  const std::regex output(R"(^#X obj -?\d+ -?\d+ brisolde-output~;)");
  const std::regex reference(R"(^#X restore -?\d+ -?\d+ pd reference;)"), details(R"(^#X restore -?\d+ -?\d+ pd details;)");
  const std::regex see_also(R"(^#X text -?\d+ -?\d+ see also:)", std::regex::icase);
  for (auto& h : helps) {
    SCOPED_TRACE(h.filename().string());
    std::string patch = read_file(h);
    EXPECT_TRUE(std::regex_search(patch, header)) << "not a 12-point canvas";
    auto cs = canvases(patch);
    ASSERT_FALSE(cs.empty());
    for (auto& c : cs) EXPECT_LE(c.height, 800) << "the window of " << c.name << " is " << c.height << " px high";
    const auto& top = cs[0].lines;
    // The first box is one of the library's objects, at the top.
    std::smatch m;
    if (!std::regex_search(patch, m, box)) {
      ADD_FAILURE() << "no object box";
      continue;
    }
    long bx = std::stol(m[1]), by = std::stol(m[2]);
    EXPECT_TRUE(classes.count(m[3].str())) << "first box is [" << m[3] << "], not an object of the library";
    EXPECT_LE(by, 40) << "the object's box is not at the top";
    // Its description sits beside it and starts with "- ".
    bool described = false;
    for (auto& l : top) {
      std::smatch t;
      if (!std::regex_search(l, t, text)) continue;
      long tx = std::stol(t[1]), ty = std::stol(t[2]);
      if (std::labs(ty - by) <= 10 && tx > bx && t[3].str().rfind("- ", 0) == 0) described = true;
    }
    EXPECT_TRUE(described) << "no \"- <what it does>\" comment beside the object's box";
    EXPECT_TRUE(has_line(top, output)) << "no [brisolde-output~] to switch on and hear the example";
    EXPECT_TRUE(has_line(top, reference)) << "no [pd reference]";
    EXPECT_TRUE(has_line(top, details)) << "no [pd details]";
    EXPECT_TRUE(has_line(top, see_also)) << "no \"see also:\"";
    // The reference: a section each for the inlets, the outlets and the arguments.
    auto ref = std::find_if(cs.begin(), cs.end(), [](const Canvas& c) { return c.name == "reference"; });
    if (ref != cs.end()) {
      for (const char* sec : {"INLETS:", "OUTLETS?:", "ARGUMENTS?:"})
        EXPECT_TRUE(has_line(ref->lines, std::regex(std::string(R"(cnv \d+ \d+ \d+ empty empty )") + sec)))
            << "no " << sec << " section in [pd reference]";
    }
    // The house look: a thin rule under the title, and the footer.
    const std::regex rule(R"(#X obj -?\d+ (\d+) cnv 1 \d+ 1 empty empty empty)");
    std::vector<long> rules;
    for (auto& l : top)
      if (std::regex_search(l, m, rule)) rules.push_back(std::stol(m[1]));
    EXPECT_TRUE(std::any_of(rules.begin(), rules.end(), [&](long y) { return y > by && y < by + 90; }))
        << "no rule under the title";
    // Written "\1.0": a plain 1.0 would be read as the number 1 and shown so.
    EXPECT_NE(patch.find(" updated for brisolde \\1.0;"), std::string::npos) << "no \"updated for brisolde 1.0\" footer";
  }
}

// Every help patch sounds on the first click: opened, with DSP switched on
// and nothing else touched, its output section carries sound within two
// seconds. The patch runs from a copy of the module folder whose output
// section sends what it would play to [s~ bt-out] instead of [dac~].
TEST(HelpPatches, SoundOnTheFirstClick) {
  fs::path dir = fs::temp_directory_path() / ("bt-first-click-" + std::to_string(::getpid()));
  fs::path lib = dir / "lib";
  fs::create_directories(lib);
  for (auto& e : fs::directory_iterator(modules))
    if (e.is_regular_file()) fs::copy_file(e.path(), lib / e.path().filename());
  {
    std::string out = read_file(modules / "brisolde-output~.pd");
    // [dac~] becomes [+~] into [s~ bt-out], appended as the last object.
    const std::regex dac(R"(\n#X obj (-?\d+) (-?\d+) dac~;)");
    ASSERT_TRUE(std::regex_search(out, dac)) << "no [dac~] in brisolde-output~.pd";
    const auto top = canvases(out)[0].lines;
    int objects = 0;
    for (auto& l : top)
      if (std::regex_search(l, std::regex(R"(^#X (obj|msg|text|floatatom|symbolatom|listbox) )"))) objects++;
    int plus = -1, n = 0;
    for (auto& l : top) {
      if (std::regex_search(l, std::regex(R"(^#X obj -?\d+ -?\d+ dac~;)"))) plus = n;
      if (std::regex_search(l, std::regex(R"(^#X (obj|msg|text|floatatom|symbolatom|listbox) )"))) n++;
    }
    out = std::regex_replace(out, dac, "\n#X obj $1 $2 +~;");
    out += "#X obj 20 430 s~ bt-out;\n#X connect " + std::to_string(plus) + " 0 " + std::to_string(objects) + " 0;\n";
    std::ofstream(lib / "brisolde-output~.pd") << out;
  }
  fs::path driver = dir / "driver.pd";
  std::ofstream(driver) << "#N canvas 0 0 300 200 12;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd dsp 1;\n"
                        << "#X obj 10 70 delay 2000;\n#X msg 10 130 \\; pd dsp 0 \\; pd quit;\n"
                        << "#X obj 150 10 r~ bt-out;\n#X obj 150 40 env~ 4096;\n#X obj 150 70 max;\n"
                        << "#X obj 150 130 f;\n#X obj 150 160 print level;\n#X obj 10 100 t b b;\n"
                        << "#X connect 0 0 1 0;\n#X connect 0 0 2 0;\n#X connect 2 0 9 0;\n#X connect 9 0 3 0;\n"
                        << "#X connect 9 1 7 0;\n#X connect 4 0 5 0;\n#X connect 5 0 6 0;\n#X connect 6 0 6 1;\n"
                        << "#X connect 6 0 7 1;\n#X connect 7 0 8 0;\n";
  for (auto& h : files(lib, "-help.pd")) {
    if (h.filename() == "brisolde-help.pd") continue;
    SCOPED_TRACE(h.filename().string());
    std::string cmd = pd_run() + quote(pd) + " -nogui -nosound -batch -stderr -noprefs -r 44100 -path " +
                      quote(lib.string()) + " -open " + quote(h.string()) + " -open " + quote(driver.string()) +
                      " > " + quote((dir / "console.txt").string()) + " 2>&1 < /dev/null";
    int st = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : 128, 0);
    double level = -1;
    std::ifstream c(dir / "console.txt");
    for (std::string line; std::getline(c, line);)
      if (line.rfind("level: ", 0) == 0) level = std::stod(line.substr(7));
    // env~ gives dB with 100 at full scale: 40 dB is an RMS of 0.001.
    EXPECT_GT(level, 40.0) << "silent on the first click (level " << level << " dB)";
  }
  fs::remove_all(dir);
}

// The examples a help patch opens are installed beside it.
TEST(HelpPatches, OpenExamplesThatShip) {
  const std::regex opens(R"(pd open (\S+\.pd) \\\$1;)");
  int n = 0;
  for (auto& h : files(modules, "-help.pd")) {
    std::string patch = read_file(h);
    for (auto it = std::sregex_iterator(patch.begin(), patch.end(), opens); it != std::sregex_iterator(); ++it, ++n)
      EXPECT_TRUE(fs::exists(modules / "examples" / (*it)[1].str()))
          << h.filename() << " opens examples/" << (*it)[1] << ", which is not in " << modules / "examples";
  }
  EXPECT_GT(n, 0) << "no help patch opens an example";
}

// The box that opens a help patch's example works: its [pd open], taken from
// the help patch as it ships, is driven from a patch with the examples beside it,
// and the example's window is there afterwards (a message to "pd-<example>"
// finds it; the host says "no such object" otherwise).
TEST(HelpPatches, OpenTheirExample) {
  const std::regex opens(R"(pd open (\S+\.pd) \\\$1;)");
  int n = 0;
  for (auto& h : files(modules, "-help.pd")) {
    std::string patch = read_file(h);
    std::smatch m;
    if (!std::regex_search(patch, m, opens)) continue;
    SCOPED_TRACE(h.filename().string());
    std::string example = m[1];
    auto cs = canvases(patch);
    auto open = std::find_if(cs.begin(), cs.end(), [](const Canvas& c) { return c.name == "open"; });
    ASSERT_NE(open, cs.end()) << "no [pd open]";
    // The subpatch as written in the file, from its "#N canvas" to its "#X restore".
    std::istringstream in(patch);
    std::string sub, line;
    bool inside = false;
    while (std::getline(in, line)) {
      if (!inside && std::regex_search(line, std::regex(R"(^#N canvas -?\d+ -?\d+ \d+ \d+ open \d;)"))) inside = true;
      if (inside) sub += line + "\n";
      if (inside && line.rfind("#X restore", 0) == 0) break;
    }
    // The driver sits in a folder of its own beside which the examples are, as
    // beside the help patches.
    fs::path dir = fs::temp_directory_path() / ("bt-open-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::create_directory_symlink(modules / "examples", dir / "examples");
    fs::path driver = dir / "driver.pd";
    {
      std::ofstream o(driver);
      o << "#N canvas 0 0 300 200 12;\n" << sub << "#X obj 10 100 loadbang;\n#X obj 10 130 t b b;\n"
        << "#X obj 10 160 delay 100;\n#X msg 10 190 \\; pd-" << example << " menuclose 0 \\; pd quit;\n"
        << "#X connect 1 0 2 0;\n#X connect 2 1 0 0;\n#X connect 2 0 3 0;\n#X connect 3 0 4 0;\n";
    }
    std::string cmd = pd_run() + quote(pd) + " -nogui -nosound -batch -stderr -noprefs -r 44100 -path " +
                      quote(modules.string()) + " -open " + quote(driver.string()) + " 2>&1 < /dev/null";
    std::string console;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, f)) console += buf;
      pclose(f);
    }
    fs::remove_all(dir);
    EXPECT_EQ(console.find("no such object"), std::string::npos) << example << " did not open; console:\n" << console;
    EXPECT_EQ(console.find("can't open"), std::string::npos) << console;
    n++;
  }
  EXPECT_GT(n, 0) << "no help patch opens an example";
}

// Every message a [pd reference] names is one its object understands: the
// selectors of its lines "<selector> <arguments> - ..." are sent to the object
// the reference shows, and the host complains of none.
TEST(HelpPatches, ReferenceNamesRealMessages) {
  const std::set<std::string> not_messages = {"signal", "float", "bang", "list", "symbol", "anything", "none"};
  const std::regex object(R"(^#X obj 46 14 ([^;]+);)");
  const std::regex line(R"(^#X text (\d+) -?\d+ ([A-Za-z][A-Za-z0-9_]*) (?:[^;]* )?- )");
  int sent = 0;
  for (auto& h : files(modules, "-help.pd")) {
    if (h.filename() == "brisolde-help.pd") continue;
    SCOPED_TRACE(h.filename().string());
    // [pd reference], and one more per object of a pair that shares the patch.
    for (auto& ref : canvases(read_file(h))) {
      if (ref.name.rfind("reference", 0) != 0) continue;
      std::string obj;
      std::vector<std::string> selectors;
      for (auto& l : ref.lines) {
        std::smatch m;
        if (std::regex_search(l, m, object)) obj = m[1];
        // Lines of the sections start at x 106, the title's description does not.
        if (std::regex_search(l, m, line) && std::stol(m[1]) >= 100 && !not_messages.count(m[2]))
          selectors.push_back(m[2]);
      }
      EXPECT_FALSE(obj.empty()) << "[pd " << ref.name << "] shows no object at its top";
      if (obj.empty() || selectors.empty()) continue;
      fs::path dir = fs::temp_directory_path() / ("bt-reference-" + std::to_string(::getpid()));
      fs::create_directories(dir);
      fs::path p = dir / "reference.pd";
      {
        std::ofstream o(p);
        o << "#N canvas 0 0 300 200 12;\n#X obj 10 10 loadbang;\n#X msg 10 40";
        for (size_t i = 0; i < selectors.size(); i++) o << (i ? " \\, " : " ") << selectors[i];
        o << ";\n#X obj 10 70 " << obj << ";\n#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n";
      }
      PdRun r = open_in_pd(p);
      fs::remove_all(dir);
      bool understood = std::none_of(r.console.begin(), r.console.end(), [](const std::string& l) {
        return l.find("no method for") != std::string::npos || l.find("couldn't create") != std::string::npos;
      });
      EXPECT_TRUE(understood) << "[" << obj << "] does not take every message [pd " << ref.name
                              << "] names; console:\n" << joined(r.console);
      sent += (int)selectors.size();
    }
  }
  EXPECT_GT(sent, 0) << "no reference names a message";
}

// The library folder's overview shows every object of the build's list as an
// object box, and the meta patch names the version as Pd shows it.
TEST(HelpPatches, OverviewListsEveryObject) {
  std::string overview = read_file(modules / "brisolde-help.pd");
  ASSERT_FALSE(overview.empty()) << "no brisolde-help.pd in " << modules;
  for (auto& o : brisolde::objects::all) {
    const std::regex box("#X obj -?\\d+ -?\\d+ " + std::string(o.name) + "[ ;]");
    EXPECT_TRUE(std::regex_search(overview, box)) << o.name << " has no box in brisolde-help.pd";
  }
  std::string meta = read_file(modules / "brisolde-meta.pd");
  EXPECT_TRUE(std::regex_search(meta, std::regex(R"(#N canvas -?\d+ -?\d+ \d+ \d+ META \d;)")))
      << "no META subpatch in brisolde-meta.pd";
  for (const char* field : {"NAME brisolde;", "AUTHOR ", "LICENSE ", "VERSION \\1.0;", "DESCRIPTION "})
    EXPECT_NE(meta.find(field), std::string::npos) << "brisolde-meta.pd lacks " << field;
}

// Pd reads every word of a comment that looks like a number as a number and
// shows it as %g prints it: "1.0" comes out as "1", "64." loses its full stop,
// "0.70710677" is cut to "0.707107". Such words are written with a backslash
// ("\\1.0") so that Pd keeps them as written.
TEST(Comments, NumbersShowAsWritten) {
  auto patches = all_patches();
  for (auto& extra : {"brisolde-help.pd", "brisolde-meta.pd"}) patches.push_back(modules / extra);
  const std::regex text(R"(#X text -?\d+ -?\d+ ((?:[^;\\]|\\.)*);)");
  const std::regex number(R"(^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$)");
  for (auto& p : patches) {
    std::string patch = read_file(p);
    for (auto it = std::sregex_iterator(patch.begin(), patch.end(), text); it != std::sregex_iterator(); ++it) {
      std::string body = (*it)[1];
      body = std::regex_replace(body, std::regex(R"(, f \d+$)"), "");
      std::istringstream words(body);
      for (std::string w; words >> w;) {
        if (!std::regex_match(w, number)) continue;
        char shown[64];
        std::snprintf(shown, sizeof shown, "%g", std::strtod(w.c_str(), nullptr));
        EXPECT_EQ(w, shown) << p.filename() << ": Pd shows \"" << w << "\" as \"" << shown << "\" in \"" << body
                            << "\"; write it \\" << w;
      }
    }
  }
}

// An example renders with the demo only if it says how long it lasts and sends
// its sound where the renderer records it.
TEST(Examples, FollowTheDemoConvention) {
  auto ex = files(sources / "examples", ".pd");
  ASSERT_FALSE(ex.empty());
  const std::regex demo(R"(#X text -?\d+ -?\d+ demo: [0-9.]+ \S)");
  for (auto& p : ex) {
    std::string text = read_file(p);
    EXPECT_TRUE(std::regex_search(text, demo)) << p << " has no \"demo: <seconds> <description>\" comment";
    EXPECT_NE(text.find(" s~ demo-left;"), std::string::npos) << p << " sends nothing to [s~ demo-left]";
    EXPECT_NE(text.find(" s~ demo-right;"), std::string::npos) << p << " sends nothing to [s~ demo-right]";
    EXPECT_NE(text.find(" loadbang"), std::string::npos) << p << " does not start its sound by itself";
    EXPECT_NE(text.find(" dac~"), std::string::npos) << p << " cannot be listened to";
  }
}

// An example plays on demand: a "play" button restarts its phrase, and so
// does switching DSP on, so that a reader who opens it, reads for a while and
// only then switches DSP on hears it from the start.
TEST(Examples, HaveAPlayControl) {
  const std::regex play(R"(^#X obj -?\d+ -?\d+ bng \d+ \d+ \d+ \d+ \\\$0-play \S+ play )");
  const std::regex receive(R"(^#X obj -?\d+ -?\d+ r \\\$0-play;)"), dsp(R"(^#X obj -?\d+ -?\d+ r pd;)");
  for (auto& p : files(sources / "examples", ".pd")) {
    SCOPED_TRACE(p.filename().string());
    auto cs = canvases(read_file(p));
    ASSERT_FALSE(cs.empty());
    EXPECT_TRUE(has_line(cs[0].lines, play)) << "no bng labelled \"play\" that sends $0-play on the top level";
    bool restarts = std::any_of(cs.begin(), cs.end(), [&](const Canvas& c) {
      return has_line(c.lines, receive) && has_line(c.lines, dsp);
    });
    EXPECT_TRUE(restarts) << "nothing restarts the phrase on play and on DSP on ([r $0-play] and [r pd] together)";
  }
}

TEST(Examples, SoundWhenDspComesOnLate) {
  for (auto& ex : files(sources / "examples", ".pd")) {
    SCOPED_TRACE(ex.filename().string());
    std::smatch m;
    std::string text = read_file(ex);
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(demo: ([0-9.]+) )")));
    // DSP comes on two seconds after the phrase would have ended.
    long late = std::lround(std::stod(m[1]) * 1000) + 2000;
    fs::path dir = fs::temp_directory_path() / ("bt-late-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path p = dir / "late.pd";
    {
      std::ofstream o(p);
      o << "#N canvas 0 0 600 400 12;\n"
        << "#X obj 10 10 " << ex.stem().string() << ";\n"  // 0
        << "#X obj 10 60 r~ demo-left;\n#X obj 150 60 r~ demo-right;\n"  // 1 2
        << "#X obj 10 100 env~ 4096;\n#X obj 150 100 env~ 4096;\n"       // 3 4
        << "#X obj 10 130 max;\n#X obj 150 130 max;\n"                   // 5 6
        << "#X obj 300 10 loadbang;\n#X obj 300 40 delay " << late << ";\n"  // 7 8
        << "#X msg 300 70 \\; pd dsp 1;\n#X obj 300 100 delay 2000;\n#X obj 300 130 t b b;\n"  // 9 10 11
        << "#X obj 10 160 f;\n#X obj 150 160 f;\n#X obj 10 190 print left;\n#X obj 150 190 print right;\n"  // 12-15
        << "#X msg 300 160 \\; pd dsp 0 \\; pd quit;\n"  // 16
        << "#X connect 1 0 3 0;\n#X connect 2 0 4 0;\n#X connect 3 0 5 0;\n#X connect 4 0 6 0;\n"
        << "#X connect 5 0 5 1;\n#X connect 6 0 6 1;\n#X connect 5 0 12 1;\n#X connect 6 0 13 1;\n"
        << "#X connect 7 0 8 0;\n#X connect 8 0 9 0;\n#X connect 8 0 10 0;\n#X connect 10 0 11 0;\n"
        << "#X connect 11 1 12 0;\n#X connect 11 1 13 0;\n#X connect 12 0 14 0;\n#X connect 13 0 15 0;\n"
        << "#X connect 11 0 16 0;\n";
    }
    // The example is opened as an abstraction of the driver, from its own folder.
    std::string cmd = "cd " + quote(ex.parent_path().string()) + " && " + pd_run() + quote(pd) +
                      " -nogui -nosound -batch -stderr -noprefs -r 44100 -path " + quote(modules.string()) +
                      " -path " + quote(ex.parent_path().string()) + " -open " + quote(p.string()) + " > " +
                      quote((dir / "console.txt").string()) + " 2>&1 < /dev/null";
    int st = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : 128, 0);
    double left = -1, right = -1;
    std::ifstream c(dir / "console.txt");
    for (std::string line; std::getline(c, line);) {
      if (line.rfind("left: ", 0) == 0) left = std::stod(line.substr(6));
      if (line.rfind("right: ", 0) == 0) right = std::stod(line.substr(7));
    }
    fs::remove_all(dir);
    // env~ gives dB with 100 at full scale: 40 dB is an RMS of 0.001.
    EXPECT_GT(std::max(left, right), 40.0) << "silent when DSP came on " << late << " ms after opening (levels " << left
                                            << " and " << right << " dB)";
  }
}

// What a reader of an example sees first: a comment that says what to listen
// for; the demo's own plumbing (its duration and its recording sends) sits in
// a subpatch, out of the way.
TEST(Examples, TeachAtTheTopLevel) {
  for (auto& p : files(sources / "examples", ".pd")) {
    SCOPED_TRACE(p.filename().string());
    std::istringstream lines(read_file(p));
    int depth = 0;
    bool listen = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("#N canvas", 0) == 0) depth++;
      if (line.rfind("#X restore", 0) == 0) depth--;
      bool top = depth == 1;
      if (top && std::regex_search(line, std::regex(R"(^#X text -?\d+ -?\d+ listen: \S)"))) listen = true;
      EXPECT_FALSE(top && std::regex_search(line, std::regex(R"(^#X text -?\d+ -?\d+ demo: )")))
          << "the \"demo:\" comment is on the top level: " << line;
      EXPECT_FALSE(top && line.find(" s~ demo-") != std::string::npos) << "the demo's send is on the top level: " << line;
    }
    EXPECT_TRUE(listen) << "no \"listen: ...\" comment on the top level";
  }
}

}  // namespace
