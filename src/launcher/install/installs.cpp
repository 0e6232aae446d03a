#include "install/installs.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "base/file_info.h"
#include "base/handles.h"
#include "base/text.h"
#include "file.h"
#include "install/install.h"
#include "install/placement.h"
#include "known_inputs.h"
#include "records.h"
#include "startup/startup.h"

namespace fs = std::filesystem;

namespace launcher {

namespace {

constexpr const char* kSection = "install";

// The path keys of the section install in the order a record is written; version stands
// between launcher and disc.
constexpr const char* kInstallKeys[] = {"data", "launcher", "version", "disc", "files", "rpcs3", "pup"};

std::int64_t write_time(const fs::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a)) return 0;
  return static_cast<std::int64_t>((std::uint64_t(a.ftLastWriteTime.dwHighDateTime) << 32) |
                                   a.ftLastWriteTime.dwLowDateTime);
}

// Every folder directly inside `dir` (links followed), in listing order; entries that cannot
// be read are skipped, a folder that cannot be listed gives none.
void add_subfolders(const fs::path& dir, std::vector<fs::path>& out) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_dir(it->path())) out.push_back(it->path());
  }
}

// Ini::load of a file of at most kRecordMax bytes; a larger one throws, unread. While its size
// is taken and it is read, nobody may write it or put another file in its place, so what is
// read is what was measured (the launchers replace these files by a rename, which waits).
vkx::Ini load_small(const fs::path& p) {
  FileHandle pin(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!pin.valid()) {
    const DWORD why = GetLastError();
    if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) return vkx::Ini();
    throw std::runtime_error("cannot read " + vkx::utf8_of(p));
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(pin.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > kRecordMax)
    throw std::runtime_error("too large: " + vkx::utf8_of(p));
  return vkx::Ini::load(p);
}

}  // namespace

// ---- Paths in the record --------------------------------------------------------------

fs::path path_of(const vkx::Ini& ini, const std::string& section, const std::string& key) {
  // A value that is not UTF-8 is no path.
  return path_of_text(vkx::records::exact_text(ini, section, key)).value_or(fs::path());
}

bool put_path(vkx::Ini& ini, const std::string& section, const std::string& key, const fs::path& path) {
  return vkx::records::put_exact(ini, section, key, text_of_path(path));
}

// ---- The record file ------------------------------------------------------------------

fs::path record_path() {
  fs::path dir = port_appdata();
  return dir.empty() ? fs::path() : dir / L"installs.ini";
}

vkx::Ini load_record() {
  try {
    const fs::path path = record_path();
    vkx::Ini ini = path.empty() ? vkx::Ini() : load_small(path);
    if (ini.empty()) ini = vkx::Ini::parse(kRecordComment);
    return ini;
  } catch (const std::exception&) {
    return {};  // unreadable: counts as empty, and is not saved over by a caller that checks
  }
}

void save_record(const vkx::Ini& record) {
  const fs::path path = record_path();
  if (path.empty()) return;
  try {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    record.save(path);
  } catch (const std::exception&) {
    // The launcher's own record: a failed save only means a newer launcher finds less.
  }
}

void write_install(vkx::Ini& record, const Install& i) {
  if (record.empty()) record = vkx::Ini::parse(kRecordComment);
  vkx::records::write_install(record, {text_of_path(i.data), text_of_path(i.launcher), i.version,
                                       text_of_path(i.disc), text_of_path(i.files), text_of_path(i.rpcs3),
                                       text_of_path(i.pup)});
}

std::optional<Install> read_install(const vkx::Ini& record) {
  const std::optional<vkx::records::InstallText> t = vkx::records::read_install(record);
  if (!t) return std::nullopt;
  const auto path = [](const std::string& text) { return path_of_text(text).value_or(fs::path()); };
  Install i;
  i.data = path(t->data);
  i.launcher = path(t->launcher);
  i.version = t->version;
  i.disc = path(t->disc);
  i.files = path(t->files);
  i.rpcs3 = path(t->rpcs3);
  i.pup = path(t->pup);
  return i;
}

