// Earlier installs and the game data's place on the real window: a new copy of a release
// launcher finds the install an earlier one left and offers it at start-up; "Change..." moves
// an install within a drive or starts a new one elsewhere, and refuses folders that cannot hold
// the game data. The prefix's per-user record is the test's own and is restored afterwards.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "driver.h"
#include "file.h"
#include "port.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using scenario::OwnRecord;

enum : int {
  kDiscEdit = 100, kFilesEdit = 101, kDataEdit = 102, kDataBrowse = 113, kDataState = 122,
};
enum : int { kUseIt = 1001, kMoveIt = 1002, kNewInstall = 1003 };

fs::path local_appdata() {
  PWSTR p = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &p))) out = p;
  CoTaskMemFree(p);
  return out;
}

fs::path record() { return local_appdata() / "VKMR Port" / "installs.ini"; }

// A copy of the built launcher that carries its sources as a release launcher does (resource
// RCDATA 2; here an empty zip archive).
fs::path copy_release_launcher(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path exe = dir / "VKMR-Launcher.exe";
  fs::copy_file(testbed::release_build().launcher, exe, fs::copy_options::overwrite_existing);
  return exe;
}

// A game data folder that Set up finished in: 3 KB of markers and a CMake cache.
void make_install(const fs::path& data) {
  fs::create_directories(data / "state");
  fs::create_directories(data / "decrypted");
  fs::create_directories(data / "build" / "CMakeFiles");
  write_text(data / "state" / "built.txt", std::string(1024, 'b'));
  write_text(data / "decrypted" / "EBOOT.elf", std::string(1024, 'e'));
  write_text(data / "build" / "CMakeCache.txt", std::string(512, 'c'));
  write_text(data / "build" / "CMakeFiles" / "rules.ninja", std::string(512, 'r'));
}

// launcher.ini as a launcher wrote it.
void launcher_ini(const fs::path& dir, const fs::path& data, const fs::path& disc, const fs::path& files) {
  write_text(dir / "launcher.ini", "# VORANTH: KESSMARE launcher: the locations chosen in the launcher\r\n\r\n[paths]\r\n"
                                   "disc = " + vkx::utf8_of(disc) + "\r\nfiles = " + vkx::utf8_of(files) +
                                   "\r\ninstall = " + vkx::utf8_of(data) + "\r\nrpcs3 = \r\npup = \r\nplace_ok = \r\n");
}

// ---- Task dialogs of the launcher ---------------------------------------------------------

struct Child {
  int id;
  std::wstring cls, text;
  DWORD style;
};
BOOL CALLBACK add_child(HWND w, LPARAM param) {
  wchar_t buf[4096];
  LRESULT n = SendMessageW(w, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf));
  reinterpret_cast<std::vector<Child>*>(param)->push_back(
      {GetDlgCtrlID(w), class_of(w), std::wstring(buf, n > 0 ? static_cast<std::size_t>(n) : 0),
       static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE))});
  return TRUE;
}
std::vector<Child> children(HWND dlg) {
  std::vector<Child> out;
  EnumChildWindows(dlg, add_child, reinterpret_cast<LPARAM>(&out));
  return out;
}
bool shows(HWND dlg, const std::wstring& text) {
  for (const Child& c : children(dlg))
    if (c.text == text) return true;
  return false;
}
// The answers (command links and buttons) in their order.
std::vector<int> answers(HWND dlg) {
  std::vector<int> ids;
  for (const Child& c : children(dlg))
    if (c.cls == L"Button" && c.id > 0) ids.push_back(c.id);
  return ids;
}
std::wstring answer_text(HWND dlg, int id) {
  for (const Child& c : children(dlg))
    if (c.cls == L"Button" && c.id == id) return c.text;
  return L"(no such answer)";
}
void choose_answer(HWND dlg, int id) { PostMessageW(dlg, TDM_CLICK_BUTTON, id, 0); }

// The next dialog of the window once `previous` is gone.
HWND next_dialog(HWND wnd, HWND previous) {
  poll([&] { return !IsWindow(previous); });
  return wait_dialog(wnd);
}

// No dialog comes within a few seconds.
bool no_dialog(HWND wnd) { return !wait_dialog(wnd, 3s); }

