// The desktop shortcut and Start menu entry: real shell links in this user's Desktop and Start
// menu folders, which each test points at fresh folders of its own through the prefix's
// registry (User Shell Folders), read back through IShellLinkW; the record's section
// shortcuts, in the test's own installs.ini; the comparison of versions; and the question
// after Set up, shown from the built launcher's own dialog resource.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/resource.h"
#include "dialog_answerer.h"
#include "file.h"
#include "install/install.h"
#include "install/installs.h"
#include "install/shortcuts.h"
#include "install_support.h"
#include "startup/state.h"
#include "port.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;
using namespace test_support;

namespace {

// The record tests compare whole file texts against this, so every character and both \r\n endings
// count. An empty Ini that gets its first answer must produce exactly this header before its first
// section.
const std::string kHeader =
    "# VORANTH: KESSMARE launchers of this Windows user: the install they set up (a newer\r\n"
    "# launcher, extracted into another folder, offers to use it) and the shortcuts they made.\r\n";

// ---- Versions -------------------------------------------------------------------------

TEST(CompareVersions, NumberByNumber) {
  // The expected result is exact: 1 when a is newer, -1 when it is older, 0 when both are equal. A
  // comparison returning some other positive or negative number would fail.
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Numbers are compared one position at a time and the shorter version is filled up with zeros.
  // In "1.10.0" against "1.9.2" the first numbers are equal and 10 beats 9, although the text "10"
  // sorts before "9". "1.2" against "1.2.0" compares 2 with 2, then a missing number with 0, and
  // is equal.
  const Case cases[] = {
      {"0.1.1", "0.1.1", 0},
      {"0.2.0", "0.1.1", 1},
      {"0.1.0", "0.1.1", -1},
      {"1.10.0", "1.9.2", 1},
      {"1.2", "1.2.0", 0},
      {"1.2.0.0", "1.2", 0},
      {"1.2.1", "1.2", 1},
      {"0.0.1", "", 1},
      {"", "", 0},
      {"", "0.0", 0},
      {"1.02", "1.2", 0},            // leading zeros do not count
      {"1-rc2", "1.2", 0},           // whatever stands between the numbers is skipped
      {"1.2 beta", "1.2", 0},
      {"v1.2", "1.2", -1},           // no digits at the start: 0 there
      {"2", "10", -1},               // numbers, not text
      {"99999999999999999999999", "99999999999999999999998", 1},  // beyond 64 bits
      {"18446744073709551616", "18446744073709551615", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.want) << '"' << c.a << "\" against \"" << c.b << '"';
    // The swapped pair must give the negated result, so each row also checks the opposite
    // direction and the table needs no mirrored rows.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.want) << '"' << c.b << "\" against \"" << c.a << '"';
  }
}

// ---- The record's section -------------------------------------------------------------

Shortcuts sample() {
  // The # in the target matters: the expected text has that value in quotes, while the other two
  // paths, which hold spaces but no #, stand without them.
  Shortcuts s;
  s.answer = "yes";
  s.desktop = L"C:\\users\\p\\Desktop\\VORANTH KESSMARE.lnk";
  s.start_menu = L"C:\\users\\p\\Start Menu\\Programs\\VORANTH KESSMARE.lnk";
  s.target = L"D:\\Games #2\\VKMR 0.1.1\\VKMR-Launcher.exe";
  s.version = "0.1.1";
  return s;
}

TEST(ShortcutsRecord, WrittenAfterTheInstallAndReadBack) {
  vkx::Ini ini = vkx::Ini::parse(kHeader + "\r\n[install]\r\ndata = D:\\local\r\n");
  // put_made changes only the Ini in memory, so this test needs neither the fixture nor a record
  // on disk.
  put_made(ini, sample());
  EXPECT_EQ(ini.text(), kHeader +
                            "\r\n"
                            "[install]\r\n"
                            "data = D:\\local\r\n"
                            "\r\n"
                            "[shortcuts]\r\n"
                            "answer = yes\r\n"
                            "desktop = C:\\users\\p\\Desktop\\VORANTH KESSMARE.lnk\r\n"
                            "start_menu = C:\\users\\p\\Start Menu\\Programs\\VORANTH KESSMARE.lnk\r\n"
                            "target = \"D:\\Games #2\\VKMR 0.1.1\\VKMR-Launcher.exe\"\r\n"
                            "version = 0.1.1\r\n");
  // The text is parsed afresh instead of asking ini again, so the quoted target has to survive
  // both writing and reading.
  const Shortcuts back = shortcuts_in(vkx::Ini::parse(ini.text()));
  EXPECT_TRUE(back.made());
  EXPECT_EQ(back.desktop, sample().desktop);
  EXPECT_EQ(back.start_menu, sample().start_menu);
  EXPECT_EQ(back.target, sample().target);
  EXPECT_EQ(back.version, "0.1.1");

  // Removed: the answer stays, the rest goes.
  put_removed(ini);
  // The [install] section before it must come through unchanged, because both features share one
  // file.
  EXPECT_EQ(ini.text(), kHeader + "\r\n[install]\r\ndata = D:\\local\r\n\r\n[shortcuts]\r\nanswer = no\r\n");
  EXPECT_FALSE(shortcuts_in(ini).made());
  EXPECT_EQ(shortcuts_in(ini).answer, "no");
}

TEST(ShortcutsRecord, FromScratchAndMissing) {
  vkx::Ini ini;
  put_answer(ini, "no");
  EXPECT_EQ(ini.text(), kHeader + "\r\n[shortcuts]\r\nanswer = no\r\n");
  // A record with a header but no [shortcuts] section reads as empty fields, not as an error.
  const Shortcuts none = shortcuts_in(vkx::Ini::parse(kHeader));
  EXPECT_EQ(none.answer, "");
  EXPECT_FALSE(none.made());
  EXPECT_TRUE(none.desktop.empty() && none.start_menu.empty() && none.target.empty() && none.version.empty());
  // An answer other than the plain "yes", with no paths beside it, does not count as shortcuts
  // made.
  EXPECT_FALSE(shortcuts_in(vkx::Ini::parse("[shortcuts]\nanswer = Yes please\n")).made());
}

// ---- Shell links in this user's folders -----------------------------------------------


using FolderAt = testbed::KnownFolderAt;

// What a shell link holds, read through IShellLinkW.
struct LinkSeen {
  // Stays false when the link object cannot be created or the file is no shell link. The strings
  // are then empty and icon_index is -1, so a test should check this field before the others.
  bool loaded = false;
  std::wstring path, arguments, folder, description, icon;
  int icon_index = -1;
};

// Needs COM initialised on the calling thread, which ShortcutFiles::SetUp does. It asks the shell
// directly and uses neither link_target nor ours, so the launcher's own reading of links is not
// what checks the links it writes.
LinkSeen read_link(const fs::path& lnk) {
  LinkSeen s;
  Com<IShellLinkW> link;
  Com<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(link.put()))) ||
      FAILED(link->QueryInterface(IID_PPV_ARGS(file.put()))) || FAILED(file->Load(lnk.c_str(), STGM_READ)))
    return s;
  s.loaded = true;
  // One buffer serves all the getters, so each result is copied into its field before the next
  // call overwrites it. A getter that fails leaves its field empty.
  wchar_t buf[1024];
  // SLGP_RAWPATH returns the path as it is stored in the link, without expanding environment
  // variables in it.
  if (SUCCEEDED(link->GetPath(buf, 1024, nullptr, SLGP_RAWPATH))) s.path = buf;
  if (SUCCEEDED(link->GetArguments(buf, 1024))) s.arguments = buf;
  if (SUCCEEDED(link->GetWorkingDirectory(buf, 1024))) s.folder = buf;
  if (SUCCEEDED(link->GetDescription(buf, 1024))) s.description = buf;
  if (SUCCEEDED(link->GetIconLocation(buf, 1024, &s.icon_index))) s.icon = buf;
  return s;
}