bool forget_in(vkx::Ini& record, const fs::path& data) {
  if (!same_path(path_of(record, kSection, "data"), data)) return false;
  bool changed = false;
  for (const char* key : kInstallKeys) changed = record.remove(kSection, key) || changed;
  changed = record.remove(kSection, "update") || changed;
  return changed;
}

void record_install(const Install& install) {
  vkx::Ini record = load_record();
  // An empty document here means a record that exists but cannot be read: it is left alone.
  if (record.empty()) return;
  write_install(record, install);
  save_record(record);
}

void forget_install(const fs::path& data) {
  vkx::Ini record = load_record();
  if (forget_in(record, data)) save_record(record);
}

// ---- Earlier installs -----------------------------------------------------------------

Install install_from_launcher_ini(const vkx::Ini& ini, const fs::path& dir) {
  const SavedPaths p = read_paths(ini);
  Install i;
  i.launcher = dir / L"VKMR-Launcher.exe";
  i.data = settled_install(p);  // a move that began there: where it left the game data
  i.disc = p.disc;
  i.files = p.files;
  i.rpcs3 = p.rpcs3;
  i.pup = p.pup;
  return i;
}

std::vector<fs::path> candidate_folders(const fs::path& self_dir, const fs::path& downloads,
                                        const fs::path& appdata) {
  std::vector<fs::path> out;
  const fs::path parent = self_dir.parent_path();
  if (!parent.empty() && parent != self_dir) {
    out.push_back(parent);
    add_subfolders(parent, out);
  }
  add_subfolders(downloads, out);
  if (!appdata.empty()) out.push_back(appdata);
  return out;
}

std::int64_t install_time(const fs::path& data) {
  const fs::path markers[] = {
      data / L"state" / L"built.txt",
      data / L"launcher.log",
      data / L"game" / vkx::inputs::kTitleId / L"manifest.txt",
      data / L"decrypted" / L"EBOOT.elf",
  };
  std::int64_t newest = 0;
  for (const fs::path& m : markers) newest = std::max(newest, write_time(m));
  return newest;
}

std::vector<Install> earlier_installs(const fs::path& self_exe, const vkx::Ini& record,
                                      const std::vector<fs::path>& candidates) {
  const fs::path self_dir = self_exe.parent_path();
  std::vector<Install> found;
  auto add = [&](Install i) {
    if (i.data.empty() || !has_install(i.data) || inside(i.data, self_dir)) return;
    for (const Install& known : found)
      if (same_path(known.data, i.data)) return;
    i.when = install_time(i.data);
    found.push_back(std::move(i));
  };

  if (std::optional<Install> recorded = read_install(record)) add(*recorded);

  for (const fs::path& d : candidates) {
    if (same_path(d, self_dir) || !is_file(d / L"launcher.ini")) continue;
    try {
      add(install_from_launcher_ini(load_small(d / L"launcher.ini"), d));
    } catch (const std::exception&) {
      // An older launcher's file that cannot be read is skipped.
    }
  }

  std::stable_sort(found.begin(), found.end(), [](const Install& a, const Install& b) { return a.when > b.when; });
  return found;
}

std::vector<Install> earlier_installs(const fs::path& self_exe) {
  return earlier_installs(self_exe, load_record(),
                          candidate_folders(self_exe.parent_path(), known_folder(UserFolder::Downloads),
                                            port_appdata()));
}

// ---- The offer's facts ----------------------------------------------------------------

OfferPlace offer_place(const Install& found, const fs::path& self_exe) {
  OfferPlace o;
  const fs::path data = found.data.has_filename() ? found.data : found.data.parent_path();
  o.old_dir = data.parent_path();
  o.here = self_exe.parent_path() / L"local";
  o.in_old = data.filename() == L"local" &&
             (is_file(o.old_dir / L"VKMR-Launcher.exe") || is_file(o.old_dir / L"launcher.ini"));
  // A copy extracted inside the old release's folder would move the data into the folder that
  // the offer calls deletable: no move is offered there.
  o.can_move = o.in_old && !inside(o.here, o.old_dir) && free_folder(o.here) && same_volume(found.data, o.here) &&
               place_risk(o.here) == Risk::None;
  return o;
}

}  // namespace launcher
