#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"
#include "crypto.h"
#include "support.h"

namespace {

using test_support::error_of;

namespace fs = std::filesystem;
using namespace vkx::crypto;

constexpr std::size_t kMiB = 1u << 20;

std::string hex_of(const void* data, std::size_t len) { return vkx::hex(data, len); }
template <std::size_t N>
std::string hex_of(const std::array<u8, N>& a) {
  return vkx::hex(a.data(), N);
}

// Deterministic bytes in which every position differs from its neighbours, so a chunk read
// twice, skipped or moved changes the digest.
std::vector<u8> pattern_bytes(std::size_t n) {
  std::vector<u8> out(n);
  u32 x = 0x12345678u;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<u8>(x >> 24);
  }
  return out;
}

std::string utf8_of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

class CryptoFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("vkmr-crypto-" + std::to_string(GetCurrentProcessId()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path write(const fs::path& name, const std::vector<u8>& data) {
    const fs::path p = dir_ / name;
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    EXPECT_TRUE(f.good()) << utf8_of(p);
    return p;
  }
  fs::path dir_;
};

TEST(Crypto, HashVectors) {
  struct Case {
    std::string text, sha1, sha256;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex_of(sha1(c.text.data(), c.text.size())), c.sha1) << c.text;
    EXPECT_EQ(hex_of(sha256(c.text.data(), c.text.size())), c.sha256) << c.text;
  }
  // An empty block may come without memory.
  EXPECT_EQ(hex_of(sha256(nullptr, 0)), cases[0].sha256);
}

TEST(Crypto, HashRefusesBlocksBeyondCngSizes) {
  // Would be hashed cut short at 32 bits; refused before any byte is read.
  const u8 byte = 0;
  const std::size_t too_long = std::size_t(ULONG_MAX) + 1;
  EXPECT_EQ(error_of([&] { sha256(&byte, too_long); }), "bcrypt hash failed: 0xc000000d");
  EXPECT_EQ(error_of([&] { sha1(&byte, too_long); }), "bcrypt hash failed: 0xc000000d");
}

TEST(Crypto, AesEcbVectors) {
  struct Case {
    const char *key, *plain, *cipher;
  };
  const Case cases[] = {
      // FIPS-197 appendix C.1 and appendix B.
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const Case& c : cases) {
    const auto key = vkx::unhex(c.key), in = vkx::unhex(c.plain);
    u8 out[16] = {};
    aes128_ecb_encrypt(key.data(), in.data(), out);
    EXPECT_EQ(hex_of(out, 16), c.cipher) << c.key;
  }
}

// NIST SP 800-38A F.2.2, CBC-AES128 decryption.
const char kCbcKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kCbcIv[] = "000102030405060708090a0b0c0d0e0f";
const char kCbcCipher[] =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
const char kCbcPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

TEST(Crypto, AesCbcVectorSeparateAndInPlace) {
  const auto key = vkx::unhex(kCbcKey), iv = vkx::unhex(kCbcIv), in = vkx::unhex(kCbcCipher);
  ASSERT_EQ(in.size(), 64u);

  for (std::size_t len : {std::size_t(16), std::size_t(32), std::size_t(64)}) {
    std::vector<u8> out(64, 0xee);
    aes128_cbc_decrypt(key.data(), iv.data(), in.data(), out.data(), len);
    EXPECT_EQ(hex_of(out.data(), len), std::string(kCbcPlain, 2 * len)) << len;
    // Nothing past len is written.
    EXPECT_EQ(std::vector<u8>(out.begin() + len, out.end()), std::vector<u8>(64 - len, 0xee)) << len;

    std::vector<u8> same = in;
    aes128_cbc_decrypt(key.data(), iv.data(), same.data(), same.data(), len);
    EXPECT_EQ(std::vector<u8>(same.begin(), same.begin() + len),
              std::vector<u8>(out.begin(), out.begin() + len))
        << len;
    EXPECT_EQ(std::vector<u8>(same.begin() + len, same.end()),
              std::vector<u8>(in.begin() + len, in.end()))
        << len;
  }
}

TEST(Crypto, AesCbcBadLengthLeavesOutputAlone) {
  const auto key = vkx::unhex(kCbcKey), iv = vkx::unhex(kCbcIv), in = vkx::unhex(kCbcCipher);
  const std::string message = "aes128_cbc_decrypt: length is not a multiple of 16";
  for (std::size_t len : {std::size_t(20), std::size_t(1), std::size_t(63)}) {
    std::vector<u8> out(64, 0x5a);
    EXPECT_EQ(error_of([&] { aes128_cbc_decrypt(key.data(), iv.data(), in.data(), out.data(), len); }),
              message)
        << len;
    EXPECT_EQ(out, std::vector<u8>(64, 0x5a)) << len;
  }
  // Nothing to decrypt: nothing written.
  std::vector<u8> out(16, 0x5a);
  aes128_cbc_decrypt(key.data(), iv.data(), in.data(), out.data(), 0);
  EXPECT_EQ(out, std::vector<u8>(16, 0x5a));
  // Beyond CNG's 32-bit sizes: refused before any byte is read or written.
  EXPECT_EQ(error_of([&] {
              aes128_cbc_decrypt(key.data(), iv.data(), in.data(), out.data(),
                                 std::size_t(ULONG_MAX) + 1);
            }),
            "bcrypt aes decrypt failed: 0xc000000d");
  EXPECT_EQ(out, std::vector<u8>(16, 0x5a));
}

