// Raw 32-bit float files, the test programs' exchange format (the test kit
// in the host, the model programs of each platform).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace f32 {

inline std::vector<float> read(const std::string& path) {
  std::vector<float> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return v;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  v.resize(size > 0 ? (size_t)size / sizeof(float) : 0);
  if (!v.empty() && std::fread(v.data(), sizeof(float), v.size(), f) != v.size()) v.clear();
  std::fclose(f);
  return v;
}

inline bool write(const std::string& path, const float* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = n == 0 || std::fwrite(data, sizeof(float), n, f) == n;
  return std::fclose(f) == 0 && ok;
}

}  // namespace f32
