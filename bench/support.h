// Helpers of the benchmark programs: timing, medians, and CNG hashing of whole files as the
// platform's own reference for the same bytes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"

namespace bench {

// Seconds taken by f().
template <typename F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v);

// The SHA-256 of each file with BCrypt directly (one algorithm handle, 1 MiB reads); returns the
// bytes hashed. Throws std::runtime_error on any failure.
u64 cng_hash_files(const std::vector<std::filesystem::path>& files);

// "12.3 ms" style text of a time in seconds.
std::string ms(double s);

}  // namespace bench
