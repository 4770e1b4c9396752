// The host a run goes to, passed as a value: which program runs the patch,
// how it is started, what it loads. A test program gets its runner once from
// its command line (bt::init, as main does); the bit-exactness run makes one
// for each of its two hosts.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bt {

// A Pd host: its version and the size of its floats (64 in Pd64), and what
// tests expect of a host by its version.
struct Host {
  int major = 0, minor = 0, bugfix = 0;
  int float_bits = 32;
  bool at_least(int maj, int min) const { return major > maj || (major == maj && minor >= min); }
  bool pd64() const { return float_bits == 64; }
  bool cords() const { return at_least(0, 54); }  // multichannel cords, from Pd 0.54 on
  bool known() const { return major != 0 || minor != 0; }
  std::string name() const;  // "0.55" or "0.55-64", as the hosts are named in the build
};

// Parses a host name as above; false when it is none.
bool parse_host(const std::string& name, Host& h);

struct Runner {
  // The host program: a Pd, a libpd host program taking Pd's flags
  // (tests/libpd/host.cpp), or a script starting one of another platform
  // behind its emulator.
  std::string program;
  // Words before the program, e.g. "valgrind", "--error-exitcode=86".
  std::vector<std::string> wrapper;
  // Flags the host gets in every run, after the harness's own.
  std::vector<std::string> args;
  std::filesystem::path modules;  // the folder of the library's modules, on the host's path
  std::string module_ext;         // their file extension (".l_amd64", ".windows-amd64-64.dll", ...)
  std::filesystem::path testkit;  // the folder of the test kit's module bt
  // The host process's environment beyond the test's own: LD_PRELOAD (the
  // sanitizers' runtime for instrumented modules) and the test kit's
  // switches (BT_FLOAT_MODE=noflush, BT_HIDE_COSTABLE=1).
  std::map<std::string, std::string> env;
  // The folder of a host of scripts/hosts.sh the program is in ("" for
  // another): a host this machine cannot have says why in its "unavailable".
  std::filesystem::path host_dir;
  bool keep = false;  // keep every run's folder (a failed run's is always kept)
  // A run that ends at once, printing nothing and running none of its patch,
  // runs once more (Pd for Windows under Wine ends so in one start of some
  // hundreds, with exit status 1); the run says it was made twice.
  bool again = false;
  // The host, where it is known without a run: from the folder's name or
  // as given; else unknown until asked (ask).
  Host host;

  // A host of scripts/hosts.sh: <dir>/pd, named by its folder's name.
  Runner in_host_dir(const std::filesystem::path& dir) const;
  // The same runner with one more variable in the host's environment.
  Runner with_env(const std::string& name, const std::string& value) const;
  // The host from an empty run when its name did not say it; the run's
  // failure in *why (console and all) when it does not run.
  Host ask(std::string* why = nullptr) const;
};

// The build's runner: the system's Pd found at build time, this build's
// modules and test kit.
Runner build_runner();
// The same with what the environment of a whole ctest run names instead
// (the variables below); init starts from it.
Runner environment_runner();

// Makes the test program's runner from its command line, and takes the
// options it reads out of argv:
//   --host <dir>          a host of scripts/hosts.sh (CTest gives each test its host so)
//   --pd <program>        another host program
//   --pd-version <name>   its version, when it is not to be asked ("0.55", "0.55-64")
//   --modules <dir>  --module-ext <ext>  --testkit <dir>   another build's
//   --preload <lib>       LD_PRELOAD of the host
//   --wrapper <command>   a command before the host's, its words split at spaces
//   --keep                keep every run's folder
//   --again               a run that never started runs once more (see Runner::again)
// Where the command line says nothing, the environment a whole ctest run
// was given may (read once, here): BRISOLDE_HOST, BRISOLDE_PD,
// BRISOLDE_PD_VERSION, BRISOLDE_MODULE_DIR, BRISOLDE_MODULE_EXT,
// BRISOLDE_TESTKIT_DIR, BRISOLDE_PD_PRELOAD, BRISOLDE_PD_WRAPPER, BRISOLDE_KEEP.
// Unknown arguments stay in argv. False, with the reason in *why, on an
// option without its value.
bool init(int& argc, char** argv, std::string* why = nullptr);
// What init does, with the environment's variables given (name to value)
// and the runner made into `made`.
bool make_runner(const std::map<std::string, std::string>& environment, int& argc, char** argv, Runner& made,
                 std::string* why = nullptr);
// The runner's variables as the environment has them (read once by init).
std::map<std::string, std::string> runner_environment();
// The runner made so (the build's before init). It is one object for the
// whole program, which init sets: a reference to it or its fields taken
// before main sees what init made of the command line.
const Runner& runner();
// Its host, asked of it once where its name does not say.
const Host& host();

// A host of scripts/hosts.sh that this machine cannot have: its folder holds
// "unavailable", one line saying why. Prints that line and exits with 77,
// which CTest counts as skipped; returns when the host is there (or the
// runner names no such folder). Every test program's main does this before
// its tests run.
void skip_if_unavailable(const Runner& r);

}  // namespace bt
