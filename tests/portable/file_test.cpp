/*
 * Runs the file helpers against real files: whole and ranged reads, writes that create parent
 * folders, UTF-8 path conversion, and the guard that refuses writes inside protected trees. The
 * fixture gives each test a temporary folder, and most failures are compared by exact message,
 * including the path. A root added to the guard is not taken out again here, so tests add roots
 * below their own folder, clear of what other tests write.
 */
#include "file.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using test_support::TempDir;
using test_support::error_of;

// The folder the program started in, which the guard's first root is relative to.
const fs::path kStartDir = fs::current_path();
const char kRefusal[] = "refusing to write inside protected read-only tree: ";

// The message carries the path as the caller spelled it: a refused path with ".." in it is
// reported with the "..", although the guard judges where it leads.
std::string refusal(const fs::path& p) { return kRefusal + vkx::utf8_of(p); }

std::string bytes_of(const fs::path& p) {
  const std::vector<u8> b = vkx::read_file(p);
  return std::string(b.begin(), b.end());
}

class FileTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(FileTest, GuardRefusesTheStartupRootByWholeComponents) {
  const fs::path root = kStartDir / "Voranth Kessmare (USA)";
  // A name nobody else uses, so that the check that nothing was made cannot be confused.
  const fs::path unique = root / dir_.path().filename();
  // The fourth path goes down into PS3_GAME and back up, so it still lands in the root, and the
  // last reaches the root through a ".". Comparing the spelled text alone would miss the last one.
  for (const fs::path& p :
       {root, root / "PS3_GAME" / "PARAM.SFO", unique / "x.bin", root / "PS3_GAME" / ".." / "USRDIR",
        kStartDir / "." / "Voranth Kessmare (USA)"}) {
    SCOPED_TRACE(vkx::utf8_of(p));
    EXPECT_EQ(error_of([&] { vkx::guard_write(p); }), refusal(p));
  }
  // The guard has to run before write_file creates parent folders, or the refused call would still
  // leave "unique/sub" behind.
  EXPECT_EQ(error_of([&] {
              vkx::write_file(unique / "sub" / "x.bin", std::vector<u8>{1, 2});
            }),
            refusal(unique / "sub" / "x.bin"));
  EXPECT_FALSE(fs::exists(unique));

  // Near misses that must stay writable. The first two begin with the root's text but are other
  // folders, so a string prefix test would refuse them wrongly. The ".." path leaves the root, and
  // the last is the root's parent.
  for (const fs::path& p :
       {kStartDir / "Voranth Kessmare (USA) Copy" / "x.bin", kStartDir / "Voranth Kessmare (USA)2",
        kStartDir / "Voranth Kessmare", root / ".." / "elsewhere.bin", kStartDir}) {
    SCOPED_TRACE(vkx::utf8_of(p));
    EXPECT_EQ(error_of([&] { vkx::guard_write(p); }), "no error");
  }
}

TEST_F(FileTest, AddedRootsAreGuardedToo) {
  const fs::path root = dir_ / "Game Files";
  vkx::add_protected_root(root);
  fs::path with_slash = dir_ / "Trailing";
  // Appending an empty path adds a separator, which std::filesystem iterates as an extra empty
  // component. Compared as it stands, that component would not match the "d" of "Trailing/d".
  with_slash /= "";  // a root given with a final separator
  vkx::add_protected_root(with_slash);
  // None of these folders exist, so the guard cannot rely on finding them on disk. The fourth path
  // climbs out of "x", which was not made either, and comes back into the root.
  const fs::path refused[] = {root,
                              root / "a" / "b.bin",
                              root / "a" / ".." / "b.bin",
                              dir_ / "x" / ".." / "Game Files" / "c",
                              dir_ / "Trailing",
                              dir_ / "Trailing" / "d"};
  for (const fs::path& p : refused) {
    SCOPED_TRACE(vkx::utf8_of(p));
    EXPECT_EQ(error_of([&] { vkx::guard_write(p); }), refusal(p));
  }
  const fs::path allowed[] = {dir_ / "Game Files Copy" / "a", dir_ / "Game Files.ini", root / "..",
                              root / ".." / "Other" / "a", dir_ / "TrailingX"};
  for (const fs::path& p : allowed) {
    SCOPED_TRACE(vkx::utf8_of(p));
    EXPECT_EQ(error_of([&] { vkx::guard_write(p); }), "no error");
  }
  EXPECT_EQ(error_of([&] { vkx::write_text(root / "new" / "a.txt", "x"); }), refusal(root / "new" / "a.txt"));
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(FileTest, WriteCreatesMissingFoldersAndTruncates) {
  const fs::path p = dir_ / "one" / "two" / "file.bin";
  vkx::write_file(p, std::vector<u8>{0, 1, 2, 0xff});
  EXPECT_EQ(vkx::read_file(p), (std::vector<u8>{0, 1, 2, 0xff}));

  // The path held four bytes, so a length of zero afterwards shows that the old content was
  // truncated. A null pointer is accepted along with size zero.
  vkx::write_file(p, nullptr, 0);  // size zero: an empty file
  EXPECT_TRUE(fs::exists(p));
  EXPECT_EQ(fs::file_size(p), 0u);
  EXPECT_TRUE(vkx::read_file(p).empty());

  vkx::write_file(dir_ / "fresh-empty.bin", std::vector<u8>{});
  EXPECT_EQ(fs::file_size(dir_ / "fresh-empty.bin"), 0u);

  // Text goes out byte for byte: no line-ending conversion and no byte order mark.
  using namespace std::string_literals;
  // The s suffix keeps the zero byte; a plain literal would end there. The 11 bytes are nine
  // single ones and two for the accented letter.
  const std::string text = "a\nb\r\nc\r\0z\xc3\xa9"s;
  ASSERT_EQ(text.size(), 11u);
  vkx::write_text(p, text);
  EXPECT_EQ(bytes_of(p), text);
}

TEST_F(FileTest, WriteFailures) {
  const fs::path folder = dir_ / "a folder";
  fs::create_directory(folder);
  EXPECT_EQ(error_of([&] { vkx::write_text(folder, "x"); }), "cannot create " + vkx::utf8_of(folder));

  // A parent that is a file cannot become a folder: the file system's own error.
  vkx::write_text(dir_ / "plain", "x");
  // Creating "sub" fails because "plain" is a file. The wording of that error depends on the
  // library, so the type is checked and not the message.
  EXPECT_THROW(vkx::write_text(dir_ / "plain" / "sub" / "a.txt", "x"), fs::filesystem_error);
  EXPECT_EQ(bytes_of(dir_ / "plain"), "x");
}

TEST_F(FileTest, WriteToAFullDeviceFails) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no always-full device to write to";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  // The device opens normally and refuses the data with "no space left", so this reaches the write
  // check and not the open check.
  const std::vector<u8> data(100000, 7);
  EXPECT_EQ(error_of([&] { vkx::write_file("/dev/full", data); }), "write failed: /dev/full");
#endif
}

