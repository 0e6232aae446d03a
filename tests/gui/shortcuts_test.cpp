// The desktop shortcut and Start menu entry on the real window: the question after the first
// Set up of a release launcher, answered each way, and a newer release in another folder taking
// the shortcuts over at its start. Each test points this user's Desktop and Start menu Programs
// folders at fresh folders of its own (User Shell Folders in the prefix's registry) and keeps
// the prefix's installs.ini aside; the shortcuts are read back through IShellLinkW.
//
// Every other window test runs with the question answered: while the window tests run, the
// prefix's record says answer = no (restored afterwards), so that no other scenario's Set up
// ends in this question.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "driver.h"
#include "file.h"
#include "ini.h"
#include "port.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using namespace scenario;

constexpr int kDesktopBox = 1001, kStartMenuBox = 1002;


// The record's answer set to "no" for the whole run of the window tests; the record as it was
// (or none) comes back at the end.
class AnsweredForEveryOtherScenario : public ::testing::Environment {
 public:
  void SetUp() override {
    path_ = installs_record();
    std::error_code ec;
    if (fs::exists(path_, ec)) before_ = read_text(path_);
    vkx::Ini record = before_ ? vkx::Ini::parse(*before_) : vkx::Ini();
    record.set("shortcuts", "answer", "no");
    fs::create_directories(path_.parent_path(), ec);
    record.save(path_);
  }
  void TearDown() override {
    std::error_code ec;
    if (before_)
      write_text(path_, *before_);
    else
      fs::remove(path_, ec);
  }

 private:
  fs::path path_;
  std::optional<std::string> before_;
};
const auto* const kAnswered = ::testing::AddGlobalTestEnvironment(new AnsweredForEveryOtherScenario);

// The server the tool list names runs (run-gui-tests starts it); without it Set up cannot
// download its tools.
#define REQUIRE_TOOL_SERVER()                                                                                 \
  do {                                                                                                        \
    const char* port = std::getenv("VKMR_HTTPS_PORT");                                                        \
    if (!port || std::strtoul(port, nullptr, 10) != testbed::release_build().port)                            \
      GTEST_SKIP() << "no download server at the release's port: run the window tests through run-gui-tests"; \
  } while (0)

// A known folder pointed at a folder of the test's, made first.
class FolderAt {
 public:
  FolderAt(const wchar_t* value, const KNOWNFOLDERID& id, const fs::path& to) : made_(made(to)), at_(value, id, to) {}
  bool done() const { return made_ && at_.done(); }

 private:
  static bool made(const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    return !ec;
  }
  bool made_;
  testbed::KnownFolderAt at_;
};

fs::path path_in(const vkx::Ini& record, const std::string& key) {
  return vkx::path_of_utf8(record.get_exact("shortcuts", key).value_or(""));
}

// A release launcher in a folder of its own with the testbed's player's files chosen, and this
// test's own Desktop, Start menu and record.
struct ShortcutScenario {
  fs::path root = fresh_folder("shortcuts");
  fs::path exe = root / "VKMR 0.1.1" / "VKMR-Launcher.exe";
  fs::path desktop_lnk = root / "Desktop" / "VORANTH KESSMARE.lnk";
  fs::path menu_lnk = root / "Start Menu" / "Programs" / "VORANTH KESSMARE.lnk";
  ComApartment com;
  OwnRecord record;
  FolderAt desktop{L"Desktop", FOLDERID_Desktop, desktop_lnk.parent_path()};
  FolderAt programs{L"Programs", FOLDERID_Programs, menu_lnk.parent_path()};

  ShortcutScenario() { release_at(exe); }
  bool ready() const { return desktop.done() && programs.done(); }

  // A copy of the build's release launcher at `at` with launcher.ini naming the player's folder
  // (and the testbed's files when given).
  void release_at(const fs::path& at, const testbed::World* world = nullptr) const {
    fs::create_directories(at.parent_path());
    ASSERT_TRUE(CopyFileW(testbed::release_build().launcher.c_str(), at.c_str(), FALSE));
    std::string ini = "[paths]\r\nuser = " + vkx::utf8_of(root / "user") + "\r\n";
    if (world) ini += "disc = " + vkx::utf8_of(world->disc) + "\r\nfiles = " + vkx::utf8_of(world->files) + "\r\n";
    write_text(at.parent_path() / "launcher.ini", ini);
  }
};

// Runs Set up on the window until it ended well; the shortcut question, when it comes within
// the limit.
HWND set_up(HWND w, std::chrono::milliseconds question_limit = 20s) {
  if (!poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }, 60s)) {
    ADD_FAILURE() << "Set up never became possible: " << vkx::utf8_of(fs::path(control_text(w, kStatus)));
    return nullptr;
  }
  click(w, kPrepare);
  if (!poll([&] { return enabled(w, kPlay); }, 240s)) {
    ADD_FAILURE() << "Set up did not end well: " << vkx::utf8_of(fs::path(control_text(w, kStatus)));
    return nullptr;
  }
  return wait_dialog(w, question_limit);
}

