// The harness and its test kit in each host: the host a run went to, and
// samples, arrays and messages carried there and back with every bit, in a
// host of floats and in Pd64, whose samples are doubles.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "harness.h"
#include "samples.h"

using namespace bt;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// A wire from a player to a recorder: what the kit plays comes back.
Patch wire(const std::vector<float>& in) {
  Patch p;
  p.samples = (long)in.size();
  p.record(p.play(in));
  return p;
}

TEST(Harness, RunsInTheHostItIsNamedFor) {
  Patch p;
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_EQ(r.host.major, 0);
  EXPECT_GE(r.host.minor, 53);
  EXPECT_TRUE(r.host.float_bits == 32 || r.host.float_bits == 64) << r.host.float_bits;
  // The host the test is registered for is the one that ran.
  if (!runner().host_dir.empty()) {
    EXPECT_EQ(r.host.name(), runner().host_dir.filename().string());
  }
  EXPECT_EQ(host().name(), r.host.name());
}

// The runner a test program makes of its command line, over what the
// environment of a whole ctest run names: the options taken out of argv, the
// rest left in order for GoogleTest.
TEST(Runner, MadeOfTheCommandLineOverTheEnvironment) {
  const Runner built = build_runner();
  struct {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string program, host, host_dir, modules, ext, testkit, preload, wrapper;
    bool keep;
    std::vector<std::string> left;
  } cases[] = {
      {{}, {"--gtest_brief=1"}, built.program, "", "", built.modules.string(), built.module_ext,
       built.testkit.string(), "", "", false, {"--gtest_brief=1"}},
      {{}, {"--host", "/h/hosts/0.55-64", "--gtest_filter=A.*"}, "/h/hosts/0.55-64/pd", "0.55-64", "/h/hosts/0.55-64",
       built.modules.string(), built.module_ext, built.testkit.string(), "", "", false, {"--gtest_filter=A.*"}},
      {{{"BRISOLDE_HOST", "/h/hosts/0.56"}}, {}, "/h/hosts/0.56/pd", "0.56", "/h/hosts/0.56", built.modules.string(),
       built.module_ext, built.testkit.string(), "", "", false, {}},
      // A program on the command line stands before the environment's host folder, ...
      {{{"BRISOLDE_HOST", "/h/hosts/0.56"}}, {"--pd", "/x/pd", "--pd-version", "0.54"}, "/x/pd", "0.54", "",
       built.modules.string(), built.module_ext, built.testkit.string(), "", "", false, {}},
      // ... and a host folder there before the environment's program.
      {{{"BRISOLDE_PD", "/x/pd"}, {"BRISOLDE_PD_VERSION", "0.54"}}, {"--host", "/h/0.53"}, "/h/0.53/pd", "0.53",
       "/h/0.53", built.modules.string(), built.module_ext, built.testkit.string(), "", "", false, {}},
      {{{"BRISOLDE_MODULE_DIR", "/m"}, {"BRISOLDE_MODULE_EXT", ".dll"}, {"BRISOLDE_PD_PRELOAD", "/a.so"}},
       {"a", "--modules", "/n", "b", "--testkit", "/t", "--keep", "c"}, built.program, "", "", "/n", ".dll", "/t",
       "/a.so", "", true, {"a", "b", "c"}},
      {{{"BRISOLDE_PD_WRAPPER", "valgrind -q"}, {"BRISOLDE_KEEP", ""}}, {"--module-ext", ".l_arm64"}, built.program,
       "", "", built.modules.string(), ".l_arm64", built.testkit.string(), "", "valgrind|-q|", false, {}},
      {{}, {"--wrapper", " qemu-arm  -L /usr/arm "}, built.program, "", "", built.modules.string(), built.module_ext,
       built.testkit.string(), "", "qemu-arm|-L|/usr/arm|", false, {}},
  };
  for (auto& c : cases) {
    std::vector<std::string> words = {"prog"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = (int)words.size();
    Runner r;
    std::string why;
    const std::string what = c.args.empty() ? "(environment alone)" : c.args[0];
    ASSERT_TRUE(make_runner(c.env, argc, argv.data(), r, &why)) << what << ": " << why;
    EXPECT_EQ(r.program, c.program) << what;
    EXPECT_EQ(r.host.known() ? r.host.name() : "", c.host) << what;
    EXPECT_EQ(r.host_dir.string(), c.host_dir) << what;
    EXPECT_EQ(r.modules.string(), c.modules) << what;
    EXPECT_EQ(r.module_ext, c.ext) << what;
    EXPECT_EQ(r.testkit.string(), c.testkit) << what;
    EXPECT_EQ(r.env.count("LD_PRELOAD") ? r.env.at("LD_PRELOAD") : "", c.preload) << what;
    std::string wrapper;
    for (auto& w : r.wrapper) wrapper += w + "|";
    EXPECT_EQ(wrapper, c.wrapper) << what;
    EXPECT_EQ(r.keep, c.keep) << what;
    ASSERT_EQ(argc, (int)c.left.size() + 1) << what;
    for (size_t k = 0; k < c.left.size(); k++) EXPECT_EQ(argv[k + 1], c.left[k]) << what;
    EXPECT_EQ(argv[argc], nullptr) << what;
  }
  // An option without its value is refused, saying which.
  std::string last = "--host";
  char prog[] = "prog";
  char* argv[] = {prog, last.data(), nullptr};
  int argc = 2;
  Runner r;
  std::string why;
  EXPECT_FALSE(make_runner({}, argc, argv, r, &why));
  EXPECT_EQ(why, "--host needs a value");
}

// A run goes to the runner's host program, with its flags and its
// environment: a script in its place sees them.
TEST(Runner, RunsTheProgramWithItsFlagsAndEnvironment) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bt-runner-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path seen = dir / "seen.txt";
  {
    std::ofstream f(dir / "pd");
    f << "#!/bin/sh\n{ echo \"$BT_RUNNER_PROBE\"; echo \"$@\"; } > '" << seen.string() << "'\n"
      << "exec '" << runner().program << "' \"$@\"\n";
  }
  fs::permissions(dir / "pd", fs::perms::owner_all);
  Runner r = runner().with_env("BT_RUNNER_PROBE", "probed");
  r.program = (dir / "pd").string();
  r.args = {"-nrt"};
  Patch p;
  p.samples = 64;
  p.record(p.play(constant(64, 0.25f)));
  Result res = p.run(r);
  ASSERT_TRUE(res.ok) << res.console_text();
  EXPECT_EQ(res.rec.at(0), constant(64, 0.25f));
  std::ifstream f(seen);
  std::string env, args;
  std::getline(f, env);
  std::getline(f, args);
  EXPECT_EQ(env, "probed");
  EXPECT_NE(args.find("-path " + r.modules.string() + " -path " + r.testkit.string() + " -lib bt -nrt -open "),
            std::string::npos)
      << args;
  fs::remove_all(dir);
}

