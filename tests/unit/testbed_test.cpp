// The testbed's generator: other tests trust that its files are what their names say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto.h"
#include "testbed.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector and no error, so a test that depends on the
// file being there has to check that separately.
std::vector<u8> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// u8string returns char8_t units, which do not convert to std::string by themselves; they are
// copied byte for byte.
std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Every regular file below `root`, by relative path.
std::map<std::string, std::vector<u8>> tree(const fs::path& root) {
  // Sorted by name, so two trees compare equal whatever order the directory iterator returns their
  // files in.
  std::map<std::string, std::vector<u8>> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[utf8(fs::relative(e.path(), root))] = slurp(e.path());
  return out;
}

bool starts_elf(const std::vector<u8>& b) {
  // The size is checked first, so an empty or very short vector is never indexed past its end.
  return b.size() >= 4 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F';
}

TEST(Testbed, SameSeedSameBytes) {
  testbed::TempDir a("vkmr-tb"), b("vkmr-tb"), c("vkmr-tb");
  const auto sizes = testbed::Sizes::small();
  testbed::make_world(a.path(), sizes, 7);
  testbed::make_world(b.path(), sizes, 7);
  testbed::make_world(c.path(), sizes, 8);
  const auto ta = tree(a.path()), tb = tree(b.path()), tc = tree(c.path());
  // In all 30 files: the two disc files, 14 decrypted files, 13 flash files and the keys.
  EXPECT_EQ(ta.size(), 1u + 1u + (3u + 11u) + (11u + 2u) + 1u);  // sfo, bin, files, flash, keys
  EXPECT_TRUE(ta == tb);

  // Another seed: the same files at the same sizes, every one with other bytes.
  ASSERT_EQ(ta.size(), tc.size());
  for (const auto& [name, bytes] : ta) {
    ASSERT_EQ(tc.count(name), 1u) << name;
    if (name.find("PARAM.SFO") != std::string::npos) continue;  // the same disc
    EXPECT_EQ(tc.at(name).size(), bytes.size()) << name;
    EXPECT_NE(tc.at(name), bytes) << name;
  }
}

TEST(Testbed, TableMatchesTheFiles) {
  testbed::TempDir dir("vkmr-tb");
  const auto sizes = testbed::Sizes::small();
  const testbed::World w = testbed::make_world(dir.path(), sizes, 3);
  testbed::make_files(dir / "fw489", testbed::Modules::Fw489, sizes, 3);
  // The table comes from the sizes and the seed alone, without a look at the folders. The seed
  // must be the 3 used for both make calls above, or no hash would match.
  const testbed::Table t = testbed::known_table(sizes, 3);

  ASSERT_EQ(t.files.size(), 14u);
  for (const testbed::FileRow& row : t.files) {
    const fs::path p = w.files / row.name;
    ASSERT_TRUE(fs::is_regular_file(p)) << row.name;
    EXPECT_EQ(fs::file_size(p), row.size) << row.name;
    EXPECT_EQ(vkx::crypto::sha256_file_hex(utf8(p)), row.sha256) << row.name;
  }
  ASSERT_EQ(t.others.size(), 3u);
  for (const testbed::OtherRow& row : t.others) {
    const fs::path p = dir / "fw489" / (row.module + ".prx");
    EXPECT_EQ(row.version, "4.89");
    EXPECT_EQ(vkx::crypto::sha256_file_hex(utf8(p)), row.sha256) << row.module;
    // The same module in the main folder must hash differently, or the table could not tell
    // version 4.89 from 4.93.
    EXPECT_NE(vkx::crypto::sha256_file_hex(utf8(w.files / (row.module + ".prx"))), row.sha256);
  }
  // The other modules of the 4.89 folder are 4.93's.
  EXPECT_EQ(slurp(dir / "fw489" / "libpamf.prx"), slurp(w.files / "libpamf.prx"));

  // The text form lists the same rows.
  const std::string text = testbed::table_text(t, "comment");
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // text begins with the comment line.
  EXPECT_EQ(text.rfind("# comment\n", 0), 0u);
  EXPECT_NE(text.find("file EBOOT.elf " + std::to_string(t.files[0].size) + " " +
                      t.files[0].sha256 + "\n"),
            std::string::npos);
  // Index 1 relies on the order of the other rows: libsail is the second of the three.
  EXPECT_NE(text.find("other libsail 4.89 " + t.others[1].sha256 + "\n"), std::string::npos);
}

