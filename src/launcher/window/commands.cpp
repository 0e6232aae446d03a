// The window's commands: edits, clicks and closing.
#include <windows.h>

#include "startup/state.h"
#include "window/display.h"
#include "window/more_menu.h"
#include "window/place_questions.h"
#include "window/play.h"
#include "window/prepare_files.h"
#include "window/questions.h"
#include "window/removal.h"
#include "window/rules.h"
#include "window/setup_progress.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

void choose_folder(int edit, const wchar_t* title, const fs::path& start) {
  fs::path chosen = pick_folder(title, start);
  if (chosen.empty()) return;
  set_text(edit, chosen.wstring());
  refresh_paths_from_ui();
}

}  // namespace

void on_command(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp);
  const int code = HIWORD(wp);
  if (code == EN_KILLFOCUS && (id == kDiscEdit || id == kFilesEdit)) {
    const std::wstring text = get_text(id);
    const TypedPath typed = typed_path(text);
    const bool disc = id == kDiscEdit;
    if (box_changed(typed, disc ? g_cfg.disc : g_cfg.files, disc ? g_disc_check : g_files_check))
      refresh_paths_from_ui();  // which reads the box as typed, and cleans it
    else if (typed.text != text)
      set_text(id, typed.text);  // the box shows what is used
    return;
  }
  if (code == CBN_SELCHANGE && (id == kFps || id == kMode || id == kResolution)) {
    save_setting(id);
    update_buttons();
    return;
  }
  if (lp && code != BN_CLICKED) return;  // other notifications of controls

  switch (id) {
    case kDiscBrowse:
      choose_folder(kDiscEdit, L"The game's folder (it contains PS3_GAME)", g_cfg.disc);
      break;
    case kFilesBrowse:
      choose_folder(kFilesEdit, L"The folder with the decrypted files",
                    g_cfg.files.empty() ? g_cfg.disc : g_cfg.files);
      break;
    case kPrepFiles:
      if (IsWindowEnabled(item(kPrepFiles)) && !busy()) prepare_files();
      break;
    case kPrepare:
      if (IsWindowEnabled(item(kPrepare)) && !busy()) start_setup();  // a click queued before it was disabled
      break;
    case kCancel:
      if (g_prep.running())
        g_prep.cancel();
      else
        g_setup.cancel();
      break;
    case kDataBrowse:
      if (IsWindowEnabled(item(kDataBrowse))) change_data_folder();
      break;
    case kPlay:
      if (IsWindowEnabled(item(kPlay))) play(false);  // a click queued before it was disabled
      break;
    case kMore: more_menu(); break;
    case kMenuRemove: if (g_embedded && !busy() && !g_game && !g_cfg.data.empty()) remove_game_data(); break;
    // The More menu's items; its greying at the time it opened is their guard.
    default: on_menu_command(id); break;
  }
}

void on_close() {
  if (busy() && message(L"The launcher is still working. Stop it and close?", MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  g_setup.cancel();
  g_prep.cancel();
  DestroyWindow(g_wnd);
}

}  // namespace launcher
