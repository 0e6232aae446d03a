// Removing the game data: which entries are the port's, the listing with its sizes, the
// deletion (only what is listed, never through a folder link, nothing at all inside a source
// checkout), the backup of the player's folder, and the words of the two questions. Every
// entry the removal must leave is hashed before and after.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/file_info.h"
#include "base/handles.h"
#include "bytes.h"
#include "crypto.h"
#include "install/install.h"
#include "install/installs.h"
#include "install/removal.h"
#include "install/saves.h"
#include "install/shortcuts.h"
#include "install_support.h"
#include "support.h"
#include "testbed.h"
#include "window/removal.h"
#include "window/rules.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

using test_support::TempDir;

// Makes the parent folders first, since an output stream creates no folder. Binary mode keeps
// "\r\n" and byte counts exactly as given, which the size checks depend on. The stream is a
// temporary, closed at the end of the statement, so no handle of the test's own stands in the way
// of a later delete or rename.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Reads the whole file into memory and hashes it. A file that cannot be opened reads as no bytes
// and so gets the digest of an empty file; a test that locks a file against reading has to release
// it before taking a snapshot.
std::string digest_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto d = vkx::crypto::sha256(bytes.data(), bytes.size());
  return vkx::hex(d.data(), d.size());
}

// What lies at a path: every file's SHA-256 and every folder, by relative path (a file given
// itself: its digest under ""); folder links are listed, never entered. Empty when missing.
using Snapshot = std::map<std::wstring, std::string>;
// Keys are relative to the root, so a folder's snapshot still compares equal after the folder was
// renamed or copied elsewhere. Two snapshots differ when an entry was added, lost, changed in
// content, or turned from a folder into a file.
Snapshot snapshot(const fs::path& root) {
  Snapshot s;
  const DWORD a = GetFileAttributesW(root.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return s;
  if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
    s[L""] = digest_of(root);
    return s;
  }
  // The root gets an entry of its own, so that an empty folder differs from a missing one, whose
  // snapshot has no entries.
  s[L""] = "folder";
  walk_tree(root, [&](const TreeEntry& e) {
    // The link test comes first: an entry marked as a link is recorded as one whatever its folder
    // flag says, and no digest is taken through it.
    s[e.relative.wstring()] = e.link ? "link" : e.folder ? "folder" : digest_of(e.path);
    return WalkNext::Go;
  });
  return s;
}

