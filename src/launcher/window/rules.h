// The window's rules as plain functions of values: what is shown and enabled, the status
// line's idle text, the game data row's text, the state lines' colours and what a folder box's
// text is taken as.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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
  bool data_usable = true;  // the build can use the game data folder (judge_data_folder)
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
  std::wstring unusable;  // why the build cannot use the game data folder; empty when it can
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
  std::wstring unusable;  // the row's text when the build cannot use the folder; empty when it can
  Risk risk = Risk::None;
  bool place_kept = false;
  bool has_install = false;
  bool counted = false;
  std::uint64_t bytes = 0, free = 0, needed = 0;
};

std::wstring data_row_text(const DataRowFacts& f);
// The row is red: the folder is not acceptable, the build cannot use it, or it is risky and
// not kept.
bool data_row_bad(bool data_ok, bool usable, Risk risk, bool place_kept);

// What the window takes from the text of a folder box, typed or pasted.
struct TypedPath {
  std::wstring text;             // what the box shows afterwards
  std::filesystem::path folder;  // the folder to use; empty when there is none or it is refused
  std::string refusal;           // why the text is not used (the row's Bad text); empty when it is
};

// The longest path Windows has (in UTF-16 units, with the \\?\ prefix); anything longer is no path.
inline constexpr std::size_t kLongestPath = 32767;

// Blanks around the text, then a double quote at either end (Explorer's "Copy as path" puts
// the path in quotes) and the blanks inside them are removed. A path that is not absolute is
// refused: it would be taken from whatever the current folder is, and saved so. A text longer
// than any path is refused and not kept in the box either.
TypedPath typed_path(std::wstring_view text);
// Whether a row's stored verdict is a refusal of its box's text.
bool is_refusal(const Status& row);
// Whether leaving a folder box changes anything: the folder taken from it is not the one held,
// or its row would say something else about a refused text.
bool box_changed(const TypedPath& typed, const std::filesystem::path& held, const Status& row);

// The text as a place too small for it shows it: the whole text when `fits` says it fits;
// otherwise the longest beginning that fits with "..." and the kept end behind it. The kept end
// is the setup log's note (" (More > Open the setup log)") when the text ends with it, else
// the last sentence when the text holds several and that one is short, else nothing. A
// beginning ends at a word's end when one ends a little before, never inside a surrogate pair;
// blanks before the "..." are dropped.
std::wstring fitted_text(const std::wstring& text, const std::function<bool(const std::wstring&)>& fits);

// The text colour of a state line for a verdict (grey for Empty).
COLORREF verdict_colour(Verdict v);

}  // namespace launcher
