/*
 * Runs the saves commands: each looks its folders up on the window thread, backup and restore do
 * their disk work through aside, and the result becomes a message box. A restore checks the chosen
 * folder before it asks, and replaces nothing until the answer is Yes.
 */
#include "window/saves_menu.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <system_error>

#include "install/saves.h"
#include "startup/state.h"
#include "window/questions.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {

void open_saves_folder() {
  const fs::path saves = saves_dir();
  if (saves.empty()) return;
  std::error_code ec;
  // With ec a failure does not throw, and a folder that exists already is no error; the shell is
  // asked for the path either way.
  fs::create_directories(saves, ec);
  open_in_shell(L"explore", saves);
}

void back_up_saves() {
  const fs::path saves = saves_dir(), backups = backups_dir();
  // The work may capture the locals by reference: aside hands back its text, so it has ended
  // before the box opens.
  message(aside([&] { return back_up_saves_in(saves, backups); }), MB_OK | MB_ICONINFORMATION);
}

void restore_saves() {
  const fs::path chosen = pick_folder(L"Backup to restore (a saves-... folder)", backups_dir());
  // An empty path means no folder was chosen, and the command ends without a message.
  if (!chosen.empty()) restore_from(chosen);
}

void restore_from(const fs::path& chosen) {
  if (!aside([&] { return has_saves(chosen); })) {
    message(L"No saves of this game in that folder.", MB_OK | MB_ICONWARNING);
    return;
  }
  if (message(L"Replace the current saves with this backup?\nThe current saves are backed up first.",
              MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  const fs::path saves = saves_dir(), backups = backups_dir();
  const RestoreResult r = aside([&] { return restore_saves_in(chosen, saves, backups); });
  if (!r.done) {
    message(L"The current saves could not be backed up to\n" + r.before.wstring() +
                L"\nso nothing was restored.",
            MB_OK | MB_ICONWARNING);
    return;
  }
  message(std::to_wstring(r.restored) + L" save(s) restored.", MB_OK | MB_ICONINFORMATION);
}

}  // namespace launcher
