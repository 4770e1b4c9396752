/*
 * Settles which host program runs a patch and with what, layering the build's macros, the
 * environment's variables and the command line. The last two are reduced to one map of option
 * names, where the later source overwrites the earlier, and a single function turns that map into
 * a runner. One process-wide runner holds the result, and init assigns into it in place. Init has
 * to come before the first request for the host, because that answer is cached.
 */
#include "runner.h"

#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef BRISOLDE_PD
#define BRISOLDE_PD "pd"
#endif
#ifndef BRISOLDE_MODULE_DIR
#define BRISOLDE_MODULE_DIR "."
#endif
#ifndef BRISOLDE_MODULE_EXT
#define BRISOLDE_MODULE_EXT ".pd_linux"
#endif
#ifndef BRISOLDE_TESTKIT_DIR
#define BRISOLDE_TESTKIT_DIR "."
#endif

namespace fs = std::filesystem;

namespace bt {

std::string Host::name() const {
  return std::to_string(major) + "." + std::to_string(minor) + (pd64() ? "-64" : "");
}

bool parse_host(const std::string& name, Host& h) {
  Host r;
  char rest[16] = "";
  // The count tells the forms apart: "0.55" gives 2, "0.55-64" gives 3 with "-64" in rest, and
  // "0.55.1" gives 3 with ".1" and is refused. The width 15 leaves room for the terminator, and h
  // is written on success alone.
  int n = std::sscanf(name.c_str(), "%d.%d%15s", &r.major, &r.minor, rest);
  if (n < 2) return false;
  if (n == 3 && std::string(rest) != "-64") return false;
  r.float_bits = n == 3 ? 64 : 32;
  h = r;
  return true;
}

Runner build_runner() {
  Runner r;
  r.program = BRISOLDE_PD;
  r.modules = BRISOLDE_MODULE_DIR;
  r.module_ext = BRISOLDE_MODULE_EXT;
  r.testkit = BRISOLDE_TESTKIT_DIR;
  return r;
}

Runner Runner::in_host_dir(const fs::path& dir) const {
  Runner r = *this;
  r.program = (dir / "pd").string();
  r.host_dir = dir;
  // Cleared first, so a folder name that does not parse leaves the host unknown, and ask then
  // finds it by a run.
  r.host = {};
  parse_host(dir.filename().string(), r.host);
  return r;
}

Runner Runner::with_env(const std::string& name, const std::string& value) const {
  Runner r = *this;
  r.env[name] = value;
  return r;
}

Host Runner::ask(std::string* why) const {
  if (host.known()) return host;
  Patch p;  // an empty run: the kit writes the host's version
  p.flags.push_back("-nrt");
  Result res = p.run(*this);
  if (!res.ok && why) *why = res.console_text();
  return res.host;
}

namespace {

Runner& the_runner() {
  static Runner r = build_runner();
  return r;
}

std::vector<std::string> words(const std::string& s) {
  // Quotes have no meaning here, so a single word of the wrapper cannot contain a space.
  std::vector<std::string> v;
  std::istringstream is(s);
  for (std::string w; is >> w;) v.push_back(w);
  return v;
}

using Options = std::map<std::string, std::string>;

// The variables of the environment and the options they stand for.
const std::pair<const char*, const char*> variables[] = {
    {"BRISOLDE_HOST", "host"},             {"BRISOLDE_PD", "pd"},
    {"BRISOLDE_PD_VERSION", "pd-version"}, {"BRISOLDE_MODULE_DIR", "modules"},
    {"BRISOLDE_MODULE_EXT", "module-ext"}, {"BRISOLDE_TESTKIT_DIR", "testkit"},
    {"BRISOLDE_PD_PRELOAD", "preload"},    {"BRISOLDE_PD_WRAPPER", "wrapper"},
    {"BRISOLDE_KEEP", "keep"}};

Options options_of(const std::map<std::string, std::string>& environment) {
  Options opt;
  // A variable set to nothing counts as unset and leaves the build's value standing.
  for (auto [var, key] : variables)
    if (auto it = environment.find(var); it != environment.end() && !it->second.empty()) opt[key] = it->second;
  return opt;
}

Runner made_of(Options opt) {
  Runner r = build_runner();
  if (opt.count("pd")) r.program = opt["pd"];
  // After "pd", because in_host_dir replaces the program: with both given, the host folder wins.
  if (opt.count("host")) r = r.in_host_dir(opt["host"]);
  if (opt.count("pd-version") && !opt.count("host")) parse_host(opt["pd-version"], r.host);
  if (opt.count("modules")) r.modules = opt["modules"];
  if (opt.count("module-ext")) r.module_ext = opt["module-ext"];
  if (opt.count("testkit")) r.testkit = opt["testkit"];
  if (opt.count("preload")) r.env["LD_PRELOAD"] = opt["preload"];
  if (opt.count("wrapper")) r.wrapper = words(opt["wrapper"]);
  // Presence decides, not the value: BRISOLDE_KEEP=0 keeps the folders too.
  r.keep = opt.count("keep") > 0;
  r.again = opt.count("again") > 0;
  return r;
}

}  // namespace

std::map<std::string, std::string> runner_environment() {
  std::map<std::string, std::string> env;
  for (auto [var, key] : variables)
    if (const char* v = std::getenv(var)) env[var] = v;
  return env;
}

Runner environment_runner() { return made_of(options_of(runner_environment())); }

bool make_runner(const std::map<std::string, std::string>& environment, int& argc, char** argv, Runner& made,
                 std::string* why) {
  Options opt = options_of(environment);
  bool line_pd = false, line_host = false;
  int out = 1;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool valued = a == "--host" || a == "--pd" || a == "--pd-version" || a == "--modules" ||
                        a == "--module-ext" || a == "--testkit" || a == "--preload" || a == "--wrapper";
    if (valued) {
      if (i + 1 >= argc) {
        if (why) *why = a + " needs a value";
        return false;
      }
      opt[a.substr(2)] = argv[++i];
      line_pd |= a == "--pd";
      line_host |= a == "--host";
    } else if (a == "--keep" || a == "--again") {
      opt[a.substr(2)] = "1";
    } else {
      // Compacts argv in place; out never passes i, so no unread argument is overwritten.
      argv[out++] = argv[i];
    }
  }
  argc = out;
  argv[argc] = nullptr;
  // A program named on the command line stands before a host folder of the environment.
  if (line_pd && !line_host) opt.erase("host");
  made = made_of(opt);
  return true;
}

bool init(int& argc, char** argv, std::string* why) {
  return make_runner(runner_environment(), argc, argv, the_runner(), why);
}

const Runner& runner() { return the_runner(); }

const Host& host() {
  // A failed run's answer is kept as well, and its reason is dropped, since ask gets no string for
  // it.
  static const Host h = runner().ask();
  return h;
}

void skip_if_unavailable(const Runner& r) {
  if (r.host_dir.empty()) return;
  std::ifstream f(r.host_dir / "unavailable");
  if (!f) return;
  std::string why;
  std::getline(f, why);
  std::printf("%s\n", why.empty() ? ("host " + r.host_dir.filename().string() + " is unavailable").c_str()
                                   : why.c_str());
  // _Exit does not promise to flush stdio, so without this the reason could be lost.
  std::fflush(stdout);
  std::_Exit(77);
}

}  // namespace bt
