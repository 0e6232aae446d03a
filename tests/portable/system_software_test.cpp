#include "system_software.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
namespace sw = vkx::software;

namespace {

using test_support::TempDir;

// One entry of an update file's table: identifier, offset and length as the file gives them.
struct Entry {
  u64 id, offset, length;
};

// An update file: the 48-byte header with `count` as the number of entries, the entries, then
// `tail` (the entries' data, placed by the caller's offsets).
std::vector<u8> pup(u64 count, const std::vector<Entry>& entries, const std::string& tail = {}) {
  std::vector<u8> b(sw::kPupHeaderSize + sw::kPupEntrySize * entries.size(), 0);
  const char magic[] = "SCEUF";
  std::copy(magic, magic + 5, b.begin());
  b[16] = 0x53;  // a byte the reader does not look at
  vkx::wr_be64(b.data() + 24, count);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    u8* e = b.data() + sw::kPupHeaderSize + sw::kPupEntrySize * i;
    vkx::wr_be64(e, entries[i].id);
    vkx::wr_be64(e + 8, entries[i].offset);
    vkx::wr_be64(e + 16, entries[i].length);
    vkx::wr_be64(e + 24, 0xFFFFFFFFFFFFFFFFull);
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// The offset of data placed right after `entries` entries.
u64 after(std::size_t entries) { return sw::kPupHeaderSize + sw::kPupEntrySize * entries; }

// A file whose only entry is the version, with `text` as its data.
std::vector<u8> pup_with_version(const std::string& text) {
  return pup(1, {{0x100, after(1), text.size()}}, text);
}

void write(const fs::path& p, const std::vector<u8>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

void write(const fs::path& p, const std::string& text) { write(p, std::vector<u8>(text.begin(), text.end())); }

TEST(PupVersion, VersionTextLosesLineBreaksBlanksAndZerosAtItsEndOnly) {
  const struct {
    std::string data, want;
  } cases[] = {
      {"4.93", "4.93"},
      {std::string("4.93\n\0\0\0", 8), "4.93"},
      {std::string("4.93\r\n \0 \r", 10), "4.93"},
      {" 4.93", " 4.93"},                // blanks in front stay
      {"4.93\t", "4.93\t"},              // a tab is none of the four
      {std::string("4.\0" "93\n", 6), std::string("4.\0" "93", 5)},  // only the end is cut
      {std::string("\n\0 ", 3), ""},
      {"", ""},
      {"4.93\n\n\n\n\n\n\n\n\n\n\n\nABCD", "4.93"},  // only 16 bytes are read
      {"0123456789abcdefXYZ", "0123456789abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(sw::pup_version(pup_with_version(c.data)), c.want);
  }
}

TEST(PupVersion, HeaderOfFewerThan48BytesOrAnotherMagicGivesNothing) {
  std::vector<u8> good = pup_with_version("4.93");
  ASSERT_EQ(sw::pup_version(good), "4.93");

  // The first 47 bytes of an update file: the header itself is short.
  const std::vector<u8> short47(good.begin(), good.begin() + 47);
  EXPECT_EQ(sw::pup_version(short47), "");
  EXPECT_EQ(sw::pup_version(std::vector<u8>{}), "");
  for (std::size_t at : {0u, 4u, 5u, 7u}) {
    SCOPED_TRACE(at);
    std::vector<u8> other = good;
    other[at] ^= 1;
    EXPECT_EQ(sw::pup_version(other), "");
  }
}

TEST(PupVersion, OnlyTheFirst64EntriesAreLookedAt) {
  // Entries 0 to n-1, the version entry last; its data after all of them.
  auto table = [](std::size_t n, u64 count) {
    std::vector<Entry> entries(n, Entry{0x200, 0, 4});
    entries.back() = {0x100, after(n), 4};
    return pup(count, entries, "4.93");
  };
  EXPECT_EQ(sw::pup_version(table(64, 64)), "4.93");
  EXPECT_EQ(sw::pup_version(table(65, 65)), "");
  // The count bounds the table too, however many entries follow it.
  EXPECT_EQ(sw::pup_version(table(3, 2)), "");
  EXPECT_EQ(sw::pup_version(table(3, 3)), "4.93");
  // A count of any size: still at most 64 entries.
  EXPECT_EQ(sw::pup_version(table(3, 0xFFFFFFFFFFFFFFFFull)), "4.93");
  EXPECT_EQ(sw::pup_version(table(65, 0xFFFFFFFFFFFFFFFFull)), "");
  EXPECT_EQ(sw::pup_version(pup(0, {{0x100, after(1), 4}}, "4.93")), "");
}

TEST(PupVersion, TheFirstVersionEntryCounts) {
  const std::vector<u8> b =
      pup(3, {{0x101, after(3), 4}, {0x100, after(3) + 4, 4}, {0x100, after(3), 4}}, "4.904.93");
  EXPECT_EQ(sw::pup_version(b), "4.93");
}

TEST(PupVersion, ReadsOutsideTheFileGiveNothing) {
  const u64 end = after(1) + 4;
  const struct {
    const char* what;
    Entry entry;
    std::string want;
  } cases[] = {
      {"data at the end", {0x100, after(1), 4}, "4.93"},
      {"data past the end", {0x100, end, 4}, ""},
      {"data running over the end", {0x100, end - 3, 4}, ""},
      {"a length beyond the file, 16 bytes there", {0x100, 0, 0xFFFFFFFFFFFFFFFFull}, "SCEUF"},
      {"offset and length wrapping around", {0x100, 0xFFFFFFFFFFFFFFFEull, 4}, ""},
      {"the largest offset", {0x100, 0xFFFFFFFFFFFFFFFFull, 1}, ""},
      {"no data at all", {0x100, 0xFFFFFFFFFFFFFFFFull, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sw::pup_version(pup(1, {c.entry}, "4.93")), c.want);
  }
  // A table that claims more entries than the file holds ends at the first one missing,
  // even when a version entry would follow among the 64.
  std::vector<u8> cut = pup(2, {{0x200, 0, 0}, {0x100, after(2), 4}}, "4.93");
  ASSERT_EQ(sw::pup_version(cut), "4.93");
  cut.resize(after(1) + 31);
  EXPECT_EQ(sw::pup_version(cut), "");
}

TEST(PupVersion, ReadsTheHeaderTheEntriesUpToTheVersionAndTheVersionOnly) {
  const std::vector<u8> b =
      pup(1000, {{0x200, 0, 0}, {0x100, after(4), 100}, {0x300, 0, 0}, {0x400, 0, 0}}, "4.93" + std::string(96, ' '));
  std::vector<std::pair<u64, std::size_t>> reads;
  const std::string got = sw::pup_version([&](u64 offset, u8* buf, std::size_t n) {
    reads.emplace_back(offset, n);
    if (offset > b.size() || n > b.size() - offset) return false;
    std::copy_n(b.data() + offset, n, buf);
    return true;
  });
  EXPECT_EQ(got, "4.93");
  const std::vector<std::pair<u64, std::size_t>> want = {{0, 48}, {48, 32}, {80, 32}, {after(4), 16}};
  EXPECT_EQ(reads, want);

  // Without a version entry: the header and 64 entries.
  reads.clear();
  EXPECT_EQ(sw::pup_version([&](u64 offset, u8* buf, std::size_t n) {
              reads.emplace_back(offset, n);
              std::fill_n(buf, n, u8(0));
              if (offset == 0) std::copy_n(b.data(), n, buf);
              return true;
            }),
            "");
  EXPECT_EQ(reads.size(), 65u);
  EXPECT_EQ(reads.back(), (std::pair<u64, std::size_t>{48 + 32 * 63, 32}));
}

TEST(PupVersion, FromAFile) {
  TempDir dir;
  write(dir / "PS3UPDAT.PUP", pup(2, {{0x200, 0, 0}, {0x100, after(2), 7}}, std::string("4.93\n\0\0payload", 15)));
  EXPECT_EQ(sw::pup_version_of_file(dir / "PS3UPDAT.PUP"), "4.93");
  std::vector<u8> b = pup_with_version("4.93");
  b.resize(47);
  write(dir / "short.pup", b);
  EXPECT_EQ(sw::pup_version_of_file(dir / "short.pup"), "");
  // The version's data lies past the end of the file.
  write(dir / "cut.pup", pup(1, {{0x100, after(1), 4}}, "4.9"));
  EXPECT_EQ(sw::pup_version_of_file(dir / "cut.pup"), "");
  EXPECT_EQ(sw::pup_version_of_file(dir / "missing.pup"), "");
  fs::create_directory(dir / "folder.pup");
  EXPECT_EQ(sw::pup_version_of_file(dir / "folder.pup"), "");
  EXPECT_EQ(sw::pup_version_of_file({}), "");
}

TEST(ReleaseVersion, TheFirstReleaseLineGivesMajorWithoutLeadingZerosAndTwoDigits) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"release:04.9300:", "4.93"},
      {"release:04.9300:build:abc\n", "4.93"},
      {"target:CEX\nbuild:60000,20230101\nrelease:04.9300:\n", "4.93"},
      {"release:04.9300:\r\nbuild:1\r\n", "4.93"},
      {"release:04.9300", "4.93"},             // to the end of the text
      {"release:04.9300\r\n", "4.93"},
      {"release:4.93xyz:", "4.93"},            // two characters, whatever they are
      {"release:0004.93:", "4.93"},
      {"release:10.0000:", "10.00"},
      {"release:00.0000:", "0.00"},           // one character of the major always stays
      {"release:.9300:", ".93"},
      {"release:4.9.3:", "4.9."},
      {"release:04.9:", ""},                   // a single digit after the point
      {"release:04.9\r\n", ""},                // the line's "\r" is no character of it
      {"release:04.:", ""},
      {"release:0493:", ""},                   // no point
      {"release:0493:.9300", ""},              // the point after the ":" belongs to nothing
      {"release::04.9300", ""},
      {"release:", ""},
      {"release:04.9:\nrelease:04.9300:\n", ""},  // only the first release line counts
      {" release:04.9300:", ""},
      {"RELEASE:04.9300:", ""},
      {"releases:04.9300:", ""},
      {"build:1\nversion:04.9300:\n", ""},
      {"", ""},
      {"\n\n\n", ""},
      {"x\rrelease:04.9300:", ""},             // a lone "\r" ends no line
      {"x\n\rrelease:04.9300:", ""},
      {"x\r\nrelease:04.9300:", "4.93"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sw::release_version(c.text), c.want);
  }
}

TEST(ReleaseVersion, FromAFile) {
  TempDir dir;
  write(dir / "version.txt", std::string("release:04.9300:\n"));
  EXPECT_EQ(sw::release_version_of_file(dir / "version.txt"), "4.93");
  write(dir / "one-digit.txt", std::string("release:04.9:\n"));
  EXPECT_EQ(sw::release_version_of_file(dir / "one-digit.txt"), "");
  EXPECT_EQ(sw::release_version_of_file(dir / "missing.txt"), "");
  fs::create_directory(dir / "folder.txt");
  EXPECT_EQ(sw::release_version_of_file(dir / "folder.txt"), "");
  EXPECT_EQ(sw::release_version_of_file({}), "");

  // Up to 64 KiB is read; a larger file is not, however it begins.
  std::string text = "release:04.9300:\n";
  text.resize(sw::kMaxVersionFile, '#');
  write(dir / "largest.txt", text);
  EXPECT_EQ(sw::release_version_of_file(dir / "largest.txt"), "4.93");
  text += '#';
  write(dir / "too-large.txt", text);
  EXPECT_EQ(sw::release_version_of_file(dir / "too-large.txt"), "");
  // The release line at the very end of the largest file read.
  std::string late(sw::kMaxVersionFile - 16, '#');
  late += "\nrelease:04.9300";
  ASSERT_EQ(late.size(), sw::kMaxVersionFile);
  write(dir / "late.txt", late);
  EXPECT_EQ(sw::release_version_of_file(dir / "late.txt"), "4.93");
}

}  // namespace
