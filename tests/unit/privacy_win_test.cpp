/*
 * Checks on Windows that text has the user's profile folder replaced by %USERPROFILE% and the
 * account name by <user>. The first test uses the process's real environment and has to call
 * redact_personal before it overrides a variable, since the patterns are kept from the first call.
 * The second builds its own patterns from a temporary folder, and the last tests the length limit
 * and UTF-8 conversion of the environment reader.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "privacy.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;

namespace {

// Our own read of a variable, to compare the module's against.
std::wstring env_w(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  // On success n leaves out the terminator; for too small a buffer it is the size needed, so the
  // upper check rejects an unfilled buffer. Unset and empty variables both give an empty string.
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::string utf8(const std::wstring& w) {
  // WideCharToMultiByte treats a zero length as an error, so empty input returns early. With an
  // explicit length no terminator is counted, and n is exactly the size of the result.
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::string forward(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

using testbed::ScopedEnv;

TEST(PrivacyWin, UsesTheProcessProfileAndAccount) {
  const std::wstring profile_w = env_w(L"USERPROFILE");
  const std::wstring user_w = env_w(L"USERNAME");
  if (profile_w.size() <= 3 || profile_w.size() >= 1024 || user_w.size() < 2 || user_w.size() >= 1024)
    GTEST_SKIP() << "this process has no usable USERPROFILE and USERNAME";
  // folder_rest begins with its own backslash, so a trailing separator here would be doubled in
  // the test paths.
  std::string profile = utf8(profile_w);
  while (!profile.empty() && (profile.back() == '\\' || profile.back() == '/')) profile.pop_back();
  const std::string user = utf8(user_w);
  const std::string folder_rest = "\\Games\\data\\downloads\\ninja-win.zip";

  EXPECT_EQ(vkx::redact_personal("tar.exe -x -f " + profile + folder_rest),
            "tar.exe -x -f %USERPROFILE%" + folder_rest);
  EXPECT_EQ(vkx::redact_personal(forward(profile) + "/AppData/x.txt"), "%USERPROFILE%/AppData/x.txt");
  EXPECT_EQ(vkx::redact_personal("owner: " + user), "owner: <user>");
  // The account name inside a longer word, here followed by _2, must stay as it is.
  EXPECT_EQ(vkx::redact_personal("D:\\" + user + "_2"), "D:\\" + user + "_2");
  // The profile folder's 8.3 short form, as temporary paths often give it.
  wchar_t buf[MAX_PATH];
  const DWORD n = GetShortPathNameW(profile_w.c_str(), buf, MAX_PATH);
  // Where the volume keeps no short names, the call returns the long path and the expectation
  // still applies.
  if (n > 0 && n < MAX_PATH) {
    EXPECT_EQ(vkx::redact_personal(utf8(std::wstring(buf, n)) + "\\AppData\\Local\\Temp"),
              "%USERPROFILE%\\AppData\\Local\\Temp");
  }

  // The patterns were made at the first call: a changed environment is not seen.
  {
    ScopedEnv name(L"USERNAME", L"Someoneelse");
    ScopedEnv home(L"USERPROFILE", L"C:\\Users\\Someoneelse");
    EXPECT_EQ(vkx::redact_personal("C:\\Users\\Someoneelse someoneelse " + user),
              "C:\\Users\\Someoneelse someoneelse <user>");
  }
  // Leaving the block must have put the real USERNAME back.
  EXPECT_EQ(env_w(L"USERNAME"), user_w);
}

TEST(PrivacyWin, ShortAndLongFormsOfTheProfileFolder) {
  test_support::TempDir tmp("vkmr-privacy");
  const fs::path folder = tmp / L"John Smith Profile";
  fs::create_directory(folder);
  wchar_t buf[MAX_PATH];
  const DWORD n = GetShortPathNameW(folder.c_str(), buf, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const std::wstring short_w(buf, n);
  ASSERT_NE(short_w, folder.wstring()) << "Wine gives a long name a short one";
  const std::string long_form = utf8(folder.wstring()), short_form = utf8(short_w);

  // Windows' own answers, from either spelling.
  EXPECT_EQ(vkx::profile_forms(long_form), (std::vector<std::string>{long_form, short_form}));
  const std::vector<std::string> from_short = vkx::profile_forms(short_form);
  // The spelling passed in comes first and the other one second, whichever way round they are.
  ASSERT_EQ(from_short.size(), 2u);
  EXPECT_EQ(from_short[0], short_form);
  EXPECT_EQ(from_short[1], long_form);
  // A folder that does not exist has no other spelling to ask for.
  EXPECT_EQ(vkx::profile_forms(long_form + "\\gone"), std::vector<std::string>{long_form + "\\gone"});

  // "John" is also part of the folder's long name, so the folder must be matched as a whole:
  // replacing the name first would break up the path.
  const vkx::Patterns p = vkx::make_patterns(vkx::profile_forms(long_form), "John");
  EXPECT_EQ(vkx::redact_with(short_form + "\\AppData\\Local\\Temp\\x", p), "%USERPROFILE%\\AppData\\Local\\Temp\\x");
  EXPECT_EQ(vkx::redact_with(forward(short_form) + "/x", p), "%USERPROFILE%/x");
  EXPECT_EQ(vkx::redact_with(long_form + "\\x", p), "%USERPROFILE%\\x");
}

TEST(PrivacyWin, EnvironmentReadIsBoundedAndUtf8) {
  const wchar_t* name = L"VKMR_PRIVACY_TEST_VALUE";
  const char* name8 = "VKMR_PRIVACY_TEST_VALUE";
  {
    ScopedEnv missing(name, nullptr);
    EXPECT_EQ(vkx::env_utf8(name8), "");
  }
  struct Case {
    std::wstring value;
    std::string utf8;
  };
  // A value of 1023 units is returned whole, while one of 1024 gives an empty string, not a
  // shortened one.
  const Case cases[] = {
      {L"", ""},
      {L"J\u00f6rg", "J\xc3\xb6rg"},
      {L"\U0001F600x", "\xf0\x9f\x98\x80x"},  // a surrogate pair
      {std::wstring(1023, L'x'), std::string(1023, 'x')},
      {std::wstring(1024, L'x'), ""},
      {std::wstring(5000, L'x'), ""},
      // The bound counts UTF-16 units, not UTF-8 bytes: 1023 units are 1024 bytes here.
      {std::wstring(1022, L'x') + L"\u00e9", std::string(1022, 'x') + "\xc3\xa9"},
      {std::wstring(1023, L'x') + L"\u00e9", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv set(name, c.value.c_str());
    EXPECT_EQ(vkx::env_utf8(name8), c.utf8) << c.value.size() << " units";
  }
}

}  // namespace
