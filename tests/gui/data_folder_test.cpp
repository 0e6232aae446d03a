// The game data folder as the build needs it, on the real window: a folder the build cannot use
// is refused where it is chosen and said in its row and the status line, in sentences of the
// launcher's or Windows' own words; and Set up asks its questions in their order when the place
// question moved the game data.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "driver.h"
#include "file.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using namespace scenario;

enum : int { kPlaceAppData = 1101, kPlacePick = 1102, kPlaceKeep = 1103 };

// A drive letter the prefix does not have.
std::wstring missing_drive() {
  const DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'Q'; letter <= L'Z'; ++letter)
    if (!(drives & (1u << (letter - L'A')))) return std::wstring(1, letter) + L":";
  return {};
}

fs::path downloads() {
  PWSTR p = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &p))) out = p;
  CoTaskMemFree(p);
  return out;
}

// The game's folder and the decrypted files are good; Set up waits only for the game data.
struct Chosen : scenario::Launcher {
  testbed::World world = testbed::make_world(root / "world", testbed::Sizes::small());
  explicit Chosen(const std::string& name, const std::string& extra = {}) : scenario::Launcher(name) {
    choose(world.disc, world.files, extra);
  }
};

// Change... refuses a folder whose path holds ";" (the tools' PATH cannot carry it) and one too
// long for the build's files, each with what is wrong and what would work; the chooser comes
// again and the game data stays where it is.
TEST(DataFolder, ChangeRefusesASemicolonAndAnOverlongPathInPlace) {
  Chosen s("refused");
  const fs::path semicolon = s.root / "Games;old";
  fs::path overlong = s.root;
  while (overlong.wstring().size() <= 128) overlong /= L"a long folder name";
  fs::create_directories(semicolon);
  fs::create_directories(overlong);
  struct Case {
    const char* what;
    fs::path chosen;
    std::wstring says;
  } cases[] = {
      {"a semicolon", semicolon,
       L"The build tools cannot use a folder whose path holds \";\". A folder whose path has no \";\" works."},
      {"too long", overlong,
       L"The build's files would pass Windows' limit of 260 characters in this folder. A path of at most 128 "
       L"characters works."},
  };
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  const std::wstring data = control_text(w, kDataEdit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    click(w, kDataBrowse);
    HWND chooser = wait_dialog(w);
    ASSERT_TRUE(chooser) << "no folder chooser";
    choose_path(chooser, c.chosen);
    ASSERT_TRUE(poll([&] { return !IsWindow(chooser) || !IsWindowVisible(chooser); }));
    HWND box = wait_dialog(w);
    ASSERT_TRUE(box) << "no refusal";
    EXPECT_EQ(message_box_text(box), c.says);
    answer(box, IDOK);
    ASSERT_TRUE(poll([&] { return !IsWindow(box); }));
    chooser = wait_dialog(w);
    ASSERT_TRUE(chooser) << "the chooser comes again";
    EXPECT_EQ(text_of(chooser), L"Where the game data goes");
    PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ASSERT_TRUE(poll([&] { return !IsWindow(chooser) || !IsWindowVisible(chooser); }));
    EXPECT_EQ(control_text(w, kDataEdit), data);
    EXPECT_FALSE(fs::exists(c.chosen / ".write-test"));
  }
  EXPECT_EQ(l.close(), 0u);
  EXPECT_EQ(read_text(s.ini()).find("Games;old"), std::string::npos);
}

