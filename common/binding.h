// The binding between the host and the single-precision kernels, shared by
// every signal object: which host runs the module (multichannel cords from Pd
// 0.54 on, 32- or 64-bit floats), the channels of each signal, float views of
// the signals, and a state per channel.
//
// One module serves every version of its host: the multichannel flag is set
// and signal_setmultiout found at setup, from the running host, never linked
// (Windows: asked of the host's dll; elsewhere a weak reference, which the
// host's loader leaves null where the host lacks the function, rather than
// dlsym, whose current version would raise the C library the modules need).
// On a Pd64 host the kernels still compute in floats: each signal is
// converted into a float buffer before the kernels run and back after them.
//
// Every host, libpd's too: an object asks gensym for "signal", "float" and
// "list" where it is made, never for the host's s_signal and friends, which a
// multi-instance host (PDINSTANCE) keeps per instance and does not export.
// What the library keeps process-wide (this host record, the tables filled at
// setup) is written by the setup functions alone, which such a host runs once,
// under its lock on all instances and before any object of the class exists;
// from then on it is only read, from every instance's thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "m_pd.h"

#include "brisolde.h"

#if defined(_WIN32)
// Lean: no sockets header, whose bind() would clash with our namespace.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#ifndef CLASS_MULTICHANNEL  // a host header from before 0.54
extern "C" void signal_setmultiout(t_signal** sig, int nchans);
#endif
#pragma weak signal_setmultiout
#endif

namespace brisolde::bind {

#if PD_FLOATSIZE == 64
inline constexpr bool double_host = true;
#else
inline constexpr bool double_host = false;
#endif

// The class flag of hosts from 0.54 on (CLASS_MULTICHANNEL).
inline constexpr int class_multichannel = 0x10;

// The head of a signal as hosts from 0.54 on lay it out: the channel count
// follows the sample rate. Older hosts have a reference count there.
struct signal54 {
  int s_length;
  t_sample* s_vec;
  t_float s_sr;
  int s_nchans;
};
#ifdef CLASS_MULTICHANNEL
static_assert(offsetof(t_signal, s_nchans) == offsetof(signal54, s_nchans));
#endif

using setmultiout_fn = void (*)(t_signal**, int);

struct host_info {
  bool ready;
  bool multichannel;
  setmultiout_fn setmultiout;
};

inline host_info& host() {
  static host_info h;  // zero-initialised
  return h;
}

#if defined(_WIN32)
// What the host's own library (pd.dll, whatever its name) exports under `name`:
// a function, or the address of a variable; null where it has none.
inline void* find_in_host(const char* name) {
  HMODULE pd = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (LPCSTR)(void*)&sys_getversion, &pd))
    return nullptr;
  return (void*)GetProcAddress(pd, name);
}
#endif

inline setmultiout_fn find_setmultiout() {
#if defined(_WIN32)
  return (setmultiout_fn)find_in_host("signal_setmultiout");
#else
  return &signal_setmultiout;  // null in a host without it
#endif
}

// Once per module, before its class is made.
inline void setup() {
  host_info& h = host();
  if (h.ready) return;
  h.ready = true;
  int major = 0, minor = 0, bugfix = 0;
  sys_getversion(&major, &minor, &bugfix);
  if (major > 0 || minor >= 54) {
    h.setmultiout = find_setmultiout();
    h.multichannel = h.setmultiout != nullptr;
  }
}

// The flags of a class whose signals may have many channels.
inline int class_flags() {
  setup();
  return host().multichannel ? class_multichannel : 0;
}

inline int channels_of(t_signal* s) {
  if (!host().multichannel) return 1;
  int n = reinterpret_cast<signal54*>(s)->s_nchans;
  return n > 0 ? n : 1;
}

// ------------------------------------------------------------ floats

