// The More menu.
#include "window/more_menu.h"

#include <windows.h>
#include <shellapi.h>

#include "files/inputs.h"
#include "install/shortcuts.h"
#include "startup/state.h"
#include "window/display.h"
#include "window/keys.h"
#include "window/play.h"
#include "window/questions.h"
#include "window/report.h"
#include "window/saves_menu.h"
#include "window/setup_progress.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

// The popup menu; destroying it destroys its submenus too.
void destroy_menu(HMENU m) { DestroyMenu(m); }
HMENU no_menu() { return nullptr; }
using Menu = Owned<HMENU, no_menu, destroy_menu>;

MenuRow command(int id, const wchar_t* text, bool enabled, bool checked = false) {
  return {MenuRow::kCommand, id, text, enabled, checked};
}

MenuRow separator() { return {MenuRow::kSeparator, 0, L"", false, false}; }

void open_setup_log() {
  const fs::path log = g_cfg.data / L"launcher.log";
  std::error_code ec;
  if (g_cfg.data.empty() || !fs::is_regular_file(log, ec)) return;
  open_in_shell(L"open", log);
}

void show_files_help() {
  const std::wstring help = files_help();
  shell_beside([&] { MessageBoxW(g_wnd, help.c_str(), L"The files the port needs", MB_OK | MB_ICONINFORMATION); });
}

// The submenus' first ids and the count of entries each may have before the next range.
constexpr int kRange = 20;

}  // namespace

std::vector<MenuRow> menu_rows(const MenuFacts& f) {
  const bool idle = f.data && !f.playing;
  const bool startable = !f.busy && !f.playing && f.ready;
  return {
      {MenuRow::kScale, 0, L"Render scale", idle},
      {MenuRow::kMonitor, 0, L"Monitor", idle},
      {MenuRow::kPresets, 0, L"Presets", idle},
      separator(),
      command(kMenuSavesOpen, L"Open the saves folder", f.data),
      command(kMenuSavesBackup, L"Back up the saves", idle),
      command(kMenuSavesRestore, L"Restore saves...", idle),
      separator(),
      command(kMenuSafePlay, L"Play in safe mode (default display settings, this start only)", startable),
      command(kMenuSim60, L"Game steps at 60 per second (experimental)...", idle, f.sim60),
      command(kMenuResetSettings, L"Reset all settings...", idle),
      separator(),
      command(kMenuRebuild, L"Rebuild the game", startable),
      command(kMenuOpenLog, L"Open the setup log", f.data),
      command(kMenuReport, L"Save a support report...", f.data),
      command(kMenuWhichFiles, L"Which files does the port need?", true),
      command(kMenuKeys, L"Choose keys.txt...", f.data),
      separator(),
      {MenuRow::kCommand, kMenuShortcuts, shortcuts_item_text(f.shortcuts_made),
       shortcuts_item_enabled(f.release, f.busy)},
      command(kMenuRemove, L"Remove game data...", f.release && !f.busy && !f.playing && f.data),
  };
}

MenuFacts menu_facts(bool shortcuts_made) {
  MenuFacts f;
  f.data = !g_cfg.data.empty();
  f.playing = g_game.valid();
  f.busy = busy();
  f.ready = g_ready && inputs_ok();
  f.release = g_embedded;
  f.sim60 = g_sim60;
  f.shortcuts_made = shortcuts_made;
  return f;
}

void more_menu() {
  // settings.ini's display values and the install record's shortcuts are read aside, in one
  // trip: the window answers meanwhile.
  struct Read {
    vkx::settings::Display display;
    bool shortcuts_made = false;
  };
  const fs::path settings = settings_path();
  const Read read = aside([&] {
    Read r;
    r.display = read_display_in(settings);
    r.shortcuts_made = read_shortcuts().made();
    return r;
  });
  const vkx::settings::Display& d = read.display;
  Menu menu(CreatePopupMenu());
  if (!menu) return;
  for (const MenuRow& row : menu_rows(menu_facts(read.shortcuts_made))) {
    switch (row.kind) {
      case MenuRow::kScale: add_scale_menu(menu.get(), row.enabled, d, kMenuScale); break;
      case MenuRow::kMonitor: add_monitor_menu(menu.get(), row.enabled, d, kMenuMonitor); break;
      case MenuRow::kPresets: add_preset_menu(menu.get(), row.enabled, kMenuPreset); break;
      case MenuRow::kSeparator: AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr); break;
      case MenuRow::kCommand:
        AppendMenuW(menu.get(),
                    MF_STRING | (row.enabled ? MF_ENABLED : MF_GRAYED) | (row.checked ? MF_CHECKED : MF_UNCHECKED),
                    static_cast<UINT_PTR>(row.id), row.text.c_str());
        break;
    }
  }
  RECT button{};
  GetWindowRect(item(kMore), &button);
  // The chosen command arrives as WM_COMMAND once the menu closed.
  TrackPopupMenu(menu.get(), TPM_LEFTALIGN | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, button.left, button.top, 0, g_wnd,
                 nullptr);
}

bool on_menu_command(int id) {
  if (id >= kMenuScale && id < kMenuScale + kRange) {
    choose_scale(static_cast<std::size_t>(id - kMenuScale));
  } else if (id >= kMenuMonitor && id < kMenuMonitor + kRange) {
    choose_monitor(static_cast<std::size_t>(id - kMenuMonitor));
  } else if (id >= kMenuPreset && id < kMenuPreset + kRange) {
    choose_preset(static_cast<std::size_t>(id - kMenuPreset));
  } else {
    switch (id) {
      case kMenuSavesOpen: open_saves_folder(); break;
      case kMenuSavesBackup: back_up_saves(); break;
      case kMenuSavesRestore: restore_saves(); break;
      case kMenuSafePlay: play(true); break;
      case kMenuSim60: toggle_sim60(); break;
      case kMenuResetSettings:
        reset_settings();
        break;
      case kMenuRebuild: start_setup(); break;
      case kMenuOpenLog: open_setup_log(); break;
      case kMenuReport: save_support_report(); break;
      case kMenuWhichFiles: show_files_help(); break;
      case kMenuKeys: choose_keys(); break;
      case kMenuShortcuts: shortcuts_command(); break;
      default: return false;
    }
  }
  update_buttons();
  return true;
}

}  // namespace launcher