// Used to spell an existing path differently while it still names the same file, since Windows
// paths ignore case.
std::wstring upper(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
  return s;
}

// The folder run-unit-tests made immutable (chattr +i), as the prefix sees it; empty without.
fs::path readonly_folder() {
  // The environment variable holds a Unix path, and drive Z: stands for the root of that file
  // system: /tmp/ro becomes Z:\tmp\ro. Unset and empty both give an empty path, on which the
  // caller skips its test.
  const char* dir = std::getenv("VKMR_READONLY_DIR");
  if (!dir || !*dir) return {};
  std::wstring p = L"Z:" + std::wstring(dir, dir + std::strlen(dir));
  for (wchar_t& c : p)
    if (c == L'/') c = L'\\';
  return p;
}

// Each test's own Desktop and Start menu Programs folders, its own installs.ini, COM on the
// test thread, and two launcher files of the port in folders of their own.
class ShortcutFiles : public ::testing::Test {
 protected:
  // The members, including both folder redirections, are already constructed when this runs. The
  // folders must exist before a test makes shortcuts, since Windows does not name a Start menu
  // folder that is missing.
  void SetUp() override {
    com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ASSERT_FALSE(record_path().empty());
    fs::create_directories(desktop_dir);
    fs::create_directories(programs_dir);
    ASSERT_TRUE(desktop_.done()) << "the Desktop folder could not be pointed at the test's own";
    ASSERT_TRUE(programs_.done()) << "the Programs folder could not be pointed at the test's own";
    write_file(old_exe, "MZ old");
    write_file(new_exe, "MZ new");
    write_file(other_exe, "MZ other");
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp. CoUninitialize must pair with
    // a successful CoInitializeEx, and S_FALSE, for COM already initialised on this thread, counts
    // as success too.
    if (SUCCEEDED(com_)) CoUninitialize();
  }