// Asks about the entry itself, so a folder link counts as present even when its target is gone.
// Any failure to read the attributes counts as absent.
bool present(const fs::path& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Flattens the items in their own order, and the paths within each item in theirs. The checkout
// test compares this list directly with what remove_items returns, so the order matters.
std::vector<fs::path> all_paths(const std::vector<RemoveItem>& items) {
  std::vector<fs::path> out;
  for (const RemoveItem& i : items) out.insert(out.end(), i.paths.begin(), i.paths.end());
  return out;
}

// ---- Which entries are the port's -----------------------------------------------------

TEST(LooksOurs, ByNameAndWhatTheEntryHolds) {
  struct Case {
    const wchar_t* name;                   // the entry below the case's folder
    std::vector<const wchar_t*> children;  // names inside it: ending in '\' a folder, else a file
    bool ours;
  };
  // Most names are tried both ways, with contents that make the folder the port's and contents
  // that do not. An empty downloads or runs is the port's, an empty tools is not. A config with
  // settings.ini is the port's even with keys.txt beside it, while keys.txt alone leaves it the
  // player's. TOOLS holding LLVM-MinGW-1 shows that letter case does not count.
  const Case cases[] = {
      {L"tools", {L"llvm-mingw-20260908-ucrt-x86_64\\"}, true},
      {L"tools", {L"cmake-3.30.2-windows-x86_64\\"}, true},
      {L"tools", {L"ninja\\"}, true},
      {L"tools", {L"ninja"}, true},
      {L"TOOLS", {L"LLVM-MinGW-1\\"}, true},
      {L"tools", {L"ninja.exe", L"my-editor\\"}, false},
      {L"tools", {}, false},
      {L"downloads", {}, true},
      {L"downloads", {L"ninja-win.zip"}, true},
      {L"downloads", {L"llvm-mingw.zip.part"}, true},
      {L"downloads", {L"holiday.jpg"}, false},
      {L"game", {L"BLUS47730\\"}, true},
      {L"game", {L"dev_flash\\"}, true},
      {L"game", {L"blus47730"}, true},
      {L"game", {L"other game\\"}, false},
      {L"hdd0\\game", {L"BLUS47730\\"}, true},
      {L"hdd0\\game", {L"NPUB00000\\"}, false},
      {L"decrypted", {L"EBOOT.elf"}, true},
      {L"decrypted", {L"notes.txt"}, false},
      {L"build", {L"CMakeCache.txt"}, true},
      {L"build", {L"build.ninja"}, true},
      {L"build", {L"gen\\"}, true},
      {L"build", {L"vkmr.exe"}, true},
      {L"build", {L"my house plans.dwg"}, false},
      {L"state", {L"built.txt"}, true},
      {L"state", {L"import.txt"}, true},
      {L"state", {L"recompile.txt"}, true},
      {L"state", {L"spu.txt"}, true},
      {L"state", {L"of the union.txt"}, false},
      {L"source", {L".launcher-source", L"CMakeLists.txt"}, true},
      {L"source", {L"CMakeLists.txt"}, false},
      {L"runs", {}, true},
      {L"runs", {L"20260101-120000\\"}, true},
      {L"runs", {L"marathon.gpx"}, false},
      {L"config", {L"settings.ini", L"keys.txt"}, true},
      {L"config", {L"disc_root.txt"}, true},
      {L"config", {L"keys.txt"}, false},
      {L"generated", {L"systemsetting.000"}, true},
      {L"generated", {L"systemsetting.000.txt"}, true},
      {L"generated", {L"electricity.csv"}, false},
      {L"rpcs3-work", {L"anything"}, true},
      {L"spu_cache", {}, true},
      {L"shader_cache", {}, true},
      {L"shader_records", {}, true},
      {L"hdd1", {}, true},
      {L"source.new", {}, true},
      {L"spu_collected", {L"a.spurec"}, false},
      {L"backups", {L"saves-20250101-000000\\"}, false},
      {L"hdd0\\home", {}, false},
      {L"photos", {}, false},
  };
  TempDir t("vkmr-looks-ours");
  int n = 0;
  for (const Case& c : cases) {
    // Every case gets a numbered folder of its own, so the many cases of one name do not mix their
    // contents: the first tools lies in 0\tools, the second in 1\tools. A name such as hdd0\game
    // brings its parent along.
    const fs::path entry = t / std::to_string(n++) / c.name;
    // Created even without children, or the cases of an empty folder would test a missing one.
    fs::create_directories(entry);
    for (const wchar_t* child : c.children) {
      const std::wstring name = child;
      // The trailing backslash is only the table's mark and is cut off before the folder is made:
      // "ninja\" becomes a folder named ninja, "ninja" a file of that name holding one byte.
      if (name.ends_with(L'\\'))
        fs::create_directories(entry / name.substr(0, name.size() - 1));
      else
        write(entry / name, "x");
    }
    EXPECT_EQ(looks_ours(entry), c.ours) << fs::path(c.name).string() << " holding " << c.children.size();
  }
  // Files: the port's log names always; a file with a folder's name holds nothing.
  write(t / "files" / "launcher.log", "log");
  write(t / "files" / "prepare-files.log", "log");
  write(t / "files" / "source.zip.tmp", "zip");
  // The counterpart to the table: there tools and downloads are folders, here plain files of the
  // same names, and neither may be taken for the port's.
  write(t / "files" / "tools", "not a folder");
  write(t / "files" / "downloads", "");
  EXPECT_TRUE(looks_ours(t / "files" / "launcher.log"));
  EXPECT_TRUE(looks_ours(t / "files" / "prepare-files.log"));
  EXPECT_TRUE(looks_ours(t / "files" / "source.zip.tmp"));
  EXPECT_FALSE(looks_ours(t / "files" / "tools"));
  EXPECT_FALSE(looks_ours(t / "files" / "downloads")) << "an empty file is no empty folder";
}

// ---- A game data folder with the port's entries and the player's ----------------------

// The port's entries as Set up and Prepare files leave them, with sizes known.
struct PortFolder {
  fs::path data;
  // The lengths written here are added up in the expectations of the listing test, so changing one
  // means changing a total there. Short texts count too: "built" and "stamp" are 5 bytes each.
  explicit PortFolder(const fs::path& d) : data(d) {
    write(data / "downloads" / "ninja-win.zip", std::string(3000, 'n'));
    write(data / "game" / "BLUS47730" / "USRDIR" / "data.psarc", std::string(5000, 'g'));
    write(data / "decrypted" / "EBOOT.elf", std::string(700, 'e'));
    write(data / "rpcs3-work" / "rpcs3.exe", std::string(100, 'r'));
    write(data / "build" / "CMakeCache.txt", std::string(400, 'c'));
    write(data / "build" / "vkmr.exe", std::string(2000, 'x'));
    write(data / "state" / "built.txt", "built");
    write(data / "generated" / "systemsetting.000", std::string(30, 's'));
    write(data / "spu_cache" / "a.bin", std::string(10, 'a'));
    write(data / "hdd1" / "cache.bin", std::string(20, 'h'));
    write(data / "hdd0" / "game" / "BLUS47730" / "PARAM.SFO", std::string(50, 'p'));
    write(data / "source" / ".launcher-source", "stamp");
    write(data / "source" / "CMakeLists.txt", std::string(1500, 'l'));
    write(data / "source.zip.tmp", std::string(10, 'z'));
    // Left empty on purpose: runs is listed all the same and adds 0 bytes, so the logs come to the
    // 2048 bytes of launcher.log alone.
    fs::create_directories(data / "runs");
    write(data / "launcher.log", std::string(2048, 'L'));
  }
};

class RemovalFolder : public ::testing::Test {
 protected:
  // The path of the shortcut record must be known, because record_ is built from it. A fatal
  // failure here keeps the test's body from running.
  void SetUp() override { ASSERT_FALSE(record_path().empty()); }
  TempDir t{"vkmr-removal"};
  // Built from t, so it must be declared after it. The folder lies one level below t, which leaves
  // room for neighbours and for a .git above it, and lets a test see that the parent survives when
  // the data folder goes.
  fs::path data = t / "VKMR Port";
  // No shortcuts recorded while a test runs.
  test_support::SetAside record_{record_path()};
};

TEST_F(RemovalFolder, ListsThePortsEntriesInOrderWithSizesAndDeletesOnlyThem) {
  PortFolder port(data);
  // The player's entries: names the port does not use, and the port's names holding the
  // player's own things.
  write(data / "spu_collected" / "0001.spurec", "collected");
  write(data / "backups" / "saves-20250101-000000" / "BLUS47730-SAVE00" / "DATA.BIN", "backup");
  write(data / "hdd0" / "home" / "00000001" / "savedata" / "BLUS47730-SAVE01" / "DATA.BIN", "old save");
  // This makes tools the player's, so the item of the build tools below holds downloads only.
  write(data / "tools" / "my-editor" / "editor.exe", "the player's tool");
  write(data / "config" / "keys.txt", "keys");
  write(data / "notes.txt", "the player's notes");
  write(data / "runs.txt", "not the runs folder");
  // hdd0\home is named rather than hdd0, since hdd0\game beside it is the port's and has to go.
  // Each path's snapshot is stored at the same index in before, which the loop after the removal
  // relies on.
  const std::vector<fs::path> players = {data / "spu_collected", data / "backups", data / "hdd0" / "home",
                                         data / "tools", data / "config", data / "notes.txt", data / "runs.txt"};
  std::vector<Snapshot> before;
  for (const fs::path& p : players) before.push_back(snapshot(p));

  const std::vector<RemoveItem> items = removal_items(data);
  // An assertion that stops the test, since the items are indexed below. There are five kinds and
  // no sixth for shortcuts, because the record of them is set aside.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].what, L"The build tools");
  EXPECT_EQ(items[0].paths, (std::vector<fs::path>{data / "downloads"}));
  EXPECT_EQ(items[0].bytes, 3000u);
  EXPECT_EQ(items[1].what, L"The prepared game files");
  EXPECT_EQ(items[1].paths, (std::vector<fs::path>{data / "game", data / "decrypted", data / "rpcs3-work"}));
  // 5000 for data.psarc, 700 for EBOOT.elf and 100 for rpcs3.exe.
  EXPECT_EQ(items[1].bytes, 5800u);
  EXPECT_EQ(items[2].what, L"The built game and its caches");
  // The listing goes one level into hdd0 and names only its game folder. Were hdd0 itself listed,
  // the old saves under home would be deleted with it.
  EXPECT_EQ(items[2].paths, (std::vector<fs::path>{data / "build", data / "state", data / "generated",
                                                   data / "spu_cache", data / "hdd1", data / "hdd0\\game"}));
  EXPECT_EQ(items[2].bytes, 400u + 2000 + 5 + 30 + 10 + 20 + 50);
  EXPECT_EQ(items[3].what, L"The port's unpacked sources");
  EXPECT_EQ(items[3].paths, (std::vector<fs::path>{data / "source", data / "source.zip.tmp"}));
  // 5 for the stamp file, 1500 for CMakeLists.txt and 10 for source.zip.tmp.
  EXPECT_EQ(items[3].bytes, 1515u);
  EXPECT_EQ(items[4].what, L"The logs");
  EXPECT_EQ(items[4].paths, (std::vector<fs::path>{data / "runs", data / "launcher.log"}));
  EXPECT_EQ(items[4].bytes, 2048u);

  // remove_items returns the paths it could not delete, so an empty list means that all of them
  // went.
  EXPECT_EQ(remove_items(items, data), std::vector<fs::path>{});
  for (const fs::path& p : all_paths(items)) EXPECT_FALSE(present(p)) << p.string();
  for (std::size_t i = 0; i < players.size(); ++i) EXPECT_EQ(snapshot(players[i]), before[i]) << players[i].string();
  EXPECT_TRUE(present(data / "hdd0")) << "it holds the old saves";
  EXPECT_TRUE(removal_items(data).empty()) << "nothing of the port's is left";
}

TEST_F(RemovalFolder, AFolderOfThePortsEntriesOnlyGoesWholeAndAnEmptyOneIsNoGameData) {
  PortFolder port(data);
  // An empty folder with a toolchain's name is enough to make tools the port's, and tools then
  // comes before downloads in the first item.
  fs::create_directories(data / "tools" / "cmake-3.30.2-windows-x86_64");
  write(data / "config" / "settings.ini", "[display]\r\n");
  // The same file that made config the player's in the test above. With settings.ini beside it the
  // whole folder is listed and keys.txt goes too.
  write(data / "config" / "keys.txt", "keys");
  const std::vector<RemoveItem> items = removal_items(data);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].paths, (std::vector<fs::path>{data / "tools", data / "downloads"}));
  EXPECT_EQ(items[2].paths.back(), data / "config") << "config with the game's settings.ini";
  EXPECT_EQ(remove_items(items, data), std::vector<fs::path>{});
  // Only hdd0\game is listed, so hdd0 is left behind empty. It has to go before the data folder
  // can be empty and go in turn.
  EXPECT_FALSE(present(data)) << "the emptied game data folder goes, hdd0 first";
  EXPECT_TRUE(present(t.path()));
  // A data folder that no longer exists gives an empty list, not an error.
  EXPECT_TRUE(removal_items(data).empty());
}

