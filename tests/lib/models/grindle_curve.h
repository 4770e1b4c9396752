// The curve of grindle~ for a factor and a dB value, built as the object
// builds it. Mode is constructed around every computation (the host's float
// mode for host tests, nothing for unit tests).
#pragma once

#include "dynamics/grindle.h"

namespace grindle = brisolde::dynamics::grindle;

struct NoFloatMode {};

template <class Mode = NoFloatMode>
struct GrindleCurve {
  float factor, point, scale, exponent;
  float table[grindle::table_size];
  GrindleCurve(float f, float db) : factor(f), point(grindle::point(db)) {
    [[maybe_unused]] Mode mode;
    scale = grindle::scale_of(factor);
    exponent = grindle::exponent_of(factor, point, scale);
    grindle::fill(table, factor, scale, exponent);
  }
  // As the blocks read it.
  operator grindle::curve() const { return {table, factor, scale, exponent}; }
  float operator()(float v) const {
    [[maybe_unused]] Mode mode;
    return grindle::shape(v, table, factor, scale, exponent);
  }
};
