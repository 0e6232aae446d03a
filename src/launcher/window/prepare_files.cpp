#include "window/prepare_files.h"

#include <atomic>
#include <optional>

#include "base/data_lock.h"
#include "base/file_info.h"
#include "base/text.h"
#include "install/install.h"
#include "known_inputs.h"
#include "prepare/finder.h"
#include "startup/state.h"
#include "window/install_offer.h"
#include "window/place_questions.h"
#include "window/questions.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {

Rpcs3Prep g_prep;

namespace {

const std::wstring kSystemSoftware = widen(vkx::inputs::kSystemSoftware);  // "4.93"
const std::wstring kEmulator = widen(kEmulatorSite);


// The run's end: the decrypted files' folder taken and checked, or the failure as the note.
void end_run(const Rpcs3Prep::View& v) {
  if (!v.ok) {
    g_note = shown_text(v.error);
    update_buttons();
    return;
  }
  set_text(kFilesEdit, g_win.prep_out.wstring());
  g_note.clear();
  refresh_paths_from_ui();  // saves the paths, shows "Checking..." and checks again
  note_install();
  g_data_counted = false;
  refresh_data_row();
}

// The view, taken at most once a frame (g_win.prep_view). A notification is posted only while
// none waits to be taken (g_win.prep_posted), so at most one WM_PREP is ever queued, and the
// last one of a run (posted after running() turned false) always goes out.
void show_prep_view() {
  g_win.prep_posted = false;  // before the copy: a change after it posts again
  const Rpcs3Prep::View v = g_prep.view();
  if (v.ask != g_win.asked) {
    g_win.asked = v.ask;
    if (v.ask) bring_forward(v.ask);
  }
  if (!v.finished) {
    if (g_prep.running()) set_status_text(shown_text(v.status));
    return;
  }
  if (g_prep.running() || g_win.prep_end_handled) return;
  g_win.prep_end_handled = true;
  g_win.prep_lock = DataLock();  // the worker wrote its last: another launcher may work there now
  end_run(v);
}

// Posts WM_PREP unless one waits to be taken. Worker thread; `wnd` is a copy.
void post_prep(HWND wnd) {
  if (g_win.prep_posted.exchange(true)) return;
  if (!PostMessageW(wnd, WM_PREP, 0, 0)) g_win.prep_posted = false;  // the window is gone or its queue full
}

// Steps 3 and 4: the remembered RPCS3 while it is a file; else the one a search finds, when
// the player takes it; else the one the player chooses. Empty: the player stopped.
fs::path choose_rpcs3() {
  if (is_file(g_rpcs3)) return g_rpcs3;
  fs::path found;
  {
    WaitCursor wait;
    found = aside(find_rpcs3);
  }
  if (!found.empty()) {
    // Still there once the player has read the question: taken.
    if (message(found_rpcs3_text(found), MB_YESNO | MB_ICONQUESTION) == IDYES && is_file(found)) return found;
  } else {
    message(rpcs3_not_found_text(), MB_OK | MB_ICONINFORMATION);
  }
  return pick(false, rpcs3_chooser_title(), known_folder(UserFolder::Downloads), L"RPCS3", L"rpcs3.exe");
}

// Step 5: the remembered update file while it declares 4.93; else the one of 4.93 a search
// finds, when the player takes it; else the one the player chooses, when it declares 4.93.
// Empty: the player stopped (after the warning for a wrong file).
fs::path choose_pup() {
  if (pup_version(g_pup) == vkx::inputs::kSystemSoftware) return g_pup;
  FoundPup found;
  {
    WaitCursor wait;
    found = aside([] {
      std::vector<std::pair<fs::path, std::string>> versions;
      for (const fs::path& p : find_pups()) versions.emplace_back(p, pup_version(p));
      return found_pup(versions);
    });
  }
  if (!found.taken.empty()) {
    if (message(found_pup_text(found.taken), MB_YESNO | MB_ICONQUESTION) == IDYES) return found.taken;
  } else {
    message(pup_not_found_text(found.other), MB_OK | MB_ICONINFORMATION);
  }
  const fs::path chosen =
      pick(false, pup_chooser_title(), known_folder(UserFolder::Downloads), L"PS3 system software update", L"*.PUP");
  if (chosen.empty()) return {};
  const std::string version = pup_version(chosen);
  if (version != vkx::inputs::kSystemSoftware) {
    message(wrong_pup_text(version), MB_OK | MB_ICONWARNING);
    return {};
  }
  return chosen;
}

}  // namespace

// ---- The decisions and words ---------------------------------------------------------------

FoundPup found_pup(const std::vector<std::pair<fs::path, std::string>>& found) {
  FoundPup out;
  for (const auto& [path, version] : found) {
    if (version == vkx::inputs::kSystemSoftware) {
      out.taken = path;
      break;
    }
    if (!version.empty()) out.other = version;
  }
  return out;
}

