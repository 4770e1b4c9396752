// The array a slicer object plays or records, looked up by its dsp method:
// the array's words and the region of them the object uses, a power of two
// followed by the guard entries; null, with the reason on the console, when
// there is none to use (an object without a name says nothing).
#pragma once

#include "m_pd.h"

#include "slices.h"

namespace brisolde::slicer {

inline t_word* find_array(t_object* owner, t_symbol* name, t_int& size) {
  const char* object = class_getname(owner->ob_pd);
  t_garray* a = (t_garray*)pd_findbyclass(name, garray_class);
  int npoints = 0;
  t_word* vec = nullptr;
  if (!a) {
    if (*name->s_name) pd_error(owner, "%s: %s: no such array", object, name->s_name);
    return nullptr;
  }
  if (!garray_getfloatwords(a, &npoints, &vec)) {
    pd_error(owner, "%s: bad template for %s", name->s_name, object);
    return nullptr;
  }
  // Watched also when too small, so that growing it brings it back.
  garray_usedindsp(a);
  if (npoints < min_points) {
    pd_error(owner, "%s: %s: array too small", object, name->s_name);
    return nullptr;
  }
  size = (t_int)region_size(npoints);
  return vec;
}

}  // namespace brisolde::slicer
