#include "window/place_questions.h"

#include <windows.h>

#include "base/file_info.h"
#include "base/text.h"
#include "install/saves.h"
#include "setup/setup.h"
#include "startup/startup.h"
#include "startup/state.h"
#include "window/display.h"
#include "window/install_offer.h"
#include "window/rules.h"
#include "window/setup_progress.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {

// ---- The words ------------------------------------------------------------------------

Question where_to_put_question(const fs::path& where, Risk risk, const fs::path& safe, bool offer_safe,
                               std::uint64_t needed, std::uint64_t safe_free_bytes) {
  Question q;
  q.main = L"Where should the game data go?";
  q.content = L"Set up puts about " + size_text(needed) +
              L" of game data (build tools, the prepared files and the game) into\n" + where.wstring() + L"\n\n" +
              risk_text(risk);
  if (offer_safe)
    q.choices.push_back({kPlaceAppData, L"Put it in your Local AppData folder\n" + safe.wstring() + L" (" +
                                            size_text(safe_free_bytes) + L" free on that drive)"});
  q.choices.push_back({kPlacePick, L"Choose another folder..."});
  q.choices.push_back({kPlaceKeep, L"Keep it here\n" + where.wstring()});
  q.def = q.choices.front().id;
  return q;
}

Question move_install_question(const fs::path& where, Risk risk, const fs::path& safe, std::uint64_t bytes) {
  Question q;
  q.main = L"Move the game data to a safer place?";
  q.content = L"The game data (" + size_text(bytes) + L") is in\n" + where.wstring() + L"\n\n" + risk_text(risk);
  q.choices = {
      {kPlaceMove, L"Move it to your Local AppData folder\n" + safe.wstring() +
                       L": on the same drive, at once. Set up then builds the game again."},
      {kPlaceKeep, L"Keep it here\nNot asked again for this folder."},
  };
  q.def = kPlaceMove;
  return q;
}

Question change_question(const fs::path& current, bool offer_move) {
  Question q;
  q.main = L"Move the game data?";
  q.content = L"The game data is in " + current.wstring() +
              (offer_move ? L"." : L"; the new folder is on another drive.");
  if (offer_move)
    q.choices.push_back({kMoveIt, L"Move the game data there\nOn the same drive, at once. Set up then builds the game again."});
  q.choices.push_back({kNewInstall, L"Start a new install there\nPrepare files and Set up again there; the current "
                                    L"game data stays in " + current.wstring() + L" until you delete it."});
  q.def = q.choices.front().id;
  return q;
}

std::wstring refusal_text(PickCheck check) {
  switch (check) {
    case PickCheck::Temp: return L"That is a temporary folder, which Windows empties. Choose another one.";
    case PickCheck::GameFolders: return L"The game data cannot go into the game's folders. Choose another one.";
    case PickCheck::Ok:
    case PickCheck::Risky: break;
  }
  return {};
}

std::wstring risky_folder_text(const fs::path& folder, Risk risk) {
  return folder.wstring() + L"\n\n" + risk_text(risk) + L"\n\nUse this folder anyway?";
}

// ---- The window's side ----------------------------------------------------------------

namespace {

// Keeps a risky place on the player's word: not questioned again until another folder is chosen.
bool keep_place() {
  g_place_ok = g_cfg.data;
  save_paths();
  refresh_data_row();
  return true;
}

}  // namespace

bool confirm_place() {
  // The places' facts are read from the registry and the disk aside, in one trip: the window
  // answers meanwhile.
  struct Read {
    fs::path safe;
    PlaceFacts facts;
  };
  const fs::path data = g_cfg.data;
  const bool kept = place_kept();
  const Read read = aside([&] {
    Read r;
    r.safe = safe_place();
    PlaceFacts& f = r.facts;
    f.risk = place_risk(data);
    f.kept = kept;
    if (f.risk == Risk::None || f.kept) return r;
    f.has_install = has_install(data);
    // A safe place the build cannot use (a path too long) is no better place.
    const fs::path& safe = r.safe;
    const bool safe_usable =
        !safe.empty() && judge_data_folder(data_folder_facts(safe, false)).fault == FolderFault::None;
    f.safe_free = safe_usable && free_folder(safe);
    f.safe_has_install = safe_usable && has_install(safe);
    f.safe_same_volume = !safe.empty() && same_volume(safe, data);
    return r;
  });
  const fs::path& safe = read.safe;
  const PlaceFacts& f = read.facts;
  if (f.risk == Risk::None || f.kept) return true;
  const PlacePlan plan = place_plan(f);

  switch (plan.question) {
    case PlaceQuestion::None:
      return true;
    case PlaceQuestion::WhereToPut: {
      // What Set up puts into the folder the question names, as its row says.
      const Question q = where_to_put_question(g_cfg.data, f.risk, safe, plan.offer_safe,
                                               Setup::space_needed(g_cfg), free_bytes(safe));
      const int answer = ask(q.main, q.content, q.choices, q.def);
      if (answer == kPlaceAppData) {
        set_data(safe);
        return true;
      }
      if (answer == kPlacePick) {
        bool risk_accepted = false;
        const fs::path chosen = pick_data_folder(L"Where the game data goes", &risk_accepted);
        if (chosen.empty()) return false;
        set_data(chosen);
        if (risk_accepted) keep_place();  // "Use this folder anyway?" was answered Yes
        return true;
      }
      return answer == kPlaceKeep && keep_place();
    }
    case PlaceQuestion::MoveInstall: {
      const Question q = move_install_question(g_cfg.data, f.risk, safe, path_bytes(g_cfg.data));
      const int answer = ask(q.main, q.content, q.choices, q.def);
      if (answer == kPlaceMove) return move_data_to(safe);
      return answer == kPlaceKeep && keep_place();
    }
  }
  return false;
}

