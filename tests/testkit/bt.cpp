// Test-only Pd library "bt", loaded with -lib by the host tests. It ships in no
// package. It plays exact float data into a patch, records signals bit for bit
// (the host's own recorders turn NaN, infinities and denormals into 0), logs
// control outlets with the sample time, and delivers scheduled messages
// between blocks.
//
// Built for Pd (samples are floats) and for Pd64 (doubles). Sample files are
// .f32 or .f64: a player takes either (a double a Pd float cannot hold becomes
// the float nearest it), recorders and array dumps write the host's own sample
// type, so that a Pd64 run brings back every bit of its doubles.
//
// bt_play~ <id> <dir>   plays <dir>/in<id>.f64 or .f32; id 0 is the master: it
//                       reads <dir>/run.txt, writes the host's version to
//                       <dir>/host.txt, switches DSP on, schedules messages,
//                       and writes every result and quits at the end.
// bt_rec~ <id> <dir> <capacity>   records its input into <dir>/out<id>.f32 (.f64)
// bt_log <id> <dir>     logs every message into <dir>/log<id>.txt
// bt_msg <id>           outlet through which scheduled messages "@<id>" leave

#include "m_pd.h"

#include "brisolde.h"
#include "common/costable.h"
#include "common/denormals.h"
#include "tests/lib/models/f32.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/lib/samples.h"

namespace {

// Samples of the patch under test processed before the current block.
long g_now = 0;

struct Recorder;
struct Logger;
std::vector<Recorder*> g_recorders;
std::vector<Logger*> g_loggers;
std::map<int, t_outlet*> g_msg_outlets;

// A float as a double, also a denormal one: the host runs with denormal
// operands read as zero, which would turn the conversion's into zeros.
double exact_double(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  if ((u & 0x7f800000u) != 0 || (u & 0x7fffffu) == 0) return f;  // not a denormal (from its bits alone)
  const double m = std::ldexp((double)(u & 0x7fffffu), -149);
  return u >> 31 ? -m : m;
}

// <base>.f64 if there is one, else <base>.f32, as the host's samples.
std::vector<t_sample> read_samples(const std::string& base) {
  std::vector<t_sample> out;
  std::vector<double> d;
  if (f32::read_words(base + ".f64", d)) {
    out.reserve(d.size());
    for (double x : d) out.push_back(sizeof(t_sample) == 8 ? (t_sample)x : (t_sample)bt::to_float(x));
    return out;
  }
  const std::vector<float> f = f32::read(base + ".f32");
  out.reserve(f.size());
  for (float x : f) out.push_back(sizeof(t_sample) == 8 ? (t_sample)exact_double(x) : (t_sample)x);
  return out;
}

void write_f64(const std::string& path, const double* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (n) std::fwrite(data, sizeof(double), n, f);
  std::fclose(f);
}

// <base>.f32 or .f64, after the host's sample type.
void write_samples(const std::string& base, const t_sample* data, size_t n) {
  if constexpr (sizeof(t_sample) == 8)
    write_f64(base + ".f64", reinterpret_cast<const double*>(data), n);
  else
    f32::write(base + ".f32", reinterpret_cast<const float*>(data), n);
}

// ---------------------------------------------------------------- bt_rec~
t_class* rec_class;

struct Recorder {
  t_object obj;
  t_float f;
  int id;
  std::string* path;  // without extension
  std::vector<t_sample>* data;
};

t_int* rec_perform(t_int* w) {
  Recorder* x = (Recorder*)w[1];
  t_sample* in = (t_sample*)w[2];
  int n = (int)w[3];
  // Reserved in the constructor: no allocation while audio runs.
  if (x->data->size() + n <= x->data->capacity()) x->data->insert(x->data->end(), in, in + n);
  return w + 4;
}

void rec_dsp(Recorder* x, t_signal** sp) {
  dsp_add(rec_perform, 3, x, sp[0]->s_vec, (t_int)sp[0]->s_n);
}

void rec_flush(Recorder* x) { write_samples(*x->path, x->data->data(), x->data->size()); }

// Pointer arguments before float ones, whatever their order in class_new: the
// host passes them so, and the 32-bit x86 and Windows x64 conventions keep the order.
void* rec_new(t_symbol* dir, t_floatarg id, t_floatarg capacity) {
  Recorder* x = (Recorder*)pd_new(rec_class);
  x->id = (int)id;
  x->path = new std::string(std::string(dir->s_name) + "/out" + std::to_string(x->id));
  x->data = new std::vector<t_sample>();
  x->data->reserve(capacity > 0 ? (size_t)capacity : 0);
  g_recorders.push_back(x);
  return x;
}

void rec_free(Recorder* x) {
  for (auto it = g_recorders.begin(); it != g_recorders.end(); ++it)
    if (*it == x) { g_recorders.erase(it); break; }
  delete x->path;
  delete x->data;
}

// ---------------------------------------------------------------- bt_log
t_class* log_class;

struct Logger {
  t_object obj;
  int id;
  std::string* path;
  std::string* text;
};

void log_anything(Logger* x, t_symbol* s, int argc, t_atom* argv) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld %s", g_now, s->s_name);
  *x->text += buf;
  for (int i = 0; i < argc; i++) {
    // Nine digits give a float back exactly; a Pd64 value no float holds gets seventeen.
    if (argv[i].a_type == A_FLOAT)
      std::snprintf(buf, sizeof buf, bt::holds_float(argv[i].a_w.w_float) ? " %.9g" : " %.17g",
                    (double)argv[i].a_w.w_float);
    else if (argv[i].a_type == A_SYMBOL)
      std::snprintf(buf, sizeof buf, " %s", argv[i].a_w.w_symbol->s_name);
    else
      std::snprintf(buf, sizeof buf, " ?");
    *x->text += buf;
  }
  *x->text += "\n";
}

