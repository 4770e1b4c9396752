// The validator inside CTest: one case per object layout and kind of hostile
// use. BRISOLDE_VALIDATOR_PROFILE=soak gives the long profile (make soak).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "brisolde_objects.h"
#include "scenarios.h"


namespace fs = std::filesystem;
using namespace val;

namespace {

struct Entry {
  std::string name;                  // the test's name
  std::vector<std::string> modules;  // what it needs built
  std::function<Plan()> make;
  bool multichannel = false;         // needs a host with multichannel cords (0.54 on)
};

// The name's start for an object box: "grindle~ 2" is grindle_2.
std::string ident(const std::string& s) { return bt::case_name(s); }

bool built(const std::string& object) {
  return fs::exists(fs::path(bt::runner().modules) / (object + bt::runner().module_ext));
}

std::vector<Entry> entries() {
  const Profile pr = profile();
  const std::vector<int> blocks = {1, 2, 4, 64, 1024, 8192};
  const std::vector<double> rates = {8000, 44100, 96000, 192000};
  std::vector<Entry> e;
  int index = 0;
  for (auto& s : objects()) {
    const ObjectInfo* sp = &s;
    for (unsigned seed = 1; seed <= (pr.soak ? 2u * pr.seeds : 1u); seed++)
      e.push_back({ident(s.name) + "_lifecycle_s" + std::to_string(seed), {s.name},
                   [sp, seed, pr] { return lifecycle(*sp, seed, pr); }});
    for (size_t vi = 0; vi < s.variants.size(); vi++, index++) {
      const Variant* v = &s.variants[vi];
      std::string base = ident(v->text);
      auto add = [&](const std::string& kind, int b, double sr, unsigned seed, std::function<Plan()> f) {
        e.push_back({base + "_" + kind + "_b" + std::to_string(b) + "_sr" + std::to_string((long)sr) + "_s" +
                         std::to_string(seed),
                     {s.name}, f});
      };
      if (pr.soak) {
        unsigned seed = 1;
        for (int b : blocks)
          for (double sr : rates)
            for (int k = 0; k < pr.seeds; k++, seed++) {
              add("messages", b, sr, seed, [=] { return messages(*sp, *v, b, sr, seed, pr); });
              add("signals", b, sr, seed, [=] { return signals(*sp, *v, b, sr, seed, pr); });
            }
        for (double sr : rates)
          for (unsigned sd = 1; sd <= 2u * pr.seeds; sd++)
            add("switching", 64, sr, sd, [=] { return switching(*sp, *v, sr, sd, pr); });
      } else {
        double other = rates[index % 4];
        add("messages", 64, 44100, 1, [=] { return messages(*sp, *v, 64, 44100, 1, pr); });
        add("messages", 1, other, 1, [=] { return messages(*sp, *v, 1, other, 1, pr); });
        for (int b : blocks)
          for (double sr : rates) add("signals", b, sr, 1, [=] { return signals(*sp, *v, b, sr, 1, pr); });
        add("switching", 64, 44100, 1, [=] { return switching(*sp, *v, 44100, 1, pr); });
      }
    }
  }
  // Every binade of input at every block size from 1 to 17 and some that are
  // no powers of two, in up- and downsampled subpatches, at rates from 1 Hz to
  // 384 kHz, and on multichannel cords at odd block sizes.
  {
    std::vector<int> sweep_blocks;
    for (int b = 1; b <= 17; b++) sweep_blocks.push_back(b);
    for (int b : {100, 1000, 4096}) sweep_blocks.push_back(b);
    const std::vector<double> down = {1.0 / 64, 1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2}, up = {2, 4, 8};
    const std::vector<double> sweep_rates = {1, 20, 125, 1000, 22050, 96000, 192000, 384000};
    const struct {
      int block, channels;
    } odd_channels[] = {{3, 2}, {5, 2}, {9, 3}};
    for (auto& s : objects())
      for (auto& v : s.variants) {
        if (v.sig_in == 0) continue;
        const ObjectInfo* sp = &s;
        const Variant* vp = &v;
        auto add = [&](int b, double sr, double f, int ch, unsigned seed) {
          std::string fs = f >= 1 ? std::to_string((int)f) : "1_" + std::to_string((int)(1 / f));
          e.push_back({ident(v.text) + "_sweep_b" + std::to_string(b) + "_sr" + std::to_string((long)sr) + "_f" + fs +
                           (ch > 1 ? "_c" + std::to_string(ch) : "") + "_s" + std::to_string(seed),
                       {s.name}, [=] { return sweep(*sp, *vp, b, sr, f, ch, seed, pr); }, ch > 1});
        };
        const unsigned seeds = pr.soak ? (unsigned)pr.seeds : 1u;
        for (unsigned sd = 1; sd <= seeds; sd++) {
          for (int b : sweep_blocks) add(b, 44100, 1, 1, sd);
          for (double f : down) add(64, 8000, f, 1, sd);
          for (double f : up) add(64, 44100, f, 1, sd);
          for (double sr : sweep_rates) add(64, sr, 1, 1, sd);
          if (!s.table)
            for (auto oc : odd_channels) add(oc.block, 44100, 1, oc.channels, sd);
          if (pr.soak && sd == 1) {  // every block size at the extreme rates, once
            for (int b : sweep_blocks)
              for (double sr : {1.0, 125.0, 384000.0}) add(b, sr, 1, 1, sd);
            for (double f : down) add(17, 44100, f, 1, sd);
            for (double f : up) add(5, 384000, f, 1, sd);
            if (!s.table)
              for (int b : {1, 7, 12, 15, 100}) add(b, 96000, 1, 2, sd);
          }
        }
      }
    // The recorder at every block size; the recorder and player rebuilding the graph.
    const unsigned seeds = pr.soak ? (unsigned)pr.seeds : 1u;
    for (unsigned sd = 1; sd <= seeds; sd++) {
      for (int b : sweep_blocks)
        e.push_back({"snipcatch_onsets_b" + std::to_string(b) + "_s" + std::to_string(sd), {"snipcatch~"},
                     [=] { return onsets(b, 44100, sd, pr); }});
      for (auto [b, sr] : std::vector<std::pair<int, double>>{{64, 8000}, {6, 384000}, {1000, 96000}})
        e.push_back({"snipcatch_onsets_b" + std::to_string(b) + "_sr" + std::to_string((long)sr) + "_s" +
                         std::to_string(sd),
                     {"snipcatch~"}, [=] { return onsets(b, sr, sd, pr); }});
    }
    for (int b : {64, 5, 1})
      for (unsigned sd = 1; sd <= 3u * seeds; sd++)
        e.push_back({"snipcatch_snipvoice_reactions_b" + std::to_string(b) + "_s" + std::to_string(sd),
                     {"snipcatch~", "snipvoice~"},
                     [=] { return reactions(b, 44100, sd, pr); }});
  }
  // Hostile input on multichannel cords, for every object that takes them
  // (all but the slicing sampler, whose array is one channel).
  for (auto& s : objects()) {
    if (s.table) continue;
    for (auto& v : s.variants) {
      const ObjectInfo* sp = &s;
      const Variant* vp = &v;
      const struct {
        int block, channels;
        double sr;
      } runs[] = {{1, 3, 44100}, {64, 8, 96000}, {1024, 17, 8000}};
      for (auto r : runs)
        e.push_back({ident(v.text) + "_multichannel" + std::to_string(r.channels) + "_b" + std::to_string(r.block),
                     {s.name},
                     [=] { return multichannel(*sp, *vp, r.block, r.sr, r.channels, 1, pr); },
                     true});
    }
  }
  std::vector<std::pair<int, double>> sampler_runs = {{64, 44100}, {1024, 96000}, {1, 8000}};
  if (pr.soak) {
    sampler_runs.clear();
    for (int b : blocks)
      for (double sr : rates)
        for (int k = 0; k < 2 * pr.seeds; k++) sampler_runs.push_back({b, sr});
  }
  unsigned seed = 1;
  for (auto [b, sr] : sampler_runs) {
    unsigned sd = seed++;
    e.push_back({"snipcatch_snipvoice_sampler_b" + std::to_string(b) + "_sr" + std::to_string((long)sr) + "_s" +
                     std::to_string(sd),
                 {"snipcatch~", "snipvoice~"},
                 [=] { return sampler(b, sr, sd, pr); }});
  }
  return e;
}

const std::vector<Entry>& all() {
  static const std::vector<Entry> e = entries();
  return e;
}

// What the test's listing shows for a case: the title of its plan
// ("grindle~ 2 hostile input, block 8192, 192000 Hz, seed 1").
void PrintTo(const Entry& e, std::ostream* os) { *os << e.make().title; }

class Validator : public ::testing::TestWithParam<Entry> {};

TEST_P(Validator, SurvivesHostileUse) {
  const Entry& e = GetParam();
  for (auto& m : e.modules)
    if (!built(m)) GTEST_SKIP() << m << " is not built yet";
  if (e.multichannel && !bt::host().cords())
    GTEST_SKIP() << "Pd " << bt::host().name() << " has no multichannel cords";
  std::string report;
  Verdict v = validate(e.make(), report);
  EXPECT_TRUE(v.pass) << report;
}

INSTANTIATE_TEST_SUITE_P(Validator, Validator, ::testing::ValuesIn(all()),
                         [](const ::testing::TestParamInfo<Entry>& i) { return i.param.name; });

// The rate that counts is the signal's: every object in a subpatch upsampled
// by 4 at a quarter of the rate, or downsampled by 4 at four times the rate,
// gives the bits it gives at the rate itself (its times and cutoffs follow
// the signal), from every one of its ordinary settings.
struct Rated {
  const ObjectInfo* info;
  const Variant* variant;
};

std::vector<Rated> rated_objects() {
  std::vector<Rated> v;
  for (auto& s : objects())
    for (auto& var : s.variants)
      if (var.sig_in > 0 && var.sig_out > 0) v.push_back({&s, &var});
  return v;
}

// What the test's listing shows for a case: the object box.
void PrintTo(const Rated& r, std::ostream* os) { *os << r.variant->text; }

class SignalRate : public ::testing::TestWithParam<Rated> {};

TEST_P(SignalRate, ResampledSubpatchRunsAtTheSignalsRate) {
  const Rated o = GetParam();
  if (!built(o.info->name)) GTEST_SKIP() << o.info->name << " is not built yet";
  for (const std::string& setting : o.info->settings) {
    Plan plain = rated(*o.info, *o.variant, 44100, 1, setting);
    bt::Result ref = run(plain);
    ASSERT_TRUE(check(plain, ref).pass) << plain.title << ": " << ref.console_text();
    for (auto [sr, factor] : {std::pair<double, double>{11025, 4}, {176400, 0.25}}) {
      Plan p = rated(*o.info, *o.variant, sr, factor, setting);
      bt::Result r = run(p);
      ASSERT_TRUE(check(p, r).pass) << p.title << ": " << r.console_text();
      ASSERT_EQ(r.rec.size(), ref.rec.size());
      for (size_t k = 0; k < r.rec.size(); k++) {
        long at = bt::first_difference(r.rec[k], ref.rec[k]);
        EXPECT_EQ(at, -1) << p.title << ": outlet " << k << " differs from 44100 Hz from sample " << at << " on ("
                          << (at >= 0 && at < (long)r.rec[k].size() ? r.rec[k][at] : 0.0f) << " against "
                          << (at >= 0 && at < (long)ref.rec[k].size() ? ref.rec[k][at] : 0.0f) << ")";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Validator, SignalRate, ::testing::ValuesIn(rated_objects()),
                         [](const ::testing::TestParamInfo<Rated>& i) { return ident(i.param.variant->text); });

// Every module that the build makes is one the validator knows how to use.
TEST(ValidatorTable, DescribesEveryModule) {
  int seen = 0;
  const std::string& ext = bt::runner().module_ext;
  for (auto& f : fs::directory_iterator(bt::runner().modules)) {
    std::string n = f.path().filename().string();
    if (n.size() <= ext.size() || !n.ends_with(ext)) continue;
    n.resize(n.size() - ext.size());
    seen++;
    EXPECT_NE(find(n), nullptr) << n << " has no entry in the validator's table (tests/validator/objects.cpp)";
  }
  EXPECT_GT(seen, 0);
}

// The table's entries are the build's list of objects, one each.
TEST(ValidatorTable, FollowsTheList) {
  for (auto& f : list_faults()) ADD_FAILURE() << f << " (tests/validator/objects.cpp)";
  EXPECT_EQ(objects().size(), brisolde::objects::all.size());
}

// The figures of this process, for docs/testing.md and the soak's summary.
class FiguresPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    auto& f = figures();
    if (f.cases == 0) return;
    std::string blocks, rates, objs;
    for (int b : f.blocks) {
      if (!blocks.empty()) blocks += ' ';
      blocks += std::to_string(b);
    }
    for (long r : f.rates) {
      if (!rates.empty()) rates += ' ';
      rates += std::to_string(r);
    }
    char line[1024];
    std::snprintf(line, sizeof line,
                  "validator figures: cases %ld, pd runs %ld, messages %ld, objects %zu, block sizes {%s}, "
                  "sample rates {%s}, failures %ld, crashes %ld, sanitizer reports %ld\n",
                  f.cases, f.runs, f.messages, f.objects.size(), blocks.c_str(), rates.c_str(), f.failures,
                  f.crashes, f.sanitizer);
    std::fputs(line, stdout);
    if (const char* path = std::getenv("BRISOLDE_VALIDATOR_FIGURES"); path && *path) {
      std::ofstream out(path, std::ios::app);
      out << f.cases << " " << f.runs << " " << f.messages << " " << f.failures << " " << f.crashes << " "
          << f.sanitizer << " blocks " << blocks << " rates " << rates << "\n";
    }
  }
};

const auto* printer = ::testing::AddGlobalTestEnvironment(new FiguresPrinter);

}  // namespace
