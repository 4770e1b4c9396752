// brisolde-plot: draws what the objects do, from their own output in the host.
//
// Every picture is measured by running the objects inside Pd (through the
// host-test harness: exact float data in, exact float data out), then drawn
// with gnuplot, or with sox for spectrograms. A picture whose objects are not
// built is skipped. One line per picture on stdout: file and caption.
//
// usage: brisolde-plot --out DIR [picture...]
//        brisolde-plot --list    (the files it would draw with what is built)

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "brisolde_objects.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

// The stimuli, the time and frequency axes and the WAV header are all computed from this rate.
// Nothing here passes it to the harness or asks for the host's own, so the two have to agree.
constexpr double kSr = 44100;
constexpr double kPi = 3.14159265358979323846;
// Set by main and made absolute there before a picture is drawn. The helpers below put their data,
// scripts, logs and images in this folder.
fs::path g_out;

using Column = std::vector<double>;

// ------------------------------------------------------------ output files

void write_columns(const fs::path& p, const std::vector<Column>& cols) {
  // Columns may differ in length: rows run to the longest one, and a column that has ended is
  // filled with NaN, the word preamble() declares as missing data. This lets one file hold curves
  // sampled at different steps.
  std::ofstream f(p);
  size_t n = 0;
  for (auto& c : cols) n = std::max(n, c.size());
  for (size_t i = 0; i < n; i++) {
    for (size_t k = 0; k < cols.size(); k++) {
      if (k) f << ' ';
      // The length test has to come first, since it guards the read after it. An infinite value is
      // written as NaN too, so gnuplot leaves a gap instead of stretching an axis.
      if (i < cols[k].size() && std::isfinite(cols[k][i]))
        f << cols[k][i];
      else
        f << "NaN";
    }
    f << '\n';
  }
}