const std::wstring kUsingIt =
    L"\n\nUsing it, this launcher only rebuilds what changed (Set up, a few minutes): no Prepare files again, no "
    L"download of the build tools. Your settings and saves are not affected.";

// An older release beside the new copy, or around it.
struct Releases {
  fs::path root = fresh_folder("releases");
  fs::path disc = root / "Voranth Disc";
  fs::path old_dir, new_dir, self;

  explicit Releases(bool new_inside_old) {
    old_dir = root / "VKMR-Port-0.1.0";
    new_dir = new_inside_old ? old_dir / "VKMR-Port-0.1.1" : root / "VKMR-Port-0.1.1";
    fs::create_directories(disc / "PS3_GAME");
    copy_launcher(old_dir);
    make_install(old_dir / "local");
    launcher_ini(old_dir, old_dir / "local", disc, old_dir / "local" / "decrypted");
    self = copy_release_launcher(new_dir);
  }
  fs::path old_data() const { return old_dir / "local"; }
  fs::path here() const { return new_dir / "local"; }
};

// ---- The offer at start-up ------------------------------------------------------------------

TEST(EarlierInstall, CopyBesideTheOldOneMovesItsInstall) {
  OwnRecord own;
  Releases r(false);
  auto l = Launcher::start(r.self);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  HWND q = wait_dialog(w);
  ASSERT_TRUE(q) << "no offer";
  EXPECT_EQ(text_of(q), L"VORANTH: KESSMARE");
  EXPECT_TRUE(shows(q, L"Use your earlier install?"));
  EXPECT_TRUE(shows(q, L"Found the install of an earlier launcher:\nGame data: " + r.old_data().wstring() +
                           L" (3 KB)\nGame folder: " + r.disc.wstring() + kUsingIt));
  EXPECT_EQ(answers(q), (std::vector<int>{kUseIt, kMoveIt, kNewInstall}));
  EXPECT_EQ(answer_text(q, kUseIt), L"Use it\nThe game data stays in " + r.old_data().wstring() +
                                        L": keep the folder " + r.old_dir.wstring() + L".");
  EXPECT_EQ(answer_text(q, kMoveIt), L"Move it beside this launcher\nTo " + r.here().wstring() +
                                         L", at once (same drive). Set up then builds the game again in full; " +
                                         r.old_dir.wstring() + L" can be deleted afterwards.");
  EXPECT_EQ(answer_text(q, kNewInstall), L"Set up a new install here\nPrepare files and Set up as for a first install.");
  EXPECT_FALSE(fs::exists(r.new_dir / "launcher.ini")) << "nothing is written before the answer";

  choose_answer(q, kMoveIt);
  // The data box named this copy's own folder from the start: the files box, which names the
  // moved decrypted files only once the move is done, shows the answer was carried out.
  EXPECT_EQ(wait_text(w, kFilesEdit, [&](auto& t) { return t == (r.here() / "decrypted").wstring(); }),
            (r.here() / "decrypted").wstring());
  EXPECT_EQ(control_text(w, kDataEdit), r.here().wstring());
  EXPECT_EQ(control_text(w, kDiscEdit), r.disc.wstring());
  EXPECT_FALSE(fs::exists(r.old_data()));
  EXPECT_EQ(read_text(r.here() / "state" / "built.txt"), std::string(1024, 'b'));
  EXPECT_FALSE(fs::exists(r.here() / "build" / "CMakeCache.txt")) << "the next Set up configures anew";
  EXPECT_FALSE(fs::exists(r.here() / "build" / "CMakeFiles"));
  EXPECT_EQ(l.close(), 0u);

  const std::string ini = read_text(r.new_dir / "launcher.ini");
  EXPECT_NE(ini.find("install = " + vkx::utf8_of(r.here()) + "\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("disc = " + vkx::utf8_of(r.disc) + "\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("files = " + vkx::utf8_of(r.here() / "decrypted") + "\r\n"), std::string::npos) << ini;
  const std::string rec = read_text(record());
  EXPECT_NE(rec.find("[install]\r\ndata = " + vkx::utf8_of(r.here()) + "\r\nlauncher = " + vkx::utf8_of(r.self) +
                     "\r\nversion = 0.1.1\r\ndisc = " + vkx::utf8_of(r.disc) + "\r\n"),
            std::string::npos)
      << rec;

  // The offer is made once: the next start asks nothing.
  auto again = Launcher::start(r.self);
  HWND w2 = again.wait_window();
  ASSERT_TRUE(w2);
  EXPECT_TRUE(no_dialog(w2));
  EXPECT_EQ(control_text(w2, kDataEdit), r.here().wstring());
  EXPECT_EQ(again.close(), 0u);
}

TEST(EarlierInstall, CopyInsideTheOldOneUsesItWhereItIs) {
  OwnRecord own;
  Releases r(true);
  auto l = Launcher::start(r.self);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  HWND q = wait_dialog(w);
  ASSERT_TRUE(q) << "no offer";
  // Moving the data beside this copy would put it into the folder the offer calls deletable.
  EXPECT_EQ(answers(q), (std::vector<int>{kUseIt, kNewInstall}));
  choose_answer(q, kUseIt);
  EXPECT_EQ(wait_text(w, kDataEdit, [&](auto& t) { return t == r.old_data().wstring(); }), r.old_data().wstring());
  EXPECT_EQ(control_text(w, kDiscEdit), r.disc.wstring());
  EXPECT_EQ(control_text(w, kFilesEdit), (r.old_data() / "decrypted").wstring());
  EXPECT_TRUE(fs::exists(r.old_data() / "build" / "CMakeCache.txt")) << "used where it is, untouched";
  EXPECT_FALSE(fs::exists(r.here())) << "this copy's empty default folder is not left behind";
  EXPECT_EQ(l.close(), 0u);
  const std::string ini = read_text(r.new_dir / "launcher.ini");
  EXPECT_NE(ini.find("install = " + vkx::utf8_of(r.old_data()) + "\r\n"), std::string::npos) << ini;
  const std::string rec = read_text(record());
  EXPECT_NE(rec.find("data = " + vkx::utf8_of(r.old_data()) + "\r\nlauncher = " + vkx::utf8_of(r.self) + "\r\n"),
            std::string::npos)
      << rec;
}

TEST(EarlierInstall, RecordAndOldLauncherIniNameOneInstall) {
  OwnRecord own;
  Releases r(false);
  fs::create_directories(record().parent_path());
  write_text(record(), "[install]\r\ndata = " + vkx::utf8_of(r.old_data()) + "\r\nlauncher = " +
                           vkx::utf8_of(r.old_dir / "VKMR-Launcher.exe") + "\r\nversion = 0.1.0\r\n");
  auto l = Launcher::start(r.self);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  HWND q = wait_dialog(w);
  ASSERT_TRUE(q) << "no offer";
  // The record's install, with its version and without a game folder (the record names none).
  EXPECT_TRUE(shows(q, L"Found the install of version 0.1.0:\nGame data: " + r.old_data().wstring() + L" (3 KB)" +
                           kUsingIt));
  // A new install here: launcher.ini with this copy's own defaults, and never asked again.
  choose_answer(q, kNewInstall);
  EXPECT_TRUE(poll([&] { return fs::exists(r.new_dir / "launcher.ini"); }));
  EXPECT_EQ(control_text(w, kDataEdit), r.here().wstring());
  EXPECT_EQ(l.close(), 0u);
  const std::string ini = read_text(r.new_dir / "launcher.ini");
  EXPECT_NE(ini.find("install = " + vkx::utf8_of(r.here()) + "\r\n"), std::string::npos) << ini;
  EXPECT_TRUE(fs::exists(r.old_data() / "state" / "built.txt"));

  auto again = Launcher::start(r.self);
  HWND w2 = again.wait_window();
  ASSERT_TRUE(w2);
  EXPECT_TRUE(no_dialog(w2));
  EXPECT_EQ(again.close(), 0u);
}

TEST(EarlierInstall, ClosedQuestionComesAgainAtTheNextStart) {
  OwnRecord own;
  Releases r(false);
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto l = Launcher::start(r.self);
    HWND w = l.wait_window();
    ASSERT_TRUE(w);
    HWND q = wait_dialog(w);
    ASSERT_TRUE(q) << "no offer";
    EXPECT_TRUE(shows(q, L"Use your earlier install?"));
    PostMessageW(q, WM_CLOSE, 0, 0);
    EXPECT_TRUE(poll([&] { return !IsWindow(q); }));
    EXPECT_EQ(control_text(w, kDataEdit), r.here().wstring());
    EXPECT_EQ(l.close(), 0u);
    EXPECT_FALSE(fs::exists(r.new_dir / "launcher.ini"));
    EXPECT_TRUE(fs::exists(r.old_data() / "state" / "built.txt"));
  }
}