fs::path pick_data_folder(const std::wstring& title, bool* risk_accepted) {
  for (;;) {
    if (risk_accepted) *risk_accepted = false;
    const fs::path chosen = pick_folder(title, g_cfg.data);
    if (chosen.empty()) return {};
    const fs::path folder = data_folder_for(chosen);
    const Risk risk = place_risk(folder);
    const PickCheck check = pick_check(folder, risk, g_cfg.disc, g_cfg.files);
    if (check == PickCheck::Temp || check == PickCheck::GameFolders) {
      message(refusal_text(check), MB_OK | MB_ICONWARNING);
      continue;
    }
    // A folder the build cannot use, read from its path and what stands in its way (the
    // write probe below makes it).
    if (const FolderVerdict v = judge_data_folder(data_folder_facts(folder, false)); v.fault != FolderFault::None) {
      message(v.text, MB_OK | MB_ICONWARNING);
      continue;
    }
    if (check == PickCheck::Risky && message(risky_folder_text(folder, risk), MB_YESNO | MB_ICONWARNING) != IDYES)
      continue;
    if (!writable(folder)) {
      message(L"This folder cannot be written. Choose another one.", MB_OK | MB_ICONWARNING);
      continue;
    }
    if (risk_accepted) *risk_accepted = check == PickCheck::Risky;
    return folder;
  }
}

void set_data(const fs::path& p) {
  // The default folder that start-up made: no empty folder is left behind when the data goes
  // elsewhere.
  // A release launcher's sources unpacked there are its own too, and go with it.
  const fs::path local = (g_embedded ? g_self.parent_path() : g_src) / L"local";
  if (same_path(local, g_cfg.data) && !same_path(p, local) && is_dir(local) &&
      (free_folder(local) || clear_own_leftovers(local)))
    RemoveDirectoryW(local.c_str());

  g_cfg.data = p;
  g_place_ok.clear();
  g_data_counted = false;
  // The boxes hold the folders before any question: a box that loses the focus to a message
  // re-reads what it shows.
  set_text(kDiscEdit, g_cfg.disc.wstring());
  set_text(kFilesEdit, g_cfg.files.wstring());
  if (g_embedded) g_cfg.src = p / L"source";  // a release launcher's sources live in the game data
  save_paths();
  if (g_embedded && !g_cfg.disc.empty()) ensure_source(true);
  move_to_user_dir();
  load_settings_controls();
  refresh_data_row();
  note_install();
  set_text(kFilesEdit, g_cfg.files.wstring());
  refresh_paths_from_ui();
}

bool move_data_to(const fs::path& to) {
  const fs::path from = g_cfg.data;
  // launcher.ini names the new place before the rename: a launcher ended right after it still
  // finds the game data at the next start.
  const std::string err = move_data(from, to, [&] { note_move(from, to); });
  if (!err.empty()) {
    save_paths();  // the game data stayed: launcher.ini names it again
    message(widen(err) + L"\n\nThe game data stays in " + from.wstring() + L".", MB_OK | MB_ICONWARNING);
    return false;
  }
  // Decrypted files that Prepare files made inside the game data folder moved with it.
  g_cfg.files = rebase(g_cfg.files, from, to);
  set_data(to);
  return true;
}

void change_data_folder() {
  const fs::path current = g_cfg.data;
  const bool installed = has_install(current);
  bool risk_accepted = false;
  const fs::path to = pick_data_folder(
      installed ? L"Where the game data goes (it moves there)" : L"Where the game data goes", &risk_accepted);
  if (to.empty() || same_path(to, current)) return;
  const ChangePlan plan = change_plan(installed, has_install(to), same_volume(current, to));
  if (plan.ask) {
    const Question q = change_question(current, plan.offer_move);
    const int answer = ask(q.main, q.content, q.choices, q.def, true, nullptr, {}, nullptr, {}, TDCBF_CANCEL_BUTTON);
    if (answer == kMoveIt) {
      // On failure the game data stays where it was.
      if (move_data_to(to) && risk_accepted) keep_place();
      return;
    }
    if (answer != kNewInstall) return;
  }
  set_data(to);
  if (risk_accepted) keep_place();  // "Use this folder anyway?" was answered Yes
}

}  // namespace launcher
