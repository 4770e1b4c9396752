// brisolde-jackwatch: watches a Pd running on a JACK server for a stretch of
// real time and reports what a musician would hear go wrong.
//
// It joins the server (the one JACK_DEFAULT_SERVER names), waits for the
// client's first output port, listens to it, and from the first period with
// sound on holds for the given seconds, counting
//   - the server's xruns (libjack's xrun callback),
//   - the periods heard (as a share of those the clock gave: a period the
//     graph is late for is skipped), and those silent after the sound began
//     (Pd late in its polling mode, where JACK itself sees no xrun),
//   - JACK's DSP load (jack_cpu_load, sampled every 100 ms: mean and max),
//   - the Pd process's CPU time over the hold (/proc/PID/stat), as a share of
//     one core.
// One line of key=value goes to stdout at the end.
//
// usage: brisolde-jackwatch --client NAME --seconds S [--pid PID]
//                           [--start-timeout S] [--stall-ms MS]
// --stall-ms makes its own process callback sleep once, half-way through the
// hold, for that long: an xrun on purpose, to check that one is seen.
//
// Exit status: 0 measured; 1 no server; 2 the client's port never appeared;
// 3 no sound from it; 4 bad arguments.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct Watch {
  jack_port_t* in = nullptr;
  std::atomic<long> periods{0};   // periods heard since the hold began
  std::atomic<long> silent{0};    // of those, silent ones
  std::atomic<long> xruns{0};
  std::atomic<bool> sounding{false};  // the first period with sound has come
  std::atomic<bool> holding{false};
  std::atomic<int> stall_ms{0};   // sleep once this long in the next period
};

int process(jack_nframes_t n, void* arg) {
  auto* w = static_cast<Watch*>(arg);
  const auto* s = static_cast<const jack_default_audio_sample_t*>(jack_port_get_buffer(w->in, n));
  bool sound = false;
  for (jack_nframes_t i = 0; i < n; i++)
    if (s[i] != 0) {
      sound = true;
      break;
    }
  if (sound) w->sounding.store(true, std::memory_order_relaxed);
  if (w->holding.load(std::memory_order_relaxed)) {
    w->periods.fetch_add(1, std::memory_order_relaxed);
    if (!sound) w->silent.fetch_add(1, std::memory_order_relaxed);
  }
  if (int ms = w->stall_ms.exchange(0, std::memory_order_relaxed)) usleep(ms * 1000);
  return 0;
}

int xrun(void* arg) {
  static_cast<Watch*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// User plus system CPU seconds of process `pid`, or NAN.
double cpu_seconds(long pid) {
  if (pid <= 0) return NAN;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name is in parentheses and may hold spaces: fields count from after it.
  auto close = text.rfind(')');
  if (close == std::string::npos) return NAN;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int k = 3; k <= 15 && rest >> field; k++) {
    if (k == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (k == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (!rest) return NAN;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

using Clock = std::chrono::steady_clock;

// Waits until `done` or `seconds` pass; false on the timeout.
template <class F>
bool wait_for(double seconds, F done) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string client;
  double seconds = 0, start_timeout = 60;
  long pid = 0;
  int stall = 0;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--client") client = next();
    else if (a == "--seconds") seconds = std::atof(next());
    else if (a == "--pid") pid = std::atol(next());
    else if (a == "--start-timeout") start_timeout = std::atof(next());
    else if (a == "--stall-ms") stall = std::atoi(next());
    else {
      std::fprintf(stderr, "jackwatch: unknown argument %s\n", a.c_str());
      return 4;
    }
  }
  if (client.empty() || !(seconds > 0)) {
    std::fprintf(stderr, "usage: brisolde-jackwatch --client NAME --seconds S [--pid PID] [--start-timeout S] [--stall-ms MS]\n");
    return 4;
  }

  jack_status_t status;
  jack_client_t* jc = jack_client_open("brisolde-watch", JackNoStartServer, &status);
  if (!jc) {
    std::fprintf(stderr, "jackwatch: no JACK server (status 0x%x)\n", unsigned(status));
    return 1;
  }
  Watch w;
  w.in = jack_port_register(jc, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(jc, process, &w);
  jack_set_xrun_callback(jc, xrun, &w);
  if (!w.in || jack_activate(jc) != 0) {
    std::fprintf(stderr, "jackwatch: could not activate\n");
    jack_client_close(jc);
    return 1;
  }
  int rc = 0;
  const std::string source = client + ":output_1";
  // The port is there before its client is active, and only then connects.
  auto connected = [&] {
    jack_port_t* p = jack_port_by_name(jc, source.c_str());
    return p && (jack_port_connected_to(p, jack_port_name(w.in)) ||
                 jack_connect(jc, source.c_str(), jack_port_name(w.in)) == 0);
  };
  if (!wait_for(start_timeout, connected)) {
    std::fprintf(stderr, "jackwatch: could not connect to %s after %g s\n", source.c_str(), start_timeout);
    rc = 2;
  } else if (!wait_for(start_timeout, [&] { return w.sounding.load(); })) {
    std::fprintf(stderr, "jackwatch: no sound from %s after %g s\n", source.c_str(), start_timeout);
    rc = 3;
  }
  if (rc != 0) {
    jack_client_close(jc);
    return rc;
  }

  // The hold: from the first sound on, the patch loaded and its DSP running.
  w.xruns.store(0);
  w.holding.store(true);
  const double cpu0 = cpu_seconds(pid);
  const auto t0 = Clock::now();
  double load_sum = 0, load_max = 0;
  long loads = 0;
  bool stalled = stall <= 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!stalled && t >= seconds / 2) {
      w.stall_ms.store(stall);
      stalled = true;
    }
    const double load = jack_cpu_load(jc);
    load_sum += load;
    load_max = std::fmax(load_max, load);
    loads++;
    if (t >= seconds) break;
  }
  w.holding.store(false);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu1 = cpu_seconds(pid);
  const long xruns = w.xruns.load(), periods = w.periods.load();
  // The periods the graph ran, of those the clock gave.
  const double played = 100.0 * double(periods) * jack_get_buffer_size(jc) / (wall * jack_get_sample_rate(jc));
  jack_client_close(jc);
  std::printf(
      "seconds=%.1f xruns=%ld periods=%ld played=%.1f silent=%ld jack_load_mean=%.1f jack_load_max=%.1f pd_cpu=%.3f\n",
      wall, xruns, periods, played, w.silent.load(), load_sum / double(loads), load_max, (cpu1 - cpu0) / wall);
  return 0;
}