// Pd64's doubles to the kernels' floats and back, exactly as the conversions
// round, also where the host has the processor flush denormals: a float
// denormal on its way in or out keeps its bits (a Pd32 host passes it on).
// The hardware converts everything else.
inline float to_float(double d) {
  const double a = std::fabs(d);
  // Beyond the floats' range (from half an ulp above the largest on) the
  // rounding gives an infinity: said outright, as C++ leaves it undefined.
  constexpr float inf = std::numeric_limits<float>::infinity();
  if (a >= 0x1.ffffffp127) return d < 0 ? -inf : inf;
  if (!(a < 0x1p-126)) return (float)d;
  // 2^149 a is normal and exact; rounded to an integer it is the float's
  // significand (2^23: the least normal float).
  const auto m = (std::uint32_t)std::nearbyint(a * 0x1p149);
  return float_of(m | (std::signbit(d) ? 0x80000000u : 0u));
}

inline double to_double(float f) {
  const std::uint32_t u = bits_of(f);
  if ((u & 0x7f800000u) != 0) return (double)f;
  const double m = (double)(u & 0x007fffffu) * 0x1p-149;
  return (u >> 31) ? -m : m;
}

// ------------------------------------------------------------ signals

// One signal of n samples per channel as the kernels see it: floats, channel
// after channel. On Pd32 the host's own vector; on Pd64 a float buffer of the
// object's, allocated in the dsp method. (No initialisers: the host hands
// over the object cleared.)
struct port {
  t_sample* vec;
  int nch;
  float* f;
  float* scratch;
  std::size_t cap;  // floats in scratch
};

// The signals of an object with I signal inputs and O signal outputs, the
// block size and the channels the perform routine computes; filled in by the
// dsp method.
template <int I, int O>
struct ports {
  static constexpr int inputs = I, outputs = O;
  int n;
  int active;              // channels computed; the outputs' others are zero
  port in[I > 0 ? I : 1];  // (one unused where there are none)
  port out[O > 0 ? O : 1];

  float* input(int k, int c) const { return in[k].f + (std::size_t)c * (std::size_t)n; }
  float* output(int k, int c) const { return out[k].f + (std::size_t)c * (std::size_t)n; }

  void release() {
    for (port& p : in) std::free(p.scratch), p = port{};
    for (port& p : out) std::free(p.scratch), p = port{};
  }
};

// In the dsp method: input k is the signal sp[k].
template <int I, int O>
void set_input(ports<I, O>& io, int k, t_signal* s) {
  io.n = s->s_n;
  io.in[k].vec = s->s_vec;
  io.in[k].nch = channels_of(s);
}

// In the dsp method, after the inputs: output k of a multichannel class is
// *sp, given nch channels where the host takes multichannel signals (it has
// one otherwise).
template <int I, int O>
void set_output(ports<I, O>& io, int k, t_signal** sp, int nch) {
  if (host().multichannel)
    host().setmultiout(sp, nch);
  else
    nch = 1;
  io.n = (*sp)->s_n;
  io.out[k].vec = (*sp)->s_vec;
  io.out[k].nch = nch;
}

// Output k of a single-channel class: the host's own signal.
template <int I, int O>
void set_output(ports<I, O>& io, int k, t_signal* s) {
  io.n = s->s_n;
  io.out[k].vec = s->s_vec;
  io.out[k].nch = 1;
}

inline bool attach(port& p, int n) {
  if constexpr (double_host) {
    std::size_t need = (std::size_t)p.nch * (std::size_t)n;
    if (need > p.cap) {
      float* s = (float*)std::malloc(need * sizeof(float));
      if (!s) return false;
      std::free(p.scratch);
      p.scratch = s;
      p.cap = need;
    }
    p.f = p.scratch;
  } else {
    p.f = reinterpret_cast<float*>(p.vec);
  }
  return true;
}

// Last in the dsp method: the perform routine computes `active` channels
// (those with a state); none if a Pd64 float buffer cannot be had.
template <int I, int O>
void ready(ports<I, O>& io, int active, const char* name) {
  bool ok = true;
  for (int k = 0; k < I; k++) ok = attach(io.in[k], io.n) && ok;
  for (int k = 0; k < O; k++) ok = attach(io.out[k], io.n) && ok;
  if (!ok) pd_error(nullptr, "[%s]: out of memory", name);
  io.active = ok ? active : 0;
}

