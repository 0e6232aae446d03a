// The folder rows as a player types, pastes and changes them: what counts while a check runs,
// many quick changes, the texts a box accepts, and the game data row following the game folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "driver.h"
#include "scenario.h"

namespace {

using namespace driver;
using namespace scenario;
using Clock = std::chrono::steady_clock;

const std::wstring kNotFull = L"Not a full path: type it from the drive on, such as D:\\Games.";
const std::wstring kInsideGameFolder = L"Inside a game folder: Change... chooses another place.";
const std::wstring kGameFolderStatus =
    L"The game data cannot go into a game folder: Change... beside Game data chooses another place.";

bool checking(const std::wstring& t) { return t == L"Checking..."; }

TEST(Checks, SetUpWaitsForTheNewFoldersCheck) {
  scenario::Launcher s("setup");
  const testbed::World world = testbed::make_world(s.root / "world", testbed::Sizes::small());
  // The decrypted files once more, beside thousands of folders that keep their check busy.
  const fs::path slow = s.root / "slow";
  testbed::make_files(slow / "files", testbed::Modules::Fw493, testbed::Sizes::small());
  for (int i = 0; i < 3000; ++i) fs::create_directories(slow / "many" / std::to_string(i % 60) / std::to_string(i));
  s.choose(world.disc, world.files);
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  ASSERT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  ASSERT_TRUE(poll([&] { return enabled(w, kPrepare); }));
  EXPECT_TRUE(shows_colour(control(w, kDiscState), kGreen));

  type_path(w, kFilesEdit, slow.wstring());
  const auto changed = Clock::now();
  // At once, and until the new check answers, the old verdicts count for nothing.
  EXPECT_FALSE(enabled(w, kPrepare)) << "Set up on the old folder's verdicts";
  EXPECT_FALSE(enabled(w, kPlay));
  EXPECT_FALSE(visible(w, kPrepFiles));
  EXPECT_EQ(control_text(w, kDiscState), L"Checking...");
  EXPECT_EQ(control_text(w, kFilesState), L"");
  EXPECT_TRUE(shows_colour(control(w, kDiscState), grey())) << "\"Checking...\" in the old colour";
  EXPECT_EQ(control_text(w, kDiscState), L"Checking...") << "the check ended too soon to tell";

  // Then the new verdicts, and Set up again.
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  std::printf("the check of the new folder took %.0f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - changed).count());
  EXPECT_TRUE(poll([&] { return enabled(w, kPrepare); }));
  EXPECT_TRUE(shows_colour(control(w, kDiscState), kGreen));
  EXPECT_EQ(l.close(), 0u);
}

TEST(Checks, ManyQuickChangesEndWithTheLastFoldersVerdict) {
  scenario::Launcher s("quick");
  // Large decrypted files, so that hashing is what a check spends its time on; small game folders.
  testbed::Sizes large = testbed::Sizes::realistic();
  large.eboot = 256ull << 20;
  const testbed::Sizes small = testbed::Sizes::small();
  const fs::path files = s.root / "files", tested = s.root / "tested", other = s.root / "other",
                 european = s.root / "european";
  testbed::make_files(files, testbed::Modules::Fw493, large);
  testbed::make_disc(tested, testbed::Disc::Tested, small);
  testbed::make_disc(other, testbed::Disc::OtherVersion, small);
  testbed::make_disc(european, testbed::Disc::European, small);
  s.choose(tested, files);
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  // The first check also brings the files into the cache.
  ASSERT_FALSE(checking(wait_text(w, kDiscState, [](auto& t) { return !checking(t); }, 120s)));

  // One check on its own, timed from the change to its verdict.
  auto one_check = [&](const fs::path& disc) {
    type_path(w, kDiscEdit, disc.wstring());
    const auto t0 = Clock::now();
    const std::wstring verdict = wait_text(w, kDiscState, [](auto& t) { return !checking(t); }, 120s);
    EXPECT_FALSE(checking(verdict));
    return Clock::now() - t0;
  };
  const auto before = one_check(other);

  // Fifty changes as fast as the window takes them, the last one to the European disc.
  const auto edits = Clock::now();
  for (int i = 0; i < 50; ++i) type_path(w, kDiscEdit, (i == 49 ? european : i % 2 ? tested : other).wstring());
  const auto t0 = Clock::now();
  std::printf("50 changes took %.0f ms\n", std::chrono::duration<double, std::milli>(t0 - edits).count());
  const std::wstring last = wait_text(w, kDiscState, [](auto& t) { return !checking(t); }, 300s);
  const auto burst = Clock::now() - t0;
  EXPECT_TRUE(last.starts_with(L"European disc (BLES05512).")) << "not the last folder's verdict";
  EXPECT_TRUE(shows_colour(control(w, kDiscState), kAmber));

  // One check on its own again: the machine may have got busier meanwhile.
  const auto after = one_check(tested);
  const auto reference = std::max(before, after);
  auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("one check: %.0f ms before, %.0f ms after; the last of 51 checks answered %.0f ms after the "
              "last change (%.2f checks' time)\n",
              ms(before), ms(after), ms(burst), ms(burst) / ms(reference));
  EXPECT_LE(burst, 2 * reference) << "superseded checks ran on";

  // Closing while checks run ends the launcher as usual.
  for (int i = 0; i < 10; ++i) type_path(w, kDiscEdit, (i % 2 ? tested : other).wstring());
  EXPECT_EQ(l.close(), 0u);
  std::error_code ec;
  fs::remove_all(files, ec);  // a few hundred megabytes
}

TEST(Checks, APastedQuotedPathIsAccepted) {
  scenario::Launcher s("quoted");
  const testbed::World world = testbed::make_world(s.root / "world", testbed::Sizes::small());
  s.choose({}, world.files);
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  ASSERT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);

  // As Explorer's "Copy as path" gives it, with the blanks a paste may bring.
  type_path(w, kDiscEdit, L"  \"" + world.disc.wstring() + L"\"\t");
  EXPECT_EQ(control_text(w, kDiscEdit), world.disc.wstring()) << "the box shows the path used";
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  EXPECT_TRUE(poll([&] { return enabled(w, kPrepare); }));
  const std::string ini = read_text(s.ini());
  EXPECT_NE(ini.find("disc = " + vkx::utf8_of(world.disc) + "\r\n"), std::string::npos) << ini;

  // The same path quoted once more is no change.
  type_path(w, kDiscEdit, L"\"" + world.disc.wstring() + L"\"");
  EXPECT_EQ(control_text(w, kDiscState), kDiscOk);
  EXPECT_EQ(control_text(w, kDiscEdit), world.disc.wstring());
  EXPECT_EQ(l.close(), 0u);
}

TEST(Checks, ARelativePathIsRefusedInItsRow) {
  scenario::Launcher s("relative");
  const testbed::World world = testbed::make_world(s.root / "world", testbed::Sizes::small());
  s.choose({}, world.files);
  // Started in the folder where "disc" would name the game's folder.
  auto l = driver::Launcher::start(s.exe, world.root);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  ASSERT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);