// With `again`, a run that ends at once printing nothing runs once more and
// says so; one that printed something, or a runner without it, does not.
TEST(Runner, RunsAgainOnlyARunThatNeverStarted) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bt-again-" + std::to_string(::getpid()));
  struct Case {
    const char* what;
    const char* first;  // the script's first start: what it does instead of running the host
    bool again;
    bool ok;
    int starts;
    const char* failure;
  } cases[] = {
      {"silent, again", "exit 1", true, true, 2, ""},
      {"silent, once", "exit 1", false, false, 1, "exit status 1, printing nothing\n"},
      {"talking, again", "echo boom; exit 1", true, false, 1, "exit status 1, console:\nboom\n"},
      {"killed by a signal, again", "kill -9 $$", true, true, 2, ""},
  };
  for (auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
      std::ofstream f(dir / "pd");
      f << "#!/bin/sh\necho start >> '" << (dir / "starts").string() << "'\n"
        << "if [ ! -e '" << (dir / "once").string() << "' ]; then touch '" << (dir / "once").string() << "'; "
        << c.first << "; fi\nexec '" << runner().program << "' \"$@\"\n";
    }
    fs::permissions(dir / "pd", fs::perms::owner_all);
    Runner r = runner();
    r.program = (dir / "pd").string();
    r.again = c.again;
    Patch p;
    p.samples = 64;
    p.record(p.play(constant(64, 0.25f)));
    Result res = p.run(r);
    EXPECT_EQ(res.ok, c.ok) << c.what << ": " << res.failure();
    int starts = 0;
    std::ifstream f(dir / "starts");
    for (std::string l; std::getline(f, l);) starts++;
    EXPECT_EQ(starts, c.starts) << c.what;
    EXPECT_EQ(res.again.empty(), c.starts == 1) << c.what << ": " << res.again;
    if (c.ok) {
      EXPECT_EQ(res.rec.at(0), constant(64, 0.25f)) << c.what;
    } else {
      const std::string how = res.failure();
      EXPECT_EQ(how.substr(0, how.find("[harness]")), c.failure) << c.what;
    }
  }
  fs::remove_all(dir);
}

