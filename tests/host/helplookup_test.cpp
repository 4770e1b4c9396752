// Right-click on an object, Help: Pd's own lookup, reached through the
// message that its popup menu sends to the canvas, finds every object's help
// patch in the module's folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "brisolde_objects.h"
#include "harness.h"

namespace fs = std::filesystem;
using namespace bt;

namespace {

// The runner's modules, as main has made the runner.
const fs::path& modules = bt::runner().modules;
const std::string& module_ext = bt::runner().module_ext;

// The objects the build ships: every module in the folder.
std::vector<std::string> objects() {
  std::vector<std::string> v;
  for (auto& e : fs::directory_iterator(modules)) {
    std::string n = e.path().filename().string();
    if (n.size() > module_ext.size() && n.compare(n.size() - module_ext.size(), module_ext.size(), module_ext) == 0)
      v.push_back(n.substr(0, n.size() - module_ext.size()));
  }
  std::sort(v.begin(), v.end());
  return v;
}

// The patch an object's Help opens: its own, or the one the pair shares.
std::string help_of(const std::string& object) {
  return (object == "snipvoice~" ? std::string("snipcatch~") : object) + "-help.pd";
}

// Every module of the folder creates (its banner, nothing refused), and its
// Help opens its patch from that folder.
TEST(HelpLookup, EveryObjectOpensItsHelpPatch) {
  auto names = objects();
  std::vector<std::string> listed;
  for (auto& o : brisolde::objects::all) listed.emplace_back(o.name);
  std::sort(listed.begin(), listed.end());
  ASSERT_EQ(names, listed) << "modules in " << modules << ", against the build's list of objects";
  Patch p;
  p.samples = 128 * ((long)names.size() + 1);
  std::vector<int> nodes;
  for (auto& n : names) nodes.push_back(p.obj(n));
  // One at a time, each help patch closed again before the next (the pair's
  // shared patch would otherwise be open twice).
  for (size_t k = 0; k < names.size(); k++) {
    long t = 128 * (long)(k + 1);
    p.popup(t, nodes[k], 2);
    p.find_patch_at(t, help_of(names[k]));
    p.send(t, "pd-" + help_of(names[k]), "menuclose 0");
    p.find_patch_at(t + 64, help_of(names[k]));
  }
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_TRUE(r.lines_with("couldn't create").empty()) << r.console_text();
  EXPECT_TRUE(r.lines_with("couldn't find help patch").empty()) << r.console_text();
  for (size_t k = 0; k < names.size(); k++) {
    SCOPED_TRACE(names[k]);
    EXPECT_EQ(r.lines_with("[" + names[k] + "] version").size(), 1u) << "no banner: not created";
    const long t = 128 * (long)(k + 1);
    const std::string& dir = r.patches.at(help_of(names[k]) + "@" + std::to_string(t));
    ASSERT_FALSE(dir.empty()) << "Help opened no " << help_of(names[k]) << "\n" << r.console_text();
    EXPECT_TRUE(fs::equivalent(dir, modules)) << "opened from " << dir;
    EXPECT_EQ(r.patches.at(help_of(names[k]) + "@" + std::to_string(t + 64)), "") << "still open";
  }
}

// The lookup itself: a box whose class names no help patch is reported, and
// closing a help patch leaves none of its name open (what the test above
// relies on to tell one opening from the next).
TEST(HelpLookup, AMissingHelpPatchIsSeen) {
  Patch p;
  p.samples = 256;
  int box = p.obj("snipcatch~");
  int nohelp = p.obj("bt_log 99 .");  // the test kit's logger has no help patch
  p.popup(64, nohelp, 2);
  p.popup(128, box, 2);
  p.find_patch_at(128, "snipcatch~-help.pd");
  p.send(128, "pd-snipcatch~-help.pd", "menuclose 0");
  p.find_patch_at(192, "snipcatch~-help.pd");
  Result r = p.run();
  ASSERT_TRUE(r.ok) << r.console_text();
  EXPECT_EQ(r.lines_with("couldn't find help patch for \"bt_log\"").size(), 1u) << r.console_text();
  EXPECT_FALSE(r.patches.at("snipcatch~-help.pd@128").empty());
  EXPECT_EQ(r.patches.at("snipcatch~-help.pd@192"), "");
}

}  // namespace