TEST(Testbed, EncryptedFormsDecryptToThePlainFiles) {
  testbed::TempDir dir("vkmr-tb");
  const testbed::World w = testbed::make_world(dir.path(), testbed::Sizes::small());

  const auto bin = slurp(w.disc / "PS3_GAME" / "USRDIR" / "EBOOT.BIN");
  const auto elf = slurp(w.files / "EBOOT.elf");
  EXPECT_TRUE(starts_elf(elf));
  // The encrypted form must not begin like an ELF, or code that tells the two forms apart by their
  // first bytes could not be tested with it.
  EXPECT_FALSE(starts_elf(bin));
  EXPECT_EQ(testbed::decrypt(bin), elf);
  for (const char* m : {"libsre", "libspurs_jq"}) {
    const auto sprx = slurp(w.flash / (std::string(m) + ".sprx"));
    const auto prx = slurp(w.files / (std::string(m) + ".prx"));
    EXPECT_TRUE(starts_elf(prx)) << m;
    EXPECT_FALSE(starts_elf(sprx)) << m;
    EXPECT_EQ(testbed::decrypt(sprx), prx) << m;
  }
  EXPECT_EQ(slurp(w.flash / "flashMP3.pic"), slurp(w.files / "flashMP3.pic"));  // plain in both

  // Empty content is valid input: it encrypts to something that decrypts to nothing again.
  EXPECT_TRUE(testbed::decrypt(testbed::encrypt({})).empty());
  std::vector<u8> cut = bin;
  cut.pop_back();
  // A plain ELF, an encrypted file short of its last byte and eight zero bytes must all throw, so
  // damaged input cannot pass as decrypted content.
  for (const std::vector<u8>& bad : {elf, cut, std::vector<u8>(8, 0)})
    EXPECT_THROW(testbed::decrypt(bad), std::runtime_error);
}

