// The player's folder, copying saves, the move from the earlier places inside the game data
// folder, and the saves commands. Every test points g_user_override at its own temporary
// folder, so the prefix's real Saved Games folder is only read, never written.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "box_answerer.h"
#include "base/file_info.h"
#include "crypto.h"
#include "file.h"
#include "install/install.h"
#include "install/saves.h"
#include "window/saves_menu.h"
#include "startup/state.h"
#include "support.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;
using namespace std::chrono_literals;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A save folder with its two files; `tag` goes into both so copies can be told apart.
void make_save(const fs::path& folder, const std::string& name, const std::string& tag = "v1") {
  write(folder / name / "PARAM.SFO", "sfo " + name + " " + tag);
  write(folder / name / "sub" / "DATA.BIN", "data " + name + " " + tag);
}

// The names directly inside a folder; empty when it cannot be listed.
std::set<std::wstring> names_in(const fs::path& folder) {
  std::set<std::wstring> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().filename().wstring());
  return out;
}

// The folders inside `folder` whose names begin with `prefix`.
std::vector<fs::path> folders_starting(const fs::path& folder, const std::wstring& prefix) {
  std::vector<fs::path> out;
  for (const std::wstring& name : names_in(folder))
    if (name.rfind(prefix, 0) == 0 && fs::is_directory(folder / name)) out.push_back(folder / name);
  return out;
}

// Every file below `root` by its relative path, with its SHA-256.
std::map<std::wstring, std::string> hashes_below(const fs::path& root) {
  std::map<std::wstring, std::string> out;
  walk_tree(root, [&](const TreeEntry& e) {
    if (!e.folder && !e.link) out[e.relative.wstring()] = vkx::crypto::sha256_file_hex(vkx::utf8_of(e.path));
    return WalkNext::Go;
  });
  return out;
}

using test_support::Box;
using test_support::BoxAnswerer;

// The box showed this text with this system icon.
void expect_box(const Box& box, const std::wstring& text, LPCWSTR icon) {
  EXPECT_EQ(box.text, text);
  EXPECT_NE(box.icon, nullptr) << "the box shows an icon";
  EXPECT_EQ(box.icon, LoadIconW(nullptr, icon)) << "the system's shared icon";
}

// A temporary player's folder and game data folder, and a window to own the message boxes;
// the globals are restored afterwards.
class SavesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_override_ = g_user_override;
    saved_cfg_ = g_cfg;
    saved_wnd_ = g_wnd;
    user_ = tmp_ / "player";
    data_ = tmp_ / "data";
    g_user_override = user_;
    g_cfg = SetupConfig{};
    g_cfg.data = data_;
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VkmrSavesTest";
    RegisterClassW(&wc);
    g_wnd = CreateWindowExW(0, wc.lpszClassName, L"saves test", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                            nullptr, wc.hInstance, nullptr);
    ASSERT_NE(g_wnd, nullptr);
  }
  void TearDown() override {
    if (g_wnd) DestroyWindow(g_wnd);
    g_wnd = saved_wnd_;
    g_user_override = saved_override_;
    g_cfg = saved_cfg_;
  }

  test_support::TempDir tmp_{"vkmr-saves"};
  fs::path user_, data_;

 private:
  fs::path saved_override_;
  SetupConfig saved_cfg_;
  HWND saved_wnd_ = nullptr;
};

TEST(SavesPlaces, UserDirFromItsSources) {
  struct Case {
    const wchar_t *override_dir, *saved_games, *port, *expected;
  } cases[] = {
      {L"D:\\Mine", L"C:\\Users\\p\\Saved Games", L"C:\\Local\\VKMR Port", L"D:\\Mine"},
      {L"", L"C:\\Users\\p\\Saved Games", L"C:\\Local\\VKMR Port", L"C:\\Users\\p\\Saved Games\\VORANTH KESSMARE"},
      {L"", L"", L"C:\\Local\\VKMR Port", L"C:\\Local\\VKMR Port\\user"},
      {L"", L"", L"", L""},  // never a folder relative to the current one
  };
  for (const Case& c : cases)
    EXPECT_EQ(user_dir_from(c.override_dir, c.saved_games, c.port), fs::path(c.expected)) << c.expected;
}