TEST_F(RemovalFolder, InsideASourceCheckoutNothingIsDeleted) {
  PortFolder port(data);
  // The .git lies in the parent of the data folder, not in the folder itself, so the check has to
  // look upwards.
  fs::create_directories(t / ".git");
  const Snapshot before = snapshot(t.path());
  // The listing works as usual inside a checkout; it is the deletion that refuses, and it returns
  // every path as not deleted.
  const std::vector<RemoveItem> items = removal_items(data);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(remove_items(items, data), all_paths(items)) << "every path reported";
  EXPECT_EQ(snapshot(t.path()), before);
  // A file named .git (a worktree's) counts the same.
  fs::remove(t / ".git");
  write(t / ".git", "gitdir: elsewhere");
  // Taken afresh, because .git changed from a folder to a file and the first snapshot would no
  // longer match. The items can be used again, as nothing they name was deleted.
  const Snapshot with_file = snapshot(t.path());
  EXPECT_EQ(remove_items(items, data), all_paths(items));
  EXPECT_EQ(snapshot(t.path()), with_file);
}

TEST_F(RemovalFolder, PathsOutsideTheFolderAndTheFolderItselfAreRefused) {
  write(data / "launcher.log", "log");
  write(t / "elsewhere" / "launcher.log", "not in the game data folder");
  write(t / "VKMR Port2" / "launcher.log", "a folder whose name begins the same");
  const Snapshot before = snapshot(t.path());
  // Built by hand to give remove_items paths it must refuse. "VKMR Port2" begins with the data
  // folder's text without lying in it, so a bare comparison of prefixes would let it through.
  // "VKMR Port\.." begins with the data folder as well, yet leads to its parent, which here holds
  // everything the test made.
  const std::vector<RemoveItem> items = {
      {L"The logs", {data, t / "elsewhere" / "launcher.log", t / "VKMR Port2" / "launcher.log", t / "VKMR Port" / ".."}, 0}};
  EXPECT_EQ(remove_items(items, data), items[0].paths);
  EXPECT_EQ(snapshot(t.path()), before);
}