TEST(Testbed, DiscVariants) {
  struct Case {
    testbed::Disc kind;
    const char* title_id;  // nullptr: no PARAM.SFO
    const char* version;
    const char* error;  // the reader's error, or nullptr
  } cases[] = {
      {testbed::Disc::Tested, "BLUS47730", "01.00", nullptr},
      {testbed::Disc::European, "BLES05512", "01.00", nullptr},
      {testbed::Disc::OtherVersion, "BLUS47730", "01.01", nullptr},
      {testbed::Disc::NoParamSfo, nullptr, nullptr, nullptr},
      {testbed::Disc::DamagedParamSfo, nullptr, nullptr, "truncated PARAM.SFO index"},
  };
  testbed::TempDir dir("vkmr-tb");
  const auto sizes = testbed::Sizes::small();
  // The program of the tested disc, made in memory with the same sizes and seed, to compare each
  // variant's own program with.
  const auto tested_elf = testbed::eboot_elf(sizes, testbed::kDefaultSeed);
  int i = 0;
  for (const Case& c : cases) {
    // i has moved on by the time the messages below print it: folder 0 is reported as 1.
    const fs::path disc = dir / std::to_string(i++);
    testbed::make_disc(disc, c.kind, sizes, testbed::kDefaultSeed, true);
    const fs::path sfo = disc / "PS3_GAME" / "PARAM.SFO";
    const auto elf = slurp(disc / "PS3_GAME" / "USRDIR" / "EBOOT.elf");
    EXPECT_EQ(testbed::decrypt(slurp(disc / "PS3_GAME" / "USRDIR" / "EBOOT.BIN")), elf) << i;
    // Only these two variants are other programs. The ones with a missing or damaged PARAM.SFO
    // carry the tested disc's program, so nothing but that file sets them apart.
    const bool own_eboot =
        c.kind == testbed::Disc::European || c.kind == testbed::Disc::OtherVersion;
    EXPECT_EQ(elf != tested_elf, own_eboot) << i;

    if (c.error) {
      // Caught by hand because the exact message matters, not just the type. If parse returns
      // instead, ADD_FAILURE records the failure.
      try {
        vkx::sfo::parse(slurp(sfo));
        ADD_FAILURE() << "parsed " << i;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    } else if (!c.title_id) {
      EXPECT_FALSE(fs::exists(sfo)) << i;
    } else {
      const vkx::sfo::Map m = vkx::sfo::parse(slurp(sfo));
      EXPECT_EQ(vkx::sfo::get_string(m, "TITLE_ID"), c.title_id);
      EXPECT_EQ(vkx::sfo::get_string(m, "VERSION"), c.version);
    }
  }
}

TEST(Testbed, KeysVariantsChangeOnlySdatKey) {
  // The SDAT_KEY line of each variant: its name and the count of hex digits in its value.
  struct Case {
    testbed::Keys kind;
    const char* name;
    std::size_t digits;
    // Whether the EDAT_KEY_0 and EDAT_KEY_1 lines are there too.
    bool other_lines;
    bool extra;  // a character other than hex digits and blanks in the value
  } cases[] = {
      {testbed::Keys::Good, "SDAT_KEY", 32, true, false},
      {testbed::Keys::MissingLines, "SDAT_KEY", 32, false, false},
      {testbed::Keys::LowerCaseName, "sdat_key", 32, true, false},
      {testbed::Keys::Digits31, "SDAT_KEY", 31, true, false},
      {testbed::Keys::SplitByBlanks, "SDAT_KEY", 32, true, false},
      {testbed::Keys::Digits32G, "SDAT_KEY", 32, true, true},
  };
  for (const Case& c : cases) {
    const std::string text = testbed::keys_text(c.kind, 5);
    // The line break in front and the " = " behind pin the whole name at the start of a line. The
    // search respects case, so sdat_key is not found as SDAT_KEY.
    const std::size_t at = text.find(std::string("\n") + c.name + " = ");
    ASSERT_NE(at, std::string::npos) << text;
    // at is the line break before the name, so the end of the line is searched from at + 1. In
    // "\nA = 12\n" the equals sign is at 3 and the end at 7, which gives 7 - 3 - 1 = 3 characters:
    // " 12".
    const std::string value =
        text.substr(text.find('=', at) + 1, text.find('\n', at + 1) - text.find('=', at) - 1);
    // Counting digits instead of taking the length lets blanks inside the value pass. The cast is
    // needed because isxdigit is undefined for negative char values.
    const auto digits = std::count_if(value.begin(), value.end(), [](char ch) {
      return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
    });
    EXPECT_EQ(static_cast<std::size_t>(digits), c.digits) << value;
    // The allowed set includes blank and tab, so the split value does not count as having an extra
    // character, while the G variant does.
    EXPECT_EQ(value.find_first_not_of("0123456789abcdefABCDEF \t") != std::string::npos, c.extra)
        << value;
    EXPECT_EQ(text.find("\nEDAT_KEY_0 = ") != std::string::npos, c.other_lines);
    EXPECT_EQ(text.find("\nEDAT_KEY_1 = ") != std::string::npos, c.other_lines);
  }
  EXPECT_NE(testbed::keys_text(testbed::Keys::SplitByBlanks, 5).find('\t'), std::string::npos);
  // The seed has to reach the key values, or every generated world would share the same keys.
  EXPECT_NE(testbed::keys_text(testbed::Keys::Good, 5), testbed::keys_text(testbed::Keys::Good, 6));
}

}  // namespace
