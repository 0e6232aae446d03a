/*
 * Reduces benchmark timings to a median and to text, and runs whole files through CNG, returning
 * only a byte count. Scope-bound owners release each handle, so a throw midway through hashing
 * still closes what was opened.
 */
#include "support.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "file.h"

namespace bench {

namespace {

struct Alg {
  BCRYPT_ALG_HANDLE h = nullptr;
  Alg() = default;
  Alg(const Alg&) = delete;
  Alg& operator=(const Alg&) = delete;
  ~Alg() {
    if (h) BCryptCloseAlgorithmProvider(h, 0);
  }
};
struct Hash {
  BCRYPT_HASH_HANDLE h = nullptr;
  Hash() = default;
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash() {
    if (h) BCryptDestroyHash(h);
  }
};
// CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, hence a different test from the
// owners above.
struct File {
  HANDLE h;
  explicit File(HANDLE handle) : h(handle) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

// Taken by value because sorting reorders it; for 1, 2, 3, 10 the result is (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

u64 cng_hash_files(const std::vector<std::filesystem::path>& files) {
  constexpr DWORD kChunk = 1u << 20;
  Alg alg;
  if (BCryptOpenAlgorithmProvider(&alg.h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
    throw std::runtime_error("bcrypt open failed");
  std::vector<u8> buf(kChunk);
  u64 total = 0;
  for (const auto& p : files) {
    File f(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (f.h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + vkx::utf8_of(p));
    // A finished hash object takes no more data, so each file gets its own.
    Hash hash;
    if (BCryptCreateHash(alg.h, &hash.h, nullptr, 0, nullptr, 0, 0) < 0)
      throw std::runtime_error("bcrypt create hash failed");
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(f.h, buf.data(), kChunk, &got, nullptr)) throw std::runtime_error("cannot read " + vkx::utf8_of(p));
      if (got && BCryptHashData(hash.h, buf.data(), got, 0) < 0) throw std::runtime_error("bcrypt hash failed");
      total += got;
      // A short read ends the file. One of exactly 1 MiB needs a second read, which returns 0
      // bytes and skips hashing.
      if (got < kChunk) break;
    }
    // The digest is computed, then dropped.
    u8 out[32];
    if (BCryptFinishHash(hash.h, out, sizeof out, 0) < 0) throw std::runtime_error("bcrypt finish failed");
  }
  return total;
}

std::string ms(double s) { return vkx::strprintf("%.1f ms", s * 1000); }

}  // namespace bench