TEST_F(FileTest, ReadWholeFiles) {
  const fs::path empty = dir_ / "empty.bin";
  vkx::write_file(empty, nullptr, 0);
  EXPECT_TRUE(vkx::read_file(empty).empty());

  const fs::path missing = dir_ / "missing.bin";
  EXPECT_EQ(error_of([&] { vkx::read_file(missing); }), "cannot open " + vkx::utf8_of(missing));
  // On Linux a folder can be opened for reading and fails at the read itself, yet the expected
  // message is the same as for a missing file.
  EXPECT_EQ(error_of([&] { vkx::read_file(dir_.path()); }), "cannot open " + vkx::utf8_of(dir_.path()));

  std::vector<u8> big(300000);
  // The i / 256 term shifts the pattern from block to block: byte 0 is 0 and byte 256 is 1. With i
  // * 7 alone the data would repeat each 256 bytes, and a lost or doubled block could pass at the
  // right length.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<u8>(i * 7 + i / 256);
  vkx::write_file(dir_ / "big.bin", big);
  EXPECT_EQ(vkx::read_file(dir_ / "big.bin"), big);
}

TEST_F(FileTest, ReadRanges) {
  const fs::path p = dir_ / "range.bin";
  vkx::write_file(p, std::vector<u8>{10, 11, 12, 13, 14, 15});
  struct Case {
    u64 offset, size;
    std::vector<u8> bytes;
  };
  // A read of zero bytes succeeds at any of these offsets, even at 1000 in a six-byte file.
  const Case ok[] = {
      {0, 6, {10, 11, 12, 13, 14, 15}},
      {2, 3, {12, 13, 14}},
      {5, 1, {15}},
      {3, 0, {}},
      {6, 0, {}},
      {1000, 0, {}},
  };
  for (const Case& c : ok) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size);
    EXPECT_EQ(vkx::read_file_range(p, c.offset, c.size), c.bytes);
  }
  // In the last two pairs offset + size wraps around: 1 + ~0 gives 0 and ~0 + 2 gives 1. A check
  // that added them and compared the sum with the file size would let both through.
  const std::pair<u64, u64> short_reads[] = {{0, 7}, {5, 2}, {6, 1}, {100, 1}, {1, ~0ull}, {~0ull, 2}};
  for (const auto& range : short_reads) {
    SCOPED_TRACE(testing::Message() << range.first << "+" << range.second);
    EXPECT_EQ(error_of([&] { vkx::read_file_range(p, range.first, range.second); }),
              "short read: " + vkx::utf8_of(p));
  }
  // An empty range still needs the file to open, so a missing one is reported even for zero bytes.
  const fs::path missing = dir_ / "missing.bin";
  EXPECT_EQ(error_of([&] { vkx::read_file_range(missing, 0, 0); }), "cannot open " + vkx::utf8_of(missing));
}

TEST_F(FileTest, Utf8Paths) {
  // Holds characters of two, three and four UTF-8 bytes, so each multi-byte length passes through
  // the conversion.
  const std::string name = "Kessmare \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae";
  const fs::path p = dir_.path() / vkx::path_of_utf8(name);
  EXPECT_EQ(vkx::utf8_of(p.filename()), name);
  EXPECT_EQ(vkx::utf8_of(vkx::path_of_utf8("")), "");
#ifdef _WIN32
  EXPECT_EQ(p.filename().wstring(), L"Kessmare \u00e9t\u00e9 \u20ac \U0001F3AE");
#endif
  vkx::write_text(p, "x");
  bool found = false;
  // Listing the folder checks the name the file system really stored; comparing the path object
  // alone would not notice a name mangled on its way to disk.
  for (const fs::directory_entry& e : fs::directory_iterator(dir_.path()))
    found = found || vkx::utf8_of(e.path().filename()) == name;
  EXPECT_TRUE(found);
  EXPECT_EQ(error_of([&] { vkx::read_file(p / "missing"); }), "cannot open " + vkx::utf8_of(p / "missing"));
}

}  // namespace