void log_float(Logger* x, t_floatarg f) {
  t_atom a;
  SETFLOAT(&a, f);
  log_anything(x, gensym("float"), 1, &a);
}

void log_bang(Logger* x) { log_anything(x, gensym("bang"), 0, nullptr); }

void log_list(Logger* x, t_symbol*, int argc, t_atom* argv) { log_anything(x, gensym("list"), argc, argv); }

void log_flush(Logger* x) {
  FILE* f = std::fopen(x->path->c_str(), "w");
  if (!f) return;
  std::fputs(x->text->c_str(), f);
  std::fclose(f);
}

void* log_new(t_symbol* dir, t_floatarg id) {
  Logger* x = (Logger*)pd_new(log_class);
  x->id = (int)id;
  x->path = new std::string(std::string(dir->s_name) + "/log" + std::to_string(x->id) + ".txt");
  x->text = new std::string();
  g_loggers.push_back(x);
  return x;
}

void log_free(Logger* x) {
  for (auto it = g_loggers.begin(); it != g_loggers.end(); ++it)
    if (*it == x) { g_loggers.erase(it); break; }
  delete x->path;
  delete x->text;
}

// ---------------------------------------------------------------- bt_msg
t_class* msg_class;

struct Sender {
  t_object obj;
  int id;
};

void* msg_new(t_floatarg id) {
  Sender* x = (Sender*)pd_new(msg_class);
  x->id = (int)id;
  g_msg_outlets[x->id] = outlet_new(&x->obj, 0);
  return x;
}

void msg_free(Sender* x) { g_msg_outlets.erase(x->id); }

// ---------------------------------------------------------------- bt_hold~
// Keeps signals alive until after the object under test is scheduled: its
// first inlet takes the players, the others the object's outlets, so the host
// cannot hand the object an input vector as an output.
t_class* hold_class;

struct Hold {
  t_object obj;
  t_float f;
};

void hold_dsp(Hold*, t_signal**) {}

void* hold_new(t_floatarg extra) {
  Hold* x = (Hold*)pd_new(hold_class);
  for (int i = 0; i < (int)extra; i++) inlet_new(&x->obj, &x->obj.ob_pd, gensym("signal"), gensym("signal"));
  return x;
}

// ---------------------------------------------------------------- bt_play~
t_class* play_class;

struct Scheduled {
  long t;
  std::string target;  // "@<id>" for a bt_msg outlet, "!" for a kit command, else a receiver
  std::string text;
};

