// The display settings in the window: where settings.ini lives for the launcher, reading and
// changing it, filling the mode, resolution and frame-rate boxes from it and from the monitor's
// display modes, what each choice writes, and the render scale, monitor and preset submenus of
// the More menu with the settings reset.
//
// The lists are built by plain functions of values (the *_list and *_entries functions); the
// rest reads the system and the controls and runs on the window thread only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ini.h"
#include "settings_file.h"

namespace launcher {

// One entry of the resolution box; zeros for the desktop entry, a rate of 0 for sizes without one.
struct ModeItem {
  int w = 0, h = 0, hz = 0;
  bool operator==(const ModeItem&) const = default;
};

struct MonitorItem {
  std::wstring device;  // \\.\DISPLAY1; empty: the current display device
  RECT rect{};          // the monitor and its work area, in desktop coordinates
  RECT work{};
  bool primary = false;
};

// The attached monitors in Windows' order.
std::vector<MonitorItem> monitors();

// The entries of the resolution box in its order, and of the two submenus as the More menu last
// built them (its commands pick entry i by index).
extern std::vector<ModeItem> g_res_items;
extern std::vector<int> g_scale_items;
extern std::vector<MonitorItem> g_monitor_items;

struct Preset {
  const wchar_t* name;  // the menu text
  const char* fps;      // written to fps
  int render_scale;
};
inline constexpr Preset kPresets[] = {
    {L"Standard: 60 fps, 100 %", "60", 100},
    {L"Modest PC: 60 fps, 75 %", "60", 75},
    {L"Handheld / low power: 30 fps, 75 %", "30", 75},
    {L"High refresh: 120 fps, 100 %", "120", 100},
};

// ---- The settings file ----------------------------------------------------------------

// settings.ini in the player's folder; empty while that folder is unknown.
std::filesystem::path settings_path();
// The file's display values (creating, migrating or completing the file on the way); a fresh
// Display when anything fails. Never shows a message.
vkx::settings::Display read_display();
// The same for the file `file`: touches no state of the window, so any thread may call it.
vkx::settings::Display read_display_in(const std::filesystem::path& file);
// Loads the file, applies `change`, saves the file. On any failure shows "Settings not saved: "
// and the error (warning box) and returns false.
bool edit_settings(const std::function<void(vkx::Ini&)>& change);

// ---- The three boxes ------------------------------------------------------------------

// A box's texts and which one is selected (-1: none).
struct ListChoice {
  std::vector<std::wstring> labels;
  int selected = -1;
};
// The resolution box: its texts with the entries behind them.
struct ResolutionList {
  std::vector<std::wstring> labels;
  std::vector<ModeItem> items;
  int selected = 0;
};
// One display mode as the monitor's device reports it.
struct DisplayMode {
  int w = 0, h = 0, hz = 0, bits = 0;
};

// The frame-rate box: the labels of fps_choices(), the last within 0.01 of fps selected; an
// untested rate adds "<fps_text> (untested)", selected.
ListChoice fps_list(double fps);
// The mode box: Windowed, Borderless fullscreen, Fullscreen, the mode's entry selected.
ListChoice mode_list(vkx::settings::Mode mode);
// Windowed: the sizes of window_sizes() that fit the work area (work_w x work_h) and the saved
// size wherever it stands; a saved size not in the table is appended. The saved one is selected.
ResolutionList windowed_list(const vkx::settings::Size& saved, int work_w, int work_h);
// Fullscreen: "Desktop (W x H, HZ Hz)" first, then the 32-bit modes at least 640 wide, once each,
// largest first; the saved mode selected (a size saved without a rate: its lowest rate).
ResolutionList fullscreen_list(const std::vector<DisplayMode>& modes, const ModeItem& desktop,
                               const vkx::settings::Display& d);
// Borderless: the monitor's current size, the only entry.
ResolutionList borderless_list(const ModeItem& current);

// What a selection `sel` in the box `id` writes ([display] key and value pairs), and `d` with a
// new mode or fullscreen mode taken in. `items`: the resolution box's entries.
struct SettingChange {
  std::vector<std::pair<std::string, std::string>> keys;
  vkx::settings::Display d;
};
SettingChange setting_change(int id, int sel, vkx::settings::Display d, const std::vector<ModeItem>& items);

// Whether two readings of the file show the same display row: the same frame rate, mode,
// window size, fullscreen mode and monitor.
bool same_row(const vkx::settings::Display& a, const vkx::settings::Display& b);

// Fills all three boxes from the file; does nothing while no game data folder is set. A box
// that already shows the same entries and selection is left as it is.
void load_settings_controls();
// The window is active again: another program may have changed the file meanwhile. Fills the
// boxes from the file when it no longer says what they show; true when it did (the window then
// runs update_buttons()). Does nothing while no game data folder is set.
bool reload_settings_controls();
// Refills the resolution box and g_res_items for d's mode on d's monitor.
void fill_resolutions(const vkx::settings::Display& d);
// Writes the selection of the box `id` to the file (saved even when nothing changed), applied to
// the file as it is at that moment (another program may have changed it since the boxes were
// filled): a size chosen from a list of another mode than the file's now writes nothing. Once
// saved, fills the boxes from the file, so that they show what it says; when the save failed they
// keep the player's choice, and a mode change refills the resolution box for the new mode. Does
// nothing while no game data folder is set. The window runs update_buttons() afterwards.
void save_setting(int id);

// The monitor the settings choose: the last one whose device name (UTF-8) is d.monitor, else
// the primary one, else an empty item (the current display device).
MonitorItem chosen_monitor(const vkx::settings::Display& d, const std::vector<MonitorItem>& list);
MonitorItem chosen_monitor(const vkx::settings::Display& d);
// The monitor's current mode; zeros when the query fails.
ModeItem monitor_size(const MonitorItem& m);

// ---- The More menu's submenus ---------------------------------------------------------

struct MenuEntry {
  std::wstring text;
  bool checked = false;
  bool operator==(const MenuEntry&) const = default;
};

// 50 to 200 in steps of 25, with `current` added in order when it is not among them.
std::vector<int> scale_list(int current);
// "N %" ("100 % (the output resolution)"), the current one checked.
std::vector<MenuEntry> scale_entries(const std::vector<int>& scales, int current);
// "N: W x H" (" (primary)"), numbered from 1; the one with the chosen device checked.
std::vector<MenuEntry> monitor_entries(const std::vector<MonitorItem>& list, const std::wstring& chosen_device);
std::vector<MenuEntry> preset_entries();

// Each builds its list (g_scale_items, g_monitor_items) and adds its submenu ("Render scale",
// "Monitor", "Presets") to the More menu, which then owns it; entry i sends the command
// first_id + i. True when the submenu was added.
bool add_scale_menu(HMENU more, bool enabled, const vkx::settings::Display& d, UINT first_id);
// Adds nothing when fewer than two monitors are attached.
bool add_monitor_menu(HMENU more, bool enabled, const vkx::settings::Display& d, UINT first_id);
bool add_preset_menu(HMENU more, bool enabled, UINT first_id);

// The commands of the submenus; an index outside the list built last does nothing.
void choose_scale(std::size_t i);
void choose_monitor(std::size_t i);
void choose_preset(std::size_t i);

// Renames the file to settings.ini.bak beside it, replacing an older backup; false when the
// rename failed.
bool back_up_settings_file(const std::filesystem::path& file);
// "Reset all settings...": asks, then backs the file up and refills the boxes, which writes the
// defaults. The caller runs update_buttons() afterwards. True when the player said yes.
bool reset_settings();

}  // namespace launcher
