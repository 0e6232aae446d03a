// The More menu's rows as a function of the window's state: which items are greyed, checked
// and how the shortcuts item reads, in each situation of the window.
#include <gtest/gtest.h>

#include <string>

#include "window/more_menu.h"

namespace {

using namespace launcher;

// The enabled ones among the rows that are items, as a string of their first letters (a
// submenu by its name's first letter, separators left out), for a readable table.
std::wstring enabled_items(const MenuFacts& f) {
  std::wstring out;
  for (const MenuRow& r : menu_rows(f))
    if (r.kind != MenuRow::kSeparator && r.enabled) out += r.text.substr(0, 3) + L" ";
  return out;
}

MenuFacts idle_release() {
  MenuFacts f;
  f.data = true;
  f.ready = true;
  f.release = true;
  return f;
}

TEST(MoreMenu, EachSituationEnablesItsItems) {
  MenuFacts none;  // no game data folder, a development launcher
  MenuFacts none_release = none;
  none_release.release = true;
  MenuFacts idle = idle_release();
  MenuFacts playing = idle;
  playing.playing = true;
  MenuFacts busy = idle;
  busy.busy = true;
  MenuFacts dev = idle;
  dev.release = false;
  MenuFacts not_ready = idle;
  not_ready.ready = false;
  MenuFacts dev_playing = playing;
  dev_playing.release = false;
  struct Case {
    const char* what;
    MenuFacts facts;
    const wchar_t* enabled;
  } cases[] = {
      {"no game data folder", none, L"Whi "},
      {"no game data folder, a release launcher", none_release, L"Whi Add "},
      {"idle", idle, L"Ren Mon Pre Ope Bac Res Pla Gam Res Reb Ope Sav Whi Cho Add Rem "},
      {"the game runs", playing, L"Ope Ope Sav Whi Cho Add "},
      {"the game runs, a development launcher", dev_playing, L"Ope Ope Sav Whi Cho "},
      {"Set up runs", busy, L"Ren Mon Pre Ope Bac Res Gam Res Ope Sav Whi Cho "},
      {"a development launcher", dev, L"Ren Mon Pre Ope Bac Res Pla Gam Res Reb Ope Sav Whi Cho "},
      {"not built yet", not_ready, L"Ren Mon Pre Ope Bac Res Gam Res Ope Sav Whi Cho Add Rem "},
  };
  for (const Case& c : cases) EXPECT_EQ(enabled_items(c.facts), c.enabled) << c.what;
}

TEST(MoreMenu, OrderIdsChecksAndTheShortcutsText) {
  MenuFacts f = idle_release();
  const std::vector<MenuRow> rows = menu_rows(f);
  std::vector<int> ids;
  for (const MenuRow& r : rows) ids.push_back(r.kind == MenuRow::kCommand ? r.id : -r.kind);
  const int sep = -MenuRow::kSeparator;
  EXPECT_EQ(ids, (std::vector<int>{-MenuRow::kScale, -MenuRow::kMonitor, -MenuRow::kPresets, sep, 360, 361, 362, sep,
                                   370, 387, 371, sep, 381, 382, 388, 383, 386, sep, 384, 385}));
  for (const MenuRow& r : rows) EXPECT_FALSE(r.checked) << r.id;
  EXPECT_EQ(rows[18].text, L"Add a desktop shortcut and Start menu entry");

  f.sim60 = true;
  f.shortcuts_made = true;
  const std::vector<MenuRow> on = menu_rows(f);
  for (const MenuRow& r : on) EXPECT_EQ(r.checked, r.id == 387) << r.id;
  EXPECT_EQ(on[18].text, L"Remove the desktop shortcut and Start menu entry");
}

}  // namespace