struct Master {
  long total = 0;
  int block = 64;
  std::vector<std::pair<std::string, std::string>> loads;  // array name, data file without extension
  std::vector<std::string> dumps;
  std::vector<Scheduled> msgs;  // sorted by time
  size_t next = 0;
  int dumpcount = 0;
  int findcount = 0;
  bool done = false;
};

struct Player {
  t_object obj;
  int id;
  long pos;
  std::string* dir;
  std::vector<t_sample>* data;
  Master* master;
  t_clock* start_clock;
  t_clock* marker;
};

t_garray* find_array(const std::string& name) {
  return (t_garray*)pd_findbyclass(gensym(name.c_str()), garray_class);
}

// The host's cosine table (costable.h); empty when the host has none.
const char* const cos_table_name = "bt-cos_table";
float* const* host_cos_table() { return &cos_table; }  // null in a host without the variable

// <base>.f32 (.f64): the array's words as the host's floats.
void dump_array(const std::string& name, const std::string& base) {
  if (name == cos_table_name) {
    float* const* t = host_cos_table();
    f32::write(base + ".f32", t ? *t : nullptr, t && *t ? 513 : 0);
    return;
  }
  t_garray* a = find_array(name);
  int n = 0;
  t_word* vec = nullptr;
  if (!a || !garray_getfloatwords(a, &n, &vec)) {
    write_samples(base, nullptr, 0);
    return;
  }
  std::vector<t_sample> v(n);
  for (int i = 0; i < n; i++) v[i] = vec[i].w_float;
  write_samples(base, v.data(), v.size());
}

void kit_command(Player* x, const std::string& text) {
  char cmd[64], arg1[1024];
  long num = 0;
  if (std::sscanf(text.c_str(), "%63s %1023s %ld", cmd, arg1, &num) < 2) return;
  std::string c = cmd;
  if (c == "dump") {
    dump_array(arg1, *x->dir + "/array-" + arg1 + "-" + std::to_string(++x->master->dumpcount));
  } else if (c == "find") {
    // The open patch of a file name: its folder, or an empty file.
    // A patch binds "pd-<file name>"; two of one name would bind a list.
    t_pd* canvas = gensym(("pd-" + std::string(arg1)).c_str())->s_thing;
    if (canvas && std::strcmp(class_getname(pd_class(canvas)), "canvas") != 0) canvas = nullptr;
    FILE* f = std::fopen((*x->dir + "/patch-" + std::to_string(++x->master->findcount) + ".txt").c_str(), "w");
    if (f) {
      if (canvas) std::fprintf(f, "%s\n", canvas_getdir((t_glist*)canvas)->s_name);
      std::fclose(f);
    }
  } else if (c == "resize") {
    t_garray* a = find_array(arg1);
    if (a) garray_resize_long(a, num);
  }
}

void deliver(Player* x, const Scheduled& m) {
  if (m.target == "!") {
    kit_command(x, m.text);
    return;
  }
  t_binbuf* b = binbuf_new();
  binbuf_text(b, m.text.c_str(), m.text.size());
  int argc = binbuf_getnatom(b);
  t_atom* argv = binbuf_getvec(b);
  // The text of a message has no NaN: the word bt_nan stands for one.
  for (int i = 0; i < argc; i++)
    if (argv[i].a_type == A_SYMBOL && std::strcmp(argv[i].a_w.w_symbol->s_name, "bt_nan") == 0)
      SETFLOAT(&argv[i], std::numeric_limits<float>::quiet_NaN());
  if (m.target[0] == '@') {
    auto it = g_msg_outlets.find(std::atoi(m.target.c_str() + 1));
    if (it != g_msg_outlets.end() && argc > 0) {
      if (argv[0].a_type == A_SYMBOL)
        outlet_anything(it->second, argv[0].a_w.w_symbol, argc - 1, argv + 1);
      else if (argc == 1)
        outlet_float(it->second, argv[0].a_w.w_float);
      else
        outlet_list(it->second, gensym("list"), argc, argv);
    }
  } else {
    t_symbol* r = gensym(m.target.c_str());
    if (r->s_thing && argc > 0) {
      if (argv[0].a_type == A_SYMBOL)
        typedmess(r->s_thing, argv[0].a_w.w_symbol, argc - 1, argv + 1);
      else
        pd_list(r->s_thing, gensym("list"), argc, argv);
    }
  }
  binbuf_free(b);
}

