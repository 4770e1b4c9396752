// The C library's functions that the objects call, over many inputs, on the
// platform this is built for; and the comparison of two platforms' results.
//
//   brisolde-libm <file>            writes every result, as 32-bit words, to <file>
//   brisolde-libm --compare <reference> <other> [<name>]
//                                   per function: inputs, how many results differ,
//                                   by how many units in the last place at most, and where
//
// The inputs cover the ranges the objects use (gains, angles, exponents,
// decay coefficients) and beyond; a fixed generator makes them the same on
// every platform.
#include <math.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr long kCount = 1 << 20;  // inputs per function

std::uint32_t next(std::uint64_t& s) {
  s = s * 6364136223846793005ull + 1442695040888963407ull;
  return (std::uint32_t)(s >> 32);
}
float uniform(std::uint64_t& s, float lo, float hi) {
  return lo + (hi - lo) * (float)((double)next(s) / 4294967296.0);
}

struct Fn {
  const char* name;
  const char* range;
  float lo, hi;
  std::function<std::uint64_t(float, float)> f;  // the result's bits (double results: all 64)
  bool two = false;                              // second argument in [lo2, hi2]
  float lo2 = 0, hi2 = 0;
  bool dbl = false;
};

std::uint64_t bits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, 4);
  return u;
}
std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, 8);
  return u;
}

std::vector<Fn> functions() {
  return {
      {"expf", "[-100, 10]", -100, 10, [](float x, float) { return bits(expf(x)); }},
      {"logf", "(0, 1]", 0x1p-126f, 1, [](float x, float) { return bits(logf(x)); }},
      {"logf", "[1, 1e6]", 1, 1e6f, [](float x, float) { return bits(logf(x)); }},
      {"sinf", "[0, pi/2]", 0, 1.5707964f, [](float x, float) { return bits(sinf(x)); }},
      {"sinf", "[-100, 100]", -100, 100, [](float x, float) { return bits(sinf(x)); }},
      {"cosf", "[0, 2 pi]", 0, 6.2831855f, [](float x, float) { return bits(cosf(x)); }},
      {"atanf", "[0, 100]", 0, 100, [](float x, float) { return bits(atanf(x)); }},
      {"powf", "(0, 1] ^ [0.1, 10]", 0x1p-40f, 1, [](float x, float y) { return bits(powf(x, y)); }, true, 0.1f, 10},
      {"powf", "[0, 4] ^ [-4, 4]", 0, 4, [](float x, float y) { return bits(powf(x, y)); }, true, -4, 4},
      {"atan", "[0, 100] (double)", 0, 100, [](float x, float) { return bits(std::atan((double)x)); }, false, 0, 0, true},
      {"exp", "[-100, 10] (double)", -100, 10, [](float x, float) { return bits(std::exp((double)x)); }, false, 0, 0, true},
      {"cos", "[0, 2 pi] (double)", 0, 6.2831855f, [](float x, float) { return bits(std::cos((double)x)); }, false, 0, 0, true},
  };
}

int write_all(const char* path) {
  FILE* out = std::fopen(path, "wb");
  if (!out) return 1;
  std::uint64_t seed = 12345;
  for (auto& fn : functions())
    for (long i = 0; i < kCount; i++) {
      float x = uniform(seed, fn.lo, fn.hi);
      float y = fn.two ? uniform(seed, fn.lo2, fn.hi2) : 0.0f;
      std::uint64_t r = fn.f(x, y);
      std::fwrite(&r, sizeof r, 1, out);
    }
  return std::fclose(out) == 0 ? 0 : 1;
}

// Distance in units of the last place between two finite results of one sign.
std::uint64_t ulps(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

int compare(const char* ref, const char* other, const char* name) {
  FILE* fa = std::fopen(ref, "rb");
  FILE* fb = std::fopen(other, "rb");
  if (!fa || !fb) {
    std::fprintf(stderr, "brisolde-libm: cannot read %s or %s\n", ref, other);
    return 2;
  }
  std::printf("%-6s %-22s %9s %9s %5s  %s\n", "", "inputs", "count", "differ", "ulps", "e.g. (input: reference vs other)");
  std::uint64_t seed = 12345;
  int status = 0;
  for (auto& fn : functions()) {
    long differ = 0;
    std::uint64_t worst = 0;
    std::string example;
    for (long i = 0; i < kCount; i++) {
      float x = uniform(seed, fn.lo, fn.hi);
      float y = fn.two ? uniform(seed, fn.lo2, fn.hi2) : 0.0f;
      std::uint64_t a = 0, b = 0;
      if (std::fread(&a, sizeof a, 1, fa) != 1 || std::fread(&b, sizeof b, 1, fb) != 1) {
        std::fprintf(stderr, "brisolde-libm: short file\n");
        return 2;
      }
      if (a == b) continue;
      differ++;
      std::uint64_t d = ulps(a, b);
      if (d > worst) {
        worst = d;
        char buf[160];
        if (fn.dbl) {
          double ra, rb;
          std::memcpy(&ra, &a, 8);
          std::memcpy(&rb, &b, 8);
          std::snprintf(buf, sizeof buf, "%.9g: %.17g vs %.17g", x, ra, rb);
        } else {
          float ra, rb;
          std::uint32_t ua = (std::uint32_t)a, ub = (std::uint32_t)b;
          std::memcpy(&ra, &ua, 4);
          std::memcpy(&rb, &ub, 4);
          if (fn.two)
            std::snprintf(buf, sizeof buf, "%.9g, %.9g: %a vs %a", x, y, ra, rb);
          else
            std::snprintf(buf, sizeof buf, "%.9g: %a vs %a", x, ra, rb);
        }
        example = buf;
      }
    }
    if (differ) status = 1;
    std::printf("%-6s %-22s %9ld %9ld %5llu  %s\n", fn.name, fn.range, kCount, differ, (unsigned long long)worst,
                example.c_str());
  }
  std::printf("%s: %s\n", name, status ? "differs" : "the same results");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--compare") == 0) return compare(argv[2], argv[3], argc > 4 ? argv[4] : argv[3]);
  if (argc == 2) return write_all(argv[1]);
  std::fprintf(stderr, "usage: brisolde-libm <file> | brisolde-libm --compare <reference> <other> [<name>]\n");
  return 2;
}
