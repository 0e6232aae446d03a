// The per-user install record installs.ini and the search for earlier installs: what a newer
// launcher, extracted into another folder, finds of the game data an earlier one set up.
//
// No questions and no window state here; the offer itself is window/install_offer. The
// functions keep no state and may run on any thread (the window thread calls them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ini.h"

namespace launcher {

// One install of this Windows user as a launcher left it.
struct Install {
  std::filesystem::path launcher;  // the launcher that used it last (it may be gone)
  std::filesystem::path data;      // the game data folder
  std::filesystem::path disc;      // the game's folder
  std::filesystem::path files;     // the decrypted files' folder
  std::filesystem::path rpcs3;     // the player's rpcs3.exe
  std::filesystem::path pup;       // the player's PS3UPDAT.PUP
  std::string version;             // that launcher's version; empty before the record existed
  std::int64_t when = 0;           // newest last-write time of the marker files; only compared
};

// The first two lines of a record written from scratch.
inline constexpr const char* kRecordComment =
    "# VORANTH: KESSMARE launchers of this Windows user: the install they set up (a newer\n"
    "# launcher, extracted into another folder, offers to use it) and the shortcuts they made.\n";

// ---- Paths in the record --------------------------------------------------------------
// Every path read from or written to installs.ini goes through this pair.

// The key's value as a path; empty when missing.
std::filesystem::path path_of(const vkx::Ini& ini, const std::string& section, const std::string& key);
// Sets the key to the path's UTF-8 text. A path the document would not give back exactly is
// refused: the key is set empty (no stale value stays) and the answer is false.
bool put_path(vkx::Ini& ini, const std::string& section, const std::string& key,
              const std::filesystem::path& path);

// ---- The record file ------------------------------------------------------------------

// port_appdata() + installs.ini; empty while Local AppData is unknown.
std::filesystem::path record_path();
// The most of a record or an older launcher's launcher.ini that is read: a larger file is no
// file the launcher wrote, and reading it would hold the window (and its memory) for nothing.
inline constexpr std::uint64_t kRecordMax = 1024 * 1024;

// The record; a missing or empty file starts as the two comment lines, one that cannot be
// read or is larger than kRecordMax gives an empty document, which no caller saves over.
// Never fails.
vkx::Ini load_record();
// Creates the per-user folder and saves; every error is ignored.
void save_record(const vkx::Ini& record);

// Sets the section install's keys data, launcher, version, disc, files, rpcs3, pup in this
// order; an empty document starts as the two comment lines.
void write_install(vkx::Ini& record, const Install& install);
// The section install's keys; none when the document has no such section.
std::optional<Install> read_install(const vkx::Ini& record);
// Removes the install's keys (and update) when the recorded data folder is the same path as
// `data`; the header stays. True when the record changed.
bool forget_in(vkx::Ini& record, const std::filesystem::path& data);

// load_record, write_install, save_record.
void record_install(const Install& install);
// load_record, forget_in, and save_record when it changed.
void forget_install(const std::filesystem::path& data);

// ---- Earlier installs -----------------------------------------------------------------

// The install a launcher.ini of an older launcher in `dir` names: launcher dir\VKMR-Launcher.exe,
// the [paths] keys install (where a move that began there left the game data, settled_install),
// disc, files, rpcs3, pup; no version.
Install install_from_launcher_ini(const vkx::Ini& ini, const std::filesystem::path& dir);

// The folders in which older launchers may have left a launcher.ini, in order: the parent of
// self_dir, every folder directly inside it, every folder directly inside `downloads`, and
// `appdata`. Folders that cannot be listed add nothing; empty paths are left out.
std::vector<std::filesystem::path> candidate_folders(const std::filesystem::path& self_dir,
                                                     const std::filesystem::path& downloads,
                                                     const std::filesystem::path& appdata);

// The newest last-write time of state\built.txt, launcher.log, game\BLUS47730\manifest.txt and
// decrypted\EBOOT.elf in `data`; 0 when none can be read.
std::int64_t install_time(const std::filesystem::path& data);

// The earlier installs, newest first: the record's install first, then those the launcher.ini
// files in the candidate folders name. Left out: a folder that holds no install, one inside
// the launcher's own folder, and one already found (the earlier source wins).
std::vector<Install> earlier_installs(const std::filesystem::path& self_exe, const vkx::Ini& record,
                                      const std::vector<std::filesystem::path>& candidates);
// The same with the record, the Downloads folder and the per-user folder as they are now.
std::vector<Install> earlier_installs(const std::filesystem::path& self_exe);

// ---- The offer's facts ----------------------------------------------------------------

// What the offer of the install `found` to the launcher `self_exe` can propose.
struct OfferPlace {
  std::filesystem::path old_dir;  // the folder holding found.data
  std::filesystem::path here;     // the launcher's folder + local
  bool in_old = false;            // found.data is an earlier release's local folder
  bool can_move = false;          // and it can be renamed to `here` at once
};
OfferPlace offer_place(const Install& found, const std::filesystem::path& self_exe);

}  // namespace launcher
