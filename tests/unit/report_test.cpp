// The support report: which files go in, and that no entry carries the profile folder, the
// account name or a key of keys.txt.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "file.h"
#include "privacy.h"
#include "support.h"
#include "window/report.h"
#include "zip.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// Every occurrence of `token` taken out, so that what the rewrite put in is not matched again.
std::string without(std::string s, const std::string& token) {
  for (std::size_t at; (at = s.find(token)) != std::string::npos;) s.erase(at, token.size());
  return s;
}

TEST(Report, ScrubsKeysAndEveryRunOf32HexDigits) {
  const std::string key = "00112233445566778899aabbccddeeff";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"value " + key + "\r\nnext", "value <key>\r\nnext"},
      {"in a longer run: 77" + upper(key) + "1", "in a longer run: 77<key>1"},
      {"any 32 digits: ffffffffffffffffffffffffffffffff.", "any 32 digits: <key>."},
      {"a hash stays: " + std::string(64, 'a'), "a hash stays: " + std::string(64, 'a')},
      {"31 stay: " + std::string(31, 'b') + " ", "31 stay: " + std::string(31, 'b') + " "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub(c.in, {key}), c.out) << c.in;
}

TEST(Report, KeyValuesAreReadFromTheForm) {
  test_support::TempDir dir("vkx-report");
  vkx::write_text(dir / "keys.txt",
                  "\xEF\xBB\xBFSDAT_KEY = 00112233 44556677 8899AABB CCDDEEFF # mine\r\n"
                  "EDAT_KEY_0 = not hex at all\r\nEDAT_KEY_1=ffeeddccbbaa99887766554433221100\n");
  EXPECT_EQ(key_values(dir / "keys.txt"),
            (std::vector<std::string>{"00112233445566778899aabbccddeeff", "ffeeddccbbaa99887766554433221100"}));
  EXPECT_TRUE(key_values(dir / "missing.txt").empty());
}

// A game data folder whose logs hold the profile folder, the account name and the keys: the
// zip read back holds the five files and the facts, none of which holds any of them, and
// neither keys.txt nor the other file of config\.
TEST(Report, NoEntryHoldsTheProfileTheUserOrTheKeys) {
  const std::string profile = vkx::env_utf8("USERPROFILE"), user = vkx::env_utf8("USERNAME");
  ASSERT_GT(profile.size(), 3u);
  ASSERT_GE(user.size(), 2u);
  std::string slashed = profile;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string k1 = "9f3a0c51e2d47b86a1c0ffee12345678", k2 = "0a1b2c3d4e5f60718293a4b5c6d7e8f9",
                    k3 = "deadbeef00000000cafebabe11111111";

  test_support::TempDir root("vkx-report");
  const fs::path data = root / "data", user_dir = root / "user", record = root / "local" / "installs.ini";
  vkx::write_text(data / "config" / "keys.txt",
                  "SDAT_KEY = " + k1 + "\r\nEDAT_KEY_0 = " + upper(k2) + "\r\nEDAT_KEY_1 = " + k3 + "\r\n");
  vkx::write_text(data / "config" / "other.ini", "[other]\r\nsecret = never in a report\r\n");
  vkx::write_text(data / "launcher.log", "12:00:00 Set up in " + profile + "\\AppData\\Local\\VKMR\r\n" +
                                             "12:00:01 " + user + " started it\r\n12:00:02 key " + k1 +
                                             "\r\n12:00:03 hash 00" + upper(k2) + "ff\r\n");
  vkx::write_text(data / "prepare-files.log", "[    0.1] copied " + slashed + "/Downloads/rpcs3\n[    0.2] " + k3 + "\n");
  vkx::write_text(data / "runs" / "20250101-000000" / "vkmr.log", "an older run\n");
  vkx::write_text(data / "runs" / "20260101-000000" / "vkmr.log", "F " + upper(profile) + "\\game " + k2 + "\n");
  vkx::write_text(user_dir / "settings.ini", "[display]\r\nscreenshots = " + profile + "\\Pictures\r\n");
  vkx::write_text(record, "[install]\r\ndata = " + profile + "\\VKMR\r\nowner = " + user + "\r\n");

  const std::vector<ReportFile> files = report_files({data, user_dir, record});
  std::vector<std::string> names;
  for (const ReportFile& f : files) names.push_back(f.name);
  const std::vector<std::string> expected = {"launcher.log", "prepare-files.log", "runs/20260101-000000/vkmr.log",
                                             "settings.ini", "installs.ini"};
  ASSERT_EQ(names, expected);
  const std::wstring question = report_question_text(files);
  for (const std::string& n : expected) EXPECT_NE(question.find(fs::path(n).wstring()), std::wstring::npos) << n;

  const std::string facts = facts_text("1.2.3", windows_version(), processor_text());
  const fs::path zip = root / "out" / "report.zip";
  fs::create_directories(zip.parent_path());
  ASSERT_EQ(save_report(zip, report_entries(files, facts, data)), "");
  EXPECT_FALSE(fs::exists(zip.string() + ".tmp"));

  const std::vector<u8> archive = vkx::read_file(zip);
  const std::vector<testbed::zip::Item> items = testbed::zip::list(archive);
  std::vector<std::string> stored;
  std::string all;
  for (const testbed::zip::Item& item : items) {
    stored.push_back(item.name);
    const std::vector<u8> bytes = testbed::zip::extract(archive, item);
    const std::string text = lower(std::string(bytes.begin(), bytes.end()));
    const std::string plain = without(without(without(text, "<user>"), "%userprofile%"), "<key>");
    for (const std::string& secret : {lower(profile), lower(slashed), lower(user), k1, k2, k3, lower(k2)})
      EXPECT_EQ(plain.find(secret), std::string::npos) << item.name << " holds " << secret;
    EXPECT_EQ(text.find("never in a report"), std::string::npos) << item.name;
    all += text;
  }
  std::vector<std::string> want = expected;
  want.push_back(kReportFacts);
  EXPECT_EQ(stored, want) << "keys.txt and config\\other.ini never go in";
  // The rest of each line is kept: the rewrite took out only what it must.
  for (const char* kept : {"12:00:01 <user> started it", "set up in %userprofile%\\appdata", "key <key>",
                           "hash 00<key>ff", "%userprofile%/downloads/rpcs3", "f %userprofile%\\game <key>",
                           "owner = <user>", "launcher: 1.2.3", "system: windows ", "processor: has"})
    EXPECT_NE(all.find(kept), std::string::npos) << kept;
}