  Shortcuts record() const { return read_shortcuts(); }
  // The version is only what gets recorded and need not match the folder's name, so a case can
  // record 0.2.0 for the launcher in the 0.1.1 folder. The ASSERTs here end this helper only: the
  // failure is reported, but the calling test runs on.
  void made_by_old(const std::string& version = "0.1.1") {
    ASSERT_EQ(make_shortcuts(old_exe, version), "");
    ASSERT_EQ(link_target(desktop_lnk), old_exe);
    ASSERT_EQ(link_target(menu_lnk), old_exe);
  }

  // Must stay the first member: the paths below are built from it in declaration order, and the
  // redirections take those paths. Destruction runs in reverse, so the redirections go before the
  // scratch folder they point into.
  Scratch t{plain_base(), L"vkmr-shortcuts"};
  fs::path desktop_dir = t / "Desktop";
  fs::path programs_dir = t / "Start Menu" / "Programs";
  fs::path desktop_lnk = desktop_dir / "VORANTH KESSMARE.lnk";
  fs::path menu_lnk = programs_dir / "VORANTH KESSMARE.lnk";
  fs::path old_exe = t / "VKMR 0.1.1" / "VKMR-Launcher.exe";
  fs::path new_exe = t / "VKMR 0.2.0" / "VKMR-Launcher.exe";
  fs::path other_exe = t / "Other" / "notepad.exe";
  SetAside record_{record_path()};
  FolderAt desktop_{L"Desktop", FOLDERID_Desktop, desktop_dir};
  FolderAt programs_{L"Programs", FOLDERID_Programs, programs_dir};
  // Starts as a failure so that TearDown does not uninitialise COM unless SetUp has initialised
  // it.
  HRESULT com_ = E_FAIL;
};

TEST_F(ShortcutFiles, BothMadeOpenTheLauncherAndAreRecorded) {
  EXPECT_EQ(make_shortcuts(old_exe, "0.1.1"), "");
  for (const fs::path& lnk : {desktop_lnk, menu_lnk}) {
    SCOPED_TRACE(vkx::utf8_of(lnk));
    const LinkSeen seen = read_link(lnk);
    ASSERT_TRUE(seen.loaded);
    // Comparing as fs::path instead of as strings lets a different separator pass, but not a
    // different file.
    EXPECT_EQ(fs::path(seen.path), old_exe);
    EXPECT_EQ(seen.arguments, L"");
    EXPECT_EQ(fs::path(seen.folder), old_exe.parent_path());
    EXPECT_EQ(seen.description, L"VORANTH: KESSMARE PC port: the launcher (PLAY starts the game)");
    EXPECT_EQ(fs::path(seen.icon), old_exe);
    EXPECT_EQ(seen.icon_index, 0);
    EXPECT_TRUE(ours(lnk));
  }
  const Shortcuts s = record();
  EXPECT_EQ(s.answer, "yes");
  EXPECT_EQ(s.desktop, desktop_lnk);
  EXPECT_EQ(s.start_menu, menu_lnk);
  EXPECT_EQ(s.target, old_exe);
  EXPECT_EQ(s.version, "0.1.1");
  // Only the beginning can be compared with a fixed text, because the paths after it lie in this
  // run's scratch folder.
  EXPECT_TRUE(read_file(record_path()).starts_with(kHeader));
}

