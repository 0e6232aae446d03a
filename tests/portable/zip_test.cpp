// The stand-in tar.exe's zip reader on archives whose directory states what the bytes cannot
// hold: each is refused with the reader's own error, never read outside the bytes or
// allocated for.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "zip.h"

namespace {

namespace zip = testbed::zip;

void put(std::vector<u8>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}

template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(ZipReader, AZip64LocatorPointingBeyondTheBytesIsDamage) {
  std::vector<u8> archive;
  put(archive, 0x07064b50, 4);  // the zip64 end record's locator
  put(archive, 0, 4);
  put(archive, ~std::uint64_t(0), 8);  // where the zip64 end record would be
  put(archive, 1, 4);
  put(archive, 0x06054b50, 4);  // the end record, its values left to the zip64 record
  put(archive, 0, 4);
  put(archive, 0xffff, 2);
  put(archive, 0xffff, 2);
  put(archive, 0xffffffff, 4);
  put(archive, 0xffffffff, 4);
  put(archive, 0, 2);
  EXPECT_EQ(error_of([&] { zip::list(archive); }), "damaged zip archive");
}

TEST(ZipReader, ANameEndingInALocatorsBytesReadsBack) {
  // The last 20 bytes of the directory before the end record: a locator's signature, then a
  // zip64 record's place far beyond the bytes. The end record's own values fit, so they hold.
  std::string name = "a";
  name += std::string("PK\x06\x07", 4) + std::string(4, '\0');
  name += std::string(8, '\xff') + std::string(4, '\x01');
  const std::vector<u8> archive = zip::write({{name, {'x', 'y'}, zip::Method::Stored}});
  const std::vector<zip::Item> items = zip::list(archive);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, name);
  EXPECT_EQ(zip::extract(archive, items[0]), (std::vector<u8>{'x', 'y'}));
}

TEST(ZipReader, AStatedSizeDeflateCannotReachIsBadData) {
  const std::vector<u8> archive = zip::write({{"a.txt", std::vector<u8>(100, 'a')}});
  std::vector<zip::Item> items = zip::list(archive);
  ASSERT_EQ(items.size(), 1u);
  zip::Item item = items[0];
  item.size = std::uint64_t(1) << 40;  // a zip64 size: far beyond what a few bytes inflate to
  EXPECT_EQ(error_of([&] { zip::extract(archive, item); }), "bad deflate data");
  item.size = 100;
  item.header_offset = ~std::uint64_t(0) - 10;
  EXPECT_EQ(error_of([&] { zip::extract(archive, item); }), "damaged zip archive");
}