TEST_F(SavesTest, UserDirDefaultAndOverride) {
  EXPECT_EQ(user_dir(), user_);
  EXPECT_EQ(saves_dir(), user_ / "savedata");
  EXPECT_EQ(backups_dir(), user_ / "backups");
  EXPECT_FALSE(fs::exists(user_)) << "asking for the folder does not create it";

  g_user_override.clear();
  const fs::path saved_games = known_folder(UserFolder::SavedGames);
  ASSERT_FALSE(saved_games.empty()) << "the test prefix has a Saved Games folder";
  EXPECT_EQ(user_dir(), saved_games / L"VORANTH KESSMARE");
  EXPECT_EQ(saves_dir(), saved_games / L"VORANTH KESSMARE" / L"savedata");
}

TEST(SavesPlaces, StampIsTheLocalTime) {
  auto format = [](std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    std::string s(text);
    return std::wstring(s.begin(), s.end());
  };
  const std::time_t before = std::time(nullptr);
  const std::wstring stamp = stamp_now();
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(stamp.size(), 15u) << "yyyymmdd-hhmmss";
  EXPECT_EQ(stamp[8], L'-');
  EXPECT_TRUE(stamp == format(before) || stamp == format(after)) << stamp;
}

TEST_F(SavesTest, CopySavesTakesOnlySaveFoldersAndOverwrites) {
  const fs::path from = tmp_ / "from";
  make_save(from, "BLUS47730-SAVE01", "new");
  make_save(from, "BLUS47730-SAVE02", "new");
  make_save(from, "blus47730-lower");  // the prefix is matched in its letter case
  make_save(from, "OTHER-GAME");
  write(from / "BLUS47730.txt", "a loose file");
  const fs::path to = tmp_ / "deep" / "er" / "to";
  make_save(to, "BLUS47730-SAVE01", "old");
  write(to / "BLUS47730-SAVE01" / "only-here", "kept");
  SetFileAttributesW((to / "BLUS47730-SAVE01" / "PARAM.SFO").c_str(), FILE_ATTRIBUTE_READONLY);

  EXPECT_EQ(copy_saves(from, to), 2u);
  EXPECT_EQ(names_in(to), (std::set<std::wstring>{L"BLUS47730-SAVE01", L"BLUS47730-SAVE02"}));
  EXPECT_EQ(read(to / "BLUS47730-SAVE01" / "sub" / "DATA.BIN"), "data BLUS47730-SAVE01 new");
  EXPECT_EQ(read(to / "BLUS47730-SAVE01" / "PARAM.SFO"), "sfo BLUS47730-SAVE01 new") << "also a read-only file";
  EXPECT_EQ(read(to / "BLUS47730-SAVE01" / "only-here"), "kept");
  EXPECT_EQ(read(to / "BLUS47730-SAVE02" / "PARAM.SFO"), "sfo BLUS47730-SAVE02 new");

  // Nothing to copy: the target exists all the same.
  const fs::path empty_to = tmp_ / "a" / "b" / "c";
  EXPECT_EQ(copy_saves(tmp_ / "missing", empty_to), 0u);
  EXPECT_TRUE(fs::is_directory(empty_to));
}

// A save folder holding a link back up to itself and one to a folder elsewhere: the copy takes
// its files and leaves both links out, and ends.
TEST_F(SavesTest, CopySavesLeavesFolderLinksOut) {
  const fs::path from = tmp_ / "from";
  make_save(from, "BLUS47730-LINKED");
  write(tmp_ / "elsewhere" / "secret.bin", "not a save's");
  const fs::path save = from / "BLUS47730-LINKED";
  const testbed::FolderLink loop(save / "sub" / "loop", save);
  const testbed::FolderLink out(save / "out", tmp_ / "elsewhere");
  if (!loop.made() || !out.made()) GTEST_SKIP() << "this system makes no folder links";

  const fs::path to = tmp_ / "to";
  EXPECT_EQ(copy_saves(from, to), 1u);
  EXPECT_EQ(names_in(to / "BLUS47730-LINKED"), (std::set<std::wstring>{L"PARAM.SFO", L"sub"}));
  EXPECT_EQ(names_in(to / "BLUS47730-LINKED" / "sub"), (std::set<std::wstring>{L"DATA.BIN"}));
  EXPECT_EQ(read(to / "BLUS47730-LINKED" / "sub" / "DATA.BIN"), "data BLUS47730-LINKED v1");
}

