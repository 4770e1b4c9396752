// The object template: a signal object is its kernel plus a description, and
// what the host asks of a class is built here (new, free, dsp, the perform
// routine with its denormal guard and Pd64 block, the states that follow the
// channel count, the inlets, outlets and methods with the float adapter).
//
// The object's own struct, laid out in the host's order, starts with the
// host header `x_obj`, then the main signal inlet's float `x_f` (where it has
// signal inputs), and holds its signals as `bind::ports<I, O> x_io`. The
// host's pd_new hands it over zeroed and constructs nothing, so the struct
// must be content with that: standard layout, trivially constructed and
// destroyed, no member with a constructor or a default initialiser.
//
// A description D is a struct of static members, each optional but `type`,
// `klass` and the perform body:
//
//   using type = t_obj;                      the object's struct
//   klass = &obj_class                       the module's class pointer, set by setup
//   perform(t_obj*)                          one block: the kernels on x_io
//   routines[], schedule(const t_obj*)       or several bodies, one picked in
//                                            each dsp call by its index
//   states = &t_obj::x_ch                    a bind::channels<S>, one per channel
//   clear(S&)                                a new channel's cleared state
//   share(S& to, const S& from)              a new channel takes the first one's settings
//   create(t_obj*, args...)                  settings in new, from the creation
//                                            arguments (float, t_symbol*)
//   signals(const t_obj*)                    signal inlets and outlets in use, where
//                                            fewer than x_io has (fixed in create)
//   before(t_obj*, int nch)                  in dsp, before the states follow nch channels
//   prepare(t_obj*, t_signal**)              in dsp, once the signals are set
//   release(t_obj*)                          in free, for what the object allocated
//   inlets[] = {{"float", "tone"}, ...}      control inlets, after the signal ones
//   outlets[] = {&t_obj::x_out, ...}         float outlets, after the signal ones
//   clock = &t_obj::x_clock, tick(t_obj*)    a clock, made in new and freed in free
//   methods[] = {bind::on<f>("sel"), ...}    messages, each through the float adapter
//   help = "name"                            the help patch's name, where not the class's
//   multichannel = false                     a class of one channel per signal
//
// The module's own new, free and dsp functions, the ones the class is
// registered with, call object<D>::create, free and dsp:
//
//   void* obj_new(t_floatarg f) { return bind::object<obj_tilde>::create(f); }
//   void obj_free(t_obj* x) { bind::object<obj_tilde>::free(x); }
//   void obj_dsp(t_obj* x, t_signal** sp) { bind::object<obj_tilde>::dsp(x, sp); }
//
// and its setup function passes them to object<D>::setup with the class
// name, then posts its banner. new's parameters, as the host passes them
// (t_floatarg, t_symbol*), are the class's optional creation arguments
// (A_DEFFLOAT, A_DEFSYM).
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

#include "m_pd.h"

#include "binding.h"
#include "brisolde.h"
#include "denormals.h"

namespace brisolde::bind {

// A control inlet: messages of `type` on it arrive as `selector`.
struct inlet {
  const char* type;
  const char* selector;
};

// A method of the class: its selector (none for the float method) and how it
// is registered.
struct method {
  const char* selector;
  void (*add)(t_class*, const char*);
};

template <auto F>
struct method_of;
template <class X, class... A, void (*F)(X*, A...)>
struct method_of<F> {
  static void add(t_class* c, const char* selector) {
    if (selector)
      class_addmethod(c, (t_method)float_method<F>::call, gensym(selector), arg<A>::type..., A_NULL);
    else
      class_doaddfloat(c, (t_method)float_method<F>::call);
  }
};

// The handler F for the selector, its arguments taken from its parameters.
template <auto F>
constexpr method on(const char* selector) {
  return {selector, &method_of<F>::add};
}

// The handler F for a bare float.
template <auto F>
constexpr method on_float() {
  return {nullptr, &method_of<F>::add};
}

template <class D>
class object {
 public:
  using T = typename D::type;

  // pd_new's zeroed memory is the object: nothing of it may need constructing.
  static_assert(std::is_standard_layout_v<T>, "an object's struct must be standard-layout");
  static_assert(std::is_trivially_default_constructible_v<T>,
                "an object's members come from zeroed memory: none may have a constructor or an initialiser");
  static_assert(std::is_trivially_destructible_v<T>, "free releases an object's members: none may have a destructor");
  static_assert(offsetof(T, x_obj) == 0, "the host header comes first");
  static_assert(std::is_same_v<std::remove_cv_t<decltype(D::klass)>, t_class**>, "klass: the module's class pointer");

  // Makes the class *D::klass with the module's new, free and dsp; the caller
  // posts the banner.
  template <class... H>
  static void setup(const char* name, void* (*make)(H...), void (*destroy)(T*), void (*dsp_method)(T*, t_signal**)) {
    const int flags = CLASS_DEFAULT | (multichannel() ? class_flags() : 0);
    t_class* c = class_new(gensym(name), (t_newmethod)make, (t_method)destroy, sizeof(T), flags,
                           arg<kernel_arg<H>>::optional..., A_NULL);
    *D::klass = c;
    if constexpr (inputs > 0) class_domainsignalin(c, (int)offsetof(T, x_f));
    class_addmethod(c, (t_method)dsp_method, gensym("dsp"), A_CANT, 0);
    if constexpr (requires { D::methods; })
      for (const method& m : D::methods) m.add(c, m.selector);
    if constexpr (requires { D::help; }) class_sethelpsymbol(c, gensym(D::help));
  }

