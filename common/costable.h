// The host's cosine table: one period in 512 steps (entries 0 to 512), floats
// in every host, Pd64 too. Pd 0.53's header declares it; 0.55 and later keep
// the table beside their finer one but no longer declare it, so it is
// declared here, in braces: `extern "C" EXTERN ...` is no declaration C++
// accepts where EXTERN is itself `extern`.
#pragma once

#include "m_pd.h"

#ifndef LOGCOSTABSIZE
extern "C" {
EXTERN float* cos_table;
}
#endif
// A weak reference: a module loads in a host without the variable too, and
// finds its address null there (Windows has none such: ask the host's dll).
#if !defined(_WIN32)
#pragma weak cos_table
#endif
