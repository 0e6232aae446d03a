// Start-up of the real launcher: one copy per launcher file, the source tree it must sit in,
// and launcher.ini.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstdlib>

#include "driver.h"
#include "file.h"
#include "testbed.h"

namespace {

using namespace driver;

// The shell allocates the path, so it is freed here on either outcome; CoTaskMemFree accepts the
// null pointer a failed lookup leaves. A failure yields an empty path.
fs::path local_appdata() {
  PWSTR p = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &p))) out = p;
  CoTaskMemFree(p);
  return out;
}

// The whole launcher.ini expected after a first start, compared byte for byte, so key order, blank
// lines and CRLF endings all count. Only install varies between callers: tree / "local" beside a
// writable launcher, the per-user folder itself otherwise.
std::string fresh_ini(const fs::path& install) {
  return "# VORANTH: KESSMARE launcher: the locations chosen in the launcher\r\n"
         "\r\n"
         "[paths]\r\n"
         "disc = \r\n"
         "files = \r\n"
         "install = " + vkx::utf8_of(install) + "\r\n"
         "rpcs3 = \r\n"
         "pup = \r\n"
         "place_ok = \r\n"
         "\r\n"
         "[options]\r\n"
         "sim60 = 0\r\n";
}

// A launcher inside a fresh source tree.
fs::path launcher_in_tree(const std::string& name) {
  // The launcher is copied straight into the tree's root, so callers get the tree back as
  // parent_path() of the returned path.
  fs::path tree = fresh_folder(name);
  testbed::make_source_tree(tree);
  return copy_launcher(tree);
}

