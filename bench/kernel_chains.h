// The chains the kernels' benchmarks declare, one channel's each, read from
// their loops: the one-channel benchmarks, the multichannel ones (against one
// channel's chain: below 1 x bound, the channels share its latency) and the
// replicas that check each declaration (chains_bench.cpp) take them from here.
#pragma once

#include "bound.h"

namespace chains {

// run_pairs: per pair of samples each section's output memory ym goes
// through ((ym + x) * c) - xm, an add, then a multiply and a subtract (one
// mul_add), and the next pair's add takes the subtract's result; the input x
// of a section is the section before's output of the same pair, so nothing
// longer carries over. Per sample half of that (ChainSections times it).
inline constexpr bound::Chain pairs{.add = 0.5, .mul_add = 0.5};

// The network's one-sample path (block size 1): the same work as pairs
// without the vector lanes. Its state goes through memory: a set's floats are
// stored by one sample and read back by the one after the next. Measured
// (ChainOneSample), a sample's first section waits for the last section's
// store to its set two samples before: per pair of samples one store and
// load and the four sections, each an add and a mul_add.
inline constexpr bound::Chain one_sample{.add = 2, .mul_add = 2, .store_load = 0.5};

// levelwarp~'s finish: per sample the envelope's env * coef, then the maximum with the
// magnitude (m > env ? m : env, one maxss); the gain, the output and the
// network's outputs hang off it, and nothing else carries over but the
// network's chain (half an add and half a mul_add a sample, run_pairs), which
// is shorter. ChainEnvelope times it.
inline constexpr bound::Chain envelope{.mul = 1, .max = 1};

// duck~'s step: per sample the gain's coef * gain, then the add to the
// target's product (one mul_add, ChainLowpass), and the envelope's multiply
// and maximum; the target's division hangs off the envelope. The gain's is
// the longer of the two.
inline constexpr bound::Chain duck{.mul_add = 1};

// damp~: band * f, + low, x - low, + band * -1.4, * f, + band: two
// multiplies and four adds, one after the other, each multiply passing to an
// add (two mul_adds and two adds).
inline constexpr bound::Chain damp{.add = 2, .mul_add = 2};

// crumbler~'s high-pass: pole * f + b * wet, one mul_add (ChainLowpass).
inline constexpr bound::Chain crumbler{.mul_add = 1};

// mutetines' eight low-passes are independent: per sample one multiply and one add
// (lp * damp, then the sum: one mul_add, ChainLowpass) on each, side by side.
// The lines' values enter the low-passes from memory, but the shortest line
// (225 samples) carries a value over far later than a sample.
inline constexpr bound::Chain lowpass{.mul_add = 1};

}  // namespace chains
