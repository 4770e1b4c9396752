// crumbler~'s published output sequences for constant inputs from a cleared
// state at 44.1 kHz, shared by the unit and the host tests.
#pragma once

#include <vector>

struct CrumblerSequence {
  float x, mix;
  std::vector<float> first;  // the first outputs, to 7 or 8 decimals
};

inline const std::vector<CrumblerSequence> crumbler_sequences = {
    {0.1f, 1.0f, {0.02f, 0.01988602f, 0.01977269f, 0.01966000f}},
    {0.5f, 0.5f, {0.3025f, 0.30220079f}},
};
