// The main of every test program of the tree: the harness's options (its
// runner, see runner.h) out of the command line, then GoogleTest's. The tests
// of a host this machine cannot have skip (77) before they run; listing them
// needs no host.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runner.h"

int main(int argc, char** argv) {
  std::string why;
  if (!bt::init(argc, argv, &why)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) bt::skip_if_unavailable(bt::runner());
  return RUN_ALL_TESTS();
}
