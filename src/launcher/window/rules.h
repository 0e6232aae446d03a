// The window's rules as plain functions of values: what is shown and enabled, the status
// line's idle text, the game data row's text and the state lines' colours.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "files/inputs.h"
#include "install/install.h"

namespace launcher {

// "%.1f GB" from 2^30 bytes up, "%.0f MB" from 2^20 up, else "%.0f KB".
std::wstring size_text(std::uint64_t bytes);

// What update_buttons decides from.
struct ButtonFacts {
  bool setup_running = false;
  bool prep_running = false;
  bool removing = false;
  bool playing = false;
  bool ready = false;          // the game data folder is set and Set up finished for these inputs
  bool files_missing = false;  // Prepare files is offered
  bool inputs_ok = false;
  bool data_ok = false;
  bool data_set = false;
  bool borderless = false;  // the settings file's display mode
};

struct ButtonView {
  bool prep_shown = false, prep_enabled = false;
  bool setup_shown = false, setup_enabled = false;
  bool cancel_shown = false, progress_shown = false;
  bool play_enabled = false;
  bool folders_enabled = false;  // both Browse..., both editable path boxes, Change...
  bool display_enabled = false;  // the mode and frame-rate boxes
  bool resolution_enabled = false;
  bool idle = false;  // the status line shows idle_status()
};

ButtonView button_view(const ButtonFacts& f);

// What the idle status line is chosen from, in its order of precedence.
struct IdleFacts {
  std::wstring note;
  bool removing = false;
  bool ready = false;
  bool data_ok = false;
  std::uint64_t free = 0, needed = 0;  // on the game data folder's drive; what Set up still needs
  bool disc_set = false;
  bool files_missing = false;
  bool inputs_ok = false;
  bool has_build = false;
};

std::wstring idle_text(const IdleFacts& f);

// The game data row's text.
struct DataRowFacts {
  bool data_ok = false;
  Risk risk = Risk::None;
  bool place_kept = false;
  bool has_install = false;
  bool counted = false;
  std::uint64_t bytes = 0, free = 0, needed = 0;
};

std::wstring data_row_text(const DataRowFacts& f);
// The row is red: the folder is not acceptable, or risky and not kept.
bool data_row_bad(bool data_ok, Risk risk, bool place_kept);

// The text colour of a state line for a verdict (grey for Empty).
COLORREF verdict_colour(Verdict v);

}  // namespace launcher
