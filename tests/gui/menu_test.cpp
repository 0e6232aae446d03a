// The More menu on the real window, read from the menu itself (the window driver loads a small
// reader into the launcher, since a menu can be read only in its own process) and chosen with
// the keyboard as a player can: its items, order, texts, check marks and greyed states in each
// situation of the window, and the commands that belong to the menu itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "driver.h"
#include "file.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using namespace scenario;

// The rows of the menu as the player reads them: text ("-" for a separator), then "*" when
// greyed and "v" when checked.
std::vector<std::wstring> rows(const std::vector<MenuItem>& items) {
  std::vector<std::wstring> out;
  for (const MenuItem& i : top_items(items))
    out.push_back(i.separator ? L"-" : i.text + (i.greyed ? L" *" : L"") + (i.checked ? L" v" : L""));
  return out;
}

std::string show(const std::vector<std::wstring>& rows) {
  std::string out;
  for (const auto& r : rows) out += "\n  " + vkx::utf8_of(fs::path(r));
  return out;
}

// A development launcher in a source tree: its game data folder is the tree's own.
TEST(More, ADevelopmentLauncherGreysTheShortcutsAndTheRemoval) {
  scenario::Launcher s("dev");
  const testbed::World world = testbed::make_world(s.root / "world", testbed::Sizes::small());
  s.choose(world.disc, world.files);
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  ASSERT_TRUE(poll([&] { return control_text(w, kFilesState) == kFilesOk; }));
  const std::vector<MenuItem> items = more_menu_items(w);
  const std::vector<std::wstring> expected = {
      L"Render scale",
      L"Presets",
      L"-",
      L"Open the saves folder",
      L"Back up the saves",
      L"Restore saves...",
      L"-",
      L"Play in safe mode (default display settings, this start only) *",
      L"Game steps at 60 per second (experimental)...",
      L"Reset all settings...",
      L"-",
      L"Rebuild the game *",
      L"Open the setup log", L"Save a support report...",
      L"Which files does the port need?",
      L"Choose keys.txt...",
      L"-",
      L"Add a desktop shortcut and Start menu entry *",
      L"Remove game data... *",
  };
  EXPECT_EQ(rows(items), expected) << show(rows(items));
  const MenuItem* remove = find_item(items, L"Remove game data...");
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->id, 385);

  ASSERT_TRUE(choose_menu(w, {L"Which files does the port need?"}));
  HWND box = wait_dialog(w);
  ASSERT_TRUE(box);
  EXPECT_EQ(text_of(box), L"The files the port needs");
  EXPECT_NE(message_box_text(box).find(L"PS3_GAME"), std::wstring::npos) << vkx::utf8_of(fs::path(message_box_text(box)));
  answer(box, IDOK);
  EXPECT_TRUE(poll([&] { return !IsWindow(box); }));
  EXPECT_EQ(l.close(), 0u);
}

// "Open the setup log" does nothing while there is no launcher.log, then opens it with the shell.
TEST(More, TheSetupLogOpensThroughTheShellOnceThereIsOne) {
  ShellOpensWith shell(L".log", L"open");
  ASSERT_TRUE(shell.done()) << "the .log type could not be registered in the prefix";
  scenario::Launcher s("log");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  const fs::path log = s.tree / "local" / "launcher.log";
  ASSERT_FALSE(fs::exists(log));
  ASSERT_TRUE(choose_menu(w, {L"Open the setup log"}));
  EXPECT_FALSE(wait_dialog(w, 1s)) << "no message when there is no log";
  EXPECT_TRUE(shell.opened().empty());

  write_text(log, "12:00:00 Set up starts\r\n");
  ASSERT_TRUE(choose_menu(w, {L"Open the setup log"}));
  ASSERT_TRUE(poll([&] { return !shell.opened().empty(); })) << "the shell opened nothing";
  const std::wstring line = shell.opened()[0];
  EXPECT_NE(line.find(L"\"" + log.wstring() + L"\""), std::wstring::npos) << vkx::utf8_of(fs::path(line));
  EXPECT_EQ(l.close(), 0u);
}

}  // namespace
