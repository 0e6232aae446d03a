#include "install/placement.h"

#include <windows.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/data_lock.h"
#include "base/file_info.h"
#include "base/handles.h"
#include "base/text.h"
#include "file.h"

namespace fs = std::filesystem;

namespace launcher {

bool free_folder(const fs::path& p) {
  std::error_code ec;
  const fs::file_status s = fs::status(p, ec);
  if (s.type() == fs::file_type::not_found) return true;
  if (ec || s.type() != fs::file_type::directory) return false;
  const bool empty = fs::is_empty(p, ec);
  return !ec && empty;
}

fs::path safe_place() {
  fs::path dir = port_appdata();
  return dir.empty() ? fs::path() : dir / L"Game data";
}

PlacePlan place_plan(const PlaceFacts& f) {
  PlacePlan plan;
  if (f.risk == Risk::None || f.kept) return plan;
  if (!f.has_install) {
    plan.question = PlaceQuestion::WhereToPut;
    plan.offer_safe = f.safe_free || f.safe_has_install;
    return plan;
  }
  // Nothing better can be offered at once: the game data row says why the place is poor.
  if (!f.safe_free || !f.safe_same_volume) return plan;
  plan.question = PlaceQuestion::MoveInstall;
  return plan;
}

fs::path data_folder_for(const fs::path& chosen) {
  std::error_code ec;
  if (!fs::is_directory(chosen, ec) || free_folder(chosen) || has_install(chosen)) return chosen;
  const fs::path name = chosen.has_filename() ? chosen.filename() : chosen.parent_path().filename();
  if (lower_units(name.native()) == L"vkmr port") return chosen;
  return chosen / L"VKMR Port";
}

PickCheck pick_check(const fs::path& folder, Risk risk, const fs::path& disc, const fs::path& files) {
  if (risk == Risk::Temp) return PickCheck::Temp;
  if (inside(folder, disc) || inside(folder, files)) return PickCheck::GameFolders;
  if (risk == Risk::Downloads || risk == Risk::Cloud) return PickCheck::Risky;
  return PickCheck::Ok;
}

ChangePlan change_plan(bool installed, bool target_installed, bool same_volume) {
  ChangePlan plan;
  plan.ask = installed && !target_installed;
  plan.offer_move = plan.ask && same_volume;
  return plan;
}

namespace {

// Absolute and weakly canonical, as far as that works.
fs::path full_form(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  fs::path c = fs::weakly_canonical(a, ec);
  return ec ? a : c;
}

std::vector<fs::path> parts_of(const fs::path& p) {
  std::vector<fs::path> parts;
  for (const fs::path& part : p)
    if (!part.empty()) parts.push_back(part);  // a trailing separator gives an empty last part
  return parts;
}

}  // namespace

fs::path rebase(const fs::path& p, const fs::path& from, const fs::path& to) {
  if (!inside(p, from)) return p;
  // inside() compares whole components of the full forms (in any letter case), so the part
  // of p below from is what follows from's components.
  const std::vector<fs::path> base = parts_of(full_form(from)), all = parts_of(full_form(p));
  if (all.size() < base.size()) return p;
  fs::path out = to;
  for (std::size_t i = base.size(); i < all.size(); ++i) out /= all[i];
  return out;
}

std::string move_data(const fs::path& from, const fs::path& to, const std::function<void()>& before_rename) {
  if (!is_dir(from)) return vkx::utf8_of(from) + " is not there any more.";
  if (inside(to, from) || inside(from, to))
    return "The new folder must not lie inside the game data folder, or the other way round.";
  if (!same_volume(from, to))
    return "The new folder is on another drive: the game data can only be moved within a drive.";
  // Neither folder may change under another launcher's work: both are held until the end.
  const std::optional<DataLock> lock_from = take_data_lock(from);
  if (!lock_from) return data_busy_text(from);
  const std::optional<DataLock> lock_to = take_data_lock(to);
  if (!lock_to) return data_busy_text(to);
  std::error_code ec;
  if (fs::exists(to, ec) || fs::is_symlink(to, ec)) {
    if (!is_dir(to) || !free_folder(to)) return vkx::utf8_of(to) + " is not empty.";
    RemoveDirectoryW(to.c_str());
  }
  fs::create_directories(to.parent_path(), ec);
  if (before_rename) before_rename();
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) {
    return "Moving the game data failed (Windows error " + std::to_string(GetLastError()) +
           "): a file in it may be in use (close the game and programs showing that folder).";
  }
  // CMake's cache holds the old path: the next Set up configures again and builds in full.
  remove_tree(to / L"build" / L"CMakeCache.txt");
  remove_tree(to / L"build" / L"CMakeFiles");
  return {};
}

}  // namespace launcher