// A partly failed copy of the earlier backups leaves no backups folder behind, so the next
// call copies them again; once everything arrived, they are the player's.
TEST_F(SavesTest, BackupsArriveWholeOrAreTriedAgain) {
  make_save(data_ / "backups" / "saves-20200101-101010", "BLUS47730-A", "first");
  make_save(data_ / "backups" / "saves-20210101-101010", "BLUS47730-A", "second");
  const fs::path held = data_ / "backups" / "saves-20210101-101010" / "BLUS47730-A" / "sub" / "DATA.BIN";
  {
    // Held open without sharing by another program: it cannot be copied.
    HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    move_to_user_dir();
    CloseHandle(h);
  }
  EXPECT_FALSE(fs::exists(user_ / "backups"));

  move_to_user_dir();
  EXPECT_EQ(names_in(user_), (std::set<std::wstring>{L"backups"}));
  EXPECT_EQ(names_in(user_ / "backups"), (std::set<std::wstring>{L"saves-20200101-101010", L"saves-20210101-101010"}));
  EXPECT_EQ(read(user_ / "backups" / "saves-20210101-101010" / "BLUS47730-A" / "sub" / "DATA.BIN"),
            "data BLUS47730-A second");
  EXPECT_EQ(read(user_ / "backups" / "saves-20200101-101010" / "BLUS47730-A" / "PARAM.SFO"),
            "sfo BLUS47730-A first");
}

// A save that could not be copied whole at the first start (a file of it in use) leaves no save
// in the player's folder, so the next start copies it again, whole; the old place is untouched.
TEST_F(SavesTest, SavesArriveWholeOrAreTriedAgain) {
  const fs::path old_saves = data_ / "hdd0" / "home" / "00000001" / "savedata";
  make_save(old_saves, "BLUS47730-A");
  make_save(old_saves, "BLUS47730-B");
  write(old_saves / "BLUS47730-B" / "sub" / "EXTRA.BIN", std::string(100000, 'x'));
  const std::map<std::wstring, std::string> original = hashes_below(old_saves);
  {
    // Held open without read sharing by another program: it cannot be copied.
    const fs::path held = old_saves / "BLUS47730-B" / "PARAM.SFO";
    HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    move_to_user_dir();
    CloseHandle(h);
  }
  EXPECT_FALSE(has_saves(user_ / "savedata")) << "nothing of a failed copy counts as a save";

  move_to_user_dir();
  EXPECT_EQ(names_in(user_ / "savedata"), (std::set<std::wstring>{L"BLUS47730-A", L"BLUS47730-B"}));
  EXPECT_EQ(hashes_below(user_ / "savedata"), original);
  EXPECT_EQ(hashes_below(old_saves), original) << "the old place stays as it was";
  EXPECT_EQ(names_in(user_), (std::set<std::wstring>{L"savedata"})) << "no staging folder left";
}