// What a dialog says, for a failure's message.
std::string said(HWND dialog) {
  if (!dialog) return "(none)";
  std::wstring all;
  for (const std::wstring& t : dialog_texts(dialog)) all += t + L" | ";
  return vkx::utf8_of(fs::path(text_of(dialog) + L": " + message_box_text(dialog) + L" " + all));
}

bool ticked(HWND dialog, int id) { return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

TEST(Shortcuts, AfterTheFirstSetUpOKMakesBothToOpenTheLauncher) {
  REQUIRE_TOOL_SERVER();
  ShortcutScenario s;
  ASSERT_TRUE(s.ready()) << "the Desktop and Programs folders could not be pointed at the test's own";
  const testbed::World world = testbed::make_world(s.root / "world", testbed::Sizes::small());
  s.release_at(s.exe, &world);

  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  HWND box = set_up(w);
  ASSERT_TRUE(box) << "no question after the first Set up; the status line: " << vkx::utf8_of(fs::path(control_text(w, kStatus)));
  EXPECT_EQ(text_of(box), L"VORANTH: KESSMARE");
  EXPECT_EQ(control_text(box, kDesktopBox), L"Add a &desktop shortcut");
  EXPECT_EQ(control_text(box, kStartMenuBox), L"Add a &Start menu entry");
  EXPECT_TRUE(ticked(box, kDesktopBox));
  EXPECT_TRUE(ticked(box, kStartMenuBox));
  HWND ok = GetDlgItem(box, IDOK);
  EXPECT_TRUE(IsWindowVisible(ok));
  EXPECT_EQ(text_of(ok), L"OK");
  EXPECT_TRUE(poll([&] { return !waiting_for_paint(box) && !waiting_for_paint(ok); }, 5s));
  EXPECT_TRUE(screenshot(box, screenshot_path("shortcuts-question")));
  answer(box, IDOK);

  ASSERT_TRUE(poll([&] { return link_target(s.desktop_lnk) == s.exe && link_target(s.menu_lnk) == s.exe; }))
      << "desktop: " << link_target(s.desktop_lnk) << ", Start menu: " << link_target(s.menu_lnk);
  // The record is written once both are made.
  EXPECT_TRUE(poll([&] { return s.record.read().get_or("shortcuts", "answer", "") == "yes"; }));
  const vkx::Ini record = s.record.read();
  EXPECT_EQ(path_in(record, "desktop"), s.desktop_lnk);
  EXPECT_EQ(path_in(record, "start_menu"), s.menu_lnk);
  EXPECT_EQ(path_in(record, "target"), s.exe);
  EXPECT_EQ(record.get_or("shortcuts", "version", ""), "0.1.1");
  EXPECT_TRUE(enabled(w, kPlay));
  EXPECT_EQ(l.close(), 0u);
}

TEST(Shortcuts, TheQuestionClosedMakesNothingAndIsNeverAskedAgain) {
  REQUIRE_TOOL_SERVER();
  ShortcutScenario s;
  ASSERT_TRUE(s.ready()) << "the Desktop and Programs folders could not be pointed at the test's own";
  const testbed::World world = testbed::make_world(s.root / "world", testbed::Sizes::small());
  s.release_at(s.exe, &world);
  {
    auto l = driver::Launcher::start(s.exe);
    HWND w = l.wait_window();
    ASSERT_TRUE(w);
    HWND box = set_up(w);
    ASSERT_TRUE(box) << "no question after the first Set up; the status line: " << vkx::utf8_of(fs::path(control_text(w, kStatus)));
    PostMessageW(box, WM_CLOSE, 0, 0);  // the close box
    ASSERT_TRUE(poll([&] { return !IsWindow(box); }));
    EXPECT_TRUE(poll([&] { return s.record.read().get_or("shortcuts", "answer", "") == "no"; }));
    EXPECT_EQ(l.close(), 0u);
  }
  EXPECT_FALSE(fs::exists(s.desktop_lnk));
  EXPECT_FALSE(fs::exists(s.menu_lnk));

  // The game's program went missing: the next Set up builds it again and asks nothing.
  fs::remove(s.exe.parent_path() / "local" / "build" / "vkmr.exe");
  auto again = driver::Launcher::start(s.exe);
  HWND w = again.wait_window();
  ASSERT_TRUE(w);
  HWND second = set_up(w, 5s);
  EXPECT_FALSE(second) << "asked again: " << said(second);
  EXPECT_FALSE(fs::exists(s.desktop_lnk));
  EXPECT_FALSE(fs::exists(s.menu_lnk));
  EXPECT_EQ(s.record.read().get_or("shortcuts", "answer", ""), "no");
  EXPECT_EQ(again.close(), 0u);
}

// The shortcuts made by release 0.1.1; release 0.2.0, extracted into another folder, starts.
TEST(Shortcuts, ANewerReleaseTakesThemOverAndTheOlderLeavesThem) {
  ShortcutScenario s;
  ASSERT_TRUE(s.ready()) << "the Desktop and Programs folders could not be pointed at the test's own";
  ASSERT_TRUE(make_link(s.desktop_lnk, s.exe));
  ASSERT_TRUE(make_link(s.menu_lnk, s.exe));
  write_text(s.record.path, "[shortcuts]\r\nanswer = yes\r\ndesktop = " + vkx::utf8_of(s.desktop_lnk) +
                                "\r\nstart_menu = " + vkx::utf8_of(s.menu_lnk) + "\r\ntarget = " +
                                vkx::utf8_of(s.exe) + "\r\nversion = 0.1.1\r\n");
  const fs::path newer = s.root / "VKMR 0.2.0" / "VKMR-Launcher.exe";
  s.release_at(newer);
  testbed::set_launcher_version(newer, "0.2.0");

  {
    auto l = driver::Launcher::start(newer);
    ASSERT_TRUE(l.wait_window());
    EXPECT_TRUE(poll([&] { return link_target(s.desktop_lnk) == newer && link_target(s.menu_lnk) == newer; }))
        << "desktop: " << link_target(s.desktop_lnk) << ", Start menu: " << link_target(s.menu_lnk);
    EXPECT_EQ(l.close(), 0u);
  }
  vkx::Ini record = s.record.read();
  EXPECT_EQ(record.get_or("shortcuts", "answer", ""), "yes");
  EXPECT_EQ(path_in(record, "target"), newer);
  EXPECT_EQ(record.get_or("shortcuts", "version", ""), "0.2.0");
  EXPECT_EQ(path_in(record, "desktop"), s.desktop_lnk);
  EXPECT_EQ(path_in(record, "start_menu"), s.menu_lnk);

  // The older release started again leaves them with the newer one, which still exists. Its
  // start-up message comes before the close, so it has had its turn once it ended.
  const std::string before = read_text(s.record.path);
  {
    auto l = driver::Launcher::start(s.exe);
    ASSERT_TRUE(l.wait_window());
    EXPECT_EQ(l.close(), 0u);
  }
  EXPECT_EQ(link_target(s.desktop_lnk), newer);
  EXPECT_EQ(link_target(s.menu_lnk), newer);
  EXPECT_EQ(read_text(s.record.path), before);

  // Once the newer release's folder is deleted, the older one takes them back.
  fs::remove_all(newer.parent_path());
  {
    auto l = driver::Launcher::start(s.exe);
    ASSERT_TRUE(l.wait_window());
    EXPECT_TRUE(poll([&] { return link_target(s.desktop_lnk) == s.exe && link_target(s.menu_lnk) == s.exe; }))
        << "desktop: " << link_target(s.desktop_lnk) << ", Start menu: " << link_target(s.menu_lnk);
    EXPECT_EQ(l.close(), 0u);
  }
  record = s.record.read();
  EXPECT_EQ(path_in(record, "target"), s.exe);
  EXPECT_EQ(record.get_or("shortcuts", "version", ""), "0.1.1");
}

}  // namespace

