/*
 * Checks the byte helpers: hex text to bytes and back, big- and little-endian reads and writes,
 * and printf-style formatting into a string. Results are compared with written-out values, so a
 * swapped byte order or a cut-off string shows as a plain mismatch. Parser failures are compared
 * by message text, through a small helper that turns the exception into a string.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "bytes.h"

namespace {

std::string error_of(const std::string& text) {
  try {
    vkx::unhex(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(Bytes, HexAndBack) {
  const u8 b[] = {0x00, 0xab, 0xff};
  EXPECT_EQ(vkx::hex(b, 3), "00abff");
  EXPECT_EQ(vkx::hex(b, 0), "");
  EXPECT_EQ(vkx::unhex("00AbfF"), (std::vector<u8>{0x00, 0xab, 0xff}));
  // Digits pair up across blanks: "0 0" is the one byte 0x00 and "f\tf" is 0xff, so a space need
  // not fall on a byte boundary.
  EXPECT_EQ(vkx::unhex("0 0\tab f\tf"), (std::vector<u8>{0x00, 0xab, 0xff}));
  EXPECT_TRUE(vkx::unhex(" \t \t").empty());
  EXPECT_TRUE(vkx::unhex("").empty());
}

TEST(Bytes, UnhexErrors) {
  EXPECT_EQ(error_of("abc"), "odd-length hex string");
  EXPECT_EQ(error_of("gz"), "bad hex digit");
  EXPECT_EQ(error_of("00zz"), "bad hex digit");  // a later bad pair fails the whole text
}

TEST(Bytes, ByteOrder) {
  const u8 b[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11};
  EXPECT_EQ(vkx::rd_be16(b), 0x1234);
  EXPECT_EQ(vkx::rd_le16(b), 0x3412);
  EXPECT_EQ(vkx::rd_be32(b), 0x12345678u);
  EXPECT_EQ(vkx::rd_le32(b), 0x78563412u);
  EXPECT_EQ(vkx::rd_be32(b + 1), 0x3456789au);  // unaligned
  EXPECT_EQ(vkx::rd_be64(b), 0x123456789abcdef0ull);

  u8 out[9] = {};
  vkx::wr_be64(out + 1, 0x0102030405060708ull);
  EXPECT_EQ(out[1], 0x01);
  EXPECT_EQ(out[8], 0x08);
  EXPECT_EQ(vkx::rd_be64(out + 1), 0x0102030405060708ull);
  vkx::wr_be16(out, 0xa1b2);
  EXPECT_EQ(out[0], 0xa1);
  EXPECT_EQ(out[1], 0xb2);
  vkx::wr_be32(out, 0xdeadbeef);
  EXPECT_EQ(vkx::rd_be32(out), 0xdeadbeefu);
}

TEST(Bytes, Strprintf) {
  char expect[32];
  std::snprintf(expect, sizeof expect, "%.1f GB", 1.25);
  EXPECT_EQ(vkx::strprintf("%.1f GB", 1.25), expect);
  EXPECT_EQ(vkx::strprintf("%s", ""), "");
  EXPECT_EQ(vkx::strprintf("%zu/%02x/%dx%d", size_t(7), 10u, 1280, 720), "7/0a/1280x720");
  // Long enough to outgrow a small fixed buffer: 5000 characters plus the mark must come back
  // whole.
  std::string long_text(5000, 'x');
  EXPECT_EQ(vkx::strprintf("%s!", long_text.c_str()), long_text + "!");
}

}  // namespace