TEST_F(ShortcutFiles, OnlyTheDesktop) {
  // The third argument asks for the desktop shortcut, the fourth for the Start menu entry. What
  // was not asked for is recorded as an empty path, while the answer is still "yes".
  EXPECT_EQ(make_shortcuts(old_exe, "0.1.1", true, false), "");
  EXPECT_TRUE(fs::is_regular_file(desktop_lnk));
  EXPECT_FALSE(fs::exists(menu_lnk));
  const Shortcuts s = record();
  EXPECT_EQ(s.answer, "yes");
  EXPECT_EQ(s.desktop, desktop_lnk);
  EXPECT_EQ(s.start_menu, fs::path());
  EXPECT_EQ(s.target, old_exe);
}

// Windows names no Start menu folder once it is gone: the entry goes nowhere else, such as
// the current folder.
TEST_F(ShortcutFiles, WithoutAStartMenuFolderTheEntryGoesNowhere) {
  fs::remove(programs_dir);
  Scratch cwd(plain_base(), L"vkmr-shortcuts-cwd");
  const fs::path before = fs::current_path();
  // A link name joined to an empty folder path would be relative and land in the current folder,
  // so that is set to an empty one to catch it. The setting belongs to the whole process: it is
  // put back before the checks and before cwd is destroyed, as Windows does not delete a folder in
  // use as the current one.
  fs::current_path(cwd.path());
  const std::string error = make_shortcuts(old_exe, "0.1.1");
  fs::current_path(before);
  EXPECT_EQ(error, "Windows could not make a shortcut.");
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  // One failing place does not undo the other: the error is returned, yet the desktop shortcut is
  // made and recorded.
  EXPECT_EQ(link_target(desktop_lnk), old_exe);
  EXPECT_EQ(record().desktop, desktop_lnk);
  EXPECT_EQ(record().start_menu, fs::path());
}

TEST_F(ShortcutFiles, AnUnwritableDesktopStillGetsTheStartMenuEntry) {
  const fs::path ro = readonly_folder();
  if (ro.empty()) {
    const char* why = std::getenv("VKMR_READONLY_DIR_SKIP");
    GTEST_SKIP() << "no folder that cannot be written (" << (why ? why : "run through run-unit-tests") << ")";
  }
  // Overrides the fixture's own redirection for this test. Being a local, it is destroyed before
  // the fixture's member, so the two are undone in the reverse of the order they were made.
  FolderAt desktop(L"Desktop", FOLDERID_Desktop, ro);
  ASSERT_TRUE(desktop.done());
  const fs::path lnk = ro / "VORANTH KESSMARE.lnk";
  EXPECT_EQ(make_shortcuts(old_exe, "0.1.1"), "The shortcut " + vkx::utf8_of(lnk) + " could not be saved.");
  EXPECT_FALSE(fs::exists(lnk));
  EXPECT_EQ(link_target(menu_lnk), old_exe);
  const Shortcuts s = record();
  EXPECT_EQ(s.answer, "yes");
  EXPECT_EQ(s.desktop, fs::path());
  EXPECT_EQ(s.start_menu, menu_lnk);
}

TEST_F(ShortcutFiles, OursIsAnyLauncherOfThePortNeverAnotherProgram) {
  EXPECT_FALSE(ours(fs::path()));
  EXPECT_FALSE(ours(desktop_lnk)) << "missing";
  // The target is never created. A link counts as ours by the file name of its target, whatever
  // the case, and not by whether that file exists.
  ASSERT_EQ(create_link(t / "upper.lnk", t / "Elsewhere" / "VKMR-LAUNCHER.EXE"), "");
  EXPECT_TRUE(ours(t / "upper.lnk"));
  ASSERT_EQ(create_link(t / "other.lnk", other_exe), "");
  EXPECT_FALSE(ours(t / "other.lnk"));
  write_file(t / "plain.lnk", "no link");
  EXPECT_FALSE(ours(t / "plain.lnk")) << "a file that is no shell link";
  EXPECT_EQ(link_target(t / "plain.lnk"), fs::path());
  fs::create_directories(t / "folder.lnk");
  EXPECT_FALSE(ours(t / "folder.lnk"));
}