TEST_F(SavesTest, MoveFromTheEarlierLayoutOnce) {
  write(data_ / "config" / "settings.ini", "[display]\r\nfps = 30\r\n");
  const fs::path old_saves = data_ / "hdd0" / "home" / "00000001" / "savedata";
  make_save(old_saves, "BLUS47730-A");
  make_save(old_saves, "BLUS47730-B");
  write(old_saves / "loose.txt", "not a save");
  make_save(data_ / "backups" / "saves-20200101-101010", "BLUS47730-A", "backup");

  move_to_user_dir();
  EXPECT_EQ(read(user_ / "settings.ini"), "[display]\r\nfps = 30\r\n");
  EXPECT_EQ(names_in(user_ / "savedata"), (std::set<std::wstring>{L"BLUS47730-A", L"BLUS47730-B"}));
  EXPECT_EQ(read(user_ / "backups" / "saves-20200101-101010" / "BLUS47730-A" / "sub" / "DATA.BIN"),
            "data BLUS47730-A backup");
  EXPECT_TRUE(fs::exists(old_saves / "BLUS47730-A")) << "the originals stay";

  // A second call finds the player's folder filled and copies nothing, however the old places
  // changed meanwhile.
  write(data_ / "config" / "settings.ini", "[display]\r\nfps = 120\r\n");
  make_save(old_saves, "BLUS47730-A", "changed");
  make_save(old_saves, "BLUS47730-C");
  make_save(data_ / "backups" / "saves-20210101-101010", "BLUS47730-A");
  move_to_user_dir();
  EXPECT_EQ(read(user_ / "settings.ini"), "[display]\r\nfps = 30\r\n");
  EXPECT_EQ(names_in(user_ / "savedata"), (std::set<std::wstring>{L"BLUS47730-A", L"BLUS47730-B"}));
  EXPECT_EQ(read(user_ / "savedata" / "BLUS47730-A" / "PARAM.SFO"), "sfo BLUS47730-A v1");
  EXPECT_EQ(names_in(user_ / "backups"), (std::set<std::wstring>{L"saves-20200101-101010"}));
}

TEST_F(SavesTest, AnExistingSaveBlocksTheCopy) {
  make_save(user_ / "savedata", "BLUS47730-MINE");
  const fs::path old_saves = data_ / "hdd0" / "home" / "00000001" / "savedata";
  make_save(old_saves, "BLUS47730-A");
  make_save(old_saves, "BLUS47730-B");
  move_to_user_dir();
  EXPECT_EQ(names_in(user_ / "savedata"), (std::set<std::wstring>{L"BLUS47730-MINE"}));

  // Other entries in savedata are no saves: they do not block.
  const fs::path other_user = tmp_ / "other-player";
  write(other_user / "savedata" / "notes.txt", "x");
  fs::create_directories(other_user / "savedata" / "SOMETHING");
  move_to_user_dir_in(data_, other_user);
  EXPECT_EQ(names_in(other_user / "savedata"),
            (std::set<std::wstring>{L"BLUS47730-A", L"BLUS47730-B", L"SOMETHING", L"notes.txt"}));
}

TEST_F(SavesTest, NoGameDataFolderMovesNothing) {
  g_cfg.data.clear();
  move_to_user_dir();
  EXPECT_FALSE(fs::exists(user_));
}

TEST_F(SavesTest, BackUpTheSaves) {
  // No saves: the message says so and the empty backup folder stays.
  BoxAnswerer none(g_wnd, {IDOK});
  back_up_saves();
  const std::vector<Box>& boxes = none.finish();
  ASSERT_EQ(boxes.size(), 1u);
  expect_box(boxes[0], L"There are no saves yet.", IDI_INFORMATION);
  std::vector<fs::path> made = folders_starting(user_ / "backups", L"saves-");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(names_in(made[0]).empty());
  fs::remove_all(made[0]);

  make_save(user_ / "savedata", "BLUS47730-A");
  make_save(user_ / "savedata", "BLUS47730-B");
  write(user_ / "savedata" / "notes.txt", "x");
  const std::wstring text = back_up_saves_in(saves_dir(), backups_dir());
  made = folders_starting(user_ / "backups", L"saves-");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(text, L"Saves backed up to\n" + made[0].wstring());
  EXPECT_EQ(made[0].filename().wstring().size(), std::wstring(L"saves-").size() + 15);
  EXPECT_EQ(names_in(made[0]), (std::set<std::wstring>{L"BLUS47730-A", L"BLUS47730-B"}));
  EXPECT_EQ(read(made[0] / "BLUS47730-B" / "sub" / "DATA.BIN"), "data BLUS47730-B v1");
}

