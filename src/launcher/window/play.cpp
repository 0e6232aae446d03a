#include "window/play.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "files/inputs.h"
#include "install/saves.h"
#include "setup/process.h"
#include "setup/setup.h"
#include "startup/state.h"
#include "window/display.h"
#include "window/keys.h"
#include "window/questions.h"
#include "window/setup_progress.h"
#include "window/window.h"
#include "bytes.h"
#include "line_text.h"

namespace fs = std::filesystem;

namespace launcher {

// ---- Decisions ---------------------------------------------------------------------------

std::wstring game_command_line(const GameFolders& f, bool safe_mode) {
  std::wstring cmd = quote_arg(f.exe.native());
  cmd += L" --data " + quote_arg(f.data.native());
  cmd += L" --user " + quote_arg(f.user.native());
  cmd += L" --disc " + quote_arg(f.disc.native());
  cmd += L" --flash " + quote_arg(f.flash.native());
  cmd += L" --keep-runs 10";
  cmd += L" --spu-collect --spu-cache " + quote_arg(f.records.native());
  if (safe_mode) cmd += L" --safe-mode";
  return cmd;
}

bool keys_question_needed(bool keys_ok, bool scripts_cached) { return !keys_ok && !scripts_cached; }

VsyncChange vsync_change(bool sim60, bool set_by_launcher) {
  if (sim60) return VsyncChange::Set;
  return set_by_launcher ? VsyncChange::Remove : VsyncChange::Leave;
}

fs::path newest_run_log(const fs::path& data) {
  if (data.empty()) return {};
  const fs::path runs = data / L"runs";
  std::error_code ec;
  fs::path newest;
  for (fs::directory_iterator it(runs, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const fs::path name = it->path().filename();
    if (newest.empty() || name.native() > newest.native()) newest = name;
  }
  return newest.empty() ? fs::path() : runs / newest / L"vkmr.log";
}

std::optional<std::wstring> fatal_error(std::istream& log) {
  const std::optional<std::string> line = vkx::fatal_line(log);
  if (!line) return std::nullopt;
  return shown_text(*line);
}

std::optional<std::wstring> log_error(const fs::path& log) {
  if (log.empty()) return std::nullopt;
  std::ifstream in(log, std::ios::binary);
  if (!in) return std::nullopt;
  return fatal_error(in);
}

std::wstring exit_note(const std::optional<std::wstring>& error, const fs::path& log) {
  std::wstring note = L"The game stopped with an error";
  note += error ? L": " + *error : std::wstring(L".");
  return note + L" Log: " + log.native();
}

bool spu_question_due(std::size_t records, std::size_t declined, bool setup_running) {
  return records != 0 && records != declined && !setup_running;
}

std::wstring spu_question(std::size_t records) {
  return widen(vkx::strprintf(
      "The game met %zu pieces of SPU code that were not translated ahead of time, so they ran slowly.\n\n"
      "Translate them now? The game is built again (a few minutes). Everything else stays as it is, and you "
      "can also do it later with More > Rebuild the game.",
      records));
}

// ---- The window --------------------------------------------------------------------------

namespace {

constexpr const wchar_t* kVsyncVar = L"VKMR_VSYNC_FORCE";

constexpr const wchar_t* kSim60Question =
    L"Experimental.\n\nThe game's simulation then steps 60 times a second instead of 30: the menus, the "
    L"Workshop and calm scenes run at up to 60 fps. Missions are as heavy as before: combat stays at about "
    L"22-28 fps and the game's speed does not change, so this is no gain in a fight. The first start after "
    L"turning it on may need Rebuild the game (the setting uses a hook added in this version).\n\nTurn it on?";

void apply_vsync() {
  switch (vsync_change(g_sim60, g_win.vsync_set)) {
    case VsyncChange::Set:
      if (SetEnvironmentVariableW(kVsyncVar, L"1")) g_win.vsync_set = true;
      break;
    case VsyncChange::Remove:
      if (SetEnvironmentVariableW(kVsyncVar, nullptr)) g_win.vsync_set = false;
      break;
    case VsyncChange::Leave: break;
  }
}

// The waiting thread. It holds its own handle of the game's process and nothing else of the
// launcher's: it closes that handle before it posts, and touches nothing afterwards. When the
// launcher has closed meanwhile, the post fails and the thread just ends (or the process ends
// around it while it still waits).
void wait_for_game(Handle process, HWND wnd) {
  DWORD code = 0;
  WaitForSingleObject(process.get(), INFINITE);
  if (!GetExitCodeProcess(process.get(), &code)) code = 0;
  process = Handle();
  PostMessageW(wnd, WM_GAME_EXIT, static_cast<WPARAM>(code), 0);
}

// A second handle of the process for the waiting thread, so that the window's handle (g_game)
// can be closed whenever the window likes, also by the static destructors while the launcher
// ends, without closing a handle the thread still waits on.
Handle duplicate(const Handle& process) {
  HANDLE copy = nullptr;
  const HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, process.get(), self, &copy, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0))
    return Handle();
  return Handle(copy);
}

// Step 1: true when Play may go on.
bool keys_in_place() {
  const fs::path data = g_cfg.data;
  const bool needed = aside([&] {
    return keys_question_needed(check_keys(keys_file(data)).verdict == Verdict::Ok, scripts_cached(data));
  });
  if (!needed) return true;
  const int answer = message(kKeysQuestion, MB_YESNOCANCEL | MB_ICONWARNING);
  if (answer == IDYES) return choose_keys();
  return answer == IDNO;
}

}  // namespace