TEST_F(CryptoFile, FileDigestEqualsMemoryDigest) {
  // Empty, one byte, exactly one read buffer, one byte more, several buffers and a tail.
  for (std::size_t n : {std::size_t(0), std::size_t(1), kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 5}) {
    const auto data = pattern_bytes(n);
    const fs::path p = write(std::to_string(n) + ".bin", data);
    EXPECT_EQ(sha256_file_hex(utf8_of(p)), hex_of(sha256(data.data(), data.size()))) << n;
  }
  const fs::path empty = dir_ / "0.bin";
  EXPECT_EQ(sha256_file_hex(utf8_of(empty)),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(CryptoFile, StopEndsTheHashBetweenChunks) {
  const auto data = pattern_bytes(3 * kMiB + 5);  // four chunks
  const fs::path p = write("stop.bin", data);
  const std::string path = utf8_of(p);
  // Asked before each chunk: a stop that answers true at its n-th question ends the hash
  // there, having read n - 1 chunks.
  for (int answer_at : {1, 2, 4}) {
    int asked = 0;
    EXPECT_EQ(error_of([&] { sha256_file_hex(path, [&] { return ++asked == answer_at; }); }),
              "hashing stopped: " + path)
        << answer_at;
    EXPECT_EQ(asked, answer_at);
  }
  // A stop that never answers true changes nothing.
  int asked = 0;
  EXPECT_EQ(sha256_file_hex(path, [&] { return ++asked < 0; }), hex_of(sha256(data.data(), data.size())));
  EXPECT_EQ(asked, 4);
}

TEST_F(CryptoFile, FileIsReadAsRawBytes) {
  // Line endings, a ^Z and a zero byte stay as they are.
  const std::string text = "abc";
  const fs::path p = write("abc.txt", std::vector<u8>(text.begin(), text.end()));
  EXPECT_EQ(sha256_file_hex(utf8_of(p)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::vector<u8> raw = {'a', '\r', '\n', 0x1a, 'b', '\n', 0, 'c'};
  const fs::path q = write("raw.txt", raw);
  EXPECT_EQ(sha256_file_hex(utf8_of(q)), hex_of(sha256(raw.data(), raw.size())));
}

TEST_F(CryptoFile, NonAsciiPath) {
  // "Spiele-ÄÖü-ゲーム" folder and "données.bin".
  const std::string folder = "Spiele-\xc3\x84\xc3\x96\xc3\xbc-\xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0";
  const std::string file = "donn\xc3\xa9" "es.bin";
  const fs::path sub = dir_ / fs::path(std::u8string(folder.begin(), folder.end()));
  fs::create_directories(sub);
  const auto data = pattern_bytes(1000);
  write(sub / fs::path(std::u8string(file.begin(), file.end())), data);
  const std::string path = utf8_of(dir_) + "\\" + folder + "\\" + file;
  EXPECT_EQ(sha256_file_hex(path), hex_of(sha256(data.data(), data.size())));
}

TEST_F(CryptoFile, MissingFileOrFolder) {
  for (const fs::path& p : {dir_ / "missing.bin", dir_ / "no-folder" / "x.bin", dir_}) {
    const std::string path = utf8_of(p);
    EXPECT_EQ(error_of([&] { sha256_file_hex(path); }), "cannot open " + path);
  }
  // The non-ASCII path comes back as given.
  const std::string path = utf8_of(dir_) + "\\fehlt-\xc3\xa4.bin";
  EXPECT_EQ(error_of([&] { sha256_file_hex(path); }), "cannot open " + path);
}

// Whether reading from the start of a file fails.
bool first_read_fails(const fs::path& p) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<u8> buf(kMiB);
  DWORD got = 0;
  const BOOL ok = ReadFile(h, buf.data(), static_cast<DWORD>(kMiB), &got, nullptr);
  CloseHandle(h);
  return !ok;
}

TEST_F(CryptoFile, ReadFailureIsNotTheEndOfTheFile) {
  // A read that fails must not end the file early: the digest of what came before (here:
  // of nothing, or of the first MiB) would be taken for the file's.
  bool tried = false;

  // Windows: a byte range locked through another handle fails reads from the second MiB on.
  const auto data = pattern_bytes(2 * kMiB + 10);
  const fs::path p = write("locked.bin", data);
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kMiB + 100);
  ASSERT_TRUE(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 10, 0, &at));
  HANDLE other = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  SetFilePointer(other, static_cast<LONG>(kMiB), nullptr, FILE_BEGIN);
  std::vector<u8> buf(kMiB);
  DWORD got = 0;
  const BOOL second_ok = ReadFile(other, buf.data(), static_cast<DWORD>(kMiB), &got, nullptr);
  CloseHandle(other);
  if (!second_ok) {
    tried = true;
    const std::string path = utf8_of(p);
    EXPECT_EQ(error_of([&] { sha256_file_hex(path); }), "cannot read " + path);
  }
  UnlockFileEx(h, 0, 10, 0, &at);
  CloseHandle(h);
  EXPECT_EQ(sha256_file_hex(utf8_of(p)), hex_of(sha256(data.data(), data.size())));

  // Wine, whose reads ignore such locks: its Linux root holds a file that opens but
  // cannot be read from its start.
  const std::string mem = "Z:\\proc\\self\\mem";
  if (first_read_fails(mem)) {
    tried = true;
    EXPECT_EQ(error_of([&] { sha256_file_hex(mem); }), "cannot read " + mem);
  }
  if (!tried) GTEST_SKIP() << "no file whose read fails could be arranged here";
}

}  // namespace