// Two backups within one second each get a folder of their own, each whole with the saves as
// they were at its time.
TEST_F(SavesTest, TwoBackupsInOneSecondAreEachWhole) {
  make_save(saves_dir(), "BLUS47730-A", "first");
  std::wstring first, second;
  for (int attempt = 0; attempt < 5; ++attempt) {  // until both fall into one second
    remove_tree(backups_dir());
    const std::wstring stamp = stamp_now();
    make_save(saves_dir(), "BLUS47730-A", "first");
    first = back_up_saves_in(saves_dir(), backups_dir());
    make_save(saves_dir(), "BLUS47730-A", "second");
    second = back_up_saves_in(saves_dir(), backups_dir());
    if (stamp_now() == stamp) break;
  }
  const std::vector<fs::path> made = folders_starting(backups_dir(), L"saves-");
  ASSERT_EQ(made.size(), 2u) << "one folder each";
  const std::wstring prefix = L"Saves backed up to\n";
  ASSERT_TRUE(first.starts_with(prefix) && second.starts_with(prefix));
  const fs::path a = first.substr(prefix.size()), b = second.substr(prefix.size());
  EXPECT_NE(a, b);
  EXPECT_EQ(b.filename().wstring(), a.filename().wstring() + L"-2") << "the second of the same second";
  EXPECT_EQ(read(a / "BLUS47730-A" / "sub" / "DATA.BIN"), "data BLUS47730-A first");
  EXPECT_EQ(read(b / "BLUS47730-A" / "sub" / "DATA.BIN"), "data BLUS47730-A second");
}

TEST_F(SavesTest, RestoreRefusesAFolderWithoutSaves) {
  make_save(user_ / "savedata", "BLUS47730-A");
  make_save(user_ / "backups" / "saves-20200101-101010", "BLUS47730-OLD");
  BoxAnswerer answer(g_wnd, {IDOK});
  restore_from(user_ / "backups");  // the backups folder itself holds only backup folders
  const std::vector<Box>& boxes = answer.finish();
  ASSERT_EQ(boxes.size(), 1u);
  expect_box(boxes[0], L"No saves of this game in that folder.", IDI_WARNING);
  EXPECT_EQ(names_in(user_ / "savedata"), (std::set<std::wstring>{L"BLUS47730-A"}));
  EXPECT_EQ(names_in(user_ / "backups"), (std::set<std::wstring>{L"saves-20200101-101010"}));
}

// The current saves A, B, C beside a loose file and another folder; the backup holds D and E.
class RestoreTest : public SavesTest {
 protected:
  void SetUp() override {
    SavesTest::SetUp();
    for (const char* name : {"BLUS47730-A", "BLUS47730-B", "BLUS47730-C"}) make_save(saves_dir(), name, "current");
    write(saves_dir() / "notes.txt", "mine");
    fs::create_directories(saves_dir() / "screenshots");
    backup_ = backups_dir() / "saves-20240101-120000";
    make_save(backup_, "BLUS47730-D", "backup");
    make_save(backup_, "BLUS47730-E", "backup");
  }
  fs::path backup_;
};

TEST_F(RestoreTest, TwoOverThree) {
  BoxAnswerer answer(g_wnd, {IDYES, IDOK});
  restore_from(backup_);
  const std::vector<Box>& boxes = answer.finish();
  ASSERT_EQ(boxes.size(), 2u);
  expect_box(boxes[0], L"Replace the current saves with this backup?\nThe current saves are backed up first.",
             IDI_QUESTION);
  expect_box(boxes[1], L"2 save(s) restored.", IDI_INFORMATION);

  EXPECT_EQ(names_in(saves_dir()),
            (std::set<std::wstring>{L"BLUS47730-D", L"BLUS47730-E", L"notes.txt", L"screenshots"}));
  EXPECT_EQ(read(saves_dir() / "BLUS47730-D" / "sub" / "DATA.BIN"), "data BLUS47730-D backup");
  EXPECT_EQ(read(saves_dir() / "notes.txt"), "mine");
  const std::vector<fs::path> before = folders_starting(backups_dir(), L"saves-before-restore-");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(names_in(before[0]), (std::set<std::wstring>{L"BLUS47730-A", L"BLUS47730-B", L"BLUS47730-C"}));
  EXPECT_EQ(read(before[0] / "BLUS47730-C" / "PARAM.SFO"), "sfo BLUS47730-C current");
}