  type_path(w, kDiscEdit, L"disc");
  EXPECT_EQ(control_text(w, kDiscState), kNotFull);
  EXPECT_EQ(control_text(w, kDiscEdit), L"disc") << "kept for the player to complete";
  EXPECT_TRUE(shows_colour(control(w, kDiscState), kRed));
  EXPECT_FALSE(enabled(w, kPrepare));
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  EXPECT_EQ(control_text(w, kDiscState), kNotFull) << "the check does not undo the refusal";
  const std::string ini = read_text(s.ini());
  EXPECT_NE(ini.find("disc = \r\n"), std::string::npos) << "a relative path is not saved: " << ini;

  // Leaving the box again changes nothing and starts no check.
  pass_through(w, kDiscEdit);
  EXPECT_EQ(control_text(w, kFilesState), kFilesOk);
  EXPECT_EQ(control_text(w, kDiscState), kNotFull);

  // The whole path is taken.
  type_path(w, kDiscEdit, world.disc.wstring());
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  EXPECT_TRUE(poll([&] { return enabled(w, kPrepare); }));
  EXPECT_EQ(l.close(), 0u);
}

TEST(Checks, AValueLongerThanAnyPathCostsOnlyItself) {
  scenario::Launcher s("long");
  const testbed::World world = testbed::make_world(s.root / "world", testbed::Sizes::small());
  s.choose_text("C:\\" + std::string(20'000'000, 'x'), vkx::utf8_of(world.files));
  const auto t0 = Clock::now();
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  std::printf("first verdict %.0f ms after the start\n",
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  EXPECT_EQ(control_text(w, kDiscEdit), L"") << "no path: not put into the box";
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return !checking(t); }),
            L"Choose the game's folder (the one with PS3_GAME).");
  EXPECT_EQ(l.close(), 0u);
  const std::string ini = read_text(s.ini());
  EXPECT_LT(ini.size(), 4000u) << "the value is not written back";
  EXPECT_NE(ini.find("disc = \r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("files = " + vkx::utf8_of(world.files) + "\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("user = " + vkx::utf8_of(s.user) + "\r\n"), std::string::npos) << ini;

  // Such a text pasted into a box: refused in its row, and gone from the box.
  auto again = driver::Launcher::start(s.exe);
  w = again.wait_window();
  ASSERT_TRUE(w);
  ASSERT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  type_path(w, kFilesEdit, L"C:\\" + std::wstring(40'000, L'x'));
  EXPECT_EQ(control_text(w, kFilesEdit), L"");
  EXPECT_EQ(control_text(w, kFilesState), L"Not a folder path: longer than any path Windows allows.");
  EXPECT_TRUE(shows_colour(control(w, kFilesState), kRed));
  pass_through(w, kFilesEdit);
  EXPECT_EQ(control_text(w, kFilesState), L"Not a folder path: longer than any path Windows allows.");
  EXPECT_EQ(again.close(), 0u);
  EXPECT_NE(read_text(s.ini()).find("files = \r\n"), std::string::npos);
}

TEST(Checks, TheGameFolderDecidesTheGameDataRow) {
  scenario::Launcher s("root");
  const testbed::World world = testbed::make_world(s.root / "world", testbed::Sizes::small());
  s.choose(world.disc, world.files);
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  ASSERT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  ASSERT_TRUE(control_text(w, kDataState).starts_with(L"Set up puts about")) << control_text(w, kDataState);

  // The root of the drive the game data lies on, as the game's folder: the data is inside it.
  const std::wstring drive = fs::path(s.tree).root_path().wstring();
  type_path(w, kDiscEdit, drive);
  EXPECT_EQ(control_text(w, kDataState), kInsideGameFolder) << drive;
  EXPECT_TRUE(shows_colour(control(w, kDataState), kRed));
  EXPECT_EQ(control_text(w, kStatus), kGameFolderStatus);
  EXPECT_FALSE(enabled(w, kPrepare));

  // "\" is the current drive's root, a relative path: refused, so it holds no game data either.
  type_path(w, kDiscEdit, L"\\");
  EXPECT_EQ(control_text(w, kDiscState), kNotFull);
  EXPECT_TRUE(control_text(w, kDataState).starts_with(L"Set up puts about")) << control_text(w, kDataState);
  EXPECT_NE(control_text(w, kStatus), kGameFolderStatus);

  type_path(w, kDiscEdit, world.disc.wstring());
  EXPECT_TRUE(control_text(w, kDataState).starts_with(L"Set up puts about")) << control_text(w, kDataState);
  EXPECT_TRUE(shows_colour(control(w, kDataState), grey()));
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  EXPECT_TRUE(poll([&] { return enabled(w, kPrepare); }));
  EXPECT_EQ(l.close(), 0u);
}

}  // namespace
