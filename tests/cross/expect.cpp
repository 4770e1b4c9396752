// The models of the objects whose bits follow a platform function (grindle~
// the C library's atanf, levelwarp~ its expf, logf, sinf and powf, snipvoice~
// the host's cosine table), computed on the platform itself: built for each
// architecture and Windows (it needs nothing but the C++ library) and run
// there (under an emulator or Wine where needed) by the bit-exactness run,
// which compares that platform's host output against what this program
// computes.
//
//   brisolde-expect <folder>   reads <folder>/run.txt and its data, writes <folder>/out<k>.f32
#include <cstdio>
#include <string>

#include "tests/lib/models/model_run.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brisolde-expect <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  model::Run run;
  if (!model::read_run(dir, run)) {
    std::fprintf(stderr, "brisolde-expect: no run in %s\n", dir.c_str());
    return 1;
  }
  model::Output o = model::run(run);
  if (!o.error.empty()) {
    std::fprintf(stderr, "brisolde-expect: %s\n", o.error.c_str());
    return 1;
  }
  for (size_t k = 0; k < o.out.size(); k++)
    if (!model::write_f32(dir + "/out" + std::to_string(k) + ".f32", o.out[k])) {
      std::fprintf(stderr, "brisolde-expect: cannot write to %s\n", dir.c_str());
      return 1;
    }
  return 0;
}