TEST_F(RestoreTest, AnythingButYesChangesNothing) {
  BoxAnswerer answer(g_wnd, {IDNO});
  restore_from(backup_);
  EXPECT_EQ(answer.finish().size(), 1u);
  EXPECT_EQ(names_in(saves_dir()),
            (std::set<std::wstring>{L"BLUS47730-A", L"BLUS47730-B", L"BLUS47730-C", L"notes.txt", L"screenshots"}));
  EXPECT_TRUE(folders_starting(backups_dir(), L"saves-before-restore-").empty());
}

TEST_F(RestoreTest, ASaveThatCannotBeBackedUpIsNotDeleted) {
  // A file held open without sharing cannot be copied, so the backup lacks one save.
  const fs::path held = saves_dir() / "BLUS47730-B" / "PARAM.SFO";
  HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const RestoreResult r = restore_saves_in(backup_, saves_dir(), backups_dir());
  CloseHandle(h);
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.restored, 0u);
  EXPECT_EQ(names_in(saves_dir()),
            (std::set<std::wstring>{L"BLUS47730-A", L"BLUS47730-B", L"BLUS47730-C", L"notes.txt", L"screenshots"}));
  EXPECT_EQ(read(held), "sfo BLUS47730-B current");
}

// Links inside a current save are neither copied into the automatic backup nor followed when
// the save is deleted: what they point to stays whole, and the restore ends.
TEST_F(RestoreTest, LinksInASaveAreNotFollowed) {
  write(tmp_ / "elsewhere" / "secret.bin", "not a save's");
  const fs::path save = saves_dir() / "BLUS47730-B";
  const testbed::FolderLink loop(save / "sub" / "loop", save);
  const testbed::FolderLink out(save / "out", tmp_ / "elsewhere");
  if (!loop.made() || !out.made()) GTEST_SKIP() << "this system makes no folder links";

  const RestoreResult r = restore_saves_in(backup_, saves_dir(), backups_dir());
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.restored, 2u);
  EXPECT_EQ(read(tmp_ / "elsewhere" / "secret.bin"), "not a save's");
  EXPECT_EQ(names_in(r.before / "BLUS47730-B"), (std::set<std::wstring>{L"PARAM.SFO", L"sub"}));
  EXPECT_EQ(names_in(r.before / "BLUS47730-B" / "sub"), (std::set<std::wstring>{L"DATA.BIN"}));
  EXPECT_EQ(read(saves_dir() / "BLUS47730-D" / "PARAM.SFO"), "sfo BLUS47730-D backup");
  EXPECT_FALSE(fs::exists(saves_dir() / "BLUS47730-A"));
  // The save's own files are gone; a link Windows cannot remove (Wine removes none of the
  // host's) stays behind as the only thing left of it.
  EXPECT_FALSE(fs::exists(save / "PARAM.SFO"));
  EXPECT_FALSE(fs::exists(save / "sub" / "DATA.BIN"));
}

TEST_F(RestoreTest, TheSavesFolderItselfRestoresItsOwnSaves) {
  // Choosing savedata itself: its saves are deleted only after their backup, which they are
  // then restored from.
  const RestoreResult r = restore_saves_in(saves_dir(), saves_dir(), backups_dir());
  EXPECT_TRUE(r.done);
  EXPECT_EQ(r.restored, 3u);
  EXPECT_EQ(read(saves_dir() / "BLUS47730-A" / "sub" / "DATA.BIN"), "data BLUS47730-A current");
}

}  // namespace