// A game data folder the build cannot use, named by launcher.ini (an earlier choice, an earlier
// install): its row says so in red, the status line says what is wrong and what would work,
// and Set up stays disabled. Never a library's text ("filesystem error: ...").
TEST(DataFolder, AFolderTheBuildCannotUseIsSaidInItsRowAndTheStatusLine) {
  const std::wstring q = missing_drive();
  ASSERT_FALSE(q.empty());
  const fs::path nowhere = q + L"\\Games\\VKMR data";
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& root)> make;  // the game data folder
    std::wstring row;
    std::function<std::wstring(const fs::path&)> says;
  } cases[] = {
      {"a drive that does not exist", [&](const fs::path&) { return nowhere; }, L"Its drive does not exist (Change...).",
       [&](const fs::path& d) {
         return d.wstring() + L" cannot be made: the drive " + q + L" does not exist. A folder on a drive of this PC works.";
       }},
      {"a file", [](const fs::path& root) {
         write_text(root / "data", "a file");
         return root / "data";
       },
       L"A file stands in its place (Change...).",
       [](const fs::path& d) { return d.wstring() + L" is a file, not a folder. A folder of another name works."; }},
      {"a path with a semicolon", [](const fs::path& root) { return root / "Games;old"; },
       L"Its path holds \";\", which the build tools cannot use (Change...).",
       [](const fs::path&) {
         return L"The build tools cannot use a folder whose path holds \";\". A folder whose path has no \";\" works.";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chosen s("unusable");
    const fs::path data = c.make(s.root);
    s.choose(s.world.disc, s.world.files, "install = " + vkx::utf8_of(data) + "\r\n");
    auto l = driver::Launcher::start(s.exe);
    HWND w = l.wait_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
    EXPECT_EQ(control_text(w, kDataEdit), data.wstring());
    EXPECT_EQ(control_text(w, kDataState), c.row);
    EXPECT_TRUE(shows_colour(control(w, kDataState), kRed));
    EXPECT_EQ(tooltip_text(w, kStatus), c.says(data));
    EXPECT_EQ(control_text(w, kStatus), c.says(data)) << "the whole text in the status line";
    EXPECT_FALSE(enabled(w, kPrepare));
    EXPECT_EQ(l.close(), 0u);
  }
}

// A folder that holds an install but cannot be written (chattr +i; run-gui-tests makes it):
// said before Set up could fail minutes later in a tool.
TEST(DataFolder, AnInstallThatCannotBeWrittenIsSaidInItsRow) {
  const char* ro = std::getenv("VKMR_READONLY_INSTALL");
  if (!ro || !*ro) GTEST_SKIP() << "no install that cannot be written could be made (chattr +i failed)";
  const fs::path data = testbed::from_build(ro);
  Chosen s("readonly");
  s.choose(s.world.disc, s.world.files, "install = " + vkx::utf8_of(data) + "\r\n");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  EXPECT_EQ(control_text(w, kDataState), L"It cannot be written (Change...).");
  std::wstring reason = windows_words(ERROR_ACCESS_DENIED);
  if (!reason.empty() && reason.back() != L'.') reason += L'.';
  const std::wstring says = data.wstring() + L" cannot be written: " + reason + L" A folder you can write to works.";
  EXPECT_EQ(control_text(w, kStatus), says);
  EXPECT_FALSE(enabled(w, kPrepare));
  EXPECT_FALSE(fs::exists(data / ".write-test"));
  EXPECT_EQ(l.close(), 0u);
}

// The place question moves the game data to a new folder, whose rows are checked again: the
// question about an untested game version still comes, after the place question, before
// anything runs; No starts nothing.
TEST(DataFolder, TheUntestedVersionIsAskedAfterThePlaceQuestion) {
  const fs::path risky = downloads() / ("vkmr-gui-untested-" + std::to_string(GetCurrentProcessId()));
  std::error_code ec;
  fs::remove_all(risky, ec);
  Chosen s("untested");
  const fs::path other = s.root / "other-disc";
  testbed::make_disc(other, testbed::Disc::OtherVersion, testbed::Sizes::small());
  s.choose(other, s.world.files, "install = " + vkx::utf8_of(risky) + "\r\n");
  const fs::path safe = s.root / "Games";
  fs::create_directories(safe);
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  const std::wstring warn = wait_text(w, kDiscState, [](auto& t) { return t.starts_with(L"BLUS47730 disc 01.01."); });
  ASSERT_TRUE(warn.starts_with(L"BLUS47730 disc 01.01.")) << warn;
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  ASSERT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }));

  click(w, kPrepare);
  HWND place = wait_dialog(w);
  ASSERT_TRUE(place) << "no place question";
  const std::vector<std::wstring> texts = dialog_texts(place);
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"Where should the game data go?"), texts.end());
  click_answer(place, kPlacePick);
  ASSERT_TRUE(poll([&] { return !IsWindow(place); }));
  HWND chooser = wait_dialog(w);
  ASSERT_TRUE(chooser) << "no folder chooser";
  choose_path(chooser, safe);
  ASSERT_TRUE(poll([&] { return !IsWindow(chooser) || !IsWindowVisible(chooser); }));

  HWND question = wait_dialog(w);
  ASSERT_TRUE(question) << "Set up did not ask about the untested version; status: " << control_text(w, kStatus);
  EXPECT_EQ(message_box_text(question), warn + L"\n\nContinue anyway?");
  EXPECT_EQ(control_text(w, kDataEdit), safe.wstring()) << "asked after the game data went to the new folder";
  EXPECT_TRUE(screenshot(w, screenshot_path("untested-after-place")));
  answer(question, IDNO);
  ASSERT_TRUE(poll([&] { return !IsWindow(question); }));
  EXPECT_FALSE(poll([&] { return visible(w, kCancel) || fs::exists(safe / "launcher.log"); }, 2s))
      << "No started Set up";
  EXPECT_TRUE(visible(w, kPrepare));
  EXPECT_EQ(l.close(), 0u);
  EXPECT_FALSE(fs::exists(risky / "launcher.log"));
  fs::remove_all(risky, ec);
}

}  // namespace
