// A Pd host made of libpd, for the tests: it takes the command line the
// harness gives pd (tests/lib/harness.cpp) and runs the patch as pd -batch
// does, one 64-sample tick after another, until the test kit's master player
// quits it ("pd quit" ends the process in libpd as in Pd). So every case of
// the harness, the bit-exactness run's among them, runs in libpd as it runs in
// Pd: the kit (-lib bt) and the objects load as modules from the -path
// folders, or, built with BRISOLDE_COMPILED_IN, the objects are compiled into
// this program from libbrisolde.a and registered by brisolde_setup().
//
//   brisolde-libpd [-r <rate>] [-path <dir>]... [-lib <name>]... [pd's flags] -open <patch>
//
// pd's flags that choose audio, GUI, preferences or console (-nogui -nosound
// -batch -stderr -noprefs -nostdpath -nrt) are taken and mean nothing here:
// libpd has none of those, and it writes its console to stderr as pd -stderr
// does (from the patch on: libpd's own start-up lines, its version and its
// built-in externals' banners, are left out, as pd -batch has none).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "z_libpd.h"
// Pd's own loader, as pd's -lib flag calls it (s_stuff.h).
int sys_load_lib(t_canvas* canvas, const char* classname);
}

#ifdef BRISOLDE_COMPILED_IN
#include "library.h"
#endif

namespace {

void quiet(const char*) {}

int usage(const char* why) {
  std::fprintf(stderr, "brisolde-libpd: %s\nusage: brisolde-libpd [-r <rate>] [-path <dir>]... [-lib <name>]... -open <patch>\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rate = 44100;
  std::vector<std::string> paths, libs, patches;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "-r" && more)
      rate = std::atoi(argv[++i]);
    else if (a == "-path" && more)
      paths.push_back(argv[++i]);
    else if (a == "-lib" && more)
      libs.push_back(argv[++i]);
    else if (a == "-open" && more)
      patches.push_back(argv[++i]);
    else if (a != "-nogui" && a != "-nosound" && a != "-batch" && a != "-stderr" && a != "-noprefs" &&
             a != "-nostdpath" && a != "-nrt")
      return usage(("unknown flag " + a).c_str());
  }
  if (patches.empty()) return usage("no patch to open");
  if (rate <= 0) return usage("bad rate");

  libpd_set_printhook(quiet);  // before libpd_init: its start-up
  libpd_init();
  libpd_set_printhook(nullptr);  // then the console to stderr, as pd's
#ifdef BRISOLDE_COMPILED_IN
  brisolde_setup();
#endif
  for (auto& p : paths) libpd_add_to_search_path(p.c_str());
  // No audio channels: the patches play and record through the kit.
  libpd_init_audio(0, 0, rate);
  for (auto& l : libs)
    if (!sys_load_lib(nullptr, l.c_str())) std::fprintf(stderr, "%s: can't load library\n", l.c_str());
  for (auto& p : patches) {
    const size_t slash = p.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : p.substr(0, slash);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (!libpd_openfile(name.c_str(), dir.c_str())) {
      std::fprintf(stderr, "%s: can't open\n", p.c_str());
      return 1;
    }
  }
  // The kit quits the process when the run is over; a patch that never
  // quits stops here (the harness's own time limit is shorter).
  float in[1] = {0}, out[1] = {0};
  for (long tick = 0; tick < 100000000L; tick++) libpd_process_float(1, in, out);
  std::fprintf(stderr, "brisolde-libpd: the patch did not quit\n");
  return 3;
}
