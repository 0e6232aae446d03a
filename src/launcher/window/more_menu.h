// The More menu: its items, their order, texts, check marks and enable rules, built anew at each
// opening from the window's state, and the commands no other module owns. Window thread only.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// What the menu's rules read, taken when it opens.
struct MenuFacts {
  bool data = false;     // the game data folder is set
  bool playing = false;  // the game runs
  bool busy = false;     // Set up or Prepare files runs, or the game data is being removed
  bool ready = false;    // g_ready and inputs_ok()
  bool release = false;  // a release launcher (g_embedded)
  bool sim60 = false;
  bool shortcuts_made = false;
};

// One row of the menu: a submenu, a separator or a command.
struct MenuRow {
  enum Kind { kScale, kMonitor, kPresets, kSeparator, kCommand } kind = kCommand;
  int id = 0;  // commands only
  std::wstring text;
  bool enabled = false;
  bool checked = false;
  bool operator==(const MenuRow&) const = default;
};

// The rows in menu order for these facts. The Monitor row is always listed; the menu leaves it
// out when fewer than two monitors are attached.
std::vector<MenuRow> menu_rows(const MenuFacts& f);

// The facts as the window has them now, with whether the install record says the shortcuts
// are made (read from the disk by the caller).
MenuFacts menu_facts(bool shortcuts_made);

// A click of "More...": builds the menu and opens it at the button's top-left corner, growing
// upwards; the chosen item arrives as WM_COMMAND.
void more_menu();

// The menu's command ids of the window procedure: true when `id` was one of them.
bool on_menu_command(int id);

}  // namespace launcher