// A record larger than any launcher writes (a damaged or planted one): nothing is offered
// from it, it is never written over (recording the install for newer launchers after Use it
// reads it no more than the search did), and the time to the offer is printed.
TEST(EarlierInstall, AnOversizedRecordIsLeftAsItIs) {
  OwnRecord own;
  Releases r(false);
  fs::create_directories(record().parent_path());
  std::string text = "[install]\r\ndata = " + vkx::utf8_of(r.old_data()) + "\r\nlauncher = " +
                     vkx::utf8_of(r.old_dir / "VKMR-Launcher.exe") + "\r\nversion = 0.1.0\r\n";
  const std::string line = "# " + std::string(1022, 'p') + "\r\n";
  while (text.size() < 64u * 1024 * 1024) text += line;
  write_text(record(), text);

  const auto t0 = std::chrono::steady_clock::now();
  auto l = Launcher::start(r.self);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  HWND q = wait_dialog(w);
  ASSERT_TRUE(q) << "no offer";
  std::printf("offer shown %.2f s after the start\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  // The install the old launcher.ini names, not the record's (which would bring its version).
  EXPECT_TRUE(shows(q, L"Found the install of an earlier launcher:\nGame data: " + r.old_data().wstring() +
                           L" (3 KB)\nGame folder: " + r.disc.wstring() + kUsingIt));
  choose_answer(q, kUseIt);
  EXPECT_EQ(wait_text(w, kDataEdit, [&](auto& t) { return t == r.old_data().wstring(); }), r.old_data().wstring());
  EXPECT_EQ(l.close(), 0u);
  EXPECT_TRUE(read_text(record()) == text) << "the record was written over";
  EXPECT_NE(read_text(r.new_dir / "launcher.ini").find("install = " + vkx::utf8_of(r.old_data()) + "\r\n"),
            std::string::npos);
}

TEST(EarlierInstall, NothingFoundAsksNothing) {
  OwnRecord own;
  const fs::path dir = fresh_folder("alone") / "VKMR-Port";
  const fs::path exe = copy_release_launcher(dir);
  auto l = Launcher::start(exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  EXPECT_TRUE(poll([&] { return fs::exists(dir / "launcher.ini"); })) << "written at once";
  EXPECT_TRUE(no_dialog(w));
  EXPECT_EQ(l.close(), 0u);
  EXPECT_NE(read_text(dir / "launcher.ini").find("install = " + vkx::utf8_of(dir / "local") + "\r\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(record())) << "no install to record";
}

// ---- Change... ------------------------------------------------------------------------------

// A launcher in a source tree whose game data folder holds an install.
struct Installed {
  fs::path root = fresh_folder("change");
  fs::path tree = root / "port";
  fs::path data = tree / "local";
  fs::path exe;
  Installed() {
    testbed::make_source_tree(tree);
    exe = copy_launcher(tree);
    make_install(data);
    write_text(tree / "launcher.ini", "[paths]\r\ninstall = " + vkx::utf8_of(data) + "\r\nuser = " +
                                          vkx::utf8_of(root / "user") + "\r\n");
  }
};

TEST(ChangeData, MovesTheInstallWithinTheDrive) {
  Installed s;
  const fs::path to = s.root / "Games" / "VKMR";
  fs::create_directories(to);
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  EXPECT_TRUE(enabled(w, kDataBrowse));
  click(w, kDataBrowse);
  HWND chooser = wait_dialog(w);
  ASSERT_TRUE(chooser) << "no folder chooser";
  EXPECT_EQ(text_of(chooser), L"Where the game data goes (it moves there)");
  choose_path(chooser, to);
  HWND q = next_dialog(w, chooser);
  ASSERT_TRUE(q) << "no question";
  EXPECT_TRUE(shows(q, L"Move the game data?"));
  EXPECT_TRUE(shows(q, L"The game data is in " + s.data.wstring() + L"."));
  EXPECT_EQ(answers(q), (std::vector<int>{kMoveIt, kNewInstall, IDCANCEL}));
  choose_answer(q, kMoveIt);
  EXPECT_EQ(wait_text(w, kDataEdit, [&](auto& t) { return t == to.wstring(); }), to.wstring());
  EXPECT_FALSE(fs::exists(s.data));
  EXPECT_TRUE(fs::exists(to / "state" / "built.txt"));
  EXPECT_FALSE(fs::exists(to / "build" / "CMakeCache.txt"));
  EXPECT_TRUE(wait_text(w, kDataState, [](auto& t) { return t.starts_with(L"Holds "); }).starts_with(L"Holds "));
  EXPECT_EQ(l.close(), 0u);
  const std::string ini = read_text(s.tree / "launcher.ini");
  EXPECT_NE(ini.find("install = " + vkx::utf8_of(to) + "\r\n"), std::string::npos) << ini;
}

// The launcher ended in the middle of a move, after the rename and before the move's end was
// saved: the moved build's CMake cache is large enough that deleting it takes a while, and the
// launcher is killed once the folder is at its new place. The next start finds the install
// there.
TEST(ChangeData, AKillInTheMiddleOfAMoveLosesNoInstall) {
  Installed s;
  const fs::path cache = s.data / "build" / "CMakeFiles";
  constexpr int kFolders = 24, kFiles = 125;
  for (int d = 0; d < kFolders; ++d) {
    const fs::path dir = cache / ("target" + std::to_string(d) + ".dir");
    fs::create_directories(dir);
    for (int f = 0; f < kFiles; ++f) write_text(dir / ("unit" + std::to_string(f) + ".obj.d"), "deps");
  }
  const fs::path to = s.root / "Games" / "VKMR";
  fs::create_directories(to);
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  click(w, kDataBrowse);
  HWND chooser = wait_dialog(w);
  ASSERT_TRUE(chooser) << "no folder chooser";
  choose_path(chooser, to);
  HWND q = next_dialog(w, chooser);
  ASSERT_TRUE(q) << "no question";
  choose_answer(q, kMoveIt);
  // Killed as soon as the rename is seen.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(to / "state" / "built.txt") && std::chrono::steady_clock::now() < until) Sleep(1);
  ASSERT_TRUE(fs::exists(to / "state" / "built.txt")) << "the folder never moved";
  l.kill();
  ASSERT_TRUE(fs::exists(to / "build" / "CMakeFiles"))
      << "the move had ended before the kill: the test needs a larger CMake cache to end it in the middle";
  std::error_code ec;
  std::printf("killed with %d of %d entries of the CMake cache left\n",
              static_cast<int>(std::distance(fs::directory_iterator(to / "build" / "CMakeFiles", ec),
                                             fs::directory_iterator())),
              kFolders + 1);
  EXPECT_FALSE(fs::exists(s.data));

  auto again = Launcher::start(s.exe);
  HWND w2 = again.wait_window();
  ASSERT_TRUE(w2);
  EXPECT_EQ(wait_text(w2, kDataEdit, [&](auto& t) { return t == to.wstring(); }), to.wstring());
  EXPECT_TRUE(wait_text(w2, kDataState, [](auto& t) { return t.starts_with(L"Holds "); }).starts_with(L"Holds "));
  EXPECT_EQ(again.close(), 0u);
  const std::string ini = read_text(s.tree / "launcher.ini");
  EXPECT_NE(ini.find("install = " + vkx::utf8_of(to) + "\r\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("moving_from"), std::string::npos) << ini;
}

TEST(ChangeData, CancelledQuestionChangesNothing) {
  Installed s;
  const fs::path to = s.root / "Games";
  fs::create_directories(to);
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  click(w, kDataBrowse);
  HWND chooser = wait_dialog(w);
  ASSERT_TRUE(chooser);
  choose_path(chooser, to);
  HWND q = next_dialog(w, chooser);
  ASSERT_TRUE(q);
  choose_answer(q, IDCANCEL);
  EXPECT_TRUE(poll([&] { return !IsWindow(q); }));
  EXPECT_EQ(control_text(w, kDataEdit), s.data.wstring());
  EXPECT_TRUE(fs::exists(s.data / "build" / "CMakeCache.txt"));
  EXPECT_EQ(l.close(), 0u);
}

TEST(ChangeData, AnotherDriveOffersOnlyANewInstall) {
  // The scratch folders lie on Z: (the host's root); Local AppData on C:, which Wine keeps
  // apart as another volume.
  auto volume = [](const wchar_t* root) {
    wchar_t name[64] = L"";
    return GetVolumeNameForVolumeMountPointW(root, name, 64) ? std::wstring(name) : std::wstring();
  };
  if (volume(L"C:\\") == volume(L"Z:\\")) GTEST_SKIP() << "C: and Z: are one volume here";
  Installed s;
  const fs::path to = local_appdata() / ("vkmr-gui-change-" + std::to_string(GetCurrentProcessId()));
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to);
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  click(w, kDataBrowse);
  HWND chooser = wait_dialog(w);
  ASSERT_TRUE(chooser);
  choose_path(chooser, to);
  HWND q = next_dialog(w, chooser);
  ASSERT_TRUE(q);
  EXPECT_TRUE(shows(q, L"The game data is in " + s.data.wstring() + L"; the new folder is on another drive."));
  EXPECT_EQ(answers(q), (std::vector<int>{kNewInstall, IDCANCEL}));
  choose_answer(q, kNewInstall);
  EXPECT_EQ(wait_text(w, kDataEdit, [&](auto& t) { return t == to.wstring(); }), to.wstring());
  EXPECT_TRUE(fs::exists(s.data / "state" / "built.txt")) << "the old install stays where it is";
  EXPECT_EQ(l.close(), 0u);
  fs::remove_all(to, ec);
}

TEST(ChangeData, RefusesTheGameFolder) {
  Installed s;
  const fs::path disc = s.root / "Voranth Disc";
  fs::create_directories(disc / "PS3_GAME");
  write_text(s.tree / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(disc) + "\r\ninstall = " +
                                          vkx::utf8_of(s.data) + "\r\nuser = " + vkx::utf8_of(s.root / "user") + "\r\n");
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  click(w, kDataBrowse);
  HWND chooser = wait_dialog(w);
  ASSERT_TRUE(chooser);
  choose_path(chooser, disc / "PS3_GAME");
  HWND box = next_dialog(w, chooser);
  ASSERT_TRUE(box) << "no warning";
  EXPECT_EQ(message_box_text(box), L"The game data cannot go into the game's folders. Choose another one.");
  answer(box, IDOK);
  // The chooser comes again; cancelling it changes nothing.
  chooser = next_dialog(w, box);
  ASSERT_TRUE(chooser);
  EXPECT_EQ(text_of(chooser), L"Where the game data goes (it moves there)");
  PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_TRUE(poll([&] { return !IsWindow(chooser) || !IsWindowVisible(chooser); }));
  EXPECT_EQ(control_text(w, kDataEdit), s.data.wstring());
  EXPECT_FALSE(fs::exists(disc / "PS3_GAME" / "VKMR Port"));
  EXPECT_EQ(l.close(), 0u);
}

TEST(ChangeData, RefusesAFolderThatCannotBeWritten) {
  const char* ro = std::getenv("VKMR_READONLY_TREE");
  if (!ro || !*ro) GTEST_SKIP() << "no folder that cannot be written could be made (chattr +i failed)";
  const fs::path locked = testbed::from_build(ro);
  Installed s;
  auto l = Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  click(w, kDataBrowse);
  HWND chooser = wait_dialog(w);
  ASSERT_TRUE(chooser);
  choose_path(chooser, locked);
  HWND box = next_dialog(w, chooser);
  ASSERT_TRUE(box) << "no warning";
  EXPECT_EQ(message_box_text(box), L"This folder cannot be written. Choose another one.");
  answer(box, IDOK);
  EXPECT_FALSE(fs::exists(locked / ".write-test"));
  EXPECT_FALSE(fs::exists(locked / "VKMR Port"));
  chooser = next_dialog(w, box);
  ASSERT_TRUE(chooser);
  PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_TRUE(poll([&] { return !IsWindow(chooser) || !IsWindowVisible(chooser); }));
  EXPECT_EQ(control_text(w, kDataEdit), s.data.wstring());
  EXPECT_EQ(l.close(), 0u);
}

}  // namespace
