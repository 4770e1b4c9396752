// brisolde-render: renders example patches with Pd in batch mode and reports
// what each one demonstrates, its duration, peak and RMS level.
//
// An example names itself in a comment "demo: <seconds> <description>" and
// sends its output to [s~ demo-left] and [s~ demo-right]. The renderer opens
// it as an abstraction inside a wrapper patch that records both to a 32-bit
// float WAV file, switches DSP on, and quits after the given duration.
//
// usage: brisolde-render --modules DIR --out DIR example.pd...

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#ifndef BRISOLDE_PD
#define BRISOLDE_PD "pd"
#endif

namespace fs = std::filesystem;

namespace {

// Filled by read_demo from the patch's comment; main derives both the recording length and the
// final length check from seconds.
struct Demo {
  double seconds = 0;
  std::string description;
};

// Pd escapes commas, semicolons and dollars in saved comments.
std::string unescape(const std::string& s) {
  // Two passes: the first drops each backslash and keeps the character after it, the second
  // removes the space left in front of a comma or semicolon. "Sine \, then noise" becomes "Sine ,
  // then noise" and then "Sine, then noise". A lone backslash at the very end is kept.
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
      continue;
    }
    out += s[i];
  }
  // "a \, b" was typed as "a, b"
  std::string tidy;
  for (size_t i = 0; i < out.size(); i++) {
    if (out[i] == ' ' && i + 1 < out.size() && (out[i + 1] == ',' || out[i + 1] == ';')) continue;
    tidy += out[i];
  }
  return tidy;
}

// Splits the saved patch into records and stops at the first text record whose first word is
// "demo:". Returns false if there is none, if the file can't be read, or if that record's duration
// is missing or not positive; later demo comments are not tried.
bool read_demo(const fs::path& patch, Demo& d) {
  std::ifstream f(patch);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  // Records end with an unescaped ';'.
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == ';' && (i == 0 || text[i - 1] != '\\')) {
      std::string rec = text.substr(start, i - start);
      start = i + 1;
      // A saved record may be wrapped over several lines. Without this, the getline below would
      // cut the description at the first wrap.
      for (char& c : rec)
        if (c == '\n') c = ' ';
      std::istringstream is(rec);
      std::string a, b, x, y, word;
      is >> a >> b >> x >> y >> word;
      if (a != "#X" || b != "text" || word != "demo:") continue;
      is >> d.seconds;
      std::string rest;
      std::getline(is, rest);
      size_t p = rest.find_first_not_of(' ');
      d.description = p == std::string::npos ? "" : unescape(rest.substr(p));
      return d.seconds > 0;
    }
  }
  return false;
}

struct Wav {
  // Stays 0 until a "fmt " chunk has been read, which is how read_wav rejects a data chunk that
  // comes before it.
  int channels = 0;
  double rate = 0;
  std::vector<float> samples;  // interleaved
};

// Walks the chunks and returns at the first data chunk, accepting only 32-bit float or 16-bit
// integer samples. On false, w may already hold a channel count and rate.
bool read_wav(const fs::path& p, Wav& w) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  std::vector<char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) || std::memcmp(data.data() + 8, "WAVE", 4)) return false;
  size_t pos = 12;
  int format = 0, bits = 0;
  // Little-endian reads: bytes 0x44 0xAC give 0xAC44, or 44100. The unsigned char cast stops bytes
  // above 0x7F from being sign-extended. Neither helper checks bounds, so callers must do it
  // first.
  auto u16 = [&](size_t at) { return (unsigned)(unsigned char)data[at] | ((unsigned)(unsigned char)data[at + 1] << 8); };
  auto u32 = [&](size_t at) { return (uint32_t)u16(at) | ((uint32_t)u16(at + 2) << 16); };
  while (pos + 8 <= data.size()) {
    std::string id(data.data() + pos, 4);
    uint32_t size = u32(pos + 4);
    size_t body = pos + 8;
    if (id == "fmt " && body + 16 <= data.size()) {
      format = (int)u16(body);
      w.channels = (int)u16(body + 2);
      w.rate = u32(body + 4);
      bits = (int)u16(body + 14);
      // The extensible header keeps the real format code in the first two bytes of its sub-format
      // field, 24 bytes into the chunk.
      if (format == 0xFFFE && size >= 26 && body + 26 <= data.size()) format = (int)u16(body + 24);
    } else if (id == "data") {
      // The declared size is capped at the bytes present, so a truncated file yields fewer samples
      // and is left to main's length check.
      size_t n = std::min<size_t>(size, data.size() - body);
      if (w.channels <= 0) return false;
      if (format == 3 && bits == 32) {
        w.samples.resize(n / 4);
        std::memcpy(w.samples.data(), data.data() + body, w.samples.size() * 4);
      } else if (format == 1 && bits == 16) {
        w.samples.resize(n / 2);
        for (size_t i = 0; i < w.samples.size(); i++)
          w.samples[i] = (float)(int16_t)u16(body + 2 * i) / 32768.0f;
      } else {
        return false;
      }
      return true;
    }
    // Chunks are padded to an even length: a size of 5 takes up 6 bytes.
    pos = body + size + (size & 1);
  }
  return false;
}