TEST_F(ShortcutFiles, RemovingDeletesOnlyOursAndWhatIsThere) {
  made_by_old();
  // The player pointed the Start menu entry at another program.
  ASSERT_EQ(create_link(menu_lnk, other_exe), "");
  // Each recorded link is judged by where it points now, not by having been recorded. The answer
  // becomes "no" even though one of the two files stays.
  remove_shortcuts();
  EXPECT_FALSE(fs::exists(desktop_lnk));
  EXPECT_EQ(link_target(menu_lnk), other_exe) << "another program's shortcut is left alone";
  EXPECT_EQ(read_file(record_path()), kHeader + "\r\n[shortcuts]\r\nanswer = no\r\n");

  // Made again, the desktop shortcut deleted by the player: removing deletes the rest.
  fs::remove(menu_lnk);
  made_by_old();
  fs::remove(desktop_lnk);
  remove_shortcuts();
  EXPECT_FALSE(fs::exists(menu_lnk));
  EXPECT_EQ(record().answer, "no");
}

// The launcher that starts, with the recorded one present or gone; what the shortcuts then open.
struct RetargetCase {
  const char* name;
  const char* recorded;  // the version the shortcuts were made with
  const char* starting;  // the starting launcher's version
  bool recorded_gone;    // the recorded launcher's folder was deleted
  bool same_folder;      // the starting launcher is the recorded one (another spelling)
  bool moves;
};

// The shortcuts move when the starting version is higher or when the recorded launcher no longer
// exists. Recorded 0.2.0 against starting 0.1.1 stays while the 0.2.0 launcher is there, and moves
// once its folder is deleted, although the starting one is older.
TEST_F(ShortcutFiles, ANewerLauncherOrOneWhoseLauncherIsGoneTakesThemOver) {
  const RetargetCase cases[] = {
      {"newer", "0.1.1", "0.2.0", false, false, true},
      {"older while the newer exists", "0.2.0", "0.1.1", false, false, false},
      {"equal in another folder", "0.1.1", "0.1.1", false, false, false},
      {"older once the recorded one is gone", "0.2.0", "0.1.1", true, false, true},
      {"equal once the recorded one is gone", "0.1.1", "0.1.1", true, false, true},
      {"the recorded one itself, in capitals", "0.1.1", "0.2.0", false, true, false},
  };
  for (const RetargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have deleted this launcher's folder, so the file is written again before
    // shortcuts are made to it.
    write_file(old_exe, "MZ old");
    made_by_old(c.recorded);
    if (c.recorded_gone) fs::remove_all(old_exe.parent_path());
    // The same file in capitals must be recognised as the recorded launcher. Taken for another
    // one, its 0.2.0 would beat the recorded 0.1.1 and the shortcuts would be rewritten.
    const fs::path starting = c.same_folder ? fs::path(upper(old_exe.wstring())) : new_exe;
    const std::string before = read_file(record_path());

    EXPECT_EQ(retarget_shortcuts(starting, c.starting), c.moves);
    const fs::path opens = c.moves ? new_exe : old_exe;
    EXPECT_EQ(link_target(desktop_lnk), opens);
    EXPECT_EQ(link_target(menu_lnk), opens);
    if (c.moves) {
      EXPECT_EQ(read_shortcuts().target, new_exe);
      EXPECT_EQ(read_shortcuts().version, c.starting);
      EXPECT_EQ(read_shortcuts().desktop, desktop_lnk);
      EXPECT_EQ(read_shortcuts().start_menu, menu_lnk);
    } else {
      EXPECT_EQ(read_file(record_path()), before) << "the record is left as it was";
    }
  }
}

