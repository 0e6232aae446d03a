#include "window/install_offer.h"

#include <windows.h>

#include <vector>

#include "base/text.h"
#include "install/install.h"
#include "startup/state.h"
#include "window/place_questions.h"
#include "window/rules.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace launcher {

Question offer_question(const Install& found, const OfferPlace& place, std::uint64_t bytes) {
  const std::wstring data = found.data.wstring();
  Question q;
  q.main = L"Use your earlier install?";
  q.content = L"Found the install of " +
              (found.version.empty() ? std::wstring(L"an earlier launcher") : L"version " + widen(found.version)) +
              L":\nGame data: " + data + L" (" + size_text(bytes) + L")" +
              (found.disc.empty() ? std::wstring() : L"\nGame folder: " + found.disc.wstring()) +
              L"\n\nUsing it, this launcher only rebuilds what changed (Set up, a few minutes): no Prepare files "
              L"again, no download of the build tools. Your settings and saves are not affected.";
  q.choices.push_back({kUseIt, L"Use it\nThe game data stays in " + data +
                                   (place.in_old ? L": keep the folder " + place.old_dir.wstring() + L"." : L".")});
  if (place.can_move)
    q.choices.push_back({kMoveIt, L"Move it beside this launcher\nTo " + place.here.wstring() +
                                      L", at once (same drive). Set up then builds the game again in full; " +
                                      place.old_dir.wstring() + L" can be deleted afterwards."});
  q.choices.push_back({kNewInstall, L"Set up a new install here\nPrepare files and Set up as for a first install."});
  q.def = kUseIt;
  return q;
}

void offer_earlier_install() {
  std::vector<Install> found;
  {
    WaitCursor wait;
    const fs::path self = g_self;
    found = aside([&] { return earlier_installs(self); });
  }
  if (found.empty() || has_install(g_cfg.data)) {
    g_offer_pending = false;
    save_paths();
    return;
  }
  const Install i = found.front();
  const OfferPlace place = offer_place(i, g_self);
  std::uint64_t bytes = 0;
  {
    WaitCursor wait;
    bytes = aside([&] { return path_bytes(i.data); });
  }
  const Question q = offer_question(i, place, bytes);
  const int answer = ask(q.main, q.content, q.choices, q.def);
  g_offer_pending = false;
  if (answer == kNewInstall) {
    save_paths();  // this copy's defaults: it is never asked again
    return;
  }
  // Closed without a choice: launcher.ini stays unwritten until the player's next change, so
  // the question comes again at the next start if there is none.
  if (answer != kUseIt && answer != kMoveIt) return;

  g_cfg.disc = i.disc;
  g_cfg.files = i.files;
  if (!i.rpcs3.empty()) g_rpcs3 = i.rpcs3;
  if (!i.pup.empty()) g_pup = i.pup;
  set_text(kDiscEdit, g_cfg.disc.wstring());
  if (answer == kMoveIt) {
    const fs::path before = g_cfg.data;
    g_cfg.data = i.data;
    if (move_data_to(place.here)) return;  // it has taken `here` as the game data folder
    // Told why; the install is used where it is, and this copy's own default folder is
    // judged as the current one again, so that an empty one is not left behind.
    g_cfg.data = before;
  }
  set_data(i.data);
}

void note_install() {
  if (!g_embedded) return;
  Install i;
  i.launcher = g_self;
  i.data = g_cfg.data;
  i.version = kVersion;
  i.disc = g_cfg.disc;
  i.files = g_cfg.files;
  i.rpcs3 = g_rpcs3;
  i.pup = g_pup;
  // The folder and the record are read and written aside: the window answers meanwhile.
  aside([&i] {
    if (has_install(i.data)) record_install(i);
  });
}

}  // namespace launcher