// The More menu's shortcuts item removes the launcher's shortcuts once they exist and makes both
// again when they do not; its text follows.
TEST(Shortcuts, TheMenuItemRemovesThemAndAddsThemAgain) {
  ShortcutScenario s;
  ASSERT_TRUE(s.ready()) << "the Desktop and Programs folders could not be pointed at the test's own";
  testbed::set_launcher_version(s.exe, "0.1.1");
  ASSERT_TRUE(make_link(s.desktop_lnk, s.exe));
  ASSERT_TRUE(make_link(s.menu_lnk, s.exe));
  write_text(s.record.path, "[shortcuts]\r\nanswer = yes\r\ndesktop = " + vkx::utf8_of(s.desktop_lnk) +
                                "\r\nstart_menu = " + vkx::utf8_of(s.menu_lnk) + "\r\ntarget = " +
                                vkx::utf8_of(s.exe) + "\r\nversion = 0.1.1\r\n");
  const std::wstring remove = L"Remove the desktop shortcut and Start menu entry";
  const std::wstring add = L"Add a desktop shortcut and Start menu entry";
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);

  const std::vector<MenuItem> made = more_menu_items(w);
  ASSERT_TRUE(find_item(made, remove)) << "the item reads otherwise while the shortcuts exist";
  EXPECT_FALSE(find_item(made, remove)->greyed);
  ASSERT_TRUE(choose_menu(w, {remove}));
  EXPECT_TRUE(poll([&] { return !fs::exists(s.desktop_lnk) && !fs::exists(s.menu_lnk); }));
  EXPECT_TRUE(poll([&] { return s.record.read().get_or("shortcuts", "answer", "") == "no"; }));
  EXPECT_TRUE(find_item(more_menu_items(w), add));

  ASSERT_TRUE(choose_menu(w, {add}));
  EXPECT_TRUE(poll([&] { return link_target(s.desktop_lnk) == s.exe && link_target(s.menu_lnk) == s.exe; }))
      << "desktop: " << link_target(s.desktop_lnk) << ", Start menu: " << link_target(s.menu_lnk);
  EXPECT_FALSE(wait_dialog(w, 500ms)) << "no warning when both were made";
  EXPECT_TRUE(find_item(more_menu_items(w), remove));
  EXPECT_EQ(s.record.read().get_or("shortcuts", "answer", ""), "yes");
  EXPECT_EQ(l.close(), 0u);
}
