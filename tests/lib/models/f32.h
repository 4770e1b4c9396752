// Raw 32-bit float files, the test programs' exchange format (the test kit
// in the host, the model programs of each platform).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace f32 {

// Words of type T from a raw file; false when there is none.
template <class T>
bool read_words(const std::string& path, std::vector<T>& v) {
  v.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  v.resize(size > 0 ? (size_t)size / sizeof(T) : 0);
  if (!v.empty() && std::fread(v.data(), sizeof(T), v.size(), f) != v.size()) v.clear();
  std::fclose(f);
  return true;
}

inline std::vector<float> read(const std::string& path) {
  std::vector<float> v;
  read_words(path, v);
  return v;
}

inline bool write(const std::string& path, const float* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = n == 0 || std::fwrite(data, sizeof(float), n, f) == n;
  return std::fclose(f) == 0 && ok;
}

}  // namespace f32
