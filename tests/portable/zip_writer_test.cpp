// The stored zip writer: CRC-32 vectors, and an archive read back field by field.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "zip_writer.h"

namespace {

using vkx::zip::crc32;

std::span<const u8> bytes_of(const std::string& s) { return {reinterpret_cast<const u8*>(s.data()), s.size()}; }

u32 get16(const std::vector<u8>& z, std::size_t at) { return u32(z.at(at)) | u32(z.at(at + 1)) << 8; }
u32 get32(const std::vector<u8>& z, std::size_t at) { return get16(z, at) | get16(z, at + 2) << 16; }

TEST(ZipWriter, Crc32KnownVectors) {
  struct Case {
    std::string text;
    u32 crc;
  };
  const Case cases[] = {
      {"", 0x00000000},
      {"a", 0xE8B7BE43},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const Case& c : cases) EXPECT_EQ(crc32(bytes_of(c.text)), c.crc) << c.text;
  // In two parts, the second continuing the first.
  EXPECT_EQ(crc32(bytes_of("6789"), crc32(bytes_of("12345"))), 0xCBF43926u);
}

// Walks the central directory from the end record and checks each entry's local header and
// bytes: what a reader finds is what was written.
TEST(ZipWriter, ReadsBackThroughTheCentralDirectory) {
  const std::vector<vkx::zip::Entry> entries = {
      {"launcher.log", "line one\r\nline two\r\n"},
      {"empty.txt", ""},
      {"runs/vkmr.log", std::string(70000, 'x')},
      {"na\xc3\xafve.txt", "utf-8 name"},
  };
  const std::vector<u8> z = vkx::zip::write(entries);
  ASSERT_GE(z.size(), 22u);
  const std::size_t end = z.size() - 22;
  ASSERT_EQ(get32(z, end), 0x06054b50u);
  ASSERT_EQ(get16(z, end + 10), entries.size());
  std::size_t at = get32(z, end + 16);
  EXPECT_EQ(at + get32(z, end + 12), end);
  for (const auto& e : entries) {
    ASSERT_EQ(get32(z, at), 0x02014b50u) << e.name;
    EXPECT_EQ(get16(z, at + 10), 0u);  // stored
    const u32 crc = get32(z, at + 16), packed = get32(z, at + 20), size = get32(z, at + 24);
    const u32 name_size = get16(z, at + 28), local = get32(z, at + 42);
    EXPECT_EQ(std::string(z.begin() + at + 46, z.begin() + at + 46 + name_size), e.name);
    EXPECT_EQ(crc, crc32(bytes_of(e.data)));
    EXPECT_EQ(packed, e.data.size());
    EXPECT_EQ(size, e.data.size());
    ASSERT_EQ(get32(z, local), 0x04034b50u);
    EXPECT_EQ(get32(z, local + 14), crc);
    const std::size_t data = local + 30 + get16(z, local + 26) + get16(z, local + 28);
    ASSERT_LE(data + size, z.size());
    EXPECT_EQ(std::string(z.begin() + data, z.begin() + data + size), e.data) << e.name;
    at += 46 + name_size + get16(z, at + 30) + get16(z, at + 32);
  }
  EXPECT_EQ(at, end);
}

TEST(ZipWriter, RefusesWhatItCannotHold) {
  EXPECT_THROW(vkx::zip::write({{"", "x"}}), std::runtime_error);
  EXPECT_THROW(vkx::zip::write({{std::string(0x10000, 'n'), "x"}}), std::runtime_error);
  EXPECT_EQ(vkx::zip::write({}).size(), 22u);  // the end record alone
}

}  // namespace
