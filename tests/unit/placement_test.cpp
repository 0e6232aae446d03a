// The decisions about the game data's place and the move of an install within a drive.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/file_info.h"
#include "file.h"
#include "install/install.h"
#include "install/placement.h"
#include "install_support.h"

namespace fs = std::filesystem;
using namespace launcher;
using namespace test_support;

namespace {

// Tests the decisions and file operations beneath the place questions, without any window.
// place_plan(), pick_check() and change_plan() get tables of plain facts, so the folders named
// there need not exist, while the functions that look at or change the disk work in scratch
// folders. The move tests build an install with make_install(), call move_data(), which returns an
// empty string or the reason for its failure, and then read the disk to see what moved and what
// stayed. The link tests use a folder made by the build and are skipped without it.
TEST(Placement, SafePlaceAndFreeFolders) {
  EXPECT_EQ(safe_place(), port_appdata() / "Game data");
  Scratch t(plain_base());
  EXPECT_TRUE(free_folder(t / "missing"));
  EXPECT_TRUE(free_folder(t.path()));
  write_file(t / "file");
  EXPECT_FALSE(free_folder(t.path()));
  EXPECT_FALSE(free_folder(t / "file")) << "a file is no folder";
}

TEST(Placement, WhichQuestion) {
  using Q = PlaceQuestion;
  struct Case {
    const char* name;
    // The facts in their order, as the rows show: the risk, whether the place was kept, whether it
    // holds an install, whether the safe place is free, whether that holds an install, and whether
    // it is on the same drive.
    PlaceFacts f;
    Q question;
    // Belongs to WhereToPut alone, where the safe place is offered if it is free or holds an
    // install, on whichever drive. MoveInstall needs it both free and on the same drive, and
    // otherwise becomes None.
    bool offer_safe;
  } cases[] = {
      {"safe place", {Risk::None, false, false, true, false, true}, Q::None, false},
      {"safe place with an install", {Risk::None, false, true, true, false, true}, Q::None, false},
      {"kept", {Risk::Downloads, true, false, true, false, true}, Q::None, false},
      {"Downloads, no install, Game data free", {Risk::Downloads, false, false, true, false, true}, Q::WhereToPut, true},
      {"Downloads, no install, Game data elsewhere", {Risk::Downloads, false, false, true, false, false}, Q::WhereToPut, true},
      {"Temp, no install, Game data holds files", {Risk::Temp, false, false, false, false, true}, Q::WhereToPut, false},
      {"cloud, no install, Game data holds an install", {Risk::Cloud, false, false, false, true, true}, Q::WhereToPut, true},
      {"cloud, install, Game data free on the drive", {Risk::Cloud, false, true, true, false, true}, Q::MoveInstall, false},
      {"cloud, install, Game data on another drive", {Risk::Cloud, false, true, true, false, false}, Q::None, false},
      {"cloud, install, Game data not free", {Risk::Cloud, false, true, false, true, true}, Q::None, false},
      {"Downloads, install, kept", {Risk::Downloads, true, true, true, false, true}, Q::None, false},
  };
  for (const Case& c : cases) {
    const PlacePlan plan = place_plan(c.f);
    EXPECT_EQ(plan.question, c.question) << c.name;
    EXPECT_EQ(plan.offer_safe, c.offer_safe) << c.name;
  }
}

TEST(Placement, FolderForAChoice) {
  Scratch t(plain_base());
  write_file(t / "Documents" / "letter.txt");
  fs::create_directories(t / "empty");
  // This folder is not empty, yet it is used itself because it already bears the name; otherwise
  // each new choice would nest another VKMR Port in it. The lower-case one below shows that case
  // does not matter.
  write_file(t / "mine" / "VKMR Port" / "notes.txt");
  write_file(t / "vkmr port" / "notes.txt");
  // An install is not empty either, but has to be found again where it is and not one level
  // deeper.
  make_install(t / "installed");
  struct Case {
    fs::path chosen, want;
  } cases[] = {
      {t / "Documents", t / "Documents" / "VKMR Port"},
      {(t / "Documents").wstring() + L"\\", t / "Documents" / "VKMR Port"},
      {t / "empty", t / "empty"},
      {t / "missing", t / "missing"},
      {t / "mine" / "VKMR Port", t / "mine" / "VKMR Port"},
      {t / "vkmr port", t / "vkmr port"},
      {t / "installed", t / "installed"},
  };
  for (const Case& c : cases) EXPECT_TRUE(same_path(data_folder_for(c.chosen), c.want)) << c.chosen << " " << data_folder_for(c.chosen);
}

TEST(Placement, ChooserChecks) {
  const fs::path disc = L"D:\\Games\\Voranth", files = L"D:\\Games\\decrypted";
  // The rows fix the order of the checks: Temp wins over GameFolders, and GameFolders over Risky.
  // Voranth2 passes because whole folder names are compared and not just leading characters, and
  // empty game folders forbid nothing.
  struct Case {
    fs::path folder;
    Risk risk;
    fs::path disc, files;
    PickCheck want;
  } cases[] = {
      {L"E:\\VKMR", Risk::None, disc, files, PickCheck::Ok},
      {L"E:\\VKMR", Risk::Temp, disc, files, PickCheck::Temp},
      {L"E:\\VKMR", Risk::Downloads, disc, files, PickCheck::Risky},
      {L"E:\\VKMR", Risk::Cloud, disc, files, PickCheck::Risky},
      {L"D:\\Games\\Voranth\\data", Risk::None, disc, files, PickCheck::GameFolders},
      {L"d:/games/voranth", Risk::None, disc, files, PickCheck::GameFolders},
      {L"D:\\Games\\decrypted\\x", Risk::Downloads, disc, files, PickCheck::GameFolders},
      {L"D:\\Games\\Voranth\\data", Risk::Temp, disc, files, PickCheck::Temp},
      {L"D:\\Games\\Voranth2", Risk::None, disc, files, PickCheck::Ok},
      {L"D:\\Games", Risk::None, disc, files, PickCheck::Ok},  // holding them is no harm
      {L"D:\\Games\\Voranth\\data", Risk::None, {}, {}, PickCheck::Ok},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_check(c.folder, c.risk, c.disc, c.files), c.want) << c.folder;
}

TEST(Placement, ChangeOfAnInstall) {
  struct Case {
    // A question comes only when there is an install here and none at the target. The drive does
    // not affect that; it only decides whether moving is among the answers.
    bool installed, target_installed, same_volume, ask, offer_move;
  } cases[] = {
      {true, false, true, true, true},
      {true, false, false, true, false},
      {true, true, true, false, false},  // the install there is taken
      {false, false, true, false, false},
      {false, true, false, false, false},
  };
  for (const Case& c : cases) {
    const ChangePlan plan = change_plan(c.installed, c.target_installed, c.same_volume);
    EXPECT_EQ(plan.ask, c.ask) << c.installed << c.target_installed << c.same_volume;
    EXPECT_EQ(plan.offer_move, c.offer_move) << c.installed << c.target_installed << c.same_volume;
  }
}

TEST(Placement, Rebase) {
  Scratch t(plain_base());
  const fs::path from = t / "Old Data", to = L"E:\\New Data";
  fs::create_directories(from / "decrypted");
  std::wstring spelled = from.wstring();
  // Makes a second spelling of the same folder, in capitals and with forward slashes, which
  // Windows treats as equal.
  for (wchar_t& c : spelled) c = c == L'\\' ? L'/' : static_cast<wchar_t>(towupper(c));
  struct Case {
    fs::path p, want;
  } cases[] = {
      {from / "decrypted", to / "decrypted"},
      {from / "decrypted" / "sub" / "x", to / "decrypted" / "sub" / "x"},
      {from, to},
      {from.wstring() + L"\\", to},
      {spelled + L"/decrypted", to / "decrypted"},  // another spelling of the root keeps the names below
      {t / "Old Data2" / "decrypted", t / "Old Data2" / "decrypted"},
      {L"D:\\elsewhere", L"D:\\elsewhere"},
      {fs::path(), fs::path()},
  };
  // Compared exactly and not with same_path(), so a wrong case in the names below the root would
  // fail. Old Data2 begins with the same letters as the root but is another folder and must come
  // back unchanged.
  for (const Case& c : cases) EXPECT_EQ(rebase(c.p, from, to), c.want) << c.p;
  EXPECT_EQ(rebase(from / "decrypted", spelled, to), to / "decrypted");
}

// ---- Moving ---------------------------------------------------------------------------------

// A drive letter that names no drive; empty when all are taken.
std::wstring free_drive() {
  // Bit 0 stands for A:, bit 1 for B: and so on. With only C: and D: in use the mask is 0xC, bit
  // 24 is clear, and the result is Y:\\.
  DWORD used = GetLogicalDrives();
  for (wchar_t letter = L'Y'; letter >= L'D'; --letter)
    if (!(used & (1u << (letter - L'A')))) return std::wstring(1, letter) + L":\\";
  return {};
}

TEST(MoveData, RenamesWithinADriveAndClearsTheCMakeCache) {
  Scratch t(plain_base());
  // The parent folder deeper does not exist yet; move_data() has to create it, since a rename does
  // not.
  const fs::path from = t / "old", to = t / "deeper" / "new";
  make_install(from);
  write_file(from / "build" / "build.ninja", "kept");
  write_file(from / "build" / "CMakeFiles" / "deep" / "x.o");
  // Windows does not delete a read-only file until the attribute is taken off, so clearing
  // CMakeFiles has to cope with one deep inside.
  SetFileAttributesW((from / "build" / "CMakeFiles" / "deep" / "x.o").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(move_data(from, to), "");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_file(to / "state" / "built.txt"), "built");
  EXPECT_EQ(read_file(to / "build" / "build.ninja"), "kept");
  EXPECT_EQ(read_file(to / "build" / "vkmr.exe"), "game");
  EXPECT_FALSE(fs::exists(to / "build" / "CMakeCache.txt"));
  EXPECT_FALSE(fs::exists(to / "build" / "CMakeFiles"));
}

// The caller's record of the move runs once, after every check and right before the rename.
TEST(MoveData, TheMoveIsAnnouncedRightBeforeTheRename) {
  Scratch t(plain_base());
  const fs::path from = t / "old", to = t / "deeper" / "new";
  make_install(from);
  fs::create_directories(to);  // an empty folder in the way, deleted first
  int calls = 0;
  // Each flag starts as the opposite of what is expected, so a callback that never ran cannot
  // pass.
  bool from_there = false, to_there = true, parent_there = false;
  EXPECT_EQ(move_data(from, to,
                      [&] {
                        ++calls;
                        from_there = fs::exists(from / "state" / "built.txt");
                        to_there = fs::exists(to);
                        parent_there = fs::is_directory(to.parent_path());
                      }),
            "");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(from_there);
  EXPECT_FALSE(to_there);
  EXPECT_TRUE(parent_there);
  EXPECT_TRUE(fs::exists(to / "state" / "built.txt"));
  // A refused move announces nothing.
  calls = 0;
  EXPECT_NE(move_data(t / "gone", t / "elsewhere", [&] { ++calls; }), "");
  write_file(t / "full" / "mine.txt", "mine");
  // The install now lies in to, so this move has a valid source and fails only because of the full
  // target.
  EXPECT_NE(move_data(to, t / "full", [&] { ++calls; }), "");
  EXPECT_EQ(calls, 0);
}

TEST(MoveData, IntoAnEmptyFolderReplacesIt) {
  Scratch t(plain_base());
  make_install(t / "old");
  // A rename on Windows does not replace an existing folder, so the empty one has to be removed
  // first.
  fs::create_directories(t / "new");
  EXPECT_EQ(move_data(t / "old", t / "new"), "");
  EXPECT_TRUE(is_dir(t / "new" / "state"));
  EXPECT_FALSE(fs::exists(t / "old"));
}

TEST(MoveData, RefusedCasesChangeNothing) {
  Scratch t(plain_base());
  const fs::path from = t / "old";
  make_install(from);
  write_file(t / "full" / "mine.txt", "mine");
  write_file(t / "a file", "file");
  // The drive must not exist, so that the refusal is seen to come from comparing the drives and
  // nothing can be written there.
  const std::wstring drive = free_drive();
  ASSERT_FALSE(drive.empty()) << "every drive letter is in use";
  const std::string other_drive =
      "The new folder is on another drive: the game data can only be moved within a drive.";
  // Covers the target inside the source, the same folder, and the source's parent. The last two
  // are not empty either, so the rows also show that this check comes before the one for an empty
  // target.
  const std::string nested = "The new folder must not lie inside the game data folder, or the other way round.";
  struct Case {
    fs::path from, to;
    std::string want;
  } cases[] = {
      {t / "gone", t / "new", vkx::utf8_of(t / "gone") + " is not there any more."},
      {t / "a file", t / "new", vkx::utf8_of(t / "a file") + " is not there any more."},
      {from, t / "full", vkx::utf8_of(t / "full") + " is not empty."},
      {from, t / "a file", vkx::utf8_of(t / "a file") + " is not empty."},
      {from, from / "inner", nested},
      {from, from, nested},
      {from, t.path(), nested},
      {from, fs::path(drive) / "VKMR", other_drive},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(move_data(c.from, c.to), c.want) << c.to;
    // Checked after each case, because the cases share one install and a later one would mean
    // nothing if an earlier one had damaged it.
    EXPECT_EQ(read_file(from / "state" / "built.txt"), "built");
    EXPECT_TRUE(fs::exists(from / "build" / "CMakeCache.txt")) << "the cache stays with a refused move";
  }
  EXPECT_EQ(read_file(t / "full" / "mine.txt"), "mine");
  EXPECT_EQ(read_file(t / "a file"), "file");
  EXPECT_FALSE(fs::exists(t / "new"));
}

TEST(MoveData, FolderInUseFailsWithTheWindowsError) {
  Scratch t(plain_base());
  const fs::path from = t / "old";
  make_install(from);
  // The game running from the folder: its executable is open without delete sharing.
  HANDLE game = CreateFileW((from / "build" / "vkmr.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(game, INVALID_HANDLE_VALUE);
  HANDLE folder = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // Both handles are closed before the first ASSERT, which would return early and leave the
  // scratch folder locked.
  const std::string got = move_data(from, t / "new");
  if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  CloseHandle(game);
  ASSERT_NE(got, "") << "the rename went through although the folder was in use";
  EXPECT_TRUE(got.starts_with("Moving the game data failed (Windows error ")) << got;
  EXPECT_TRUE(got.ends_with("): a file in it may be in use (close the game and programs showing that folder)."))
      << got;
  // The words up to the number are 43 characters long and hold no closing bracket, so the first
  // one found ends the number: \"32)\" gives \"32\".
  const std::string code = got.substr(43, got.find(')') - 43);
  EXPECT_FALSE(code.empty());
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
  EXPECT_TRUE(fs::exists(from / "build" / "CMakeCache.txt"));
  EXPECT_FALSE(fs::exists(t / "new"));
}

// ---- Deleting without following links -----------------------------------------------------

TEST(RemoveTree, FolderLinksAreNotEntered) {
  const fs::path f = link_fixture();
  // An empty path means that there is no link to test with, so the test is skipped and not failed.
  if (f.empty()) GTEST_SKIP() << "the build made no folder link";
  write_file(f / "outside" / "keep.txt", "keep");
  write_file(f / "tree" / "a" / "b.txt");
  write_file(f / "tree" / "c.txt");
  // The link in the tree leads to the folder outside. Entering it while deleting would remove
  // keep.txt, a file that is not part of the tree.
  remove_tree(f / "tree");
  EXPECT_EQ(read_file(f / "outside" / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(f / "tree" / "a"));
  EXPECT_FALSE(fs::exists(f / "tree" / "c.txt"));
  // A link given itself: what it points to stays.
  remove_tree(f / "tree" / "link");
  EXPECT_EQ(read_file(f / "outside" / "keep.txt"), "keep");
}

TEST(RemoveTree, SizeCountSkipsTheSameLinks) {
  const fs::path f = link_fixture();
  if (f.empty()) GTEST_SKIP() << "the build made no folder link";
  // The sizes differ so much that a followed link is obvious: the count would be at least 5007 and
  // not 7.
  write_file(f / "outside" / "big.bin", std::string(5000, 'x'));
  write_file(f / "tree" / "small.bin", std::string(7, 'x'));
  EXPECT_EQ(path_bytes(f / "tree"), 7u);
  // The fixture is not a scratch folder, so the test takes its own files away again.
  fs::remove(f / "tree" / "small.bin");
  fs::remove(f / "outside" / "big.bin");
}

TEST(RemoveTree, FilesAndMissingPaths) {
  Scratch t(plain_base());
  write_file(t / "f.txt");
  // Read-only files have to go too, even when the path given is a single file and not a folder.
  SetFileAttributesW((t / "f.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  remove_tree(t / "f.txt");
  EXPECT_FALSE(fs::exists(t / "f.txt"));
  remove_tree(t / "missing");  // nothing to do, no error
  EXPECT_TRUE(fs::is_directory(t.path()));
}

}  // namespace