// Writes 32-bit float samples, so nothing is clipped or rounded on the way to sox. The frame count
// comes from the first channel and the other channels are read at the same indices, so they must
// be at least as long. Header fields go out in memory order, which suits the format on a
// little-endian machine.
void write_wav(const fs::path& p, const std::vector<std::vector<float>>& ch) {
  uint32_t frames = ch.empty() ? 0 : (uint32_t)ch[0].size();
  uint16_t nch = (uint16_t)ch.size();
  uint32_t bytes = frames * nch * 4;
  std::ofstream f(p, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk with
  // its header and 8 for the data header make 36, then come the samples.
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(nch);
  u32((uint32_t)kSr);
  // Bytes per second: for two channels 44100 * 2 * 4 = 352800. The next field is the size of one
  // frame, 8 bytes in that case.
  u32((uint32_t)kSr * nch * 4);
  u16((uint16_t)(nch * 4));
  u16(32);
  f.write("data", 4);
  u32(bytes);
  // Samples are interleaved: one from each channel, then the next frame.
  for (uint32_t i = 0; i < frames; i++)
    for (auto& c : ch) f.write(reinterpret_cast<const char*>(&c[i]), 4);
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// True only for exit status 0. A program that is not installed also gives false, because the shell
// itself then returns a nonzero status.
bool shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// The look shared by every curve: white background, light grid, one font.
std::string preamble(const std::string& png, int w, int h) {
  std::ostringstream s;
  // With noenhanced gnuplot prints text as it stands. In enhanced mode characters such as ~ and _
  // are markup, and the object names in the titles end in ~.
  s << "set terminal pngcairo size " << w << "," << h << " font 'DejaVu Sans,11' linewidth 1.5 noenhanced\n"
    << "set output " << quote((g_out / png).string()) << "\n"
    << "set grid lc rgb '#dddddd' lt 1\n"
    << "set key top left box opaque\n"
    << "set border lc rgb '#444444'\n"
    << "set datafile missing 'NaN'\n";
  return s.str();
}

// Runs a finished script, whose data files must already be written. The script and gnuplot's
// messages stay in the output folder under the picture's name, so a failed picture can be looked
// into or drawn again by hand.
bool gnuplot(const std::string& name, const std::string& script) {
  fs::path gp = g_out / (name + ".gp");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before gnuplot opens it.
  std::ofstream(gp) << script;
  return shell("gnuplot " + quote(gp.string()) + " 2>" + quote((g_out / (name + "-gnuplot.txt")).string()));
}

// The quoted path of a data file for a plot command. The name must be the one given to
// write_columns(), without its extension.
std::string dat(const std::string& name) { return quote((g_out / (name + ".dat")).string()); }

// A spectrogram of a WAV file drawn by sox, with its own axes and scale.
bool spectrogram(const std::string& name, const std::vector<std::vector<float>>& ch, const std::string& title) {
  fs::path wav = g_out / (name + ".wav");
  write_wav(wav, ch);
  // The gain -n step raises the peak to full scale before the spectrogram is taken, hence the word
  // in the title: colours show levels relative to each file's own peak and do not compare between
  // pictures. The scale spans 90 dB below the top.
  return shell("sox -V1 " + quote(wav.string()) + " -n gain -n spectrogram -x 900 -y 257 -z 90 -t " +
               quote(title + " (normalised)") + " -c " +
               quote("brisolde, measured in Pd") + " -o " + quote((g_out / (name + ".png")).string()));
}

// ------------------------------------------------------------ measurement

bt::Result run(const bt::Patch& p, const std::string& what) {
  bt::Result r = p.run();
  // A host that does not finish ends the whole program, so later pictures are not tried. A picture
  // function that returns false is only counted by main, which then goes on.
  if (!r.ok) {
    std::fprintf(stderr, "%s: pd did not finish:\n%s\n", what.c_str(), r.console_text().c_str());
    std::exit(1);
  }
  return r;
}

// Least-squares amplitude and phase of a sine of angular frequency w (radians
// per sample) in x[from, from+len): x ~ a cos(w n) + b sin(w n).
std::pair<double, double> fit_sine(const std::vector<float>& x, long from, long len, double w) {
  // Sums for the normal equations of the fit: cc, ss and cs describe the two basis waves over this
  // stretch, xc and xs how much of each the signal holds.
  double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
  for (long n = from; n < from + len; n++) {
    // The angle uses the absolute index n, not the offset from `from`. Phases fitted on the same
    // stretch of two recordings therefore share one origin and can be subtracted.
    double c = std::cos(w * n), s = std::sin(w * n);
    cc += c * c;
    ss += s * s;
    cs += c * s;
    xc += x[n] * c;
    xs += x[n] * s;
  }
  // Solves the two equations by Cramer's rule. Over whole periods cc and ss are near len/2 and cs
  // near 0; keeping cs makes the fit hold for a stretch that cuts a period too. The determinant
  // vanishes for an empty stretch or when w is a multiple of pi.
  double det = cc * ss - cs * cs;
  double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
  // From A cos(w n + p) = A cos p cos(w n) - A sin p sin(w n) follow a = A cos p and b = -A sin p,
  // hence the minus sign. A pure sine has a = 0, b = 1 and gives a phase of -90 degrees.
  return {std::hypot(a, b), std::atan2(-b, a)};  // x ~ A cos(w n + phase)
}

// Magnitude spectrum in dB (re full-scale sine) of x[from, from+n) with a Hann window.
Column spectrum_db(const std::vector<float>& x, long from, long n, bool window = true) {
  // n must be a power of two, as the transform below halves it down to single samples. `from` must
  // not be negative; samples past the end of x count as silence.
  std::vector<std::complex<double>> a(n);
  double wsum = 0;
  for (long i = 0; i < n; i++) {
    double w = window ? 0.5 - 0.5 * std::cos(2 * kPi * i / n) : 1.0;
    wsum += w;
    a[i] = (from + i < (long)x.size() ? x[from + i] : 0.0f) * w;
  }
  // Radix-2 FFT in place.
  for (long i = 1, j = 0; i < n; i++) {
    // Puts the input in bit-reversed order. j counts up from its top bit, with the carry running
    // downwards: for n = 8 it goes 4, 2, 6, 1 and so on. Swapping only when i < j keeps a pair
    // from being swapped back.
    long bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (long len = 2; len <= n; len <<= 1) {
    // Each pass joins pairs of transforms of len/2 points into one of len. wl is the rotation from
    // one bin to the next, and w collects it through the inner loop.
    std::complex<double> wl = std::polar(1.0, -2 * kPi / len);
    for (long i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (long k = 0; k < len / 2; k++, w *= wl) {
        auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  Column db(n / 2 + 1);
  // A sine of amplitude 1 centred on a bin gives a peak of half the window's sum. With the Hann
  // window over 16384 points that sum is 8192, so the divisor is 4096.
  double norm = window ? wsum / 2 : 1.0;  // a full-scale sine reads 0 dB; an impulse response reads its gain
  // The floor of 1e-12 turns an empty bin into -240 dB where log10(0) would give minus infinity.
  for (long k = 0; k <= n / 2; k++) db[k] = 20 * std::log10(std::max(std::abs(a[k]) / norm, 1e-12));
  return db;
}

// Matches spectrum_db() bin for bin, n/2 + 1 values from 0 Hz to half the sample rate. With n =
// 16384 the bins lie about 2.69 Hz apart.
Column bin_freqs(long n) {
  Column f(n / 2 + 1);
  for (long k = 0; k <= n / 2; k++) f[k] = k * kSr / n;
  return f;
}

// n counts samples of the signal, not values returned. With the same step it is as long as what
// decimate() gives for n samples: 88200 samples at step 4 make 22050 rows.
Column seconds(size_t n, size_t step = 1) {
  Column t;
  for (size_t i = 0; i < n; i += step) t.push_back(i / kSr);
  return t;
}

// Picks every step-th sample with no filter before it, so the result is for drawing and not for
// further analysis.
Column decimate(const std::vector<float>& x, size_t step, double scale = 1.0) {
  Column v;
  for (size_t i = 0; i < x.size(); i += step) v.push_back(x[i] * scale);
  return v;
}

// Lowest and highest sample in each of `bins` stretches: a waveform drawn as
// a band stays readable where a line would fill the picture.
std::vector<Column> band(const std::vector<float>& x, size_t bins) {
  Column t, lo, hi;
  // The stretch length is rounded down, so there can be more bands than asked for: 110250 samples
  // in 1200 bins give stretches of 91 samples and 1212 bands. A signal shorter than `bins` gets
  // one band per sample.
  size_t per = std::max<size_t>(1, x.size() / bins);
  for (size_t i = 0; i < x.size(); i += per) {
    // The end is clamped to the signal, as the last stretch is often a short one.
    auto [mn, mx] = std::minmax_element(x.begin() + i, x.begin() + std::min(x.size(), i + per));
    // The time of a band is the middle of its stretch.
    t.push_back((i + per / 2.0) / kSr);
    lo.push_back(*mn);
    hi.push_back(*mx);
  }
  return {t, lo, hi};
}

// Sets the columns of b to the right of those of a, not below them. The column numbers in the plot
// commands depend on the order of these calls.
std::vector<Column> join(std::vector<Column> a, const std::vector<Column>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

double db(double a) { return 20 * std::log10(std::max(a, 1e-12)); }

// A deterministic drum pattern: kick, snare, kick, hat, at 120 bpm eighths.
std::vector<float> drums(long n) {
  std::vector<float> x(n, 0.0f);
  unsigned seed = 12345;
  auto rnd = [&] {
    // A linear congruential generator; unsigned arithmetic wraps, which is its modulus. The fixed
    // seed gives the same noise on each run. The next line uses the upper 24 bits and maps them to
    // -1 up to just below 1.
    seed = seed * 1664525u + 1013904223u;
    return (double)(seed >> 8) / (double)(1u << 24) * 2.0 - 1.0;
  };
  struct Hit {
    double at;
    int kind;
  } hits[] = {{0.05, 0}, {0.30, 2}, {0.55, 1}, {0.80, 2}, {1.05, 0}, {1.18, 0}, {1.30, 2}, {1.55, 1}, {1.80, 2}};
  for (auto& h : hits) {
    long s = std::lround(h.at * kSr);
    double ph = 0;
    // A hit lasts at most 0.4 s and stops at the end of the buffer. Some hits start before the
    // previous one has ended, which is why samples are added below and not assigned.
    for (long i = 0; s + i < n && i < (long)(0.4 * kSr); i++) {
      double t = i / kSr, v;
      if (h.kind == 0) {  // kick: falling sine
        // The pitch falls from 170 Hz towards 50 Hz, so the phase is summed step by step.
        // Multiplying the changing frequency by t would give a different sweep.
        ph += 2 * kPi * (50 + 120 * std::exp(-t / 0.03)) / kSr;
        v = 0.9 * std::sin(ph) * std::exp(-t / 0.12);
      } else if (h.kind == 1) {  // snare: tone and noise
        ph += 2 * kPi * 190 / kSr;
        v = (0.35 * std::sin(ph) * std::exp(-t / 0.05) + 0.5 * rnd() * std::exp(-t / 0.07));
      } else {  // hat: short noise
        v = 0.25 * rnd() * std::exp(-t / 0.015);
      }
      x[s + i] += (float)v;
    }
  }
  return x;
}

// ------------------------------------------------------------ pictures

bool quadpair_picture() {
  // Stepped sine sweep: each step settles, then both outlets are fitted over
  // whole periods.
  std::vector<double> freqs;
  // 140 frequencies in equal ratios, each about 1.059 times the one before. Dividing by 139 makes
  // the last one land on 22000 Hz.
  for (int i = 0; i < 140; i++) freqs.push_back(8.0 * std::pow(22000.0 / 8.0, i / 139.0));
  std::vector<float> in;
  struct Step {
    long from, len;
    double w;
  };
  std::vector<Step> steps;
  for (double f : freqs) {
    double period = kSr / f;
    // At least 8192 samples or four periods are thrown away: at 8 Hz a period is 5512.5 samples,
    // so 22050. This also absorbs the jump in the stimulus where the frequency changes.
    long settle = std::max<long>(8192, std::lround(4 * period));
    // At least four periods and about 4096 samples or more, rounded to whole periods: 1000 Hz
    // would take 93 periods of 44.1 samples, 4101 in all.
    long len = std::lround(std::max(4.0, std::ceil(4096 / period)) * period);
    long start = (long)in.size();
    double w = 2 * kPi * f / kSr;
    for (long i = 0; i < settle + len; i++) in.push_back((float)(0.5 * std::cos(w * (start + i))));
    steps.push_back({start + settle, len, w});
  }
  bt::Patch p;
  int pl = p.play(in), q = p.obj("quadpair~");
  p.connect(pl, 0, q, 0);
  // Both outlets are recorded in the same run, so their samples line up and the fitted phases can
  // be compared. The returned numbers index r.rec afterwards.
  int rl = p.record(q, 0), rr = p.record(q, 1);
  p.samples = (long)in.size();
  bt::Result r = run(p, "quadpair~");
  Column f, diff, magl, magr;
  double lo = 0, hi = 0;
  for (size_t i = 0; i < steps.size(); i++) {
    auto [al, pl_] = fit_sine(r.rec[rl], steps[i].from, steps[i].len, steps[i].w);
    auto [ar, pr] = fit_sine(r.rec[rr], steps[i].from, steps[i].len, steps[i].w);
    // Left minus right, so a positive value means the right outlet lags. remainder() folds the
    // difference into -180 to 180 degrees: 270 becomes -90.
    double d = std::remainder(pl_ - pr, 2 * kPi) * 180 / kPi;
    f.push_back(freqs[i]);
    diff.push_back(d);
    // The stimulus has amplitude 0.5, so dividing by it makes unity gain read 0 dB.
    magl.push_back(db(al / 0.5));
    magr.push_back(db(ar / 0.5));
    // lo keeps the first frequency within one degree of 90 and hi the latest, 0 standing for none
    // yet. They bound the shaded box and fill in the label.
    if (std::fabs(d - 90) <= 1) {
      if (lo == 0) lo = freqs[i];
      hi = freqs[i];
    }
  }
  write_columns(g_out / "quadpair.dat", {f, diff, magl, magr});
  std::ostringstream s;
  // Settings persist from one panel of a multiplot to the next, so the box, label and arrows are
  // unset before the second plot. The exact comparison of hi with the last frequency works because
  // hi is a copy of an element of freqs.
  s << preamble("quadpair.png", 900, 620) << "set multiplot layout 2,1\n"
    << "set logscale x\nset xrange [8:22050]\nset format x '%g'\n"
    << "set title 'quadpair~: phase of the right outlet behind the left (stepped sine sweep at 44.1 kHz)'\n"
    << "set ylabel 'phase difference (degrees)'\nset yrange [80:100]\nset ytics 2\n"
    << "set object 1 rect from " << lo << ",89 to " << hi << ",91 fc rgb '#c8e6c9' fs solid 1 noborder behind\n"
    << "set label 1 sprintf('within 1 degree of 90 from %.0f Hz to %.1f kHz" << (hi == freqs.back() ? " (the top of the sweep)" : "")
    << "', " << lo << ", " << hi << "/1000.0) at " << lo * 1.3 << ",93 tc rgb '#2e7d32'\n"
    << "set arrow 1 from " << lo << ",80 to " << lo << ",100 nohead lc rgb '#2e7d32' dt 2\n"
    << "set arrow 2 from " << hi << ",80 to " << hi << ",100 nohead lc rgb '#2e7d32' dt 2\n"
    << "plot " << dat("quadpair") << " using 1:2 with linespoints pt 7 ps 0.4 lc rgb '#1565c0' title 'right behind left'\n"
    << "unset object 1\nunset label 1\nunset arrow\n"
    << "set title 'magnitude of each outlet'\nset xlabel 'frequency (Hz)'\n"
    << "set ylabel 'gain (dB)'\nset yrange [-0.5:0.5]\nset ytics 0.25\n"
    << "plot " << dat("quadpair") << " using 1:3 with lines lc rgb '#1565c0' title 'left (in-phase)', "
    << dat("quadpair") << " using 1:4 with lines dt 2 lc rgb '#c62828' title 'right (quadrature)'\n"
    << "unset multiplot\n";
  return gnuplot("quadpair", s.str());
}

bool hullgauge_picture() {
  long n = (long)(2.0 * kSr);
  auto in = drums(n);
  bt::Patch p;
  int pl = p.play(in), h = p.obj("hullgauge~");
  p.connect(pl, 0, h, 0);
  int rec = p.record(h, 0);
  p.samples = n;
  bt::Result r = run(p, "hullgauge~");
  // Time, input and output use the same step of 4, which keeps the rows aligned. The factor of
  // sqrt(2) on the output is stated in the curve's title as x 1.414, so change both together.
  write_columns(g_out / "hullgauge.dat", {seconds(n, 4), decimate(in, 4), decimate(r.rec[rec], 4, std::sqrt(2.0))});
  std::ostringstream s;
  s << preamble("hullgauge.png", 900, 380)
    << "set title 'hullgauge~: a drum pattern and its instantaneous amplitude'\n"
    << "set xlabel 'time (s)'\nset ylabel 'amplitude'\nset yrange [-1:1.1]\nset xrange [0:2]\n"
    << "set key top right\n"
    << "plot " << dat("hullgauge") << " using 1:2 with lines lw 0.5 lc rgb '#9e9e9e' title 'input', "
    << dat("hullgauge") << " using 1:3 with lines lw 1.5 lc rgb '#c62828' title 'hullgauge~ output x 1.414'\n";
  return gnuplot("hullgauge", s.str());
}

bool levelwarp_picture() {
  // Steady 1 kHz sines from -60 to +6 dBFS, each long enough for the envelope
  // to settle; the output level is fitted at the same frequency.
  struct Setting {
    double amount, point;
  } set[] = {{0, -12}, {0.5, -12}, {1, -12}, {1, -18}, {1, -6}};
  std::vector<double> levels;
  // The bound lies a little above 6 so that the last level is included: 45 levels, 1.5 dB apart.
  for (double l = -60; l <= 6.01; l += 1.5) levels.push_back(l);
  // Each level lasts 8192 samples, about 186 ms. The first half is left for settling and only the
  // second half is fitted.
  const long step = 8192, settle = 4096;
  const double w = 2 * kPi * 1000 / kSr;
  std::vector<float> in;
  for (double l : levels) {
    double a = std::pow(10.0, l / 20);
    long start = (long)in.size();
    // The index runs on across levels, so the sine keeps its phase and only its amplitude steps.
    for (long i = 0; i < step; i++) in.push_back((float)(a * std::sin(w * (start + i))));
  }
  bt::Patch p;
  int pl = p.play(in);
  std::vector<int> recs;
  // One instance per setting, all fed by the same player, so one run of the host measures every
  // curve on identical input. recs keeps their recordings in the order of set.
  for (auto& st : set) {
    int o = p.obj("levelwarp~");
    p.connect(pl, 0, o, 0);
    p.at(0, o, 0, "amount " + std::to_string(st.amount));
    p.at(0, o, 0, "dBpoint " + std::to_string(st.point));
    recs.push_back(p.record(o, 0));
  }
  p.samples = (long)in.size();
  bt::Result r = run(p, "levelwarp~");
  std::vector<Column> cols{Column(levels.begin(), levels.end())};
  for (int k : recs) {
    Column out;
    // The fitted 4096 samples hold 92.9 periods of 1 kHz, not a whole number; fit_sine() allows
    // for that with its cross term. Only the amplitude is used.
    for (size_t i = 0; i < levels.size(); i++) out.push_back(db(fit_sine(r.rec[k], i * step + settle, step - settle, w).first));
    cols.push_back(out);
  }
  write_columns(g_out / "levelwarp.dat", cols);
  std::ostringstream s;
  // A size ratio of -1 gives both axes the same length per dB, so the unchanged line is drawn at
  // 45 degrees and slopes can be judged by eye.
  s << preamble("levelwarp.png", 700, 640)
    << "set title 'levelwarp~: output level against input level, steady 1 kHz sines'\n"
    << "set xlabel 'input level (dBFS)'\nset ylabel 'output level (dBFS)'\n"
    << "set xrange [-60:6]\nset yrange [-66:6]\nset xtics 6\nset ytics 6\nset size ratio -1\nset key top left\n"
    << "plot x with lines dt 3 lc rgb '#757575' title 'unchanged'";
  // Colours are taken by index, so this list needs at least as many entries as set.
  const char* colors[] = {"#9e9e9e", "#64b5f6", "#1565c0", "#2e7d32", "#c62828"};
  // Column 1 of the data is the input level, so setting k is in column k + 2.
  for (size_t k = 0; k < std::size(set); k++)
    s << ", " << dat("levelwarp") << " using 1:" << k + 2 << " with linespoints pt 7 ps 0.5 lc rgb '" << colors[k]
      << "' title 'amount " << set[k].amount << ", dBpoint " << set[k].point << "'";
  s << "\n";
  return gnuplot("levelwarp", s.str());
}

bool duck_picture() {
  // Half a second of silent key first: a new duck~ starts from a gain of 0 and
  // rises to 1 before the drums come in.
  const long lead = (long)(0.5 * kSr), n = lead + (long)(2.0 * kSr);
  auto key = bt::concat(std::vector<float>(lead, 0.0f), drums(n - lead));
  std::vector<float> pad(n);
  for (long i = 0; i < n; i++) {
    double t = i / kSr;
    pad[i] = (float)(0.6 * std::sin(2 * kPi * 220 * t));  // a steady tone shows the gain plainly
  }
  bt::Patch p;
  int pk = p.play(key), pp = p.play(pad), d = p.obj("duck~"), m = p.obj("*~");
  p.connect(pk, 0, d, 0);
  p.connect(pp, 0, m, 0);
  // The gain drives the right inlet of the multiplier as a signal, so the recorded product follows
  // it sample by sample.
  p.connect(d, 0, m, 1);
  p.at(0, d, 0, "depth 0.5");
  p.at(0, d, 0, "response 0.3");
  int rg = p.record(d, 0), rm = p.record(m, 0);
  p.samples = n;
  bt::Result r = run(p, "duck~");
  // Columns: time, key low/high, time, gain, time, tone low/high, time, ducked low/high.
  write_columns(g_out / "duck.dat", join(join(band(key, 1200), {seconds(n, 16), decimate(r.rec[rg], 16)}),
                                         join(band(pad, 400), band(r.rec[rm], 400))));
  // The groups have different row counts, 1212 for the key, 6891 for the gain and 401 for each
  // tone band, so each brings its own time column. They occupy columns 1-3, 4-5, 6-8 and 9-11.
  std::ostringstream s;
  s << preamble("duck.png", 900, 700) << "set multiplot layout 3,1\nset xrange [0:2.5]\nset key top right\n"
    << "set title 'duck~ (depth 0.5, response 0.3): the key'\nset ylabel 'key'\nset yrange [-1:1]\n"
    << "plot " << dat("duck") << " using 1:2:3 with filledcurves lc rgb '#757575' title 'drums'\n"
    << "set title 'the gain duck~ outputs'\nset ylabel 'gain'\nset yrange [0:1.05]\n"
    << "plot " << dat("duck") << " using 4:5 with lines lc rgb '#c62828' title 'duck~ output'\n"
    << "set title 'a steady 220 Hz tone times that gain'\nset xlabel 'time (s)'\nset ylabel 'ducked'\nset yrange [-1:1]\n"
    << "plot " << dat("duck") << " using 6:7:8 with filledcurves lc rgb '#d0d0d0' title 'tone', " << dat("duck")
    << " using 9:10:11 with filledcurves lc rgb '#1565c0' title 'tone x gain'\n"
    << "unset multiplot\n";
  return gnuplot("duck", s.str());
}

bool grindle_picture() {
  // A slow ramp from -2 to 2 through instances with different settings.
  const long n = 8001;
  std::vector<float> ramp(n);
  // Dividing by n - 1 makes the ramp reach both -2 and 2, in steps of 0.0005.
  for (long i = 0; i < n; i++) ramp[i] = (float)(-2.0 + 4.0 * i / (n - 1));
  // Levels from -110 dB to +6 dB for the level view.
  const long m = 4641;
  std::vector<float> lv(m);
  // 4641 points over 116 dB are 0.025 dB apart. The values are positive levels, not a waveform.
  for (long i = 0; i < m; i++) lv[i] = (float)std::pow(10.0, (-110.0 + 116.0 * i / (m - 1)) / 20);
  struct Setting {
    double factor, point;
  } lin[] = {{0.5, -40}, {2, -40}, {10, -40}, {50, -40}}, lvl[] = {{5, -20}, {5, -40}, {5, -60}, {5, -96}};
  // Runs one input through k instances side by side and returns the input as the first column,
  // then one output per setting in order. Both the linear and the level view use it, each with a
  // host run of its own.
  auto measure = [&](const std::vector<float>& in, const Setting* st, size_t k) {
    bt::Patch p;
    int pl = p.play(in);
    std::vector<int> recs;
    for (size_t i = 0; i < k; i++) {
      int o = p.obj("grindle~");
      p.connect(pl, 0, o, 0);
      p.at(0, o, 0, "factor " + std::to_string(st[i].factor));
      p.at(0, o, 0, "dBpoint " + std::to_string(st[i].point));
      recs.push_back(p.record(o, 0));
    }
    p.samples = (long)in.size();
    bt::Result r = run(p, "grindle~");
    std::vector<Column> cols{Column(in.begin(), in.end())};
    for (int rec : recs) cols.emplace_back(r.rec[rec].begin(), r.rec[rec].end());
    return cols;
  };
  write_columns(g_out / "grindle.dat", measure(ramp, lin, std::size(lin)));
  auto cols = measure(lv, lvl, std::size(lvl));
  // The input column is converted along with the outputs, so both axes are in dB. The magnitude is
  // taken first, as an output may be negative; db() keeps a zero finite, at -240.
  for (auto& c : cols)
    for (auto& v : c) v = db(std::fabs(v));
  write_columns(g_out / "grindle-db.dat", cols);
  const char* colors[] = {"#64b5f6", "#1565c0", "#2e7d32", "#c62828"};
  std::ostringstream s;
  s << preamble("grindle.png", 1000, 480) << "set multiplot layout 1,2\n"
    << "set title 'grindle~: transfer curve (dBpoint -40)'\nset xlabel 'input'\nset ylabel 'output'\n"
    << "set xrange [-2:2]\nset yrange [-2:2]\nset size ratio -1\nset key top left\n"
    << "plot x with lines dt 3 lc rgb '#757575' title 'unchanged'";
  for (size_t k = 0; k < std::size(lin); k++)
    s << ", " << dat("grindle") << " using 1:" << k + 2 << " with lines lc rgb '" << colors[k] << "' title 'factor "
      << lin[k].factor << "'";
  // The leading newline ends the plot command built up by the loop. The second panel then resets
  // the ranges, tics and aspect ratio it would otherwise inherit from the first.
  s << "\nset title 'levels in dB (factor 5)'\nset key bottom right\n"
    << "set xlabel 'input level (dBFS)'\nset ylabel 'output level (dBFS)'\n"
    << "set xrange [-110:6]\nset yrange [-160:10]\nset size noratio\nset xtics 20\nset ytics 20\n";
  s << "plot x with lines dt 3 lc rgb '#757575' title 'unchanged'";
  for (size_t k = 0; k < std::size(lvl); k++)
    s << ", " << dat("grindle-db") << " using 1:" << k + 2 << " with lines lc rgb '" << colors[k]
      << "' title 'dBpoint " << lvl[k].point << "'";
  s << "\nunset multiplot\n";
  return gnuplot("grindle", s.str());
}

bool crumbler_picture() {
  const long n = 32768;
  const double f = kSr * 82 / 16384;  // 82 whole periods in the FFT frame: every harmonic on a bin
  std::vector<float> in(n);
  for (long i = 0; i < n; i++) in[i] = (float)(0.7 * std::sin(2 * kPi * f * i / kSr));
  bt::Patch p;
  int pl = p.play(in), c = p.obj("crumbler~");
  p.connect(pl, 0, c, 0);
  p.at(0, c, 0, "mix 1");
  int rec = p.record(c, 0);
  p.samples = n;
  bt::Result r = run(p, "crumbler~");
  // Both views skip the first 8192 samples. The frame then ends at sample 24576, inside the 32768
  // recorded; the waveform shows its first 20 ms, 882 samples.
  const long from = 8192, frame = 16384, show = (long)(0.02 * kSr);
  Column t, a, b;
  for (long i = 0; i < show; i++) {
    t.push_back(i * 1000 / kSr);
    a.push_back(in[from + i]);
    b.push_back(r.rec[rec][from + i]);
  }
  write_columns(g_out / "crumbler-wave.dat", {t, a, b});
  // The local name sin hides the C library's function in the rest of this scope, so a later call
  // has to be written std::sin.
  Column sin = spectrum_db(in, from, frame), sout = spectrum_db(r.rec[rec], from, frame), hf, hin, hout;
  // The sine sits on bin 82, so its harmonics fall on multiples of 82: 99 of them, the last at bin
  // 8118, near 21851 Hz. The Hann window spreads an on-bin sine only to the bins next to it, so
  // harmonics do not leak into each other.
  for (long k = 82; k <= frame / 2; k += 82) {
    hf.push_back(k * kSr / frame);
    hin.push_back(sin[k]);
    hout.push_back(sout[k]);
  }
  write_columns(g_out / "crumbler-spectrum.dat", {hf, hin, hout});
  std::ostringstream s;
  // The harmonics are drawn as headless vectors that start at -120 dB and rise by level + 120: at
  // -30 dB the stem is 90 long and ends at -30.
  s << preamble("crumbler.png", 1000, 440) << "set multiplot layout 1,2\nset key top right\n"
    << "set title 'crumbler~ (mix 1): a 220.7 Hz sine at 0.7 before and after'\nset xlabel 'time (ms)'\n"
    << "set ylabel 'amplitude'\nset xrange [0:20]\nset yrange [-1:1.2]\n"
    << "plot " << dat("crumbler-wave") << " using 1:2 with lines lc rgb '#9e9e9e' title 'input', "
    << dat("crumbler-wave") << " using 1:3 with lines lc rgb '#c62828' title 'crumbler~ output'\n"
    << "set title 'level of each harmonic (FFT, Hann window)'\nset xlabel 'frequency (Hz)'\nset ylabel 'level (dBFS)'\n"
    << "set logscale x\nset xrange [150:22050]\nset yrange [-120:5]\nset format x '%g'\n"
    << "plot " << dat("crumbler-spectrum") << " using 1:(-120):(0):($3+120) with vectors nohead lw 2 lc rgb '#c62828' title 'crumbler~ output', "
    << dat("crumbler-spectrum") << " using 1:2 with points pt 7 ps 1.2 lc rgb '#616161' title 'input (the sine alone)'\n"
    << "unset multiplot\n";
  return gnuplot("crumbler", s.str());
}

bool damp_picture() {
  // Also the length of the transform below, so it has to stay a power of two.
  const long n = 16384;
  const double tones[] = {0, 0.25, 0.5, 0.75, 1};
  bt::Patch p;
  int pl = p.play(bt::impulse(n));
  std::vector<int> recs;
  for (double t : tones) {
    int o = p.obj("damp~");
    p.connect(pl, 0, o, 0);
    p.at(0, o, 0, "tone " + std::to_string(t));
    recs.push_back(p.record(o, 0));
  }
  p.samples = n;
  bt::Result r = run(p, "damp~");
  std::vector<Column> cols{bin_freqs(n)};
  // No window here: the Hann window is 0 at the first sample, where a response to an impulse can
  // hold most of its energy. Without it spectrum_db() does not scale either, so the curve reads as
  // gain.
  for (int k : recs) cols.push_back(spectrum_db(r.rec[k], 0, n, false));
  write_columns(g_out / "damp.dat", cols);
  const char* colors[] = {"#c62828", "#ef6c00", "#2e7d32", "#1565c0", "#6a1b9a"};
  std::ostringstream s;
  s << preamble("damp.png", 900, 460) << "set title 'damp~: magnitude response for five tones (impulse response, 44.1 kHz)'\n"
    << "set xlabel 'frequency (Hz)'\nset ylabel 'gain (dB)'\nset logscale x\nset format x '%g'\n"
    << "set xrange [20:22050]\nset yrange [-60:18]\nset key bottom left\n"
    << "plot ";
  for (size_t k = 0; k < std::size(tones); k++)
    s << (k ? ", " : "") << dat("damp") << " using 1:" << k + 2 << " with lines lc rgb '" << colors[k]
      << "' title 'tone " << tones[k] << "'";
  s << "\n";
  return gnuplot("damp", s.str());
}

// A phrase of five plucked notes recorded by snipcatch~, which cuts it at the
// onsets; then snipvoice~ plays the slices from the same array in another
// order, one of them backwards and one at double speed.
bool slicer_picture() {
  // The array is longer than the phrase of 2.8 s, about 123480 samples, so the whole recording
  // fits.
  const long table = 131072 + 3, n = (long)(2.8 * kSr);
  std::vector<float> phrase(n, 0.0f);
  const double notes[][2] = {{0.10, 196.0}, {0.45, 293.7}, {0.80, 246.9}, {1.15, 392.0}, {1.50, 329.6}};
  for (auto& nt : notes) {
    long s = std::lround(nt[0] * kSr);
    // A note rings on to the end of the buffer and adds to those after it, so the phrase is not
    // silent between onsets.
    for (long i = 0; s + i < n; i++) {
      double t = i / kSr, v = 0;
      for (int h = 1; h <= 4; h++) v += std::sin(2 * kPi * nt[1] * h * t) / h;
      phrase[s + i] += (float)(0.4 * v * std::exp(-t / 0.09));
    }
  }
  bt::Patch rec;
  int pl = rec.play(phrase), sc = rec.obj("snipcatch~ phrase");
  rec.table("phrase", table);
  rec.connect(pl, 0, sc, 0);
  // The two outlets are logged separately: the first is read below as slice starts, the second as
  // ends, both as positions in the array.
  int ls = rec.log(sc, 0), le = rec.log(sc, 1);
  rec.dump("phrase");
  rec.samples = n;
  bt::Result r = run(rec, "snipcatch~");
  std::vector<long> starts, ends;
  for (auto& l : r.logs[ls]) starts.push_back(std::lround(l.f.at(0)));
  for (auto& l : r.logs[le]) ends.push_back(std::lround(l.f.at(0)));
  const std::vector<float>& arr = r.arrays["phrase"];
  // Checked before ends.back() and the array are used. Returning false makes main count this
  // picture as failed and carry on with the others.
  if (starts.empty() || ends.empty() || arr.size() < (size_t)table) {
    std::fprintf(stderr, "snipcatch~ made no slices:\n%s\n", r.console_text().c_str());
    return false;
  }
  // Slice k runs from starts[k] to the next start, the last one to the end.
  std::vector<std::pair<long, long>> slices;
  // With starts at 4000 and 20000 and an end at 90000 the slices are 4000 to 20000 and 20000 to
  // 90000.
  for (size_t k = 0; k < starts.size(); k++) slices.push_back({starts[k], k + 1 < starts.size() ? starts[k + 1] : ends.back()});

  // Playback: the slices in another order, each cue after the previous voice.
  struct Cue {
    size_t slice;
    double speed;
  };
  std::vector<Cue> order;
  const size_t pick[] = {3, 1, 4, 0, 2};
  const double speeds[] = {1, -1, 2, 1, 1};
  // Slice numbers count from 0 here and from 1 in the labels. A pick beyond the slices found is
  // dropped together with its speed, so the others keep theirs: the second slice plays backwards,
  // the fifth at double speed.
  for (size_t i = 0; i < std::size(pick); i++)
    if (pick[i] < slices.size()) order.push_back({pick[i], speeds[i]});
  bt::Patch play;
  // The array recorded in the first run is loaded into a second patch. arr refers into r, so r has
  // to stay alive until here and through the drawing below.
  play.table("phrase", table, arr);
  int sv = play.obj("snipvoice~ phrase");
  int out = play.record(sv, 0);
  long t = 2048;
  Column cue_t, cue_label;
  std::ostringstream labels;
  for (size_t i = 0; i < order.size(); i++) {
    const Cue& c = order[i];
    auto [a, b] = slices[c.slice];
    play.at(t, sv, 0, std::to_string(c.speed));
    play.at(t, sv, 1, std::to_string(a) + " " + std::to_string(b));
    // Labels are collected now, while t is known, and put into the script after its unset label so
    // that they appear in the second panel. Alternate heights keep neighbouring ones apart.
    labels << "set label 'slice " << c.slice + 1 << (c.speed < 0 ? " backwards" : c.speed > 1 ? " at speed 2" : "")
           << "' at " << t / kSr + 0.01 << "," << (i % 2 ? 0.8 : 0.95) << " font ',10'\n";
    // The next cue waits for this voice and a gap of 4096 samples. The speed's sign does not
    // matter for its duration: a slice of 15000 samples takes 7500 at speed 2.
    t += (long)((b - a) / std::fabs(c.speed)) + 4096;
  }
  play.samples = t;
  bt::Result pr = run(play, "snipvoice~");
  std::vector<float> used(arr.begin(), arr.begin() + std::min<long>(n, (long)arr.size()));
  // Bins longer than the lowest note's period, so the bands show no moire.
  const long shown = std::min(n, ends.back() + (long)(0.2 * kSr));
  // Only shortens: shown is at most n, and the array has been checked to be longer than that.
  used.resize(shown);
  // Dividing by 256 gives stretches of at least 256 samples, while the lowest note, 196 Hz, has a
  // period of 225.
  write_columns(g_out / "slicer-table.dat", band(used, shown / 256));
  write_columns(g_out / "slicer-play.dat", band(pr.rec[out], t / 256));
  std::ostringstream s;
  s << preamble("slicer.png", 1000, 640) << "set multiplot layout 2,1\nset key off\nset yrange [-1:1.1]\n"
    << "set title 'snipcatch~: a phrase of five notes recorded into an array, slices cut at the onsets'\n"
    << "set xlabel 'position in the array (s)'\nset ylabel 'array'\nset xrange [0:" << shown / kSr << "]\n";
  for (size_t k = 0; k < slices.size(); k++) {
    double x = slices[k].first / kSr;
    s << "set arrow from " << x << ",-1 to " << x << ",1 nohead lc rgb '#2e7d32' lw 1.5\n"
      << "set label 'slice " << k + 1 << "' at " << x + 0.01 << ",0.95 tc rgb '#2e7d32' font ',10'\n";
  }
  for (long e : ends)
    s << "set arrow from " << e / kSr << ",-1 to " << e / kSr << ",1 nohead lc rgb '#c62828' dt 2 lw 1.5\n"
      << "set label 'end' at " << e / kSr + 0.01 << ",-0.9 tc rgb '#c62828' font ',10'\n";
  s << "plot " << dat("slicer-table") << " using 1:2:3 with filledcurves lc rgb '#1565c0'\n"
    << "unset arrow\nunset label\n" << labels.str()
    << "set title 'snipvoice~: the slices played back from the same array in another order'\n"
    << "set xlabel 'time (s)'\nset ylabel 'output'\nset xrange [0:" << t / kSr << "]\n"
    << "plot " << dat("slicer-play") << " using 1:2:3 with filledcurves lc rgb '#6a1b9a'\n"
    << "unset multiplot\n";
  return gnuplot("slicer", s.str());
}

// Impulse responses of the reverb stages, each drawn as a waveform and as a
// spectrogram; the full reverb is the damped combs followed by the diffusors
// in each channel.
bool reverb_picture() {
  const long n = (long)(1.5 * kSr);
  bt::Patch p;
  int pl = p.play(bt::impulse(n));
  // Connects the stages in series behind the shared impulse, sends each its settings at time 0 and
  // returns the recording of the last one. Each call creates fresh objects, so the five chains run
  // in parallel in one patch without touching each other.
  auto chain = [&](std::vector<std::pair<std::string, std::vector<std::string>>> stages) {
    int prev = pl;
    for (auto& [obj, msgs] : stages) {
      int o = p.obj(obj);
      p.connect(prev, 0, o, 0);
      for (auto& m : msgs) p.at(0, o, 0, m);
      prev = o;
    }
    return p.record(prev, 0);
  };
  int tines = chain({{"tinesL~", {"decay 0.5"}}});
  int mute = chain({{"mutetinesL~", {"decay 0.5", "tone 0.5"}}});
  int smear = chain({{"smearL~", {}}});
  int full_l = chain({{"mutetinesL~", {"decay 0.7", "tone 0.5"}}, {"smearL~", {}}});
  int full_r = chain({{"mutetinesR~", {"decay 0.7", "tone 0.5"}}, {"smearR~", {}}});
  p.samples = n;
  bt::Result r = run(p, "reverb");
  // Bands keep every single-sample spike of the comb echoes visible.
  const size_t bins = 1800;
  // All four recordings have the same length, so the bands line up: three columns each, tines in
  // 1-3, damped tines in 4-6, left in 7-9 and right in 10-12.
  write_columns(g_out / "reverb.dat", join(join(band(r.rec[tines], bins), band(r.rec[mute], bins)),
                                           join(band(r.rec[full_l], bins), band(r.rec[full_r], bins))));
  // The diffusors' response is cut to its first 100 ms, few enough samples to draw as a line
  // instead of a band.
  std::vector<float> early(r.rec[smear].begin(), r.rec[smear].begin() + (long)(0.1 * kSr));
  write_columns(g_out / "reverb-smear.dat", {seconds(early.size()), Column(early.begin(), early.end())});
  std::ostringstream s;
  s << preamble("reverb.png", 1000, 760) << "set multiplot layout 4,1\nset key off\nset ylabel 'amplitude'\n"
    << "set xrange [0:1.5]\nset format y '%.3f'\n"
    << "set title 'tinesL~ (decay 0.5): eight combs, impulse response'\nset ytics 0.005\n"
    << "plot " << dat("reverb") << " using 1:2:3 with filledcurves lc rgb '#1565c0'\n"
    << "set title 'mutetinesL~ (decay 0.5, tone 0.5): eight damped combs'\nset ytics 0.003\n"
    << "plot " << dat("reverb") << " using 4:5:6 with filledcurves lc rgb '#2e7d32'\n"
    << "set title 'smearL~: four allpass diffusors (first 100 ms)'\nset xrange [0:0.1]\nset ytics 0.5\nset format y '%g'\n"
    << "plot " << dat("reverb-smear") << " using 1:2 with lines lw 0.5 lc rgb '#ef6c00'\n"
    << "set title 'the full reverb: mutetinesL~ into smearL~ and mutetinesR~ into smearR~ (decay 0.7, tone 0.5)'\n"
    << "set xrange [0:1.5]\nset xlabel 'time (s)'\nset key top right\nset ytics 0.01\n"
    << "plot " << dat("reverb") << " using 7:8:9 with filledcurves lc rgb '#1565c0' title 'left', " << dat("reverb")
    << " using 10:(-$11):(-$12) with filledcurves lc rgb '#c62828' title 'right (drawn inverted)'\n"
    << "unset multiplot\n";
  // In the lines that follow, ok stands last in each && so that every spectrogram is drawn even
  // after an earlier failure. With ok in front, the first failure would skip the rest.
  bool ok = gnuplot("reverb", s.str());
  ok = spectrogram("tines-sonogram", {r.rec[tines]}, "tinesL~ impulse response (decay 0.5)") && ok;
  ok = spectrogram("mutetines-sonogram", {r.rec[mute]}, "mutetinesL~ impulse response (decay 0.5, tone 0.5)") && ok;
  std::vector<float> smear_head(r.rec[smear].begin(), r.rec[smear].begin() + (long)(0.25 * kSr));
  ok = spectrogram("smear-sonogram", {smear_head}, "smearL~ impulse response, first 250 ms") && ok;
  // Two channels make a stereo WAV, and sox draws one spectrogram above the other.
  ok = spectrogram("reverb-sonogram", {r.rec[full_l], r.rec[full_r]},
                   "full reverb, left and right: mutetines into smear (decay 0.7, tone 0.5)") &&
       ok;
  return ok;
}

// One entry of the table main works through. name selects it on the command line, objects must all
// be built for it to be drawn, and files lists what draw has to leave behind, which main checks.
struct Picture {
  std::string name;
  std::vector<std::string> objects;
  std::string caption;
  std::function<bool()> draw;
  std::vector<std::string> files;
};

// The order here is the order of drawing and listing. Each call builds a new table.
std::vector<Picture> pictures() {
  return {
      {"quadpair", {"quadpair~"}, "phase difference and gain of the two outlets against frequency",
       quadpair_picture, {"quadpair.png"}},
      {"hullgauge", {"hullgauge~"}, "a drum pattern with the envelope hullgauge~ reads from it", hullgauge_picture,
       {"hullgauge.png"}},
      {"levelwarp", {"levelwarp~"}, "static level curve for several amount and dBpoint settings",
       levelwarp_picture, {"levelwarp.png"}},
      {"duck", {"duck~"}, "key, gain and ducked signal over time", duck_picture, {"duck.png"}},
      {"grindle", {"grindle~"}, "transfer curve for several factors and dB points", grindle_picture,
       {"grindle.png"}},
      {"slicer", {"snipcatch~", "snipvoice~"}, "a phrase cut into slices and played back in another order",
       slicer_picture, {"slicer.png"}},
      {"reverb",
       {"tinesL~", "mutetinesL~", "mutetinesR~", "smearL~", "smearR~"},
       "impulse responses and spectrograms of the comb banks, the diffusors and the full reverb",
       reverb_picture,
       {"reverb.png", "tines-sonogram.png", "mutetines-sonogram.png", "smear-sonogram.png",
        "reverb-sonogram.png"}},
      {"damp", {"damp~"}, "magnitude response for five tones", damp_picture, {"damp.png"}},
      {"crumbler", {"crumbler~"}, "waveform and spectrum of a sine before and after", crumbler_picture,
       {"crumbler.png"}},
  };
}

// Looks for a file whose name without extension is the object's. A .pd file does not count, so a
// patch of the same name is not taken for a built module. The folder must exist, as the iterator
// throws otherwise.
bool module_built(const std::string& object) {
  for (auto& e : fs::directory_iterator(bt::runner().modules))
    if (e.path().stem().string() == object && e.path().extension() != ".pd") return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  g_out = "build/demo";
  // The harness's options (--pd, --modules, ...: tests/lib/runner.h) first.
  if (std::string why; !bt::init(argc, argv, &why)) {
    std::fprintf(stderr, "brisolde-plot: %s\n", why.c_str());
    return 2;
  }
  std::vector<std::string> only;
  bool list = false;
  // Any word other than --list and --out with its folder is taken as the name of a picture.
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--list")
      list = true;
    else if (a == "--out" && i + 1 < argc)
      g_out = argv[++i];
    else
      only.push_back(a);
  }
  // A picture is of objects of the build's list (an object may have none).
  for (auto& pic : pictures())
    for (auto& o : pic.objects)
      if (!brisolde::objects::find(o)) {
        // The whole table is checked, even when a single picture was asked for, and a mismatch
        // stops the program before anything is listed or drawn.
        std::printf("%s: %s is not an object of the build's list\n", pic.name.c_str(), o.c_str());
        return 1;
      }
  // Lists the files of each picture whose objects are all built, whatever names were given, and
  // returns before the output folder is created.
  if (list) {
    for (auto& pic : pictures())
      if (std::all_of(pic.objects.begin(), pic.objects.end(), module_built))
        for (auto& f : pic.files) std::printf("%s\n", f.c_str());
    return 0;
  }
  fs::create_directories(g_out);
  // The scripts and commands carry these paths, and an absolute one holds whatever folder a
  // program resolves it from.
  g_out = fs::absolute(g_out);
  int failures = 0;
  for (auto& pic : pictures()) {
    if (!only.empty() && std::find(only.begin(), only.end(), pic.name) == only.end()) continue;
    std::string missing;
    for (auto& o : pic.objects)
      if (!module_built(o)) missing += " " + o;
    // A picture with an object not built is reported as skipped and does not count as a failure.
    if (!missing.empty()) {
      std::printf("%s: skipped (not built:%s)\n", pic.name.c_str(), missing.c_str());
      continue;
    }
    // Files left by an earlier run are removed first; otherwise the check after drawing could pass
    // on an old image.
    for (auto& f : pic.files) fs::remove(g_out / f);
    bool ok = pic.draw();
    // Success also needs each file to exist and not be empty. The order matters: file_size()
    // throws for a file that is not there.
    for (auto& f : pic.files) ok = ok && fs::exists(g_out / f) && fs::file_size(g_out / f) > 0;
    std::string files;
    for (auto& f : pic.files) files += (files.empty() ? "" : ", ") + f;
    std::printf("%s: %s | %s\n", files.c_str(), pic.caption.c_str(), ok ? "drawn" : "FAILED");
    if (!ok) failures++;
  }
  if (failures) std::printf("%d picture(s) failed\n", failures);
  // Exits with 0 when the selected pictures were drawn or skipped and 1 when one failed; 2 is kept
  // for a harness that could not start.
  return failures ? 1 : 0;
}