// Messages for the block that starts at `upto - block` and before.
void deliver_until(Player* x, long upto) {
  Master* m = x->master;
  while (m->next < m->msgs.size() && m->msgs[m->next].t < upto) deliver(x, m->msgs[m->next++]);
}

void finish(Player* x) {
  Master* m = x->master;
  m->done = true;
  t_atom a;
  SETFLOAT(&a, 0);
  pd_typedmess(gensym("pd")->s_thing, gensym("dsp"), 1, &a);
  for (auto* r : g_recorders) rec_flush(r);
  for (auto* l : g_loggers) log_flush(l);
  for (auto& name : m->dumps) dump_array(name, *x->dir + "/array-" + name);
  FILE* f = std::fopen((*x->dir + "/done").c_str(), "w");
  if (f) std::fclose(f);
  pd_typedmess(gensym("pd")->s_thing, gensym("quit"), 0, nullptr);
}

// Runs between two DSP ticks, after the block that just ended.
void play_marker(Player* x) {
  g_now = x->pos;
  if (x->master->done) return;
  if (x->pos >= x->master->total) {
    deliver_until(x, x->pos + 1);
    finish(x);
    return;
  }
  deliver_until(x, x->pos + x->master->block);
}

void play_start(Player* x) {
  Master* m = x->master;
  for (auto& [name, file] : m->loads) {
    t_garray* a = find_array(name);
    if (!a) continue;
    std::vector<t_sample> v = read_samples(file);
    garray_resize_long(a, (long)v.size());
    int n = 0;
    t_word* vec = nullptr;
    if (garray_getfloatwords(a, &n, &vec))
      for (int i = 0; i < n && i < (int)v.size(); i++) vec[i].w_float = v[i];
  }
  deliver_until(x, m->block);
  if (m->total <= 0) {
    finish(x);
    return;
  }
  t_atom a;
  SETFLOAT(&a, 1);
  pd_typedmess(gensym("pd")->s_thing, gensym("dsp"), 1, &a);
}

t_int* play_perform(t_int* w) {
  Player* x = (Player*)w[1];
  t_sample* out = (t_sample*)w[2];
  int n = (int)w[3];
  const std::vector<t_sample>& d = *x->data;
  for (int i = 0; i < n; i++) {
    long k = x->pos + i;
    out[i] = (k >= 0 && k < (long)d.size()) ? d[k] : 0;
  }
  if (x->master) {
    g_now = x->pos;
    clock_delay(x->marker, 0);
  }
  x->pos += n;
  return w + 4;
}

void play_dsp(Player* x, t_signal** sp) {
  dsp_add(play_perform, 3, x, sp[0]->s_vec, (t_int)sp[0]->s_n);
}

bool read_run(Master* m, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  char line[65536];
  while (std::fgets(line, sizeof line, f)) {
    size_t len = std::strlen(line);
    while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
    char key[32];
    int used = 0;
    if (std::sscanf(line, "%31s %n", key, &used) < 1) continue;
    const char* rest = line + used;
    std::string k = key;
    if (k == "samples") {
      m->total = std::atol(rest);
    } else if (k == "block") {
      m->block = std::atoi(rest);
    } else if (k == "load") {
      char name[1024], file[4096];
      if (std::sscanf(rest, "%1023s %4095s", name, file) == 2) m->loads.emplace_back(name, file);
    } else if (k == "dump") {
      m->dumps.emplace_back(rest);
    } else if (k == "msg") {
      long t;
      char target[1024];
      int u2 = 0;
      if (std::sscanf(rest, "%ld %1023s %n", &t, target, &u2) >= 2)
        m->msgs.push_back({t, target, std::string(rest + u2)});
    }
  }
  std::fclose(f);
  return true;
}

