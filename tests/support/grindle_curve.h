// The curve of grindle~ for a factor and a dB value, built as the object
// builds it. Mode is constructed around every computation (the host's float
// mode for host tests, nothing for unit tests).
#pragma once

#include "dynamics/grindle.h"

namespace grindle = brisolde::dynamics::grindle;

struct NoFloatMode {};

template <class Mode = NoFloatMode>
struct GrindleCurve : grindle::curve {
  float point;
  GrindleCurve(float f, float db) : point(grindle::point(db)) {
    [[maybe_unused]] Mode mode;
    set(f, point);
  }
  float operator()(float v) const {
    [[maybe_unused]] Mode mode;
    return grindle::curve::operator()(v);
  }
};