// The host's own start-up line is kept apart only where it is what it says:
// once, naming an absolute path to a pd-watchdog that is not there.
TEST(Harness, HostLinesAreTakenOnlyWhereTheyHold) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bt-watchdog-" + std::to_string(::getpid()));
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "pd-watchdog") << "";
  const std::string line = "disabling real-time priority due to missing pd-watchdog (";
  const std::string missing = line + "/nonexistent/lib/puredata/bin/pd-watchdog)";
  struct {
    std::vector<std::string> console;
    size_t taken;
  } cases[] = {
      {{"[obj] version 1.0", missing, "after"}, 1},
      {{missing}, 1},
      {{missing, missing}, 1},                                   // a second one stays
      {{line + (dir / "bin" / "pd-watchdog").string() + ")"}, 0},  // the watchdog is there
      {{line + "bin/pd-watchdog)"}, 0},                          // no absolute path
      {{line + "/nonexistent/bin/pd-watchdogs)"}, 0},
      {{line + "/nonexistent/bin/pd-watchdog"}, 0},
      {{"error: " + missing}, 0},
      {{}, 0},
  };
  for (auto& c : cases) {
    auto console = c.console;
    auto taken = take_host_lines(console);
    EXPECT_EQ(taken.size(), c.taken) << (c.console.empty() ? "" : c.console[0]);
    EXPECT_EQ(console.size() + taken.size(), c.console.size());
    for (auto& t : taken) EXPECT_EQ(t, missing);
  }
  fs::remove_all(dir);
}

// Started with real-time priority asked for, each host prints nothing of its
// own into what a test sees: Debian 13's 0.55 (no watchdog in any of its
// packages) says it disables real-time priority, which the run keeps apart;
// 0.56 turns real-time off in batch mode, and Debian 12's 0.53 has its
// watchdog. (Another version, not measured here, may say it once.)
TEST(Harness, HostsOwnLinesStayOutOfTheConsole) {
  Patch p;
  p.flags.push_back("-rt");
  int o = p.obj("print bt-hello");
  p.at(0, o, 0, "bang");
  p.samples = 4096;
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_EQ(r.console, std::vector<std::string>{"bt-hello: bang"});
  const std::string said = r.host_lines.empty() ? "" : r.host_lines[0];
  if (host().at_least(0, 56) || host().name() == "0.53")
    EXPECT_EQ(r.host_lines.size(), 0u) << said;
  else if (host().minor == 55)
    EXPECT_EQ(r.host_lines.size(), 1u) << said;
  else
    EXPECT_LE(r.host_lines.size(), 1u) << said;
  for (auto& l : r.host_lines) EXPECT_EQ(l.rfind("disabling real-time priority due to missing pd-watchdog (/", 0), 0u) << l;
}

TEST(Harness, HostNames) {
  Host h;
  ASSERT_TRUE(parse_host("0.55-64", h));
  EXPECT_EQ(h.minor, 55);
  EXPECT_TRUE(h.pd64());
  EXPECT_EQ(h.name(), "0.55-64");
  ASSERT_TRUE(parse_host("0.53", h));
  EXPECT_FALSE(h.pd64());
  EXPECT_TRUE(h.at_least(0, 53));
  EXPECT_FALSE(h.at_least(0, 55));
  EXPECT_FALSE(parse_host("0.55-32x", h));
  EXPECT_FALSE(parse_host("pd", h));
}

TEST(Harness, FloatOfADouble) {
  const double halfway = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  struct {
    double in;
    float out;
  } cases[] = {
      {0.1, 0.1f},
      {1e300, inf},
      {-1e300, -inf},
      {(double)FLT_MAX, FLT_MAX},
      {std::nextafter(halfway, 0.0), FLT_MAX},  // below halfway: the largest float
      {halfway, inf},                           // the tie goes to the even 2^128
      {-halfway, -inf},
      {1e-300, 0.0f},
      {-1e-300, -0.0f},
      {1e-45, std::numeric_limits<float>::denorm_min()},
      {0x1p-150, 0.0f},                                   // half the smallest denormal: the tie to even
      {0x1.8p-149, from_bits(2)},                         // 1.5 steps: to the even 2
      {-0x1.7fffffp-127, from_bits(0x80600000u)},         // a denormal with its last bits rounded
      {std::nextafter(0x1p-126, 0.0), from_bits(0x00800000u)},  // rounds up to the smallest normal
      {1e-320, 0.0f},                                     // a double denormal
      {std::numeric_limits<double>::infinity(), inf},
  };
  for (auto& c : cases) EXPECT_EQ(bits(to_float(c.in)), bits(c.out)) << c.in;
  // The same under the host's flush-to-zero mode, where the kit converts.
  {
    HostFloatMode ftz;
    for (auto& c : cases) EXPECT_EQ(bits(to_float(c.in)), bits(c.out)) << c.in << " flushing";
  }
  const double nan = -std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(to_float(nan)));
  EXPECT_TRUE(std::signbit(to_float(nan)));
  EXPECT_TRUE(holds_float(0.5) && holds_float(nan) && holds_float(-0.0));
  EXPECT_FALSE(holds_float(0.1) || holds_float(1e300) || holds_float(1e-300));
  EXPECT_EQ(first_not_float({0.5, -2.0, 0.1, 1e300}), 2);
  EXPECT_EQ(first_not_float({0.5, nan}), -1);
}

