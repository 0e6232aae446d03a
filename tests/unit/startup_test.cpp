// Start-up decisions as plain functions: the single-instance key, the source tree search,
// where launcher.ini goes and its keys; and load_paths/save_paths on a real file.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "file.h"
#include "startup/startup.h"
#include "startup/state.h"

namespace fs = std::filesystem;

namespace {

// The hash takes whole 16-bit units, not UTF-8 bytes, so the published byte vectors apply only to
// texts whose units stay below 256.
TEST(StartUpKey, Fnv1aOverLowerCasedUnits) {
  // FNV-1a 64 of the empty text is the offset basis; of "a" and "foobar" the published values
  // (16-bit units below 256 hash like bytes).
  EXPECT_EQ(launcher::instance_hash(L""), 0xcbf29ce484222325ull);
  EXPECT_EQ(launcher::instance_hash(L"a"), 0xaf63dc4c8601ec8cull);
  // The expected number is the published one for "foobar", so the units must be lower-cased before
  // they enter the hash.
  EXPECT_EQ(launcher::instance_hash(L"FooBar"), 0x85944171f73967e8ull);
  EXPECT_EQ(launcher::instance_hash(L"C:\\Games\\VKMR-Launcher.exe"),
            launcher::instance_hash(L"c:\\games\\vkmr-launcher.EXE"));
  // The folder is part of the key: the same program name in Games and in Games2 gives two keys.
  EXPECT_NE(launcher::instance_hash(L"C:\\Games\\VKMR-Launcher.exe"),
            launcher::instance_hash(L"C:\\Games2\\VKMR-Launcher.exe"));
  EXPECT_EQ(launcher::instance_mutex_name(L"a"), L"Local\\VKMR-Port-Launcher-12638187200555641996");
}

// A folder below the system's temp folder that lives as long as the object. The process id keeps
// parallel test runs apart. Two objects alive at once in one process need different names, or they
// share a folder and the first to end deletes it for both.
struct Scratch {
  fs::path dir;
  explicit Scratch(const std::string& name = "a")
      : dir(fs::temp_directory_path() / ("vkmr-startup-" + name + "-" + std::to_string(GetCurrentProcessId()))) {
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code form does not throw when a file is still held open; an exception leaving a
    // destructor would end the whole test run.
    fs::remove_all(dir, ec);
  }
};

void touch(const fs::path& p) {
  // An ofstream creates no folders, so the parents have to be there first. An existing file at the
  // path is cut to zero length.
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "";
}

// A folder counts as the source tree when it holds CMakeLists.txt, data/toolchain.txt and
// src/runtime. The search starts in the executable's own folder and climbs from there.
TEST(StartUpSources, NearestTreeWithinFiveFolders) {
  Scratch s;
  fs::path tree = s.dir / "tree";
  touch(tree / "CMakeLists.txt");
  touch(tree / "data" / "toolchain.txt");
  fs::create_directories(tree / "src" / "runtime");

  EXPECT_EQ(launcher::find_sources(tree / "VKMR-Launcher.exe"), tree);
  // The folders looked at are 4, 3, 2, 1 and tree, so the tree is the fifth and last one allowed.
  EXPECT_EQ(launcher::find_sources(tree / "1" / "2" / "3" / "4" / "VKMR-Launcher.exe"), tree);
  // One folder deeper the tree would be the sixth, and the search gives an empty path instead.
  EXPECT_EQ(launcher::find_sources(tree / "1" / "2" / "3" / "4" / "5" / "VKMR-Launcher.exe"), fs::path());

  // A nearer folder that holds only part of a tree does not count.
  touch(tree / "1" / "CMakeLists.txt");
  // Two of the three marks are now in folder 1; with src/runtime lacking, the search has to climb
  // past it to the full tree.
  touch(tree / "1" / "data" / "toolchain.txt");
  EXPECT_EQ(launcher::find_sources(tree / "1" / "VKMR-Launcher.exe"), tree);
  fs::create_directories(tree / "1" / "src" / "runtime");
  // Folder 1 is complete now and is met before the outer tree, so the nearer one wins.
  EXPECT_EQ(launcher::find_sources(tree / "1" / "2" / "VKMR-Launcher.exe"), tree / "1");
}

// The probe creates the folder it is asked about, missing parents included, and that folder stays;
// what must be gone afterwards is whatever it wrote inside.
TEST(StartUpSources, WritableProbeLeavesNothingBehind) {
  Scratch s;
  fs::path folder = s.dir / "new" / "folder";
  EXPECT_TRUE(launcher::writable(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(StartUpIni, ReadsAndWritesThePathKeys) {
  // Section and key names are matched without regard to case: [PATHS] and Disc are found as paths
  // and disc.
  auto ini = vkx::Ini::parse("[PATHS]\nDisc = D:\\Disc\nuser = U:\\x\nextra = 1\n[options]\nsim60 = 1\n");
  launcher::SavedPaths p = launcher::read_paths(ini);
  EXPECT_EQ(p.disc, fs::path("D:\\Disc"));
  EXPECT_EQ(p.user, fs::path("U:\\x"));
  EXPECT_TRUE(p.install.empty());
  EXPECT_TRUE(p.sim60);
  // None of these counts as on. A value that merely contains a 1, such as "1x" after a blank, is
  // off as well.
  for (const char* off : {"0", "yes", "true", " 1x", ""})
    EXPECT_FALSE(launcher::read_paths(vkx::Ini::parse(std::string("[options]\nsim60 = ") + off + "\n")).sim60)
        << off;

  p.user = "ignored";  // never written
  p.files = fs::path(L"E:\\Spiele\\Entschl\u00fcsselt");
  p.sim60 = false;
  launcher::write_paths(ini, p);
  // Keys already present keep their place and spelling, and the unknown key extra survives. The
  // missing ones are added at the end of their section, ahead of [options]. Line ends become CRLF,
  // and the u umlaut is written as the UTF-8 bytes C3 BC.
  EXPECT_EQ(ini.text(),
            "[PATHS]\r\nDisc = D:\\Disc\r\nuser = U:\\x\r\nextra = 1\r\n"
            "files = E:\\Spiele\\Entschl\xc3\xbcsselt\r\ninstall = \r\nrpcs3 = \r\npup = \r\nplace_ok = \r\n"
            "[options]\r\nsim60 = 0\r\n");

  // An Ini with no text at all also gets the heading comment; the parsed one above, which had
  // content, did not.
  vkx::Ini fresh;
  launcher::write_paths(fresh, {});
  EXPECT_EQ(fresh.text(),
            "# VORANTH: KESSMARE launcher: the locations chosen in the launcher\r\n\r\n"
            "[paths]\r\ndisc = \r\nfiles = \r\ninstall = \r\nrpcs3 = \r\npup = \r\nplace_ok = \r\n"
            "\r\n[options]\r\nsim60 = 0\r\n");
}

// A move of the game data that began: launcher.ini names the new place and where it came from
// until the state is saved again.
TEST(StartUpIni, AMoveMarkerStaysOnlyWhileAMoveRuns) {
  vkx::Ini ini;
  launcher::SavedPaths p;
  // The # in the name makes the writer put the value in quotes, since an unquoted # begins a note.
  // The old place has none and is written bare.
  p.install = L"D:\\New place #1";
  p.moving_from = L"C:\\Old place";
  launcher::write_paths(ini, p);
  EXPECT_NE(ini.text().find("install = \"D:\\New place #1\"\r\nrpcs3 = \r\npup = \r\nplace_ok = \r\n"
                            "moving_from = C:\\Old place\r\n"),
            std::string::npos)
      << ini.text();
  const launcher::SavedPaths back = launcher::read_paths(ini);
  EXPECT_EQ(back.install, p.install);
  EXPECT_EQ(back.moving_from, p.moving_from);
  // Unlike the other keys, which stay with an empty value, an empty moving_from takes its whole
  // line out of the file.
  p.moving_from.clear();
  launcher::write_paths(ini, p);
  EXPECT_EQ(ini.text().find("moving_from"), std::string::npos) << ini.text();
  EXPECT_TRUE(launcher::read_paths(ini).moving_from.empty());
}

// With three arguments the caller says whether the new place holds anything; with two, moved_place
// looks on the disk itself. An empty folder or a plain file at the new place does not count, while
// a folder with any entry does, even an empty subfolder.
TEST(StartUpMove, TheNewPlaceHoldsTheGameDataOnceItHoldsAnything) {
  const fs::path from = L"C:\\old", to = L"C:\\new";
  EXPECT_EQ(launcher::moved_place(from, to, true), to);
  EXPECT_EQ(launcher::moved_place(from, to, false), from);

  Scratch s("moved");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool moved;
  } cases[] = {
      {"missing", [](const fs::path&) {}, false},
      {"an empty folder", [](const fs::path& p) { fs::create_directories(p); }, false},
      {"a file, no folder", [](const fs::path& p) { touch(p); }, false},
      {"a folder holding a file", [](const fs::path& p) { touch(p / "state" / "built.txt"); }, true},
      {"a folder holding an empty folder", [](const fs::path& p) { fs::create_directories(p / "build"); }, true},
  };
  // Each case gets its own pair of folders, old0 and new0, then old1 and new1, so nothing left by
  // one case can decide the next.
  int n = 0;
  for (const Case& c : cases) {
    const fs::path old_place = s.dir / ("old" + std::to_string(n)), new_place = s.dir / ("new" + std::to_string(n));
    ++n;
    touch(old_place / "state" / "built.txt");  // the old place may hold something again
    c.make(new_place);
    EXPECT_EQ(launcher::moved_place(old_place, new_place), c.moved ? new_place : old_place) << c.what;
    launcher::SavedPaths saved;
    saved.install = new_place;
    saved.moving_from = old_place;
    // settled_install follows the same rule as moved_place as long as the marker is set, so an
    // interrupted move resolves to the side that holds the data.
    EXPECT_EQ(launcher::settled_install(saved), c.moved ? new_place : old_place) << c.what;
    saved.moving_from.clear();
    // Without the marker the disk has no say: new_place is returned even in the first case, where
    // it does not exist.
    EXPECT_EQ(launcher::settled_install(saved), new_place) << "no move began: install as it is";
  }
}

// The names hold what the ini format itself uses or trims: note signs, equals signs, brackets,
// quotes, tabs and blanks at either end. Each must come back unchanged.
TEST(StartUpIni, FolderPathsComeBackWhateverTheirNamesHold) {
  const std::vector<std::wstring> paths = {
      L"D:\\Games #2\\VK",      L"D:\\Games\\#2",         L"D:\\a;b=c\\x = y",      L"D:\\ lead\\x",
      L"D:\\trail \\x",         L" D:\\lead",             L"D:\\trail ",            L"D:\\say \"hi\" #1",
      L"\"D:\\quoted\"",        L"D:\\Spiele #\u00fc\\\u20ac", L"D:\\tab\t#x",          L"D:\\[x] ; y",
  };
  for (const std::wstring& path : paths) {
    SCOPED_TRACE(launcher::narrow(path));
    launcher::SavedPaths p;
    p.disc = path;
    p.files = path + L"\\files";
    p.install = L"E:\\data #1";
    p.rpcs3 = path + L"\\rpcs3.exe";
    p.pup = L"F:\\#PS3UPDAT.PUP";
    p.place_ok = L"E:\\data #1";
    // The second start already has a disc line with a note behind the value, so the replacing of
    // an old value is covered as well as the adding of a new line.
    for (const std::string& start : {std::string(), std::string("[paths]\r\ndisc = D:\\old # note\r\n")}) {
      vkx::Ini ini = vkx::Ini::parse(start);
      launcher::write_paths(ini, p);
      // The text is parsed afresh rather than read from ini, so the values pass through their
      // written form as they would at the next start.
      const launcher::SavedPaths back = launcher::read_paths(vkx::Ini::parse(ini.text()));
      EXPECT_EQ(back.disc, p.disc);
      EXPECT_EQ(back.files, p.files);
      EXPECT_EQ(back.install, p.install);
      EXPECT_EQ(back.rpcs3, p.rpcs3);
      EXPECT_EQ(back.pup, p.pup);
      EXPECT_EQ(back.place_ok, p.place_ok);
      EXPECT_TRUE(back.unread.empty());
      // Saved again unchanged, the file stays as it is.
      vkx::Ini again = vkx::Ini::parse(ini.text());
      // Writing what was just read must give the same bytes; quoting that changed on each save
      // would make the file drift.
      launcher::write_paths(again, back);
      EXPECT_EQ(again.text(), ini.text());
    }
  }
  // A hand-written user folder is read exactly as well.
  EXPECT_EQ(launcher::read_paths(vkx::Ini::parse("[paths]\nuser = \"D:\\My Saves #2\" # mine\n")).user,
            fs::path(L"D:\\My Saves #2"));
}

// Bytes that are no UTF-8: values hand-edited in the ANSI code page, and broken sequences.
const char* const kNotUtf8[] = {
    "D:\\Caf\xe9",            // ANSI e acute
    "C:\\M\xfcll\\x",         // ANSI u umlaut
    "D:\\\xc3",               // a sequence cut short
    "D:\\\xc0\xaf",           // an overlong slash
    "D:\\\xed\xa0\x80",       // an encoded surrogate
    "D:\\\xf4\x90\x80\x80",   // beyond U+10FFFF
    "D:\\\x80x",              // a stray continuation byte
};

// A value that is not valid UTF-8 reads as empty and its key is listed in unread. The values
// around it are read as usual, and a later save must not replace the bytes that could not be read.
TEST(StartUpIni, AValueThatIsNoTextCostsThatValueOnly) {
  for (const char* bad : kNotUtf8) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    const std::string text = std::string("[paths]\r\ndisc = D:\\Disc\r\nfiles = ") + bad +
                             "\r\ninstall = E:\\Data\r\nuser = " + bad + "\r\n[options]\r\nsim60 = 1\r\n";
    vkx::Ini ini = vkx::Ini::parse(text);
    const launcher::SavedPaths read = launcher::read_paths(ini);
    EXPECT_EQ(read.disc, fs::path(L"D:\\Disc"));
    EXPECT_EQ(read.install, fs::path(L"E:\\Data"));
    EXPECT_TRUE(read.files.empty());
    EXPECT_TRUE(read.user.empty());
    EXPECT_TRUE(read.sim60);
    EXPECT_EQ(read.unread, (std::vector<std::string>{"files", "user"}));

    // Saved while the player has not chosen another folder: the unread value stays as it was.
    launcher::SavedPaths now = read;
    now.disc = L"D:\\Other";
    // The third argument is what was read earlier. files is empty in both now and read, so it
    // counts as unchanged, and being unread it is left alone and reported back. user is missing
    // from the result because write_paths does not write it in any case.
    EXPECT_EQ(launcher::write_paths(ini, now, read), std::vector<std::string>{"files"});
    EXPECT_EQ(ini.text(), std::string("[paths]\r\ndisc = D:\\Other\r\nfiles = ") + bad +
                              "\r\ninstall = E:\\Data\r\nuser = " + bad +
                              "\r\nrpcs3 = \r\npup = \r\nplace_ok = \r\n[options]\r\nsim60 = 1\r\n");
    // Once the player chose one, it is written.
    now.files = L"D:\\Files";
    // files now differs from what was read, so it is written and no key is left to report as kept.
    EXPECT_TRUE(launcher::write_paths(ini, now, read).empty());
    EXPECT_EQ(ini.get_exact("paths", "files"), "D:\\Files");
    EXPECT_EQ(ini.get_exact("paths", "user"), bad);
  }
}

TEST(StartUpIni, APathUtf8CannotHoldKeepsTheFilesValue) {
  vkx::Ini ini = vkx::Ini::parse("[paths]\r\ndisc = D:\\Disc\r\n");
  launcher::SavedPaths now;
  // UTF-8 has no form for half of a surrogate pair, so this disc cannot be written. The file keeps
  // its old disc value, and the other keys are still saved.
  now.disc = std::wstring(L"D:\\x") + wchar_t(0xD800);  // a lone surrogate, as a pasted text may hold
  now.files = L"D:\\Files";
  launcher::write_paths(ini, now, launcher::read_paths(ini));
  EXPECT_EQ(ini.get("paths", "disc"), "D:\\Disc");
  EXPECT_EQ(ini.get("paths", "files"), "D:\\Files");
}

// Both conversions refuse bad input by returning no value instead of putting replacement
// characters in, which would silently name another folder.
TEST(StartUpText, StrictUtf8ConversionsAgreeWithWindows) {
  for (const char* bad : kNotUtf8) {
    EXPECT_FALSE(launcher::path_of_text(bad)) << testing::PrintToString(std::string(bad));
  }
  struct Case {
    const char* utf8;
    std::wstring wide;
  };
  const Case good[] = {
      {"", L""},
      {"D:\\Games #2", L"D:\\Games #2"},
      {"D:\\Caf\xc3\xa9 \xe2\x82\xac", L"D:\\Caf\u00e9 \u20ac"},
      {"D:\\\xf0\x9f\x8e\xae", L"D:\\\U0001F3AE"},
  };
  for (const Case& c : good) {
    EXPECT_EQ(launcher::path_of_text(c.utf8), fs::path(c.wide)) << c.utf8;
    EXPECT_EQ(launcher::text_of_path(c.wide), std::string(c.utf8));
    EXPECT_EQ(vkx::utf8_of(c.wide), c.utf8);  // as the shared code converts
  }
  // A low half with nothing before it and a high half followed by an ordinary letter are both
  // refused.
  EXPECT_FALSE(launcher::text_of_path(std::wstring(L"x") + wchar_t(0xDC00)));
  EXPECT_FALSE(launcher::text_of_path(std::wstring(1, wchar_t(0xD800)) + L"x"));
}

// The launcher's own folder is taken if it is writable and absolute, else the app data folder if
// that is absolute, else the empty path, which means no place. A relative path would be resolved
// against the current folder.
TEST(StartUpPlace, LauncherIniNeverGoesToTheCurrentFolder) {
  struct Case {
    const wchar_t* self_dir;
    bool writable;
    const wchar_t* appdata;
    const wchar_t* place;
  };
  const Case cases[] = {
      {L"C:\\Games\\VKMR", true, L"C:\\Users\\p\\AppData\\Local\\VKMR Port", L"C:\\Games\\VKMR\\launcher.ini"},
      {L"C:\\Games\\VKMR", false, L"C:\\Users\\p\\AppData\\Local\\VKMR Port",
       L"C:\\Users\\p\\AppData\\Local\\VKMR Port\\launcher.ini"},
      {L"C:\\Games\\VKMR", false, L"", L""},
      {L"C:\\Games\\VKMR", false, L"VKMR Port", L""},
      {L"", true, L"", L""},
      {L"", false, L"C:\\A\\VKMR Port", L"C:\\A\\VKMR Port\\launcher.ini"},
      {L"relative", true, L"", L""},
      {L"\\rooted", true, L"", L""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher::ini_place(c.self_dir, c.writable, c.appdata), fs::path(c.place))
        << launcher::narrow(c.self_dir) << " " << c.writable << " " << launcher::narrow(c.appdata);

  EXPECT_TRUE(launcher::place_note(true, true).empty());
  // The pairs are "ini has a place" and "data has a place". Each sentence must appear exactly when
  // its own flag is false, so the last pair needs both.
  for (auto [ini, data] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
    const std::wstring note = launcher::place_note(ini, data);
    EXPECT_NE(note.find(L"Local AppData"), std::wstring::npos);
    EXPECT_EQ(note.find(L"Your choices cannot be saved") != std::wstring::npos, !ini);
    EXPECT_EQ(note.find(L"game data has no place") != std::wstring::npos, !data);
  }
}

TEST(StartUpSources, ARelativeFolderIsNeverProbed) {
  Scratch s;
  const fs::path cwd = fs::current_path();
  // The current folder is moved into the empty scratch folder so that anything the probe created
  // there by mistake would show up in the last check.
  fs::current_path(s.dir);
  const bool rel = launcher::writable("here");
  const bool empty = launcher::writable("");
  // Restored before the checks and before Scratch ends, because Windows does not delete a folder
  // that is a process's current one.
  fs::current_path(cwd);
  EXPECT_FALSE(rel);
  EXPECT_FALSE(empty);
  EXPECT_TRUE(fs::is_empty(s.dir));
}

// load_paths and save_paths on a real launcher.ini; the state is put back afterwards.
class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order must match the fields of Saved. Four neighbours are all paths, so a swap would
    // compile and put values back into the wrong globals.
    saved_ = {launcher::g_ini_path, launcher::g_cfg, launcher::g_rpcs3, launcher::g_pup, launcher::g_place_ok,
              launcher::g_user_override, launcher::g_sim60, launcher::g_offer_pending, launcher::g_paths_read};
    launcher::g_ini_path = ini_;
    launcher::g_offer_pending = false;
  }
  void TearDown() override {
    launcher::g_ini_path = saved_.ini;
    launcher::g_cfg = saved_.cfg;
    launcher::g_rpcs3 = saved_.rpcs3;
    launcher::g_pup = saved_.pup;
    launcher::g_place_ok = saved_.place_ok;
    launcher::g_user_override = saved_.user;
    launcher::g_sim60 = saved_.sim60;
    launcher::g_offer_pending = saved_.offer;
    launcher::g_paths_read = saved_.read;
  }
  // Raw bytes, so line ends and bytes that are no UTF-8 are compared exactly as saved.
  std::string on_disk() const {
    const std::vector<u8> b = vkx::read_file(ini_);
    return std::string(b.begin(), b.end());
  }
  // Held open by another program that shares nothing.
  launcher::FileHandle hold() const {
    // The zero share mode makes other attempts to open the file fail until this handle is closed.
    // OPEN_EXISTING means the test has to write the file first.
    return launcher::FileHandle(
        CreateFileW(ini_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  }

  Scratch scratch_;
  // Must stay below scratch_: members are initialised in the order of declaration, and this one
  // uses scratch_.dir.
  fs::path ini_ = scratch_.dir / L"launcher.ini";
  struct Saved {
    fs::path ini;
    launcher::SetupConfig cfg;
    fs::path rpcs3, pup, place_ok, user;
    bool sim60, offer;
    launcher::SavedPaths read;
  } saved_;
};

// Written just as write_paths lays it out, quotes around the value with # included, so a save that
// changes nothing can be checked by comparing the whole text.
const std::string kChosen =
    "[paths]\r\ndisc = \"D:\\Games #2\\VK\"\r\nfiles = D:\\Files\r\ninstall = E:\\Data\r\n"
    "rpcs3 = R:\\rpcs3.exe\r\npup = \r\nplace_ok = \r\n[options]\r\nsim60 = 1\r\n";

TEST_F(StateFile, AFileHeldAtStartIsReadOnceItIsFree) {
  vkx::write_text(ini_, kChosen);
  launcher::FileHandle held = hold();
  ASSERT_TRUE(held.valid());
  // The other program lets go a moment after the launcher first tried.
  std::thread other([&] {
    // load_paths has to go on trying for longer than these 300 ms for the values below to arrive.
    Sleep(300);
    held = launcher::FileHandle();
  });
  launcher::load_paths();
  // A std::thread that is still joinable when destroyed ends the program, and held must not go out
  // of scope while the other thread assigns to it.
  other.join();
  EXPECT_EQ(launcher::g_cfg.disc, fs::path(L"D:\\Games #2\\VK"));
  EXPECT_EQ(launcher::g_cfg.data, fs::path(L"E:\\Data"));
  EXPECT_TRUE(launcher::g_sim60);
  EXPECT_TRUE(launcher::g_paths_read.unread.empty());
}

// Two saves made aside, the second started while the first ran: whichever ends last, the
// state's record is the later one, which the file holds.
TEST_F(StateFile, ASaveEndingAfterALaterOneLeavesTheLaterOnesRecord) {
  vkx::write_text(ini_, kChosen);
  launcher::load_paths();
  launcher::g_cfg.files = L"D:\\First";
  // The save is a snapshot of the state at this moment; the change to D:\Second below must not
  // reach it.
  std::optional<launcher::PathsSave> first = launcher::paths_save();
  launcher::g_cfg.files = L"D:\\Second";
  std::optional<launcher::PathsSave> second = launcher::paths_save();
  ASSERT_TRUE(first && second);
  std::optional<std::vector<std::string>> kept_first = launcher::write_paths_save(*first);
  std::optional<std::vector<std::string>> kept_second = launcher::write_paths_save(*second);
  ASSERT_TRUE(kept_first && kept_second);
  // Saving takes three steps: paths_save copies the state, write_paths_save writes the file,
  // paths_saved updates g_paths_read. The files are written in order here but reported in reverse,
  // so the late report of the first save must be ignored.
  launcher::paths_saved(*second, *kept_second);
  launcher::paths_saved(*first, *kept_first);
  EXPECT_EQ(launcher::g_paths_read.files, fs::path(L"D:\\Second"));
  EXPECT_EQ(vkx::Ini::load(ini_).get_exact("paths", "files"), "D:\\Second");
}

TEST_F(StateFile, AFileThatCouldNotBeReadLosesNothingThePlayerDidNotChange) {
  vkx::write_text(ini_, kChosen);
  {
    // Held during the whole load, so load_paths has to give up in the end and leave the defaults
    // in place.
    launcher::FileHandle held = hold();
    ASSERT_TRUE(held.valid());
    launcher::load_paths();
  }
  EXPECT_TRUE(launcher::g_cfg.disc.empty());
  EXPECT_FALSE(launcher::g_sim60);
  // Start-up's own default for the game data is no choice of the player's.
  launcher::g_cfg.data = scratch_.dir / L"local";
  // Takes the state as it stands as the baseline for later saves. Without this step the default
  // data folder would look like a change and replace E:\Data.
  launcher::settle_paths();
  launcher::save_paths();
  EXPECT_EQ(on_disk(), kChosen);
  // The player chooses the decrypted files: that one value is written.
  launcher::g_cfg.files = L"D:\\New files #1";
  launcher::save_paths();
  EXPECT_EQ(on_disk(), "[paths]\r\ndisc = \"D:\\Games #2\\VK\"\r\nfiles = \"D:\\New files #1\"\r\ninstall = E:\\Data\r\n"
                       "rpcs3 = R:\\rpcs3.exe\r\npup = \r\nplace_ok = \r\n[options]\r\nsim60 = 1\r\n");
  // The state's disc is still empty while the file's is not; a further save must not take that
  // difference for a choice either.
  launcher::save_paths();
  EXPECT_EQ(vkx::Ini::load(ini_).get_exact("paths", "files"), "D:\\New files #1");
  EXPECT_EQ(vkx::Ini::load(ini_).get_exact("paths", "disc"), "D:\\Games #2\\VK");
}

TEST_F(StateFile, ValuesInTheAnsiCodePageAreKept) {
  const std::string text = "[paths]\r\ndisc = D:\\Disc\r\nfiles = C:\\M\xfcll\r\nuser = D:\\Caf\xe9\r\n";
  vkx::write_text(ini_, text);
  launcher::load_paths();
  EXPECT_EQ(launcher::g_cfg.disc, fs::path(L"D:\\Disc"));
  EXPECT_TRUE(launcher::g_cfg.files.empty());
  EXPECT_TRUE(launcher::g_user_override.empty());
  launcher::settle_paths();
  launcher::save_paths();
  // The second save checks that the first one left files marked as unread; otherwise its empty
  // value would now replace the original bytes.
  launcher::save_paths();
  EXPECT_EQ(on_disk(), "[paths]\r\ndisc = D:\\Disc\r\nfiles = C:\\M\xfcll\r\nuser = D:\\Caf\xe9\r\n"
                       "install = \r\nrpcs3 = \r\npup = \r\nplace_ok = \r\n\r\n[options]\r\nsim60 = 0\r\n");
}

TEST_F(StateFile, Utf16FilesAreReadAndSavedAsUtf8) {
  const std::u16string text = u"[paths]\r\ndisc = D:\\Spiele\\\u00dcber\r\ninstall = E:\\Daten\r\n";
  for (bool little : {true, false}) {
    // The two bytes are the byte order mark, FF FE for little endian and FE FF for big endian.
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : text) {
      // For U+00DC the high byte is 00 and the low one DC, so the file gets DC 00 in little endian
      // and 00 DC in big endian.
      const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      bytes += little ? lo : hi;
      bytes += little ? hi : lo;
    }
    vkx::write_text(ini_, bytes);
    launcher::load_paths();
    EXPECT_EQ(launcher::g_cfg.disc, fs::path(L"D:\\Spiele\\\u00dcber"));
    EXPECT_EQ(launcher::g_cfg.data, fs::path(L"E:\\Daten"));
    launcher::settle_paths();
    launcher::save_paths();
    // The saved file has no byte order mark. The literal is split after \x9c because the b and e
    // of "ber" are hex digits and would be read as part of the escape.
    EXPECT_EQ(on_disk(), "[paths]\r\ndisc = D:\\Spiele\\\xc3\x9c" "ber\r\ninstall = E:\\Daten\r\nfiles = \r\n"
                         "rpcs3 = \r\npup = \r\nplace_ok = \r\n\r\n[options]\r\nsim60 = 0\r\n");
  }
}

// The launcher ended in the middle of a move: before the rename or after it, the next start
// finds the game data where it is, and its first save writes that place without the marker.
TEST_F(StateFile, AnEndInTheMiddleOfAMoveLosesNoInstall) {
  for (bool renamed : {true, false}) {
    SCOPED_TRACE(renamed ? "ended after the rename" : "ended before the rename");
    const fs::path from = scratch_.dir / L"old data", to = scratch_.dir / L"new data";
    std::error_code ec;
    // The second pass uses the same two folders, so whatever the first left in them has to go.
    fs::remove_all(from, ec);
    fs::remove_all(to, ec);
    touch(from / "state" / "built.txt");
    vkx::write_text(ini_, kChosen);
    launcher::load_paths();
    // Replaces the E:\Data that kChosen names, so that the saved install is a real folder holding
    // data.
    launcher::g_cfg.data = from;
    launcher::save_paths();

    // The marker reaches the disk before the rename, so at whatever point the launcher ends, the
    // file names both places.
    launcher::note_move(from, to);
    const launcher::SavedPaths marked = launcher::read_paths(vkx::Ini::load(ini_));
    EXPECT_EQ(marked.install, to);
    EXPECT_EQ(marked.moving_from, from);
    EXPECT_EQ(marked.disc, fs::path(L"D:\\Games #2\\VK")) << "the other choices stay";
    if (renamed) {
      ASSERT_TRUE(MoveFileExW(from.c_str(), to.c_str(), 0));
    }
    // The launcher ends here. The next start:
    launcher::g_cfg = {};
    launcher::load_paths();
    // After the rename the new folder holds built.txt and wins; before it the new folder does not
    // exist, so the old one is used.
    EXPECT_EQ(launcher::g_cfg.data, renamed ? to : from);
    launcher::save_paths();
    const std::string text = on_disk();
    EXPECT_EQ(text.find("moving_from"), std::string::npos) << text;
    EXPECT_EQ(launcher::read_paths(vkx::Ini::load(ini_)).install, renamed ? to : from) << text;
  }
}

TEST_F(StateFile, NoPlaceMeansNothingIsReadOrWritten) {
  // Needs a name other than the default, since the fixture's own scratch_ is alive at the same
  // time.
  Scratch other("cwd");
  const fs::path cwd = fs::current_path();
  fs::current_path(other.dir);
  // A bait: if an empty g_ini_path were turned into a bare file name, load_paths would find this
  // file and take its E:\Data.
  vkx::write_text(other.dir / L"launcher.ini", kChosen);
  launcher::g_ini_path.clear();
  launcher::load_paths();
  launcher::g_cfg.disc = L"D:\\Disc";
  launcher::save_paths();
  fs::current_path(cwd);
  EXPECT_TRUE(launcher::g_cfg.data.empty());
  // The bait must still be the only entry, with its size unchanged, although disc was set before
  // the save.
  EXPECT_EQ(std::distance(fs::directory_iterator(other.dir), fs::directory_iterator()), 1);
  EXPECT_EQ(vkx::read_file(other.dir / L"launcher.ini").size(), kChosen.size());
}

}  // namespace