// The folder links of the build's link fixture (tests/CMakeLists.txt): a game data folder
// whose spu_cache and build\gen are links to a folder outside it. Wine can remove neither
// link, so they outlive the test; the files around them are made afresh each time.
TEST(RemovalLinks, ALinkIsNeverFollowedItsTargetStaysWhole) {
  const fs::path fixture = test_support::link_fixture();
  if (fixture.empty()) GTEST_SKIP() << "the build made no folder link";
  const fs::path data = fixture / "removal" / "data", outside = fixture / "removal" / "outside";
  // Without both links the checks below would prove nothing, so the test is skipped rather than
  // passed.
  if (!is_folder_link(data / "spu_cache") || !is_folder_link(data / "build" / "gen"))
    GTEST_SKIP() << "the build made no folder links in " << data.string();
  write(outside / "player.txt", "the player's file the link points to");
  write(outside / "deeper" / "save.bin", std::string(5000, 's'));
  write(data / "build" / "CMakeCache.txt", "cache");
  write(data / "build" / "obj" / "main.o", "object");
  // Taken after the files were written and before the removal, so any change to the target by way
  // of either link shows up.
  const Snapshot target = snapshot(outside);

  const std::vector<RemoveItem> items = removal_items(data);
  ASSERT_EQ(items.size(), 1u);
  // The link spu_cache is listed like a folder of that name: the link itself is the port's, what
  // it points to is not. The second link, build\gen, is met only on the way through build.
  EXPECT_EQ(items[0].paths, (std::vector<fs::path>{data / "build", data / "spu_cache"}));
  // "cache" is 5 bytes and "object" 6. Both links lead to the 5000 bytes of save.bin, which would
  // swell the sum if either were followed.
  EXPECT_EQ(items[0].bytes, 5u + 6) << "nothing counted through a link";
  // Not expected to be empty, since whether a link can be deleted depends on the system. The
  // checks below only ask that the report and the disk agree.
  const std::vector<fs::path> failed = remove_items(items, data);
  EXPECT_EQ(snapshot(outside), target) << "the links' target is untouched";
  EXPECT_FALSE(present(data / "build" / "CMakeCache.txt"));
  EXPECT_FALSE(present(data / "build" / "obj"));
  // A link the system would not delete is reported as left; nothing else is.
  for (const fs::path& p : failed) EXPECT_TRUE(present(p)) << p.string();
  // Checked both ways: a link still there must have been reported, and one that was reported must
  // still be there.
  EXPECT_EQ(present(data / "spu_cache"), failed.end() != std::find(failed.begin(), failed.end(), data / "spu_cache"));
}

