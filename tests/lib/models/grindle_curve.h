// The curve of grindle~ for a factor and a dB value, built as the object
// builds it. Mode is constructed around every computation (the host's float
// mode for host tests, nothing for unit tests).
#pragma once

#include "dynamics/grindle.h"

struct NoFloatMode {};

template <class Mode = NoFloatMode>
struct GrindleCurve {
  float factor, point, scale, exponent;
  float table[grindle_table_size];
  GrindleCurve(float f, float db) : factor(f), point(grindle_point(db)) {
    [[maybe_unused]] Mode mode;
    scale = grindle_scale(factor);
    exponent = grindle_exponent(factor, point, scale);
    grindle_fill(table, factor, scale, exponent);
  }
  float operator()(float v) const {
    [[maybe_unused]] Mode mode;
    return grindle_shape(v, table, factor, scale, exponent);
  }
};
