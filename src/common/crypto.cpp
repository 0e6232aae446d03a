#include "crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "file.h"

namespace vkx::crypto {

namespace {

constexpr DWORD kChunk = 1u << 20;  // file digests stream through one buffer of this size

// STATUS_INVALID_PARAMETER: what a length too large for CNG's 32-bit sizes is reported as.
constexpr NTSTATUS kTooLong = static_cast<NTSTATUS>(0xC000000DL);

void check(NTSTATUS status, const char* step) {
  if (status < 0)
    throw std::runtime_error(strprintf("bcrypt %s failed: 0x%08lx", step,
                                       static_cast<unsigned long>(static_cast<ULONG>(status))));
}

void close_alg(BCRYPT_ALG_HANDLE h) { BCryptCloseAlgorithmProvider(h, 0); }
void destroy_hash(BCRYPT_HASH_HANDLE h) { BCryptDestroyHash(h); }
void destroy_key(BCRYPT_KEY_HANDLE h) { BCryptDestroyKey(h); }

// Owner of one CNG handle, empty at null.
template <typename H, void (*Release)(H)>
class Cng {
 public:
  Cng() = default;
  Cng(const Cng&) = delete;
  Cng& operator=(const Cng&) = delete;
  Cng(Cng&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Cng& operator=(Cng&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  ~Cng() { reset(); }
  void reset() {
    if (h_) Release(h_);
    h_ = nullptr;
  }
  H get() const { return h_; }
  H* out() { return &h_; }  // for the call that opens it; only while empty

 private:
  H h_ = nullptr;
};

using Alg = Cng<BCRYPT_ALG_HANDLE, close_alg>;
using Hash = Cng<BCRYPT_HASH_HANDLE, destroy_hash>;
using Key = Cng<BCRYPT_KEY_HANDLE, destroy_key>;

// A file handle: empty at INVALID_HANDLE_VALUE.
class File {
 public:
  explicit File(HANDLE h) : h_(h) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& o) noexcept : h_(o.h_) { o.h_ = INVALID_HANDLE_VALUE; }
  File& operator=(File&& o) noexcept {
    if (this != &o) {
      if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
      h_ = o.h_;
      o.h_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  ~File() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

template <std::size_t N>
std::array<u8, N> digest(LPCWSTR alg_id, const void* data, std::size_t len) {
  Alg alg;
  check(BCryptOpenAlgorithmProvider(alg.out(), alg_id, nullptr, 0), "open hash");
  std::array<u8, N> out{};
  // CNG's sizes are 32-bit: a longer block would be hashed cut short, so it is refused.
  NTSTATUS status = kTooLong;
  if (len <= ULONG_MAX)
    status = BCryptHash(alg.get(), nullptr, 0, static_cast<PUCHAR>(const_cast<void*>(data)),
                        static_cast<ULONG>(len), out.data(), static_cast<ULONG>(N));
  alg.reset();
  check(status, "hash");
  return out;
}

// One CNG call over the whole buffer in ECB mode with a key made for this call.
void aes128_ecb(const u8 key[16], const u8* in, u8* out, std::size_t len, bool encrypt) {
  const char* step = encrypt ? "aes encrypt" : "aes decrypt";
  // CNG's sizes are 32-bit: a longer buffer would be processed cut short, so it is refused.
  if (len > ULONG_MAX) check(kTooLong, step);
  Alg alg;
  check(BCryptOpenAlgorithmProvider(alg.out(), BCRYPT_AES_ALGORITHM, nullptr, 0), "open aes");
  static const wchar_t kEcb[] = BCRYPT_CHAIN_MODE_ECB;
  check(BCryptSetProperty(alg.get(), BCRYPT_CHAINING_MODE,
                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kEcb)), sizeof kEcb, 0),
        "aes ecb");
  Key k;
  check(BCryptGenerateSymmetricKey(alg.get(), k.out(), nullptr, 0, const_cast<PUCHAR>(key), 16, 0),
        "aes key");
  ULONG done = 0;
  const ULONG n = static_cast<ULONG>(len);
  PUCHAR src = const_cast<PUCHAR>(in);
  NTSTATUS status = encrypt ? BCryptEncrypt(k.get(), src, n, nullptr, nullptr, 0, out, n, &done, 0)
                            : BCryptDecrypt(k.get(), src, n, nullptr, nullptr, 0, out, n, &done, 0);
  check(status, step);
}

}  // namespace

std::array<u8, 20> sha1(const void* data, std::size_t len) {
  return digest<20>(BCRYPT_SHA1_ALGORITHM, data, len);
}

std::array<u8, 32> sha256(const void* data, std::size_t len) {
  return digest<32>(BCRYPT_SHA256_ALGORITHM, data, len);
}

std::string sha256_file_hex(const std::string& path, const std::function<bool()>& stop) {
  Alg alg;
  check(BCryptOpenAlgorithmProvider(alg.out(), BCRYPT_SHA256_ALGORITHM, nullptr, 0), "open sha256");
  Hash hash;
  check(BCryptCreateHash(alg.get(), hash.out(), nullptr, 0, nullptr, 0, 0), "create hash");

  const std::filesystem::path p = path_of_utf8(path);
  File file(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) throw std::runtime_error("cannot open " + path);

  std::vector<u8> buf(kChunk);
  for (;;) {
    if (stop && stop()) throw std::runtime_error("hashing stopped: " + path);
    DWORD got = 0;
    // A failed read is an error, not the end of the file: a digest of part of it would be
    // taken for the file's own.
    if (!ReadFile(file.get(), buf.data(), kChunk, &got, nullptr))
      throw std::runtime_error("cannot read " + path);
    if (got > 0) check(BCryptHashData(hash.get(), buf.data(), got, 0), "hash data");
    if (got < kChunk) break;
  }

  std::array<u8, 32> out{};
  check(BCryptFinishHash(hash.get(), out.data(), static_cast<ULONG>(out.size()), 0), "finish hash");
  return hex(out.data(), out.size());
}

void aes128_ecb_encrypt(const u8 key[16], const u8 in[16], u8 out[16]) {
  aes128_ecb(key, in, out, 16, true);
}

void aes128_cbc_decrypt(const u8 key[16], const u8 iv[16], const u8* in, u8* out, std::size_t len) {
  if (len % 16) throw std::runtime_error("aes128_cbc_decrypt: length is not a multiple of 16");
  if (len == 0) return;
  if (len > ULONG_MAX) check(kTooLong, "aes decrypt");  // before the buffer is allocated
  // Decrypted into a buffer of its own and copied out at the end, so in may equal out.
  std::vector<u8> tmp(len);
  aes128_ecb(key, in, tmp.data(), len, false);
  for (std::size_t i = 0; i < 16; ++i) tmp[i] ^= iv[i];
  for (std::size_t b = 16; b < len; b += 16)
    for (std::size_t i = 0; i < 16; ++i) tmp[b + i] ^= in[b - 16 + i];
  std::memcpy(out, tmp.data(), len);
}

}  // namespace vkx::crypto
