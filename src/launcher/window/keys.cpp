#include "window/keys.h"

#include <windows.h>

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/text.h"
#include "files/inputs.h"
#include "install/install.h"
#include "startup/state.h"
#include "window/questions.h"
#include "file.h"

namespace fs = std::filesystem;

namespace launcher {

std::string place_keys(const fs::path& chosen, const fs::path& target) {
  fs::path tmp = target;
  tmp += ".tmp";
  try {
    vkx::write_file(tmp, vkx::read_file(chosen));  // guarded; creates the config folder
    if (MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  } catch (const std::exception&) {
  }
  std::error_code ec;
  fs::remove(tmp, ec);
  return "keys.txt could not be copied to " + narrow(target.wstring()) + ".";
}

bool choose_keys() {
  fs::path target = keys_file(g_cfg.data);
  if (target.empty()) {
    // Without a game data folder there is no place for the copy; never the current folder.
    message(L"Choose the game data folder first: keys.txt is kept in its config folder.",
            MB_OK | MB_ICONWARNING);
    return false;
  }

  fs::path chosen = pick(false, L"Your keys.txt (the keys of the game's script files, from your own copy of the game)",
                         known_folder(UserFolder::Downloads), L"keys.txt", L"*.txt");
  if (chosen.empty()) return false;

  Status status = check_keys(chosen);
  if (status.verdict != Verdict::Ok) {
    std::wstring text = status.verdict == Verdict::Empty ? L"That file cannot be read." : widen(status.text);
    message(text + L"\n\nEach of the three lines is NAME = 32 hex digits (SDAT_KEY, EDAT_KEY_0, EDAT_KEY_1); "
                   L"the README describes the file (Keys for the game's script files).",
            MB_OK | MB_ICONWARNING);
    return false;
  }

  if (const std::string error = place_keys(chosen, target); !error.empty()) {
    message(widen(error), MB_OK | MB_ICONERROR);
    return false;
  }
  message(L"keys.txt is in place:\n" + target.wstring(), MB_OK | MB_ICONINFORMATION);
  return true;
}

}  // namespace launcher
