#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sfo.h"

namespace {

using vkx::sfo::Map;

// A hand-made PARAM.SFO: the header, raw index entries, then any bytes the test appends.
struct RawSfo {
  std::vector<u8> bytes;

  RawSfo(u32 key_start, u32 data_start, u32 count) {
    bytes = {0x00, 'P', 'S', 'F', 0x01, 0x01, 0x00, 0x00};
    le32(key_start);
    le32(data_start);
    le32(count);
  }
  void le16(u16 v) {
    bytes.push_back(static_cast<u8>(v));
    bytes.push_back(static_cast<u8>(v >> 8));
  }
  void le32(u32 v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(v >> (8 * i)));
  }
  void entry(u16 name_off, u16 format, u32 used, u32 reserved, u32 value_off) {
    le16(name_off);
    le16(format);
    le32(used);
    le32(reserved);
    le32(value_off);
  }
  void raw(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
};

std::string error_of(const std::vector<u8>& data) {
  try {
    vkx::sfo::parse(data);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// One entry named "K" whose value is `value` in the given format; the data table follows the
// key table "K\0\0\0" directly.
std::vector<u8> one_entry(u16 format, const std::string& value) {
  RawSfo f(36, 40, 1);
  f.entry(0, format, static_cast<u32>(value.size()), static_cast<u32>(value.size()), 0);
  f.raw(std::string("K\0\0\0", 4));
  f.raw(value);
  return f.bytes;
}

TEST(Sfo, HeaderErrors) {
  const std::vector<u8> good_header = RawSfo(20, 20, 0).bytes;
  std::vector<u8> nineteen(good_header.begin(), good_header.end() - 1);
  std::vector<u8> no_zero = good_header;
  no_zero.erase(no_zero.begin());  // "PSF" at offset 0, everything one byte earlier
  no_zero.push_back(0);
  std::vector<u8> wrong_magic = good_header;
  wrong_magic[3] = 'X';

  EXPECT_EQ(error_of({}), "not a PARAM.SFO");
  EXPECT_EQ(error_of(nineteen), "not a PARAM.SFO");
  EXPECT_EQ(error_of(no_zero), "not a PARAM.SFO");
  EXPECT_EQ(error_of(wrong_magic), "not a PARAM.SFO");
  EXPECT_TRUE(vkx::sfo::parse(good_header).empty());  // 20 bytes, count 0
}

TEST(Sfo, IndexAndEntryBounds) {
  struct Case {
    const char* what;
    std::vector<u8> data;
    const char* error;
  };
  std::vector<Case> cases;

  // The index of one entry needs 36 bytes.
  cases.push_back({"index one byte short", RawSfo(36, 36, 1).bytes, "truncated PARAM.SFO index"});
  cases.back().data.resize(35);
  // 20 + 16 * 0x10000000 wraps to 20 in 32 bits.
  cases.push_back(
      {"count wraps in 32 bits", RawSfo(20, 20, 0x10000000).bytes, "truncated PARAM.SFO index"});
  cases.push_back(
      {"count 0xffffffff", RawSfo(20, 20, 0xFFFFFFFF).bytes, "truncated PARAM.SFO index"});

  {
    RawSfo f(36, 36, 1);  // name at the first byte past the end, the value in range
    f.entry(4, 0x0204, 0, 0, 0);
    f.raw(std::string("K\0\0\0", 4));
    cases.push_back({"name offset at the end", f.bytes, "PARAM.SFO entry out of range"});
  }
  {
    RawSfo f(36, 40, 1);  // value of 5 bytes where only 4 remain
    f.entry(0, 0x0204, 5, 8, 0);
    f.raw(std::string("K\0\0\0abcd", 8));
    cases.push_back({"value one byte past the end", f.bytes, "PARAM.SFO entry out of range"});
  }
  {
    RawSfo f(0xFFFFFFF0, 40, 1);  // key start + offset wraps to 0x10 in 32 bits
    f.entry(0x20, 0x0204, 1, 4, 0);
    f.raw(std::string("K\0\0\0x\0\0\0", 8));
    cases.push_back({"key start near 2^32", f.bytes, "PARAM.SFO entry out of range"});
  }
  {
    RawSfo f(36, 0xFFFFFFFF, 1);  // data start + offset wraps to 0
    f.entry(0, 0x0404, 4, 4, 1);
    f.raw(std::string("K\0\0\0\1\0\0\0", 8));
    cases.push_back({"data start near 2^32", f.bytes, "PARAM.SFO entry out of range"});
  }
  {
    RawSfo f(36, 40, 1);  // position + bytes in use wraps to 39
    f.entry(0, 0x0204, 0xFFFFFFFF, 0xFFFFFFFF, 0);
    f.raw(std::string("K\0\0\0abcd", 8));
    cases.push_back({"bytes in use near 2^32", f.bytes, "PARAM.SFO entry out of range"});
  }
  {
    RawSfo f(52, 56, 2);  // a good first entry does not save a bad second one
    f.entry(0, 0x0404, 4, 4, 0);
    f.entry(0, 0x0404, 4, 4, 4);
    f.raw(std::string("K\0\0\0\1\0\0\0", 8));
    cases.push_back({"second entry out of range", f.bytes, "PARAM.SFO entry out of range"});
  }

  for (const Case& c : cases) EXPECT_EQ(error_of(c.data), c.error) << c.what;
}

TEST(Sfo, ValueFormats) {
  Map m = vkx::sfo::parse(one_entry(0x0404, std::string("\x78\x56\x34\x12", 4)));
  EXPECT_EQ(vkx::sfo::get_int(m, "K"), 0x12345678u);
  EXPECT_EQ(m.at("K").max_len, 0u);

  // Integer format with only 2 bytes in use: a text of those bytes.
  m = vkx::sfo::parse(one_entry(0x0404, "ab"));
  EXPECT_EQ(vkx::sfo::get_string(m, "K"), "ab");
  EXPECT_EQ(vkx::sfo::get_int(m, "K", 7), 7u);
  EXPECT_EQ(m.at("K").max_len, 2u);

  // Trailing zeros: removed for the text format, kept for any other.
  const std::string padded("ab\0c\0\0\0", 7);
  m = vkx::sfo::parse(one_entry(0x0204, padded));
  EXPECT_EQ(vkx::sfo::get_string(m, "K"), std::string("ab\0c", 4));
  m = vkx::sfo::parse(one_entry(0x0004, padded));
  EXPECT_EQ(vkx::sfo::get_string(m, "K"), padded);
  m = vkx::sfo::parse(one_entry(0x0402, padded));  // the text format's bytes swapped
  EXPECT_EQ(vkx::sfo::get_string(m, "K"), padded);
}

TEST(Sfo, NamesAndDuplicates) {
  // A name offset at the last byte, which is not zero: a name of that byte.
  RawSfo f(36, 36, 1);
  f.entry(3, 0x0204, 0, 0, 0);
  f.raw("abcZ");
  Map m = vkx::sfo::parse(f.bytes);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.begin()->first, "Z");
  EXPECT_EQ(vkx::sfo::get_string(m, "Z", "default"), "");

  // A later entry of the same name replaces the earlier one.
  RawSfo d(52, 56, 2);
  d.entry(0, 0x0404, 4, 4, 0);
  d.entry(0, 0x0404, 4, 4, 4);
  d.raw(std::string("K\0\0\0\1\0\0\0\2\0\0\0", 12));
  EXPECT_EQ(vkx::sfo::get_int(vkx::sfo::parse(d.bytes), "K"), 2u);
}

TEST(Sfo, GettersAndSetters) {
  Map m;
  vkx::sfo::set_string(m, "TITLE", std::string(200, 'x'), 128);
  EXPECT_EQ(vkx::sfo::get_string(m, "TITLE"), std::string(127, 'x'));
  vkx::sfo::set_string(m, "SHORT", "abc", 128);
  EXPECT_EQ(vkx::sfo::get_string(m, "SHORT"), "abc");
  vkx::sfo::set_string(m, "ONE", "abc", 1);  // only the terminating zero fits
  EXPECT_EQ(vkx::sfo::get_string(m, "ONE"), "");
  vkx::sfo::set_int(m, "N", 42);

  EXPECT_EQ(vkx::sfo::get_string(m, "N"), "");
  EXPECT_EQ(vkx::sfo::get_string(m, "N", "def"), "def");
  EXPECT_EQ(vkx::sfo::get_string(m, "MISSING", "def"), "def");
  EXPECT_EQ(vkx::sfo::get_int(m, "N"), 42u);
  EXPECT_EQ(vkx::sfo::get_int(m, "TITLE"), 0u);
  EXPECT_EQ(vkx::sfo::get_int(m, "MISSING", 9), 9u);

  vkx::sfo::set_int(m, "TITLE", 5);  // a setter replaces a value of the other kind
  EXPECT_EQ(vkx::sfo::get_int(m, "TITLE"), 5u);
  EXPECT_EQ(m.at("TITLE").max_len, 0u);
}

TEST(Sfo, BuildLayout) {
  Map m;
  vkx::sfo::set_string(m, "VERSION", "01.00");  // 5 bytes: 6 in use, 8 reserved
  vkx::sfo::set_int(m, "APP_VER", 0x01020304);
  vkx::sfo::set_string(m, "TITLE", std::string(200, 't'), 128);
  const std::vector<u8> b = vkx::sfo::build(m);

  // Header: 3 entries; keys "APP_VER\0TITLE\0VERSION\0" = 22 bytes, padded to 24.
  ASSERT_GE(b.size(), 20u);
  EXPECT_EQ(std::vector<u8>(b.begin(), b.begin() + 4), (std::vector<u8>{0x00, 'P', 'S', 'F'}));
  EXPECT_EQ(vkx::rd_le32(&b[4]), 0x101u);
  EXPECT_EQ(vkx::rd_le32(&b[8]), 20u + 48u);
  EXPECT_EQ(vkx::rd_le32(&b[12]), 20u + 48u + 24u);
  EXPECT_EQ(vkx::rd_le32(&b[16]), 3u);
  EXPECT_EQ(b.size(), 20u + 48u + 24u + 4u + 128u + 8u);

  struct Expect {
    u16 name_off, format;
    u32 used, reserved, value_off;
  };
  const Expect expect[] = {
      {0, 0x0404, 4, 4, 0},      // APP_VER
      {8, 0x0204, 128, 128, 4},  // TITLE: 127 bytes and the zero
      {14, 0x0204, 6, 8, 132},   // VERSION
  };
  for (int i = 0; i < 3; ++i) {
    const u8* e = &b[20 + 16 * i];
    EXPECT_EQ(vkx::rd_le16(e), expect[i].name_off) << i;
    EXPECT_EQ(vkx::rd_le16(e + 2), expect[i].format) << i;
    EXPECT_EQ(vkx::rd_le32(e + 4), expect[i].used) << i;
    EXPECT_EQ(vkx::rd_le32(e + 8), expect[i].reserved) << i;
    EXPECT_EQ(vkx::rd_le32(e + 12), expect[i].value_off) << i;
  }
  EXPECT_EQ(std::string(b.begin() + 68, b.begin() + 92),
            std::string("APP_VER\0TITLE\0VERSION\0\0\0", 24));
  EXPECT_EQ(std::string(b.end() - 8, b.end()), std::string("01.00\0\0\0", 8));
  EXPECT_EQ(vkx::rd_le32(&b[92]), 0x01020304u);
}

TEST(Sfo, RoundTrip) {
  Map m;
  vkx::sfo::set_string(m, "TITLE_ID", "BLUS47730", 16);
  vkx::sfo::set_string(m, "VERSION", "01.00", 8);
  vkx::sfo::set_string(m, "CATEGORY", "DG", 4);
  vkx::sfo::set_string(m, "EMPTY", "");
  vkx::sfo::set_string(m, "UTF8", "\xc3\xa9t\xc3\xa9");
  vkx::sfo::set_int(m, "PARENTAL_LEVEL", 5);
  vkx::sfo::set_int(m, "ZERO", 0);

  const std::vector<u8> first = vkx::sfo::build(m);
  const Map back = vkx::sfo::parse(first);
  ASSERT_EQ(back.size(), m.size());
  for (const auto& [name, value] : m) {
    ASSERT_EQ(back.count(name), 1u) << name;
    EXPECT_EQ(back.at(name).v, value.v) << name;
  }
  EXPECT_EQ(back.at("TITLE_ID").max_len, 16u);
  EXPECT_EQ(back.at("EMPTY").max_len, 4u);  // one zero byte, rounded up to 4
  EXPECT_EQ(back.at("ZERO").max_len, 0u);
  EXPECT_EQ(vkx::sfo::build(back), first);
  EXPECT_EQ(vkx::sfo::build(Map{}).size(), 20u);
  EXPECT_TRUE(vkx::sfo::parse(vkx::sfo::build(Map{})).empty());
}

TEST(Sfo, ParseRefusesWhatNoRealFileAsksFor) {
  // 39 bytes: one text entry "K" = "x" that reserves a gigabyte.
  RawSfo gig(36, 38, 1);
  gig.entry(0, 0x0204, 1, 0x40000000, 0);
  gig.raw(std::string("K\0x", 3));
  ASSERT_EQ(gig.bytes.size(), 39u);
  EXPECT_EQ(error_of(gig.bytes), "PARAM.SFO too large");

  // Many entries that each reserve a little but together more than any real file; the same
  // value offset for all, so the file itself stays small.
  RawSfo many(20 + 16 * 64, 20 + 16 * 64 + 4, 64);
  for (int i = 0; i < 64; ++i) many.entry(0, 0x0204, 1, 1024, 0);
  many.raw(std::string("K\0\0\0x", 5));
  EXPECT_EQ(error_of(many.bytes), "PARAM.SFO too large");

  // A file larger than the cap, whatever it holds.
  RawSfo big(20, 20, 0);
  big.bytes.resize(vkx::sfo::kMaxFileSize + 1);
  EXPECT_EQ(error_of(big.bytes), "PARAM.SFO too large");
  big.bytes.resize(vkx::sfo::kMaxFileSize);
  EXPECT_TRUE(vkx::sfo::parse(big.bytes).empty());

  // Exactly at the cap: header, one entry, "K\0\0\0", then a text reserving the rest.
  const u32 rest = static_cast<u32>(vkx::sfo::kMaxFileSize - 20 - 16 - 4);
  RawSfo edge(36, 40, 1);
  edge.entry(0, 0x0204, 2, rest, 0);
  edge.raw(std::string("K\0\0\0x\0", 6));
  EXPECT_EQ(vkx::sfo::build(vkx::sfo::parse(edge.bytes)).size(), vkx::sfo::kMaxFileSize);
  // What build makes at the cap parses again: a text that fills its reserved size but for
  // its terminating zero reserves nothing more when read back.
  Map full;
  vkx::sfo::set_string(full, "K", std::string(vkx::sfo::kMaxFileSize - 20 - 16 - 4 - 1, 'x'));
  const std::vector<u8> built = vkx::sfo::build(full);
  ASSERT_EQ(built.size(), vkx::sfo::kMaxFileSize);
  EXPECT_EQ(error_of(built), "no error");
  EXPECT_EQ(vkx::sfo::build(vkx::sfo::parse(built)), built);
  RawSfo over(36, 40, 1);
  over.entry(0, 0x0204, 2, rest + 1, 0);
  over.raw(std::string("K\0\0\0x\0", 6));
  EXPECT_EQ(error_of(over.bytes), "PARAM.SFO too large");

  // A file as large as a real one gets: forty texts of 128 bytes and some integers.
  Map real;
  for (int i = 0; i < 40; ++i) vkx::sfo::set_string(real, "TITLE_" + std::to_string(i), "t", 128);
  for (int i = 0; i < 10; ++i) vkx::sfo::set_int(real, "INT_" + std::to_string(i), 1);
  EXPECT_EQ(vkx::sfo::parse(vkx::sfo::build(real)).size(), 50u);
}

TEST(Sfo, BuildRefusesFieldsThatDoNotFit) {
  Map m;
  vkx::sfo::set_string(m, "A", "x", 0xFFFFFFFF);  // reserved would round past 2^32
  EXPECT_THROW(vkx::sfo::build(m), std::runtime_error);
  vkx::sfo::set_string(m, "A", "x", 0xFFFFFFFC);  // fits its field, but the file passes 4 GiB
  EXPECT_THROW(vkx::sfo::build(m), std::runtime_error);

  Map names;  // name offsets are 16 bits: a key table past 64 KiB cannot be addressed
  for (int i = 0; i < 70; ++i)
    vkx::sfo::set_int(names, std::string(1000, 'a') + std::to_string(1000 + i), 1);
  EXPECT_THROW(vkx::sfo::build(names), std::runtime_error);
}

}  // namespace