// Runs the command through the shell with its output in the console file, and returns the exit
// status, or 128 if the process did not exit normally. Arguments are single-quoted, so it's is
// passed as 'it'\''s'.
int run(const std::vector<std::string>& args, const fs::path& console) {
  std::string cmd;
  for (auto& a : args) {
    cmd += "'";
    for (char c : a) cmd += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += "' ";
  }
  cmd += "> '" + console.string() + "' 2>&1 < /dev/null";
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

// Full scale 1.0 is 0 dB and 0.5 is about -6.0; silence gives minus infinity instead of a
// logarithm of zero.
double db(double v) { return v > 0 ? 20.0 * std::log10(v) : -INFINITY; }

}  // namespace

int main(int argc, char** argv) {
  fs::path modules = "build/brisolde", out = "build/demo";
  std::vector<fs::path> examples;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--modules" && i + 1 < argc)
      modules = argv[++i];
    else if (a == "--out" && i + 1 < argc)
      out = argv[++i];
    else
      examples.emplace_back(a);
  }
  if (examples.empty()) {
    std::fprintf(stderr, "usage: brisolde-render --modules DIR --out DIR example.pd...\n");
    return 2;
  }
  fs::create_directories(out);
  // These paths end up in the wrapper and on Pd's command line, so they must not depend on the
  // directory they are resolved from.
  modules = fs::absolute(modules);
  out = fs::absolute(out);
  int failures = 0;
  for (auto& ex : examples) {
    fs::path patch = fs::absolute(ex);
    // The stem is both the object name the wrapper creates and the prefix of the output files and
    // arrays, so stems have to differ within one run.
    std::string name = patch.stem().string();
    Demo d;
    if (!read_demo(patch, d)) {
      std::printf("%s: FAILED: no \"demo: <seconds> <description>\" comment\n", ex.string().c_str());
      failures++;
      continue;
    }
    fs::path wav = out / (name + ".wav");
    fs::path wrapper = out / (name + "-render.pd");
    fs::path console = out / (name + "-console.txt");
    // A file left from an earlier run could otherwise be measured as this run's result.
    fs::remove(wav);
    long ms = std::lround(d.seconds * 1000.0);
    // For 2.5 s this is 110250 frames against a delay of 2500 ms. The rate must match the -r
    // option passed to Pd below.
    long frames = std::lround(d.seconds * 44100.0);
    // Both channels go into arrays of exactly the duration, written to the
    // file by [soundfiler] on the host's own thread before it quits: no writer
    // thread can be cut short by the quit.
    const std::string left = "brisolde-render-" + name + "-left", right = "brisolde-render-" + name + "-right";
    {
      // The enclosing block closes the stream, so the wrapper is fully on disk before Pd opens it.
      std::ofstream w(wrapper);
      // Connect lines refer to objects by the numbers at the right, which follow the order of
      // creation; inserting an object shifts all later ones. [t] fires its outlets from right to
      // left: object 8 arms both tabwrite~, then switches DSP on, then starts the delay. When that
      // ends, object 14 has soundfiler write the file first and only then sends the quit.
      w << "#N canvas 0 0 600 400 12;\n"
        << "#X obj 10 10 " << name << ";\n"                                // 0
        << "#X obj 10 60 r~ demo-left;\n"                                   // 1
        << "#X obj 150 60 r~ demo-right;\n"                                 // 2
        << "#X obj 10 100 tabwrite~ " << left << ";\n"                      // 3
        << "#X obj 150 100 tabwrite~ " << right << ";\n"                    // 4
        << "#X obj 10 140 table " << left << " " << frames << ";\n"         // 5
        << "#X obj 150 140 table " << right << " " << frames << ";\n"       // 6
        << "#X obj 300 10 loadbang;\n"                                      // 7
        << "#X obj 300 40 t b b b;\n"                                       // 8
        << "#X msg 300 70 \\; pd dsp 1;\n"                                  // 9
        << "#X obj 300 100 delay " << ms << ";\n"                           // 10
        << "#X msg 300 130 write -bytes 4 " << wav.string() << " " << left << " " << right << ";\n"  // 11
        << "#X obj 300 160 soundfiler;\n"                                   // 12
        << "#X msg 300 190 \\; pd dsp 0 \\; pd quit;\n"                     // 13
        << "#X obj 300 220 t b b;\n"                                        // 14
        << "#X connect 1 0 3 0;\n"
        << "#X connect 2 0 4 0;\n"
        << "#X connect 7 0 8 0;\n"
        << "#X connect 8 0 10 0;\n"
        << "#X connect 8 1 9 0;\n"
        << "#X connect 8 2 3 0;\n"
        << "#X connect 8 2 4 0;\n"
        << "#X connect 10 0 14 0;\n"
        << "#X connect 14 0 13 0;\n"
        << "#X connect 14 1 11 0;\n"
        << "#X connect 11 0 12 0;\n";
    }
    // The two -path entries let Pd find the modules and the example itself, which the wrapper
    // creates by its bare name.
    int st = run({BRISOLDE_PD, "-nogui", "-nosound", "-batch", "-stderr", "-noprefs", "-r", "44100", "-path",
                  modules.string(), "-path", patch.parent_path().string(), "-open", wrapper.string()},
                 console);
    std::vector<std::string> errors;
    {
      std::ifstream c(console);
      std::string line;
      // Pd can exit with 0 although an object failed to load, so its console output is searched
      // too.
      while (std::getline(c, line))
        if (line.rfind("error:", 0) == 0 || line.find("couldn't create") != std::string::npos ||
            line.find("... couldn't") != std::string::npos)
          errors.push_back(line);
    }
    Wav w;
    // A nonzero exit skips reading the file. This branch leaves the wrapper in place, where it can
    // be opened to look into the failure.
    if (st != 0 || !read_wav(wav, w) || !errors.empty()) {
      std::printf("%s: FAILED (exit %d)%s%s\n", ex.string().c_str(), st, errors.empty() ? "" : ": ",
                  errors.empty() ? "" : errors.front().c_str());
      failures++;
      continue;
    }
    double peak = 0, sum = 0;
    bool finite = true;
    for (float s : w.samples) {
      // Needs its own flag because std::max keeps the old peak when compared with a NaN, so the
      // peak alone would not show it.
      if (!std::isfinite(s)) finite = false;
      peak = std::max(peak, (double)std::fabs(s));
      sum += (double)s * s;
    }
    // Taken over both channels together: one at a constant 1.0 beside a silent one gives 0.707.
    double rms = w.samples.empty() ? 0 : std::sqrt(sum / (double)w.samples.size());
    // Samples are counted across channels: 88200 of them in stereo at 44100 Hz last 1 s.
    double dur = w.channels && w.rate ? (double)w.samples.size() / w.channels / w.rate : 0;
    std::printf("%s: %s | %.2f s, peak %.3f (%.1f dBFS), RMS %.3f (%.1f dBFS)%s\n", wav.filename().string().c_str(),
                d.description.c_str(), dur, peak, db(peak), rms, db(rms), finite ? "" : " | NON-FINITE SAMPLES");
    // Allows less than one frame of difference, which covers the rounding of the duration to whole
    // frames.
    bool whole = std::fabs(dur - d.seconds) * w.rate < 1.0;
    if (!whole) std::printf("%s: FAILED: %.2f s long, not %.2f s\n", wav.filename().string().c_str(), dur, d.seconds);
    // A silent render counts as failed as well. Each example adds at most one failure, however
    // many checks it misses.
    if (!finite || peak == 0 || !whole) failures++;
    fs::remove(wrapper);
  }
  if (failures) std::printf("%d example(s) failed\n", failures);
  return failures ? 1 : 0;
}
