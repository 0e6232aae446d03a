// "Save a support report..." on the real window: chosen from the More menu, the list of files
// shown, a place chosen in the save chooser, and the zip there with the listed entries.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "driver.h"
#include "file.h"
#include "privacy.h"
#include "scenario.h"
#include "zip.h"

namespace {

using namespace driver;
using namespace scenario;

constexpr int kSaveReport = 1301;  // the list question's answer that goes on to the chooser

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// plain char can give for UTF-8 bytes.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

TEST(MoreReport, TheListedFilesAreSavedWhereThePlayerChooses) {
  const std::string profile = vkx::env_utf8("USERPROFILE");
  // An empty profile would be found at position 0 of every entry, so the search for it below would
  // mean nothing.
  ASSERT_GT(profile.size(), 3u);
  // Written in lower case already, since it is searched for in text that has gone through lower().
  const std::string key = "9f3a0c51e2d47b86a1c0ffee12345678";
  scenario::Launcher s("report");
  s.choose_text("", "");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  const fs::path data(control_text(w, kDataEdit));
  ASSERT_FALSE(data.empty());
  fs::create_directories(data / "config");
  fs::create_directories(data / "runs" / "20260101-000000");
  fs::create_directories(s.user);
  // Plants the profile path and the key in a log that does go into the report, so the checks on
  // the entries' contents have something to catch.
  write_text(data / "launcher.log", "12:00:00 Set up in " + profile + "\\VKMR\r\n12:00:01 key " + key + "\r\n");
  // The file must really exist, or its absence from the zip would prove nothing.
  write_text(data / "config" / "keys.txt", "SDAT_KEY = " + key + "\r\n");
  write_text(data / "runs" / "20260101-000000" / "vkmr.log", "the game ran\n");
  write_text(s.user / "settings.ini", "[display]\r\nscale = 1\r\n");
  ASSERT_TRUE(fs::exists(data / "config" / "keys.txt"));
  ASSERT_TRUE(choose_menu(w, {L"Save a support report..."}));
  HWND question = wait_dialog(w);
  ASSERT_TRUE(question) << "no list of the report's files";
  std::wstring texts;
  for (const std::wstring& t : dialog_texts(question)) texts += t + L"\n";
  for (const wchar_t* listed : {L"launcher.log", L"runs/20260101-000000/vkmr.log", L"system.txt"})
    EXPECT_NE(texts.find(listed), std::wstring::npos) << vkx::utf8_of(fs::path(texts));
  EXPECT_EQ(texts.find(L"prepare-files.log"), std::wstring::npos) << "a missing file is not listed";
  // The list: one line per entry, "\u2022 " and its name (the facts text with its explanation).
  std::vector<std::string> listed;
  for (std::size_t at = 0; (at = texts.find(L"\u2022 ", at)) != std::wstring::npos;) {
    at += 2;
    const std::size_t end = texts.find_first_of(L" \n", at);
    listed.push_back(vkx::utf8_of(fs::path(texts.substr(at, end - at))));
  }
  click_answer(question, kSaveReport);
  // The question has to be gone first, as the next wait looks for a dialog of the same window.
  ASSERT_TRUE(poll([&] { return !IsWindow(question); }));
  HWND chooser = wait_dialog(w);
  ASSERT_TRUE(chooser) << "no save chooser";
  const fs::path zip = s.root / "out" / "report.zip";
  fs::create_directories(zip.parent_path());
  choose_path(chooser, zip);
  ASSERT_TRUE(poll([&] { return fs::exists(zip); })) << "no report saved";
  ASSERT_TRUE(poll([&] { return !IsWindow(chooser); }));
  // A passing run waits out the whole second here.
  EXPECT_FALSE(wait_dialog(w, std::chrono::seconds(1))) << "no message after a report was saved";

  const std::vector<u8> archive = vkx::read_file(zip);
  std::vector<std::string> names;
  for (const testbed::zip::Item& item : testbed::zip::list(archive)) {
    names.push_back(item.name);
    const std::vector<u8> bytes = testbed::zip::extract(archive, item);
    // Lowered on both sides, so the profile path is found in whatever case an entry spells it.
    const std::string text = lower(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(text.find(lower(profile)), std::string::npos) << item.name;
    EXPECT_EQ(text.find(key), std::string::npos) << item.name;
  }
  // Compares whole vectors, so order and duplicates count as well as the names.
  EXPECT_EQ(names, listed) << "the zip holds what the question listed";
  for (const char* name : {"launcher.log", "runs/20260101-000000/vkmr.log", "settings.ini", "system.txt"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  // Names are matched whole, so keys.txt is looked for both bare and under its folder.
  for (const char* never : {"keys.txt", "config/keys.txt", "prepare-files.log"})
    EXPECT_EQ(std::find(names.begin(), names.end(), never), names.end()) << never;
  EXPECT_EQ(l.close(), 0u);
}

}  // namespace