TEST(Harness, SamplesComeBackEveryBit) {
  const std::vector<float> in = {0.1f, -0.0f, 1e-40f, -std::numeric_limits<float>::denorm_min(), inf, -inf,
                                 from_bits(0x7fc01234u), from_bits(0xffa00001u), FLT_MAX, 1.0f / 3};
  Result r = wire(in).run();
  ASSERT_TRUE(r.ok) << r.console_text();
  ASSERT_EQ(r.rec.size(), 1u);
  // Quiet NaNs keep their payload; a signalling one comes back quieted at most.
  std::vector<float> want = in;
  if (bits(r.rec[0][7]) == 0xffe00001u) want[7] = r.rec[0][7];
  EXPECT_EQ(first_difference(r.rec[0], want), -1);
  if (r.host.pd64()) {
    ASSERT_EQ(r.rec64.size(), 1u);
    ASSERT_EQ(r.rec64[0].size(), in.size());
    for (size_t i = 0; i < in.size(); i++) {
      if (std::isnan(in[i])) continue;
      EXPECT_EQ(bits64(r.rec64[0][i]), bits64((double)in[i])) << i;
    }
    EXPECT_EQ(first_not_float(r.rec64[0]), -1);
  } else {
    EXPECT_TRUE(r.rec64.empty());
  }
}

// A resampled subpatch runs at its own rate, which the host's [samplerate~]
// reads there, and its time is counted in its own samples.
TEST(Harness, ResampledSubpatchRunsAtItsRate) {
  for (auto& c : resampled_rates()) {
    Patch p;
    p.sr = c.sr;
    p.resample = c.resample;
    p.samples = 1024;
    int pl = p.play(std::vector<float>(1024, 0.5f));
    p.record(pl);
    int sr = p.obj("samplerate~");
    p.log(sr);
    p.at(512, sr, 0, "bang");
    Result r = p.run();
    ASSERT_TRUE(r.ok) << r.console_text();
    ASSERT_EQ(r.logs[0].size(), 1u) << c.name();
    EXPECT_EQ(r.logs[0][0].d.at(0), (double)c.rate) << c.name();
    EXPECT_EQ(r.logs[0][0].t, 512) << c.name();
    EXPECT_EQ(r.rec[0], std::vector<float>(1024, 0.5f)) << c.name();
  }
}

TEST(Harness, DoublesPlayAsTheHostHoldsThem) {
  // Pd64 plays every double; a host of floats the float nearest each.
  const std::vector<double> in = {1e300, -1e300, 1e-300, -1e-300, 0.1, 1.0 + std::ldexp(1.0, -40), 0.25};
  Patch p;
  p.samples = (long)in.size();
  p.record(p.play64(in));
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  ASSERT_EQ(r.rec.size(), 1u);
  ASSERT_EQ(r.rec[0].size(), in.size());
  for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(bits(r.rec[0][i]), bits(to_float(in[i]))) << i;
  if (r.host.pd64()) {
    ASSERT_EQ(r.rec64.size(), 1u);
    for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(bits64(r.rec64[0][i]), bits64(in[i])) << i;
    EXPECT_EQ(first_not_float(r.rec64[0]), 0);
  }
}

TEST(Harness, ArraysAndMessagesKeepTheHostsValues) {
  Patch p;
  p.samples = 128;
  p.table("t", 4, {0.1f, -0.0f, 1e-40f, 3.0f});
  p.dump("t");
  int f = p.obj("f");
  p.log(f);
  p.at(0, f, 0, "0.1");
  p.at(64, f, 0, "1e300");
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_EQ(first_difference(r.arrays["t"], {0.1f, -0.0f, 1e-40f, 3.0f}), -1);
  ASSERT_EQ(r.logs[0].size(), 2u);
  auto& a = r.logs[0][0];
  auto& b = r.logs[0][1];
  EXPECT_EQ(a.t, 0);
  EXPECT_EQ(b.t, 64);
  EXPECT_EQ(bits(a.f.at(0)), bits(0.1f));
  if (r.host.pd64()) {
    // The host's doubles: the text 0.1 is the double nearest it, 1e300 is itself.
    EXPECT_EQ(r.arrays64["t"].size(), 4u);
    EXPECT_EQ(first_not_float(r.arrays64["t"]), -1);
    EXPECT_EQ(a.d.at(0), 0.1);
    EXPECT_EQ(b.d.at(0), 1e300);
    EXPECT_EQ(b.f.at(0), inf);
  } else {
    EXPECT_EQ(a.d.at(0), (double)0.1f);
    EXPECT_EQ(a.atoms.at(0), "0.100000001");
    EXPECT_EQ(b.f.at(0), inf);  // the host's float of 1e300
  }
}

}  // namespace