// ---- Shortcuts ------------------------------------------------------------------------

class RemovalShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shortcuts are made and read through COM. The result is kept because only a successful call,
    // S_FALSE included, may be matched by CoUninitialize.
    com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ASSERT_FALSE(record_path().empty());
    // Both known folders must point into the scratch folder before any test goes on; otherwise the
    // shortcuts would be made on the desktop and in the Start menu of whoever runs the tests.
    ASSERT_TRUE(desktop_.done());
    ASSERT_TRUE(programs_.done());
    write(exe, "MZ");
    write(other, "MZ");
  }
  void TearDown() override {
    if (SUCCEEDED(com_)) CoUninitialize();
  }
  test_support::Scratch t{test_support::plain_base(), L"vkmr-removal-lnk"};
  fs::path desktop_dir = t / "Desktop", programs_dir = t / "Programs";
  fs::path desktop_lnk = desktop_dir / "VORANTH KESSMARE.lnk", menu_lnk = programs_dir / "VORANTH KESSMARE.lnk";
  fs::path exe = t / "VKMR" / "VKMR-Launcher.exe", other = t / "Other" / "notepad.exe";
  fs::path data = t / "data";
  test_support::SetAside record_{record_path()};
  // A member only so that it runs at the right moment. Members are built in the order of their
  // declaration, so both folders exist before desktop_ and programs_ are pointed at them.
  // Destruction runs the other way, so those two go before t, which holds the folders.
  bool made_dirs_ = fs::create_directories(desktop_dir) && fs::create_directories(programs_dir);
  testbed::KnownFolderAt desktop_{L"Desktop", FOLDERID_Desktop, desktop_dir};
  testbed::KnownFolderAt programs_{L"Programs", FOLDERID_Programs, programs_dir};
  HRESULT com_ = E_FAIL;
};