void* play_new(t_symbol* dir, t_floatarg id) {
  Player* x = (Player*)pd_new(play_class);
  x->id = (int)id;
  x->pos = 0;
  x->dir = new std::string(dir->s_name);
  x->data = new std::vector<t_sample>(read_samples(*x->dir + "/in" + std::to_string(x->id)));
  x->master = nullptr;
  x->start_clock = nullptr;
  x->marker = nullptr;
  outlet_new(&x->obj, gensym("signal"));
  if (x->id == 0) {
    x->master = new Master();
    if (!read_run(x->master, *x->dir + "/run.txt")) post("bt_play~: no run.txt in %s", dir->s_name);
    // The host's version and float size, for expectations that name a host.
    int major = 0, minor = 0, bugfix = 0;
    sys_getversion(&major, &minor, &bugfix);
    if (FILE* f = std::fopen((*x->dir + "/host.txt").c_str(), "w")) {
      std::fprintf(f, "%d %d %d %d\n", major, minor, bugfix, (int)(8 * sizeof(t_float)));
      std::fclose(f);
    }
    x->start_clock = clock_new(x, (t_method)play_start);
    x->marker = clock_new(x, (t_method)play_marker);
    clock_delay(x->start_clock, 0);
  }
  return x;
}

void play_free(Player* x) {
  if (x->start_clock) clock_free(x->start_clock);
  if (x->marker) clock_free(x->marker);
  delete x->master;
  delete x->dir;
  delete x->data;
}

// BT_FLOAT_MODE=noflush switches the host's flushing of denormals off (the
// FTZ and DAZ bits of x86's MXCSR, FZ of ARM's FPCR or FPSCR), as a host built
// without fast-math runs, or a thread that never set them: the objects must
// give the same bits either way.
void float_mode_from_environment() {
  const char* mode = std::getenv("BT_FLOAT_MODE");
  if (!mode || std::strcmp(mode, "noflush") != 0) return;
  brisolde::fpmode::set(brisolde::fpmode::get() & ~brisolde::fpmode::flush);
  post("[harness] denormals are not flushed (BT_FLOAT_MODE=noflush)");
}

}  // namespace

// BT_HIDE_COSTABLE=1 empties the host's pointer to its 512-step cosine table,
// as a host built without that table leaves it (for runs without [cos~] and
// [osc~], which read it in Pd 0.53).
void cos_table_from_environment() {
  const char* hide = std::getenv("BT_HIDE_COSTABLE");
  if (!hide || std::strcmp(hide, "1") != 0 || !host_cos_table()) return;
  cos_table = nullptr;
  post("[harness] the host's cosine table is hidden (BT_HIDE_COSTABLE=1)");
}

BRISOLDE_EXPORT void bt_setup(void) {
  float_mode_from_environment();
  cos_table_from_environment();
  play_class = class_new(gensym("bt_play~"), (t_newmethod)play_new, (t_method)play_free, sizeof(Player),
                         CLASS_NOINLET, A_FLOAT, A_SYMBOL, A_NULL);
  class_addmethod(play_class, (t_method)play_dsp, gensym("dsp"), A_CANT, 0);

  rec_class = class_new(gensym("bt_rec~"), (t_newmethod)rec_new, (t_method)rec_free, sizeof(Recorder),
                        CLASS_DEFAULT, A_FLOAT, A_SYMBOL, A_FLOAT, A_NULL);
  CLASS_MAINSIGNALIN(rec_class, Recorder, f);
  class_addmethod(rec_class, (t_method)rec_dsp, gensym("dsp"), A_CANT, 0);

  log_class = class_new(gensym("bt_log"), (t_newmethod)log_new, (t_method)log_free, sizeof(Logger),
                        CLASS_DEFAULT, A_FLOAT, A_SYMBOL, A_NULL);
  class_addanything(log_class, (t_method)log_anything);
  class_addfloat(log_class, (t_method)log_float);
  class_addbang(log_class, (t_method)log_bang);
  class_addlist(log_class, (t_method)log_list);

  hold_class = class_new(gensym("bt_hold~"), (t_newmethod)hold_new, 0, sizeof(Hold), CLASS_DEFAULT,
                         A_DEFFLOAT, A_NULL);
  CLASS_MAINSIGNALIN(hold_class, Hold, f);
  class_addmethod(hold_class, (t_method)hold_dsp, gensym("dsp"), A_CANT, 0);

  msg_class = class_new(gensym("bt_msg"), (t_newmethod)msg_new, (t_method)msg_free, sizeof(Sender),
                        CLASS_NOINLET, A_FLOAT, A_NULL);
}