std::wstring no_eboot_text(bool disc_chosen) {
  return disc_chosen ? L"The game's folder has no PS3_GAME\\USRDIR\\EBOOT.BIN, the game itself. Choose the folder of "
                       L"the complete game (the one with PS3_GAME)."
                     : L"Choose the game's folder first (the one with PS3_GAME).";
}

std::wstring found_rpcs3_text(const fs::path& rpcs3_exe) {
  return L"Found RPCS3:\n" + rpcs3_exe.wstring() + L"\n\nUse it to prepare the files?";
}

std::wstring rpcs3_not_found_text() {
  return L"RPCS3 was not found in the usual places. Choose your rpcs3.exe next (RPCS3 is free from " + kEmulator +
         L"; it is only used to decrypt your own files, once).";
}

std::wstring rpcs3_chooser_title() {
  return L"Your RPCS3 (rpcs3.exe; get it from " + kEmulator + L"): it prepares the files once";
}

std::wstring found_pup_text(const fs::path& pup) {
  return L"Found the PS3 system software " + kSystemSoftware + L" update file:\n" + pup.wstring() + L"\n\nUse it?";
}

std::wstring pup_not_found_text(const std::string& other) {
  if (other.empty())
    return L"The PS3 system software update file PS3UPDAT.PUP was not found in the usual places. Choose it next "
           L"(version " + kSystemSoftware + L", free from " + kConsoleSite + L").";
  return L"A PS3UPDAT.PUP was found, but it is system software " + shown_text(other) + L"; the port needs " +
         kSystemSoftware + L" (" + kConsoleSite + L"). Choose the right file next.";
}

std::wstring pup_chooser_title() {
  return L"PS3 system software " + kSystemSoftware + L" update file (PS3UPDAT.PUP, from " + kConsoleSite + L")";
}

std::wstring wrong_pup_text(const std::string& version) {
  if (version.empty()) return L"This is not a PS3 system software update file (PS3UPDAT.PUP).";
  return L"This update file is PS3 system software " + shown_text(version) + L"; the port needs " + kSystemSoftware +
         L" (" + kConsoleSite + L").";
}

// ---- The window's side -------------------------------------------------------------------

void prepare_files() {
  // 1. The game's executable: the verified EBOOT.elf, or the EBOOT.BIN RPCS3 decrypts.
  const fs::path eboot_elf = g_eboot_ok;
  if (eboot_elf.empty() && !is_file(g_cfg.disc / L"PS3_GAME" / L"USRDIR" / L"EBOOT.BIN")) {
    message(no_eboot_text(!g_cfg.disc.empty()), MB_OK | MB_ICONINFORMATION);
    return;
  }
  // 2. The decrypted files go into the game data folder.
  if (!confirm_place()) {
    update_buttons();
    return;
  }
  // One launcher at a time works in a game data folder; held until the run's end.
  std::optional<DataLock> lock = take_data_lock(g_cfg.data);
  if (!lock) {
    message(widen(data_busy_text(g_cfg.data)), MB_OK | MB_ICONWARNING);
    update_buttons();
    return;
  }
  // 3-4. RPCS3.
  const fs::path rpcs3 = choose_rpcs3();
  if (rpcs3.empty()) return;
  // 5. The update file, unless this RPCS3 holds the modules already.
  fs::path pup;
  if (aside([&] { return rpcs3_system_software(rpcs3); }) != vkx::inputs::kSystemSoftware) {
    pup = choose_pup();
    if (pup.empty()) return;
  }
  // 6.
  g_rpcs3 = rpcs3;
  if (!pup.empty()) g_pup = pup;
  save_paths();
  // The questions ran message loops of their own: something may have started meanwhile.
  if (busy()) return;
  // 7. Never a work folder against the current folder: without a game data folder the worker
  // refuses the job.
  Rpcs3Job job;
  job.rpcs3_exe = rpcs3;
  job.pup = pup;
  job.disc = g_cfg.disc;
  job.eboot_elf = eboot_elf;
  if (g_cfg.data.is_absolute()) {
    job.work = g_cfg.data / L"rpcs3-work";
    job.out = g_cfg.data / L"decrypted";
  }
  g_win.prep_out = job.out;
  g_note.clear();
  g_win.asked = nullptr;
  g_win.prep_end_handled = false;
  g_win.prep_posted = false;
  const HWND wnd = g_wnd;
  g_prep.start(job, [wnd] { post_prep(wnd); });
  g_win.prep_lock = std::move(*lock);
  update_buttons();
}

void on_prep_update() { paced_view(g_win.prep_view, show_prep_view); }

void bring_forward(HWND w) {
  if (!IsWindow(w)) return;
  if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
  if (SetForegroundWindow(w)) return;
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = w;
  flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  flash.uCount = 0;
  flash.dwTimeout = 0;  // the default rate
  FlashWindowEx(&flash);
}

void end_prepare() {
  g_prep.cancel();
  // The worker ends RPCS3's copy, deletes the work folder and clears running() just before its
  // last notification, which only posts to a window that is gone; the object's destructor then
  // joins the thread.
  while (g_prep.running()) Sleep(10);
}

}  // namespace launcher