TEST(StartUp, FirstStartShowsTheWindowAndWritesTheStateFile) {
  fs::path exe = launcher_in_tree("tree");
  auto l = Launcher::start(exe);
  HWND wnd = l.wait_window();
  ASSERT_TRUE(wnd) << "the window never came up";
  EXPECT_EQ(text_of(wnd), L"VORANTH: KESSMARE - PC port 0.1.1");
  RECT client{};
  GetClientRect(wnd, &client);
  UINT dpi = GetDpiForWindow(wnd);
  // The expected size follows the window's own DPI: 560 x 372 at 96 DPI, 840 x 558 at 144.
  EXPECT_EQ(client.right, MulDiv(560, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(372, dpi, 96));
  LONG style = GetWindowLongW(wnd, GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & (WS_MAXIMIZEBOX | WS_THICKFRAME));
  // The files below are looked at only after the launcher has closed, so a state file written as
  // late as the close still counts.
  EXPECT_EQ(l.close(), 0u);

  fs::path tree = exe.parent_path();
  EXPECT_TRUE(fs::is_directory(tree / "local")) << "default game data folder";
  EXPECT_EQ(read_text(tree / "launcher.ini"), fresh_ini(tree / "local"));
  // No probe file may stay behind in the tree.
  EXPECT_FALSE(fs::exists(tree / ".write-test"));
}

// The foreground window a second start has to change.
struct Decoy {
  // The member initializer runs before the constructor body, so the window already exists when
  // SetForegroundWindow gets it.
  HWND wnd = CreateWindowExW(0, L"STATIC", L"decoy", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                             100, nullptr, nullptr, nullptr, nullptr);
  Decoy() { SetForegroundWindow(wnd); }
  ~Decoy() { DestroyWindow(wnd); }
  // The decoy belongs to the test's thread, and its queued messages are handled only when this is
  // called. It drains the queue and returns without waiting.
  void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
};

TEST(StartUp, SecondStartOfTheSameFileBringsTheFirstForward) {
  fs::path exe = launcher_in_tree("tree");
  auto first = Launcher::start(exe);
  HWND wnd = first.wait_window();
  ASSERT_TRUE(wnd);

  // Through the same path, and through the same path in other letter case.
  std::wstring upper = exe.wstring();
  // Windows file names ignore letter case, so the upper-case path names the same file and must
  // reach the same running launcher.
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  for (const fs::path& again : {exe, fs::path(upper)}) {
    // Each round needs a new decoy: the round before left the launcher's window in front, and
    // without something to displace it the poll below would succeed at once. The ASSERT_NE proves
    // that the displacement worked.
    Decoy decoy;
    decoy.pump();
    ASSERT_NE(GetForegroundWindow(), wnd);
    auto second = Launcher::start(again);
    EXPECT_EQ(second.wait_exit(), 0u) << again;
    // Pumping inside the poll lets the decoy handle its loss of activation while the test waits.
    EXPECT_TRUE(poll([&] { decoy.pump(); return GetForegroundWindow() == wnd; }, 5s)) << again;
    EXPECT_TRUE(windows_of(second.pid(), L"VkmrLauncher").empty());
  }
  EXPECT_EQ(first.close(), 0u);
}

// Both launchers are started before either window is waited for, and neither is closed until both
// were seen, so the two really run side by side.
TEST(StartUp, CopyInAnotherFolderRunsBesideIt) {
  auto a = Launcher::start(launcher_in_tree("a"));
  auto b = Launcher::start(launcher_in_tree("b"));
  HWND wa = a.wait_window(), wb = b.wait_window();
  EXPECT_TRUE(wa);
  EXPECT_TRUE(wb);
  EXPECT_NE(wa, wb);
  EXPECT_EQ(a.close(), 0u);
  EXPECT_EQ(b.close(), 0u);
}

TEST(StartUp, OutsideASourceTreeItRefusesToRun) {
  fs::path dir = fresh_folder("nowhere");
  fs::create_directories(dir / "data");  // part of a tree is not enough
  write_text(dir / "CMakeLists.txt", "");
  fs::path exe = copy_launcher(dir);
  auto l = Launcher::start(exe);
  HWND box = l.wait_message_box();
  ASSERT_TRUE(box) << "no message box";
  EXPECT_EQ(text_of(box), L"VORANTH: KESSMARE");
  EXPECT_EQ(message_box_text(box),
            L"Put VKMR-Launcher.exe in the port's folder (the one with CMakeLists.txt, data and src).");
  // Checked while the message box is still open: the refusal has to come before any main window is
  // made.
  EXPECT_TRUE(windows_of(l.pid(), L"VkmrLauncher").empty());
  answer(box, IDOK);
  // A refusal ends with exit code 1, where a normal close gives 0, and leaves neither a state file
  // nor a data folder behind.
  EXPECT_EQ(l.wait_exit(), 1u);
  EXPECT_FALSE(fs::exists(dir / "launcher.ini"));
  EXPECT_FALSE(fs::exists(dir / "local"));
}

TEST(StartUp, SourceTreeFourLevelsUpIsFound) {
  fs::path tree = fresh_folder("tree");
  testbed::make_source_tree(tree);
  // From the launcher's folder d, the steps up are c, b, a and then the tree: four levels.
  fs::path exe = copy_launcher(tree / "a" / "b" / "c" / "d");
  auto l = Launcher::start(exe);
  ASSERT_TRUE(l.wait_window());
  EXPECT_EQ(l.close(), 0u);
  // launcher.ini lives beside the launcher; the game data goes into the tree.
  EXPECT_EQ(read_text(exe.parent_path() / "launcher.ini"), fresh_ini(tree / "local"));
}

TEST(StartUp, ReadOnlyLauncherFolderUsesThePerUserFolder) {
  // The folder is prepared outside the test and named by this variable; unset or empty, the test
  // is skipped.
  const char* ro = std::getenv("VKMR_READONLY_TREE");
  if (!ro || !*ro) GTEST_SKIP() << "no read-only launcher folder could be made (chattr +i failed)";
  fs::path tree = testbed::from_build(ro);
  fs::path appdata = local_appdata() / "VKMR Port";
  std::error_code ec;
  // An existing launcher.ini would have its values kept and spoil the comparison with a fresh one.
  // The error code is ignored because the file need not exist.
  fs::remove(appdata / "launcher.ini", ec);

  auto l = Launcher::start(tree / "VKMR-Launcher.exe");
  ASSERT_TRUE(l.wait_window());
  EXPECT_EQ(l.close(), 0u);
  EXPECT_EQ(read_text(appdata / "launcher.ini"), fresh_ini(appdata));
  EXPECT_FALSE(fs::exists(tree / "launcher.ini"));
  EXPECT_FALSE(fs::exists(tree / "local"));
  fs::remove(appdata / "launcher.ini", ec);
}

// The file goes in with LF endings and must come out with CRLF. "Disc" under "[Paths]" counts as
// disc, so no second disc line appears; the missing known keys go after "extra", ahead of the
// blank line that ends the section. Comments, unknown keys and the section [other] stay where they
// were.
TEST(StartUp, StateFileKeepsWhatTheLauncherDoesNotWrite) {
  fs::path exe = launcher_in_tree("tree");
  fs::path ini = exe.parent_path() / "launcher.ini";
  struct Case {
    const char* sim60_in;
    const char* sim60_out;
  };
  // "yes" is not read as on and comes back as 0, while 1 stays 1.
  for (Case c : {Case{"yes", "0"}, Case{"1", "1"}}) {
    // Written anew for each case, since the start before has already rewritten the file.
    write_text(ini, std::string("; my notes\n"
                                "[Paths]\n"
                                "Disc = D:\\Games\\Voranth   # the copy\n"
                                "user = D:\\My Saves\n"
                                "extra = kept\n"
                                "\n"
                                "[options]\n"
                                "sim60 = ") + c.sim60_in + "\n"
                                "[other]\n"
                                "k = v\n");
    auto l = Launcher::start(exe);
    ASSERT_TRUE(l.wait_window());
    EXPECT_EQ(l.close(), 0u);
    EXPECT_EQ(read_text(ini), std::string("; my notes\r\n"
                                          "[Paths]\r\n"
                                          "Disc = D:\\Games\\Voranth   # the copy\r\n"
                                          "user = D:\\My Saves\r\n"
                                          "extra = kept\r\n"
                                          "files = \r\n"
                                          "install = " + vkx::utf8_of(exe.parent_path() / "local") + "\r\n"
                                          "rpcs3 = \r\n"
                                          "pup = \r\n"
                                          "place_ok = \r\n"
                                          "\r\n"
                                          "[options]\r\n"
                                          "sim60 = ") + c.sim60_out + "\r\n"
                                          "[other]\r\n"
                                          "k = v\r\n")
        << "sim60 = " << c.sim60_in;
  }
}

TEST(StartUp, UnreadableStateFileReadsAsDefaultsAndIsLeftAlone) {
  fs::path exe = launcher_in_tree("tree");
  fs::path ini = exe.parent_path() / "launcher.ini";
  const std::string kept = "[paths]\r\ninstall = D:\\elsewhere\r\n";
  write_text(ini, kept);
  // Share mode 0 refuses every other open of the file while this handle lives, which is what makes
  // it unreadable to the launcher.
  HANDLE held = CreateFileW(ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  auto l = Launcher::start(exe);
  EXPECT_TRUE(l.wait_window()) << "start-up must go on with the defaults";
  EXPECT_EQ(l.close(), 0u);
  // The handle has to go before read_text: share mode 0 would refuse the test's own second open as
  // well.
  CloseHandle(held);
  EXPECT_EQ(read_text(ini), kept);
  EXPECT_TRUE(fs::is_directory(exe.parent_path() / "local")) << "the default game data folder";
}

}  // namespace