// Held by a perform routine: on Pd64 the inputs become floats when it starts
// and the outputs doubles when it ends. The outputs' channels past the active
// ones are zeroed.
template <int I, int O>
class block {
 public:
  explicit block(const ports<I, O>& io) : io_(io) {
    if constexpr (double_host)
      if (io.active > 0)
        for (int k = 0; k < I; k++) {
          const port& p = io.in[k];
          const std::size_t m = (std::size_t)p.nch * (std::size_t)io.n;
          for (std::size_t i = 0; i < m; i++) p.f[i] = to_float(p.vec[i]);
        }
  }
  ~block() {
    const std::size_t n = (std::size_t)io_.n;
    for (int k = 0; k < O; k++) {
      const port& p = io_.out[k];
      const std::size_t done = (std::size_t)(io_.active < p.nch ? io_.active : p.nch) * n;
      if constexpr (double_host)
        for (std::size_t i = 0; i < done; i++) p.vec[i] = to_double(p.f[i]);
      for (std::size_t i = done; i < (std::size_t)p.nch * n; i++) p.vec[i] = 0;
    }
  }
  block(const block&) = delete;
  block& operator=(const block&) = delete;

 private:
  const ports<I, O>& io_;
};

// ------------------------------------------------------------ states

// A state per channel. New channels start from the object's cleared state:
// zeroed memory handed to fresh(T&); the channels that remain keep theirs.
template <class T>
class channels {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // Cleared by the host with the object.
  // In new (one channel) and in the dsp method. False when memory runs out:
  // the states stay as they were.
  template <class F>
  bool resize(int k, F fresh) {
    if (k == n_ && v_) return true;
    T* v = (T*)std::calloc((std::size_t)k, sizeof(T));
    if (!v) return false;
    const int keep = k < n_ ? k : n_;
    if (keep > 0) std::memcpy((void*)v, (const void*)v_, (std::size_t)keep * sizeof(T));
    for (int c = keep; c < k; c++) fresh(v[c]);
    std::free(v_);
    v_ = v;
    n_ = k;
    return true;
  }
  void release() {
    std::free(v_);
    v_ = nullptr;
    n_ = 0;
  }
  int size() const { return n_; }
  T& operator[](int c) { return v_[c]; }
  const T& operator[](int c) const { return v_[c]; }
  T* begin() { return v_; }
  T* end() { return v_ + n_; }

 private:
  T* v_;
  int n_;
};

// In the dsp method: the states follow the channel count nch. Returns the
// channels that have a state.
template <class T, class F>
int follow(channels<T>& states, int nch, F fresh, const char* name) {
  if (!states.resize(nch, fresh)) pd_error(nullptr, "[%s]: out of memory for %d channels", name, nch);
  return nch < states.size() ? nch : states.size();
}

// ------------------------------------------------------------ arrays

// An array word as the kernels see it, and back; on Pd64 the words are doubles.
inline float word_value(const t_word& w) {
  if constexpr (double_host)
    return to_float(w.w_float);
  else
    return w.w_float;
}
inline void set_word(t_word& w, float f) {
  if constexpr (double_host)
    w.w_float = to_double(f);
  else
    w.w_float = f;
}

// ------------------------------------------------------------ messages

// A value as the host passes it to a method or to new, and as the object's
// handler takes it: floats reach the kernels as floats, on Pd64 too.
template <class A>
struct arg;
template <>
struct arg<float> {
  using host = t_floatarg;
  static constexpr t_atomtype type = A_FLOAT;
  static constexpr t_atomtype optional = A_DEFFLOAT;
  static float get(t_floatarg f) {
    if constexpr (double_host)
      return to_float(f);
    else
      return f;
  }
};
template <>
struct arg<t_symbol*> {
  using host = t_symbol*;
  static constexpr t_atomtype type = A_SYMBOL;
  static constexpr t_atomtype optional = A_DEFSYM;
  static t_symbol* get(t_symbol* s) { return s; }
};

// The handler's type of a value the host passes as H (t_floatarg, t_symbol*):
// floats as floats.
template <class H>
using kernel_arg = std::conditional_t<std::is_same_v<H, t_floatarg>, float, H>;

// Every method an object registers goes through this adapter: the host's
// values in, the handler's floats out.
template <auto F>
struct float_method;
template <class X, class... A, void (*F)(X*, A...)>
struct float_method<F> {
  static void call(X* x, typename arg<A>::host... a) { F(x, arg<A>::get(a)...); }
};

}  // namespace brisolde::bind