// A log is read a block at a time: each entry is still the file (its last 16 MiB) scrubbed as
// one text, whatever line or secret stands across the end of a block, with or without a last
// line end.
TEST(Report, ALargeLogIsScrubbedAsOneText) {
  const std::string profile = vkx::env_utf8("USERPROFILE"), user = vkx::env_utf8("USERNAME");
  const std::string key = "9f3a0c51e2d47b86a1c0ffee12345678";
  test_support::TempDir root("vkx-report");
  const fs::path data = root / "data";
  vkx::write_text(data / "config" / "keys.txt", "SDAT_KEY = " + key + "\r\n");
  std::string text;
  for (int i = 0; text.size() < (17u << 20); ++i)  // past the 16 MiB that go in
    text += std::string(static_cast<std::size_t>(i % 97), 'x') + " " + profile + " " + user + " " + key + "\r\n";
  for (const std::string& log : {text, text + "a last line " + profile}) {
    vkx::write_text(data / "launcher.log", log);
    const std::vector<vkx::zip::Entry> entries = report_entries({{"launcher.log", data / "launcher.log"}}, "", data);
    ASSERT_EQ(entries.size(), 2u);
    const std::string tail = log.substr(log.size() - (16u << 20));
    EXPECT_TRUE(entries[0].data == scrub(tail, {key})) << "the entry differs from the file's end scrubbed whole";
    EXPECT_EQ(entries[0].data.find(profile), std::string::npos);
  }
}

TEST(Report, AFolderThatIsNotThereGivesASentenceNamingTheFile) {
  test_support::TempDir root("vkx-report");
  const fs::path zip = root / "missing" / "report.zip";
  const std::string error = save_report(zip, {{"a.txt", "a"}});
  EXPECT_EQ(error.rfind("The support report could not be saved as " + vkx::shown_utf8(zip) + ": ", 0), 0u) << error;
  EXPECT_FALSE(fs::exists(zip));
}

}  // namespace