TEST_F(RemovalShortcuts, OnlyTheRecordedOnesStillOursAreListedAndRemoved) {
  // Gives the data folder one item of its own, the logs, which puts the shortcuts at index 1.
  write(data / "launcher.log", "log");
  ASSERT_EQ(make_shortcuts(exe, "0.1.1"), "");
  std::vector<RemoveItem> items = removal_items(data);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].what, L"The shortcuts the launcher made");
  EXPECT_EQ(items[1].paths, (std::vector<fs::path>{desktop_lnk, menu_lnk}));
  // Shortcuts are listed with no size, so they add nothing to the total in the question.
  EXPECT_EQ(items[1].bytes, 0u);

  // The player pointed the Start menu entry at another program: neither listed nor deleted.
  ASSERT_EQ(create_link(menu_lnk, other), "");
  items = removal_items(data);
  // Still two items: the kind stays listed as long as one of its shortcuts is the launcher's.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].paths, std::vector<fs::path>{desktop_lnk});
  EXPECT_EQ(remove_items(items, data), std::vector<fs::path>{});
  EXPECT_FALSE(present(desktop_lnk));
  // The file at the Start menu path survives and still leads to the other program. That its path
  // is in the record is not enough to delete it; its target is what decides.
  EXPECT_EQ(link_target(menu_lnk), other);
  // After the removal the stored answer is "no", although one recorded path still exists on disk.
  EXPECT_EQ(read_shortcuts().answer, "no");
  EXPECT_FALSE(present(data));

  // Deleted shortcuts are not listed.
  fs::remove(menu_lnk);
  // Makes both anew, so that the record names two shortcuts which are then deleted behind the
  // launcher's back. The data folder is already gone, so nothing else can fill the list.
  ASSERT_EQ(make_shortcuts(exe, "0.1.1"), "");
  fs::remove(desktop_lnk);
  fs::remove(menu_lnk);
  EXPECT_TRUE(removal_items(data).empty());
}

// ---- Moving the player's folder aside -------------------------------------------------

class UserBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    write(user / "settings.ini", "[display]\r\nmode = window\r\n");
    write(user / "savedata" / "BLUS47730-SAVE00" / "DATA.BIN", std::string(3000, 'd'));
    // An older backup inside the player's folder has to move along with the rest, like any other
    // content.
    write(user / "backups" / "saves-20250101-000000" / "BLUS47730-SAVE00" / "PARAM.SFO", "sfo");
  }
  // The backup's folder for a stamp; (2) and on for a fresh name.
  fs::path backup_at(const std::wstring& stamp, int n = 1) const {
    // The first name has no number: n = 1 gives "VORANTH KESSMARE backup 20260101-120000", n = 2
    // the same with " (2)" after it. It lies in t, beside the player's folder.
    return t / (L"VORANTH KESSMARE backup " + stamp + (n > 1 ? L" (" + std::to_wstring(n) + L")" : L""));
  }
  TempDir t{"vkmr-backup"};
  fs::path user = t / "VORANTH KESSMARE";
  // Only named, not created. A test that wants old saves writes them itself; the others hand over
  // a data folder that does not exist.
  fs::path data = t / "data";
};

