// A NaN float for a control inlet: inf - inf from the host's own arithmetic,
// since no message text can spell one. A [print probe] shows what arrived.
#pragma once

#include <string>

#include "harness.h"

namespace bt {

// At sample t a NaN reaches (node, inlet), bare or after `selector`.
inline void nan_into(Patch& p, long t, int node, int inlet, const std::string& selector) {
  int mul = p.obj("* 1e+38");
  int tee = p.obj("t f f");
  int sub = p.obj("-");
  int probe = p.obj("print probe");
  p.connect(mul, 0, tee, 0);
  p.connect(tee, 1, sub, 1);
  p.connect(tee, 0, sub, 0);
  p.connect(sub, 0, probe, 0);
  if (selector.empty()) {
    p.connect(sub, 0, node, inlet);
  } else {
    int pre = p.obj("list prepend " + selector);
    int trim = p.obj("list trim");
    p.connect(sub, 0, pre, 0);
    p.connect(pre, 0, trim, 0);
    p.connect(trim, 0, node, inlet);
  }
  p.at(t, mul, 0, "1e+38");
}

// The probe saw exactly one NaN.
inline bool probe_saw_one_nan(const Result& r) {
  return r.lines_with("probe: ").size() == 1 &&
         r.lines_with("probe: nan").size() + r.lines_with("probe: -nan").size() == 1;
}

}  // namespace bt