void play(bool safe_mode) {
  if (g_game) return;  // one game at a time
  if (!keys_in_place()) return;
  // The question ran a message loop: a game or a Set up may have started meanwhile.
  if (g_game || busy()) return;

  const GameFolders f{Setup::game_exe(g_cfg), g_cfg.data, user_dir(), g_cfg.disc, Setup::flash_dir(g_cfg),
                      collected_dir(g_cfg)};
  std::wstring cmd = game_command_line(f, safe_mode);
  apply_vsync();

  // No handles inherited and no job: the game is no child the launcher's end takes along.
  ChildStart start;
  start.application = f.exe.wstring();
  start.command_line = std::move(cmd);
  start.cwd = f.data.wstring();
  start.flags = CREATE_NO_WINDOW;
  // Starting a process takes the system a while: the window answers meanwhile.
  Child child = aside([&] { return start_child(start); });
  if (!child.process) {
    message(L"The game could not be started.", MB_OK | MB_ICONERROR);
    return;
  }
  Handle process = std::move(child.process);
  AllowSetForegroundWindow(child.pid);
  Handle waiter = duplicate(process);
  g_game = std::move(process);
  g_note.clear();
  update_buttons();
  // Minimising takes the window system a moment of its own: as a message of its own after this
  // one, the window answers in between. The game's end is posted after it, so it comes after.
  PostMessageW(g_wnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  if (!waiter) return;
  try {
    std::thread(wait_for_game, std::move(waiter), g_wnd).detach();
  } catch (const std::exception&) {
    // Without its waiting thread (as without a second handle: the system is out of resources)
    // the launcher counts the game as running until it is closed, and never starts another.
  }
}

void on_game_exit(WPARAM exit_code) {
  if (!g_game) return;  // this end was handled already
  g_game = Handle();
  // Restoring takes the window system a moment of its own, as minimising does: a message of its
  // own, taken after this one (or by the question below while it shows), so that the window
  // answers in between and comes back showing the launcher as it is now.
  PostMessageW(g_wnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  load_settings_controls();
  const SetupConfig cfg = g_cfg;
  if (static_cast<DWORD>(exit_code) != 0) {
    const fs::path log = aside([&] { return newest_run_log(cfg.data); });
    g_note = exit_note(aside([&] { return log_error(log); }), log);
  }
  update_buttons();

  const std::size_t records = aside([&] { return Setup::new_spu_records(cfg); });
  if (!spu_question_due(records, g_spu_declined, g_setup.running())) return;
  if (message(spu_question(records), MB_YESNO | MB_ICONQUESTION) == IDYES) {
    // The question ran a message loop: start only from an idle launcher still.
    if (!g_game && !busy()) start_setup();
  } else {
    g_spu_declined = records;
  }
}

void toggle_sim60() {
  if (!g_sim60 && message(kSim60Question, MB_YESNO | MB_ICONINFORMATION) != IDYES) return;
  g_sim60 = !g_sim60;
  save_paths();
}

}  // namespace launcher