TEST_F(ShortcutFiles, RetargetingNeverRemakesADeletedShortcutNorTouchesAnotherProgramsOne) {
  made_by_old();
  fs::remove(desktop_lnk);
  // True because the Start menu entry was moved, even though the desktop one is missing.
  EXPECT_TRUE(retarget_shortcuts(new_exe, "0.2.0"));
  EXPECT_FALSE(fs::exists(desktop_lnk)) << "the player deleted it";
  EXPECT_EQ(link_target(menu_lnk), new_exe);

  // The player points the Start menu entry at another program: a newer launcher leaves it.
  ASSERT_EQ(create_link(menu_lnk, other_exe), "");
  const fs::path newest = t / "VKMR 0.3.0" / "VKMR-Launcher.exe";
  write_file(newest, "MZ newest");
  // The result tells whether a shortcut was changed, not whether the record was. Here the desktop
  // link is gone and the menu entry belongs to another program, so nothing moves, but target and
  // version are updated.
  EXPECT_FALSE(retarget_shortcuts(newest, "0.3.0"));
  EXPECT_EQ(link_target(menu_lnk), other_exe);
  EXPECT_EQ(read_shortcuts().target, newest) << "the newest launcher is recorded all the same";
  EXPECT_EQ(read_shortcuts().version, "0.3.0");
}

TEST_F(ShortcutFiles, NothingFollowsShortcutsThatWereNeverMadeOrWereRemoved) {
  // Without a record there is nothing to follow, and asking must not create the file.
  EXPECT_FALSE(retarget_shortcuts(new_exe, "0.2.0"));
  EXPECT_FALSE(fs::exists(record_path()));
  made_by_old();
  remove_shortcuts();
  ASSERT_EQ(create_link(desktop_lnk, old_exe), "");  // the player's own, made after removing
  // The answer "no" decides this: the link opens a launcher of the port and would pass ours, but
  // it is not one the record claims.
  EXPECT_FALSE(retarget_shortcuts(new_exe, "0.2.0"));
  EXPECT_EQ(link_target(desktop_lnk), old_exe);
  EXPECT_EQ(read_file(record_path()), kHeader + "\r\n[shortcuts]\r\nanswer = no\r\n");
}