TEST_F(UserBackup, TheFolderIsRenamedAndTheOldSavesCopiedIntoIt) {
  write(data / "hdd0" / "home" / "00000001" / "savedata" / "BLUS47730-OLD" / "DATA.BIN", "old");
  // Both are taken before the call, which moves one folder away and deletes the other.
  const Snapshot mine = snapshot(user), old = snapshot(data / "hdd0" / "home");
  std::wstring error, stamp;
  fs::path backup;
  for (int attempt = 0; attempt < 3 && backup != backup_at(stamp); ++attempt) {  // across a second's turn
    stamp = stamp_now();
    backup = back_up_user_dir(user, data, error);
  }
  EXPECT_EQ(error, L"");
  EXPECT_EQ(backup, backup_at(stamp));
  EXPECT_FALSE(present(user));
  Snapshot moved = snapshot(backup);
  Snapshot copied;
  // Splits the backup's snapshot in two: entries under "saves from the game data folder" move to
  // copied, and what remains must equal the player's folder as it was. erase returns the next
  // entry, so the iterator is advanced by hand in the other branch only.
  for (auto it = moved.begin(); it != moved.end();) {
    const std::wstring key = it->first;
    if (key.starts_with(L"saves from the game data folder")) {
      const std::wstring rest = key.substr(std::wstring(L"saves from the game data folder").size());
      // Cuts the subfolder's name and the separator after it, so the keys match those taken at
      // hdd0\home: "saves from the game data folder\00000001" becomes "00000001". The subfolder
      // itself leaves an empty rest and becomes the root entry "".
      copied[rest.empty() ? L"" : rest.substr(1)] = it->first == L"saves from the game data folder" ? "folder" : it->second;
      it = moved.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(moved, mine);
  EXPECT_EQ(copied, old);
  EXPECT_FALSE(present(data / "hdd0" / "home")) << "copied, then deleted";
  EXPECT_TRUE(present(data / "hdd0"));
}

TEST_F(UserBackup, NothingToMove) {
  fs::remove_all(user);
  std::wstring error;
  // An empty path comes back both when there is nothing to move and when the backup failed. Only
  // the error text tells the two apart, so it must stay empty here.
  EXPECT_EQ(back_up_user_dir(user, data, error), fs::path());
  EXPECT_EQ(back_up_user_dir(user, fs::path(), error), fs::path());
  EXPECT_EQ(error, L"");
  // No empty backup folder may be left behind either.
  EXPECT_TRUE(fs::is_empty(t.path()));
}

TEST_F(UserBackup, ABackupOfTheSameSecondGetsAFreshName) {
  std::wstring error, stamp;
  fs::path backup;
  // Each round occupies the plain name for the current second and expects the backup to fall on "
  // (2)". If the clock turns before the call, the backup finds the plain name of the new second
  // free; it is then renamed back to the player's folder and the next round starts from a new
  // stamp.
  for (int attempt = 0; attempt < 3 && backup != backup_at(stamp, 2); ++attempt) {
    stamp = stamp_now();
    fs::create_directories(backup_at(stamp));
    write(backup_at(stamp) / "settings.ini", "the first removal's");
    backup = back_up_user_dir(user, data, error);
    // A failed backup gives an empty path, and renaming from that would throw and hide the
    // failure. The check below reports it instead.
    if (backup.empty()) break;
    if (backup != backup_at(stamp, 2)) fs::rename(backup, user);  // a second turned: again
  }
  EXPECT_EQ(backup, backup_at(stamp, 2));
  EXPECT_EQ(testbed::read_shared(backup_at(stamp) / "settings.ini"), "the first removal's");
  EXPECT_EQ(testbed::read_shared(backup / "settings.ini"), "[display]\r\nmode = window\r\n");
}

// A handle on the player's folder itself that does not share deleting. Windows refuses to
// rename a folder while a file in it is open without delete sharing; Wine renames it anyway,
// and refuses only while the folder itself is held so. The tests of a file in use hold both.
FileHandle hold_folder(const fs::path& folder) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. The hold lasts as long as the
  // returned handle, so the caller has to keep it in a variable.
  return FileHandle(CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// settings.ini open in an editor that does not share deleting: the folder cannot be renamed,
// so it is copied, and then deleted as far as it goes.
TEST_F(UserBackup, ALockedSettingsFileIsCopiedAndReported) {
  const Snapshot mine = snapshot(user);
  // Others may still read and write the file, which is what lets the copy succeed. Only
  // FILE_SHARE_DELETE is left out, so the file can be neither renamed nor deleted.
  FileHandle held(CreateFileW((user / "settings.ini").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.valid());
  FileHandle folder = hold_folder(user);
  ASSERT_TRUE(folder.valid());
  // Tests the setup, not the launcher: if this rename worked, the call below would take the plain
  // rename and the copying would go untested.
  ASSERT_FALSE(MoveFileExW(user.c_str(), (t / "probe").c_str(), 0)) << "the system renames a folder in use";
  std::wstring error;
  const fs::path backup = back_up_user_dir(user, data, error);
  // A copy that is complete counts as success, even though part of the old folder could not be
  // deleted.
  EXPECT_EQ(error, L"");
  ASSERT_FALSE(backup.empty());
  // Only the place is checked, not the name, which depends on the second of the call.
  EXPECT_EQ(backup.parent_path(), t.path());
  EXPECT_EQ(snapshot(backup), mine);
  EXPECT_TRUE(present(user / "settings.ini")) << "in use, it stays";
  EXPECT_FALSE(present(user / "savedata"));
  EXPECT_FALSE(present(user / "backups"));
}

// A file that cannot even be read: neither rename nor copy; nothing moves, nothing is left.
TEST_F(UserBackup, WhenNothingWorksEverythingStays) {
  // Old saves that could be copied without trouble. They must stay where they are when the
  // player's folder cannot be backed up.
  write(data / "hdd0" / "home" / "00000001" / "savedata" / "BLUS47730-OLD" / "DATA.BIN", "old");
  const Snapshot before = snapshot(t.path());
  // A share mode of 0 keeps everyone else from opening the file, so unlike in the test above the
  // copy fails as well as the rename.
  FileHandle held(CreateFileW((user / "settings.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held.valid());
  FileHandle folder = hold_folder(user);
  ASSERT_TRUE(folder.valid());
  ASSERT_FALSE(MoveFileExW(user.c_str(), (t / "probe").c_str(), 0)) << "the system renames a folder in use";
  std::wstring error;
  EXPECT_EQ(back_up_user_dir(user, data, error), fs::path());
  EXPECT_TRUE(error.starts_with(L"Your saves and settings could not be backed up (")) << fs::path(error).string();
  EXPECT_TRUE(error.ends_with(L"); nothing was removed.")) << fs::path(error).string();
  // The text between the parentheses varies with the system, so it is only required to exist: the
  // message must be longer than its fixed beginning and end together.
  EXPECT_GT(error.size(), std::wstring(L"Your saves and settings could not be backed up (); nothing was removed.").size());
  // Both handles are released before the snapshot; with the file still locked, digest_of would
  // read nothing and report a change that did not happen.
  held = FileHandle();
  folder = FileHandle();
  // Covers all of t, so a half-made backup folder left beside the player's would be noticed too.
  EXPECT_EQ(snapshot(t.path()), before);
}

// ---- The questions' words -------------------------------------------------------------

TEST(RemovalWords, TheQuestionListsEveryKindWithItsSize) {
  const fs::path data = L"D:\\Games\\VKMR Port", user = L"C:\\Users\\p\\Saved Games\\VORANTH KESSMARE";
  // One item for each way a line can look: 3 GiB is shown with its size, 1023 bytes and 0 bytes
  // without. The 1023 bytes still count in the total, which is 3221225472 + 1023. Expected sizes
  // go through size_text, so this test does not fix how a size is written.
  const std::vector<RemoveItem> items = {
      {L"The build tools", {data / "tools", data / "downloads"}, 3u << 30},
      {L"The logs", {data / "runs"}, 1023},
      {L"The shortcuts the launcher made", {L"C:\\Users\\p\\Desktop\\VORANTH KESSMARE.lnk"}, 0},
  };
  const RemovalWords w = removal_words(items, data, user);
  EXPECT_EQ(w.main, L"Remove the game data?");
  EXPECT_EQ(w.content, L"From D:\\Games\\VKMR Port:\n"
                       L"\u2022 The build tools: " + size_text(3u << 30) + L"\n"
                       L"\u2022 The logs\n"
                       L"\u2022 The shortcuts the launcher made\n"
                       L"In all " + size_text((3ull << 30) + 1023) +
                       L". The game's folder, and decrypted files you keep elsewhere, are not touched.\n"
                       L"\nYour saves and settings stay unless you tick the box below.");
  // The details name every path on a line of its own, in the order of the items, while the
  // question itself names only the kinds.
  EXPECT_EQ(w.details, L"D:\\Games\\VKMR Port\\tools\nD:\\Games\\VKMR Port\\downloads\nD:\\Games\\VKMR Port\\runs\n"
                       L"C:\\Users\\p\\Desktop\\VORANTH KESSMARE.lnk\n");
  EXPECT_EQ(w.check, L"Also remove my saves and settings in C:\\Users\\p\\Saved Games\\VORANTH KESSMARE (they are "
                     L"moved to a backup folder beside it, \"VORANTH KESSMARE backup\" with the date)");

  // With nothing listed the question has neither bullets nor total, but the sentence about the
  // saves stays.
  const RemovalWords none = removal_words({}, data, user);
  EXPECT_EQ(none.content, L"The folder D:\\Games\\VKMR Port holds no game data.\n"
                          L"\nYour saves and settings stay unless you tick the box below.");
  EXPECT_EQ(none.details, L"");
}

TEST(RemovalWords, TheFinalQuestion) {
  const fs::path dir = L"D:\\VKMR 0.2.0";
  // A default result stands for a clean run: no path failed and no backup was made, so neither
  // paragraph appears.
  RemoveResult r;
  Question q = removed_question(r, dir);
  EXPECT_EQ(q.main, L"Removed");
  EXPECT_EQ(q.content, L"The game data is removed.\n\nTo finish, delete the launcher's folder:\nD:\\VKMR 0.2.0");
  ASSERT_EQ(q.choices.size(), 2u);
  EXPECT_EQ(q.choices[0].id, kShowFolder);
  EXPECT_EQ(q.choices[0].text, L"Show the launcher's folder and close the launcher");
  EXPECT_EQ(q.choices[1].id, kCloseNow);
  EXPECT_EQ(q.choices[1].text, L"Close the launcher");
  // The default is the choice that shows the folder, since deleting it is the step left to the
  // player.
  EXPECT_EQ(q.def, kShowFolder);

  r.failed = {L"D:\\data\\build", L"D:\\data\\runs"};
  r.backup = L"C:\\Saved Games\\VORANTH KESSMARE backup 20260101-120000";
  q = removed_question(r, dir);
  EXPECT_EQ(q.main, L"Removed, with exceptions");
  // The order is fixed: the paths left over, then where the backup went, then the folder to
  // delete. Each failed path ends its own line, so a blank line or more parts the list from what
  // follows.
  EXPECT_EQ(q.content, L"These could not be deleted (a file in them may be in use):\nD:\\data\\build\nD:\\data\\runs\n"
                       L"\n\nYour saves and settings were moved to\nC:\\Saved Games\\VORANTH KESSMARE backup 20260101-120000"
                       L"\n\nTo finish, delete the launcher's folder:\nD:\\VKMR 0.2.0");
}

}  // namespace