  // new: the object, its first channel's state, its settings from the
  // creation arguments as the host passes them, its inlets and outlets; null
  // where memory runs out.
  template <class... H>
  static void* create(H... a) {
    T* x = (T*)pd_new(*D::klass);
    if constexpr (requires { D::states; })
      if (!(x->*D::states).resize(1, D::clear)) {
        pd_free(&x->x_obj.ob_pd);
        return nullptr;
      }
    if constexpr (requires { D::create; })
      D::create(x, arg<kernel_arg<H>>::get(a)...);
    else
      static_assert(sizeof...(H) == 0, "creation arguments want a create");
    connect(x);
    return x;
  }

  static void free(T* x) {
    if constexpr (requires { D::release; }) D::release(x);
    if constexpr (requires { D::clock; })
      if (x->*D::clock) clock_free(x->*D::clock);
    if constexpr (requires { D::states; }) (x->*D::states).release();
    x->x_io.release();
  }

  // Output k is as wide as input k, or as the first input where it has none.
  // The states follow the widest input; new channels start cleared.
  static void dsp(T* x, t_signal** sp) {
    io_type& io = x->x_io;
    const int ins = signals_in(x), outs = signals_out(x);
    int widest = 1;
    for (int k = 0; k < ins; k++) {
      set_input(io, k, sp[k]);
      if (k == 0 || io.in[k].nch > widest) widest = io.in[k].nch;
    }
    for (int k = 0; k < outs; k++)
      if constexpr (multichannel())
        set_output(io, k, &sp[ins + k], io.in[k < ins ? k : 0].nch);
      else
        set_output(io, k, sp[ins + k]);
    const char* name = class_getname(x->x_obj.ob_pd);
    if constexpr (requires { D::before; }) D::before(x, widest);
    int active = multichannel() ? widest : 1;
    if constexpr (requires { D::share; }) {
      auto fresh = [x](auto& s) {
        D::clear(s);
        D::share(s, (x->*D::states)[0]);
      };
      active = follow(x->*D::states, widest, fresh, name);
    } else if constexpr (requires { D::states; }) {
      active = follow(x->*D::states, widest, D::clear, name);
    }
    ready(io, active, name);
    if constexpr (requires { D::prepare; }) D::prepare(x, sp);
    dsp_add(routine(x), 1, x);
  }

  // The routine dsp adds for x: its body (one of the routines, by schedule)
  // with the guard and the Pd64 block around it.
  static t_perfroutine routine(const T* x) {
    if constexpr (requires { D::routines; })
      return pick(x, std::make_index_sequence<std::size(D::routines)>());
    else
      return &perform<D::perform>;
  }

 private:
  using io_type = decltype(T::x_io);
  static constexpr int inputs = io_type::inputs, outputs = io_type::outputs;

  static constexpr bool multichannel() {
    if constexpr (requires { D::multichannel; })
      return D::multichannel;
    else
      return true;
  }
  static_assert(!multichannel() || inputs > 0, "a multichannel class takes its channel count from an input");

  static int signals_in(const T* x) {
    if constexpr (requires { D::signals(x); })
      return D::signals(x) < inputs ? D::signals(x) : inputs;
    else
      return inputs;
  }
  static int signals_out(const T* x) {
    if constexpr (requires { D::signals(x); })
      return D::signals(x) < outputs ? D::signals(x) : outputs;
    else
      return outputs;
  }

  // The inlets and outlets in the host's order, signals first.
  static void connect(T* x) {
    for (int k = 1; k < signals_in(x); k++) inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("signal"), gensym("signal"));
    if constexpr (requires { D::inlets; })
      for (const inlet& i : D::inlets) inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym(i.type), gensym(i.selector));
    for (int k = 0; k < signals_out(x); k++) outlet_new(&x->x_obj, gensym("signal"));
    if constexpr (requires { D::outlets; })
      for (auto o : D::outlets) x->*o = outlet_new(&x->x_obj, gensym("float"));
    if constexpr (requires { D::clock; }) x->*D::clock = clock_new(x, (t_method)D::tick);
  }

  // One block of body `Run`: the same bits whatever the host's denormal mode,
  // Pd64's doubles in as floats and out at the end. Nothing runs while the
  // signals have no float buffers (a Pd64 buffer that could not be had).
  template <void (*Run)(T*)>
  static t_int* perform(t_int* w) {
    FlushDenormals flush;
    T* x = (T*)(w[1]);
    const block io(x->x_io);
    if (x->x_io.active > 0) Run(x);
    return w + 2;
  }

  template <std::size_t... K>
  static t_perfroutine pick(const T* x, std::index_sequence<K...>) {
    static constexpr t_perfroutine each[] = {&perform<D::routines[K]>...};
    return each[D::schedule(x)];
  }
};

}  // namespace brisolde::bind