TEST_F(ShortcutFiles, AnAnswerKeepsTheRestOfTheRecord) {
  write_file(record_path(), kHeader + "\r\n[install]\r\ndata = D:\\local\r\n");
  record_shortcut_answer("no");
  EXPECT_EQ(read_file(record_path()), kHeader + "\r\n[install]\r\ndata = D:\\local\r\n\r\n[shortcuts]\r\nanswer = no\r\n");
  // A record that cannot be read is never saved over.
  const std::string kept = read_file(record_path());
  // Share mode 0 makes other attempts to open the file fail while this handle is open. The record
  // then exists but cannot be read, which must not be treated like an absent one, or the [install]
  // section would be lost on saving.
  HANDLE held = CreateFileW(record_path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Making the links succeeds and reports no error even though the record cannot be updated.
  EXPECT_EQ(make_shortcuts(old_exe, "0.1.1"), "");
  remove_shortcuts();
  // Has to come before read_file, which could not open the record either while the handle is held.
  CloseHandle(held);
  EXPECT_EQ(read_file(record_path()), kept);
}

// ---- The question after Set up, from the built launcher's dialog resource --------------

// The built launcher loaded as data, whose resources the dialog is made from; a plain window
// as the main window; a release launcher's state, restored afterwards.
class ShortcutOffer : public ShortcutFiles {
 protected:
  void SetUp() override {
    ShortcutFiles::SetUp();
    // Loaded this way none of the launcher's code runs, but the handle still serves for finding
    // its resources, so it can stand in for g_inst when dialogs are made.
    module_ = LoadLibraryExW(testbed::from_build(VKMR_LAUNCHER_EXE).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VkmrShortcutOfferTest";
    // The result is not checked: the class stays registered for the life of the process, so from
    // the second test on this call fails and CreateWindowExW uses the class already there.
    RegisterClassW(&wc);
    owner_ = CreateWindowExW(0, L"VkmrShortcutOfferTest", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                             300, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(owner_, nullptr);
    // The offer reads these globals: the module holding the dialog, the owner window, the launcher
    // that shortcuts should open, and g_embedded, without which no question is asked.
    g_inst = module_;
    g_wnd = owner_;
    g_self = old_exe;
    g_embedded = true;
  }
  void TearDown() override {
    // The globals are put back before the window and module they point to are destroyed, and COM
    // is released last by the base class.
    g_inst = inst_;
    g_wnd = wnd_;
    g_self = self_;
    g_embedded = embedded_;
    if (owner_) DestroyWindow(owner_);
    if (module_) FreeLibrary(module_);
    ShortcutFiles::TearDown();
  }

  // These initialisers copy the globals when the fixture is constructed, before SetUp changes
  // them, so TearDown restores the right values even if SetUp stopped early.
  HINSTANCE inst_ = g_inst;
  HWND wnd_ = g_wnd;
  fs::path self_ = g_self;
  bool embedded_ = g_embedded;
  HMODULE module_ = nullptr;
  HWND owner_ = nullptr;
};

// A box that does not exist also reads as unticked, since a message sent to a null window returns
// 0.
bool ticked(HWND dialog, int id) { return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

struct OfferCase {
  const char* name;
  // Each id gets one BM_CLICK, which toggles the box, so this relies on both boxes starting
  // ticked.
  std::vector<int> untick;  // boxes the player unticks before OK; none with `close`
  bool close;               // the close box instead of OK
  bool desktop, start_menu; // made
};

TEST_F(ShortcutOffer, TheAnswerDecidesWhatIsMadeAndItIsAskedOnce) {
  const OfferCase cases[] = {
      {"OK with both ticked", {}, false, true, true},
      {"OK with the desktop only", {IDC_SHORTCUT_START_MENU}, false, true, false},
      {"OK with the Start menu only", {IDC_SHORTCUT_DESKTOP}, false, false, true},
      {"OK with neither", {IDC_SHORTCUT_DESKTOP, IDC_SHORTCUT_START_MENU}, false, false, false},
      {"closed", {}, true, false, false},
  };
  for (const OfferCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An answer in the record would keep the question from being asked, and links left by the
    // previous case would spoil the checks on which files exist.
    fs::remove(record_path());
    fs::remove(desktop_lnk);
    fs::remove(menu_lnk);
    bool both_ticked = false;
    // Set up before offer_shortcuts, which does not return until the question is answered. The
    // lambda refers to both_ticked and c, so both must live until finish.
    Answerer answerer({[&](HWND d) {
      both_ticked = ticked(d, IDC_SHORTCUT_DESKTOP) && ticked(d, IDC_SHORTCUT_START_MENU);
      for (int id : c.untick) SendMessageW(GetDlgItem(d, id), BM_CLICK, 0, 0);
      if (c.close)
        PostMessageW(d, WM_CLOSE, 0, 0);
      else
        SendMessageW(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
    }});
    offer_shortcuts();
    answerer.finish();
    EXPECT_EQ(answerer.problems, std::vector<std::string>{});
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, L"VORANTH: KESSMARE");
    EXPECT_TRUE(both_ticked) << "both boxes are ticked when the question opens";

    // OK with neither box ticked is recorded just like closing the question: "no", with empty
    // paths.
    const bool any = c.desktop || c.start_menu;
    EXPECT_EQ(fs::exists(desktop_lnk), c.desktop);
    EXPECT_EQ(fs::exists(menu_lnk), c.start_menu);
    const Shortcuts s = read_shortcuts();
    EXPECT_EQ(s.answer, any ? "yes" : "no");
    EXPECT_EQ(s.desktop, c.desktop ? desktop_lnk : fs::path());
    EXPECT_EQ(s.start_menu, c.start_menu ? menu_lnk : fs::path());
    if (any) {
      EXPECT_EQ(s.target, old_exe);
      EXPECT_EQ(s.version, kVersion) << "the version of the running launcher";
    }

    // Answered: never asked again.
    Answerer none({});
    offer_shortcuts();
    none.finish();
    EXPECT_TRUE(none.seen.empty());
  }
}

TEST_F(ShortcutOffer, OnlyAReleaseLauncherAsks) {
  g_embedded = false;
  Answerer none({});
  offer_shortcuts();
  none.finish();
  EXPECT_TRUE(none.seen.empty());
  // No answer is recorded either, so a release launcher started later can still ask.
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(ShortcutOffer, AnAnswerGivenWhileTheQuestionIsOpenWins) {
  Answerer answerer({[&](HWND d) {
    // Although nothing was made yet, this records "no" while the question is open. The OK that
    // follows has both boxes ticked and still must make nothing, so the record has to be looked at
    // again after the dialog closes.
    remove_shortcuts();  // the More menu's command, which leaves the answer "no"
    SendMessageW(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
  }});
  offer_shortcuts();
  answerer.finish();
  ASSERT_EQ(answerer.seen.size(), 1u);
  EXPECT_FALSE(fs::exists(desktop_lnk));
  EXPECT_FALSE(fs::exists(menu_lnk));
  EXPECT_EQ(read_shortcuts().answer, "no");
}

TEST_F(ShortcutOffer, AShortcutThatCannotBeMadeIsAWarning) {
  // The Desktop's place is taken by a file: no shortcut can be saved below it.
  write_file(t / "taken");
  FolderAt desktop(L"Desktop", FOLDERID_Desktop, t / "taken");
  ASSERT_TRUE(desktop.done());
  std::wstring warning;
  // The replies are used in order: the first presses OK in the question, the second handles the
  // warning that follows it.
  Answerer answerer({[&](HWND d) { SendMessageW(GetDlgItem(d, IDOK), BM_CLICK, 0, 0); },
                     [&](HWND d) {
                       warning = text_of(GetDlgItem(d, kMessageText));
                       // Posts what the OK button itself would send to its dialog, a WM_COMMAND
                       // with its id and BN_CLICKED.
                       PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                     }});
  offer_shortcuts();
  answerer.finish();
  EXPECT_EQ(answerer.problems, std::vector<std::string>{});
  EXPECT_EQ(warning, L"The shortcut " + (t / "taken" / "VORANTH KESSMARE.lnk").wstring() + L" could not be saved.");
  EXPECT_EQ(link_target(menu_lnk), old_exe);
  EXPECT_EQ(read_shortcuts().desktop, fs::path());
}

TEST_F(ShortcutOffer, TheMoreMenusCommandAddsAndRemoves) {
  EXPECT_EQ(shortcuts_item_text(false), L"Add a desktop shortcut and Start menu entry");
  EXPECT_EQ(shortcuts_item_text(true), L"Remove the desktop shortcut and Start menu entry");
  // Of the combinations tried, only true with false enables the item; a true second argument or a
  // false first one disables it.
  EXPECT_TRUE(shortcuts_item_enabled(true, false));
  EXPECT_FALSE(shortcuts_item_enabled(true, true));
  EXPECT_FALSE(shortcuts_item_enabled(false, false));

  // Starts from a refusal: the command must work regardless of it. It goes by whether shortcuts
  // are made, so the first call adds them and the second removes them.
  record_shortcut_answer("no");
  shortcuts_command();
  EXPECT_EQ(link_target(desktop_lnk), old_exe);
  EXPECT_EQ(link_target(menu_lnk), old_exe);
  EXPECT_TRUE(read_shortcuts().made());
  shortcuts_command();
  EXPECT_FALSE(fs::exists(desktop_lnk));
  EXPECT_FALSE(fs::exists(menu_lnk));
  EXPECT_EQ(read_shortcuts().answer, "no");
}

TEST(LauncherVersion, FromTheVersionResource) {
  EXPECT_EQ(launcher_version(testbed::from_build(VKMR_LAUNCHER_EXE)), "0.1.1");
  // A file whose version cannot be read gives the running launcher's own version instead of an
  // empty one.
  EXPECT_EQ(launcher_version(L"C:\\no such folder\\VKMR-Launcher.exe"), kVersion);

  // A later release as the testbed makes one: the same program with another version resource.
  Scratch t(plain_base(), L"vkmr-version");
  const fs::path exe = t / "VKMR-Launcher.exe";
  // The resource is changed in a copy, so the built launcher that other tests load stays as it is.
  ASSERT_TRUE(CopyFileW(testbed::from_build(VKMR_LAUNCHER_EXE).c_str(), exe.c_str(), FALSE));
  testbed::set_launcher_version(exe, "0.2.0");
  EXPECT_EQ(launcher_version(exe), "0.2.0");
  DWORD ignored = 0;
  std::vector<char> info(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  // VerQueryValueW returns pointers into info, so fixed and name are not freed and are valid only
  // as long as that buffer.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &n));
  // The high word holds the first number and the low word the second, and MAKELONG takes the low
  // word first: MAKELONG(2, 0) is 0.2. With the lower half 0 the whole reads 0.2.0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(2, 0)));
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  wchar_t* name = nullptr;
  // The string table must still be there after the version was replaced, with the original file
  // name unchanged.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\OriginalFilename",
                             reinterpret_cast<void**>(&name), &n));
  EXPECT_EQ(std::wstring(name), L"VKMR-Launcher.exe");
}

}  // namespace
