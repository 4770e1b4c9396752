// The array a slicer object plays or records, looked up by its dsp method:
// the array's words and the region of them the object uses, a power of two
// followed by the guard entries; null, with the reason on the console, when
// there is none to use (an object without a name says nothing).
//
// The object also holds the host's pointer on the array it found, checked by
// every perform routine, as the host's own table objects check theirs. The
// host rebuilds the signal graph when an array in use is resized, renamed or
// deleted with its [table] or graph, but not when the array alone is deleted:
// its graph cleared by a message ("clear" to a graph that holds arrays and no
// signal objects). Its words are then freed while the dsp call's pointer to
// them stays; from that block on the object takes itself as having no array
// until the next dsp call looks again.
#pragma once

#include "m_pd.h"

#include "slices.h"

// The host's (g_canvas.h, every host the library runs in): points a host
// pointer at an array's words, for gpointer_check to tell whether the array
// is still there.
extern "C" {
EXTERN void gpointer_setarray(t_gpointer* gp, t_array* array, t_word* w);
}

namespace brisolde::slicer {

// `held` (cleared by the host with the object, released with gpointer_unset
// in free) points at the array found, or nowhere.
inline t_word* find_array(t_object* owner, t_symbol* name, t_int& size, t_gpointer& held) {
  gpointer_unset(&held);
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
  gpointer_setarray(&held, garray_getarray(a), vec);
  size = (t_int)region_size(npoints);
  return vec;
}

// In the perform routine: the array the last dsp call found is still there.
inline bool still_there(const t_gpointer& held) { return gpointer_check(&held, 0) != 0; }

}  // namespace brisolde::slicer
