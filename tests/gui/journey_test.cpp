// A new player's whole journey on the real window, on a Wine prefix made for this run alone
// (run-journey makes it and runs only this suite): the release launcher started from the
// profile's Downloads folder, the game's folder chosen, Prepare files with the player's RPCS3,
// the safer place for the game data accepted, Set up from nothing and its shortcut offer, PLAY,
// a crash, the SPU offer declined and Rebuild, the saves backed up and restored, a newer release
// extracted elsewhere that takes the install and the shortcuts over, and Remove game data. The
// prefix's drive C: and its current user's registry are listed and hashed before the launcher
// first runs and after the removal: what differs must be exactly what the player keeps.
//
// With VKMR_JOURNEY_WATCH naming a file, driver::Watch samples the launchers' answer times and
// private bytes per phase into it (bench/bench-journey prints them); nothing here asserts them.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crypto.h"
#include "driver.h"
#include "file.h"
#include "game_control.h"
#include "ini.h"
#include "port.h"
#include "rpcs3.h"
#include "scenario.h"
#include "testbed.h"
#include "watch.h"

namespace {

using namespace driver;
using namespace scenario;
namespace emu = testbed::rpcs3;
namespace game = testbed::game;

const std::wstring kTitle = L"VORANTH: KESSMARE";
const std::wstring kLinkName = L"VORANTH KESSMARE.lnk";
enum : int { kUseIt = 1001, kPlaceAppData = 1101, kRemoveNow = 1201, kCloseNow = 1203 };
constexpr int kDesktopBox = 1001, kStartMenuBox = 1002;

std::string u8(const std::wstring& text) { return vkx::utf8_of(fs::path(text)); }

std::wstring lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return s;
}

// ---- The machine's state -------------------------------------------------------------------

// Every entry below `root` by its lower-cased path relative to it: a folder as "<folder>", a
// folder link as "<link>" (never entered), a file as its size and SHA-256.
void list_tree(const fs::path& root, const fs::path& rel, std::map<std::wstring, std::string>& out) {
  WIN32_FIND_DATAW d{};
  HANDLE find = FindFirstFileW((root / rel / L"*").c_str(), &d);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = d.cFileName;
    if (name == L"." || name == L"..") continue;
    const fs::path r = rel / name;
    const std::wstring key = lower(r.wstring());
    if (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      out[key] = "<link>";
    } else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out[key] = "<folder>";
      list_tree(root, r, out);
    } else {
      const unsigned long long size = (static_cast<unsigned long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
      out[key] = std::to_string(size) + " " + vkx::crypto::sha256_file_hex(vkx::utf8_of(root / r));
    }
  } while (FindNextFileW(find, &d));
  FindClose(find);
}

// Every key of the current user's registry below `path`, with each value's name, type and
// data hashed: "reg:<key>" and "reg:<key>:<value name>".
void list_keys(HKEY parent, const std::wstring& path, std::map<std::wstring, std::string>& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  out[L"reg:" + lower(path)] = "<key>";
  std::vector<BYTE> data(1 << 16);
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD name_n = 16384, type = 0, size = static_cast<DWORD>(data.size());
    const LONG r = RegEnumValueW(key, i, name, &name_n, nullptr, &type, data.data(), &size);
    if (r == ERROR_MORE_DATA) {
      data.resize(size);
      --i;
      continue;
    }
    if (r != ERROR_SUCCESS) break;
    const auto digest = vkx::crypto::sha256(data.data(), size);
    out[L"reg:" + lower(path) + L":" + lower(std::wstring(name, name_n))] =
        std::to_string(type) + " " + vkx::hex(digest.data(), digest.size());
  }
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD n = 256;
    if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, n);
  }
  RegCloseKey(key);
  for (const std::wstring& s : subkeys) list_keys(parent, path.empty() ? s : path + L"\\" + s, out);
}

fs::path drive_c() { return known_folder(FOLDERID_Windows).parent_path(); }

// Drive C: of the prefix, by paths relative to it, and the current user's registry below
// Software (where a program keeps its settings, uninstall entries and file types).
std::map<std::wstring, std::string> machine() {
  std::map<std::wstring, std::string> out;
  list_tree(drive_c(), {}, out);
  list_keys(HKEY_CURRENT_USER, L"Software", out);
  return out;
}

// drive_c()-relative, lower-cased, as machine() names files.
std::wstring on_c(const fs::path& p) { return lower(fs::relative(p, drive_c()).wstring()); }

// What changed between two listings: "+ name", "- name" or "~ name".
std::vector<std::wstring> changes(const std::map<std::wstring, std::string>& before,
                                  const std::map<std::wstring, std::string>& after) {
  std::vector<std::wstring> out;
  for (const auto& [k, v] : before) {
    const auto it = after.find(k);
    if (it == after.end())
      out.push_back(L"- " + k);
    else if (it->second != v)
      out.push_back(L"~ " + k);
  }
  for (const auto& [k, v] : after)
    if (!before.count(k)) out.push_back(L"+ " + k);
  return out;
}

// ---- Dialogs and shell links ---------------------------------------------------------------

// The launcher's next dialog other than `previous`, once `previous` is gone.
HWND next_dialog(HWND w, HWND previous, std::chrono::milliseconds limit = 30s) {
  HWND found = nullptr;
  poll([&] {
    found = wait_dialog(w, 100ms);
    return found && found != previous && (!previous || !IsWindow(previous));
  }, limit);
  return found != previous ? found : nullptr;
}

// Answers a message box by its button's id and waits until it is gone.
bool reply(HWND box, int id) {
  if (!box) return false;
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  return poll([&] { return !IsWindow(box); }, 10s);
}

bool has_text(HWND dialog, const std::wstring& text) {
  for (const std::wstring& t : dialog_texts(dialog))
    if (t == text) return true;
  return false;
}

std::string said(HWND dialog) {
  if (!dialog) return "(no dialog)";
  std::wstring all = text_of(dialog) + L": " + message_box_text(dialog);
  for (const std::wstring& t : dialog_texts(dialog)) all += L" | " + t;
  return u8(all);
}

bool ticked(HWND dialog, int id) { return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::string status(HWND w) { return u8(control_text(w, kStatus)); }

// The record the other window tests keep (shortcuts answered "no") is no new player's: it is
// taken away for the journey, with the folder made for it, and put back at the end.
class RecordAside {
 public:
  RecordAside() {
    std::error_code ec;
    if (fs::exists(path_, ec)) text_ = read_text(path_);
    fs::remove(path_, ec);
    if (fs::is_empty(path_.parent_path(), ec)) fs::remove(path_.parent_path(), ec);
  }
  ~RecordAside() {
    if (!text_) return;
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    write_text(path_, *text_);
  }
  RecordAside(const RecordAside&) = delete;
  RecordAside& operator=(const RecordAside&) = delete;

 private:
  fs::path path_ = installs_record();
  std::optional<std::string> text_;
};

// The newest run's log of the game.
fs::path newest_log(const fs::path& data) {
  std::wstring newest;
  std::error_code ec;
  for (fs::directory_iterator it(data / "runs", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->is_directory()) newest = std::max(newest, it->path().filename().wstring());
  return newest.empty() ? fs::path() : data / "runs" / newest / "vkmr.log";
}
// The launcher back from the game: shown, and PLAY's rule applied again.
bool back(HWND w) { return IsWindowVisible(w) && !IsIconic(w) && enabled(w, kMore) && enabled(w, kPlay); }

// Chooses a More menu item once the window is in front. A menu that closes on its way (the
// window becoming active while it opened) has chosen nothing, so it is tried again.
bool choose(HWND w, const std::vector<std::wstring>& item) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    poll([&] { return GetForegroundWindow() == w; }, 10s);
    if (choose_menu(w, item)) return true;
  }
  ADD_FAILURE() << "could not choose " << u8(item.back());
  return false;
}

// Chooses a More menu item and waits for the box it opens.
HWND menu_box(HWND w, const std::vector<std::wstring>& item) {
  return choose(w, item) ? wait_dialog(w, 30s) : nullptr;
}

TEST(Journey, ANewPlayerFromDownloadsToRemoval) {
  const char* port = std::getenv("VKMR_HTTPS_PORT");
  if (!port || std::strtoul(port, nullptr, 10) != testbed::release_build().port)
    GTEST_SKIP() << "no download server at the release's port: run the journey through run-journey";
  const fs::path downloads = known_folder(FOLDERID_Downloads);
  const fs::path profile = known_folder(FOLDERID_Profile);
  ASSERT_FALSE(downloads.empty());
  // run-journey gives the profile real folders of its own; a folder linked to the host's home
  // would put the player's files outside the prefix.
  ASSERT_TRUE(fs::is_directory(downloads) && !fs::is_symlink(downloads) &&
              !(GetFileAttributesW(downloads.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
      << "Downloads is no folder of the prefix's own: run the journey through run-journey";
  Watch watch;
  ComApartment com;
  RecordAside record_aside;

  // What the player brings: the game's folder (outside the prefix: a disc copy on another
  // drive), and in Downloads their RPCS3, the system software update file and keys.txt.
  const fs::path root = fresh_folder("journey");
  const testbed::World world = testbed::make_world(root / "world", testbed::Sizes::small());
  const fs::path bring = downloads / "from the player";
  std::error_code ec;
  fs::remove_all(bring, ec);
  const emu::Folder rpcs3 = emu::make_folder(bring / "rpcs3", testbed::Sizes::small());
  const fs::path pup = bring / "PS3UPDAT.PUP";
  emu::make_pup(pup, testbed::Sizes::small());
  const fs::path keys = bring / "keys.txt";
  ASSERT_TRUE(CopyFileW(world.keys.c_str(), keys.c_str(), FALSE));
  const fs::path control = root / "game.txt";
  testbed::ScopedEnv game_env{game::kControlVar, control.wstring()};
  game::Control calm;
  game::write_control(control, calm);

  const auto world_before = [&] {
    std::map<std::wstring, std::string> m;
    list_tree(world.root, {}, m);
    return m;
  }();
  const std::map<std::wstring, std::string> before = machine();

  // ---- 1. The release launcher, unzipped into Downloads and started from there. --------------
  watch.phase("first start");
  const fs::path dir = downloads / "VKMR-Port-0.1.1";
  const fs::path exe = dir / "VKMR-Launcher.exe";
  fs::create_directories(dir);
  ASSERT_TRUE(CopyFileW(testbed::release_build().launcher.c_str(), exe.c_str(), FALSE));
  testbed::set_launcher_version(exe, "0.1.1");
  // The next release, unzipped by the player into Documents; started only once this one is
  // closed (step 8).
  const fs::path newer_dir = known_folder(FOLDERID_Documents) / "VKMR-Port-0.2.0";
  const fs::path newer = newer_dir / "VKMR-Launcher.exe";
  fs::create_directories(newer_dir);
  ASSERT_TRUE(CopyFileW(testbed::release_build().launcher.c_str(), newer.c_str(), FALSE));
  testbed::set_launcher_version(newer, "0.2.0");
  watch.step("launcher started");
  std::optional<driver::Launcher> l{driver::Launcher::start(exe)};
  watch.follow(l->pid());
  HWND w = l->wait_window(60s);
  ASSERT_TRUE(w) << "no window";
  EXPECT_EQ(text_of(w), L"VORANTH: KESSMARE - PC port 0.1.1");
  EXPECT_FALSE(wait_dialog(w, 2s)) << "a first start asks nothing";
  EXPECT_EQ(control_text(w, kDiscEdit), L"");
  EXPECT_EQ(fs::path(control_text(w, kDataEdit)), dir / "local");
  EXPECT_FALSE(enabled(w, kPlay));

  // ---- 2. The game's folder chosen with Browse...; Prepare files is offered. -----------------
  watch.phase("choose the game");
  watch.step("Browse... clicked");
  click(w, kDiscBrowse);
  HWND chooser = wait_dialog(w);
  ASSERT_TRUE(chooser) << "no folder chooser";
  watch.step("game folder chosen");
  choose_path(chooser, world.disc);
  // The disc holds only the encrypted game: Prepare files makes its EBOOT.elf.
  const std::wstring no_elf = L"EBOOT.elf not found: decrypt PS3_GAME\\USRDIR\\EBOOT.BIN.";
  EXPECT_EQ(wait_text(w, kDiscState, [&](auto& t) { return t == no_elf; }, 60s), no_elf);
  EXPECT_EQ(control_text(w, kDiscEdit), world.disc.wstring());
  ASSERT_TRUE(poll([&] { return visible(w, kPrepFiles) && enabled(w, kPrepFiles); }, 60s)) << status(w);
  EXPECT_FALSE(visible(w, kPrepare));
  EXPECT_FALSE(fs::exists(dir / "local" / "source")) << "nothing unpacked in Downloads before the place question";

  // ---- 3. Prepare files: the safer place accepted, the player's RPCS3 and update file. -------
  watch.phase("prepare files");
  watch.step("Prepare files clicked");
  click(w, kPrepFiles);
  HWND place = wait_dialog(w);
  ASSERT_TRUE(place) << "no place question";
  EXPECT_TRUE(has_text(place, L"Where should the game data go?")) << said(place);
  const fs::path safe = known_folder(FOLDERID_LocalAppData) / "VKMR Port" / "Game data";
  ASSERT_FALSE(dialog_answers(place).empty());
  EXPECT_EQ(dialog_answers(place).front(), kPlaceAppData) << said(place);
  watch.step("safer place taken");
  click_answer(place, kPlaceAppData);
  HWND found = next_dialog(w, place);
  ASSERT_TRUE(found) << "no RPCS3 offer; the status line: " << status(w);
  EXPECT_EQ(fs::path(control_text(w, kDataEdit)), safe);
  EXPECT_EQ(message_box_text(found), L"Found RPCS3:\n" + rpcs3.exe.wstring() + L"\n\nUse it to prepare the files?");
  watch.step("RPCS3 taken");
  ASSERT_TRUE(reply(found, IDYES));
  found = next_dialog(w, found);
  ASSERT_TRUE(found) << "no update file offer";
  EXPECT_EQ(message_box_text(found), L"Found the PS3 system software 4.93 update file:\n" + pup.wstring() + L"\n\nUse it?");
  watch.step("update file taken");
  ASSERT_TRUE(reply(found, IDYES));
  HWND installer = nullptr;
  ASSERT_TRUE(poll([&] { return (installer = FindWindowW(nullptr, emu::kInstallerTitle)) && IsWindowVisible(installer); },
                   120s))
      << "RPCS3 never asked; the status line: " << status(w);
  EXPECT_TRUE(poll([&] { return control_text(w, kStatus).starts_with(L"RPCS3 asks "); })) << status(w);
  watch.step("RPCS3's question answered");
  emu::press(installer, IDYES);
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }, 180s), kFilesOk) << status(w);
  EXPECT_EQ(fs::path(control_text(w, kFilesEdit)), safe / "decrypted");
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }, 60s), kDiscOk);
  ASSERT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }, 60s)) << status(w);
  EXPECT_EQ(control_text(w, kStatus), L"Set up builds the game once (a few minutes).");
  EXPECT_FALSE(fs::exists(dir / "local")) << "no empty folder left beside the launcher";

  // ---- 4. Set up from nothing; the shortcut offer answered OK with both ticked. --------------
  watch.phase("set up");
  watch.step("Set up clicked");
  click(w, kPrepare);
  EXPECT_TRUE(poll([&] { return visible(w, kCancel); }, 30s)) << "Set up did not start: " << status(w);
  ASSERT_TRUE(poll([&] { return enabled(w, kPlay); }, 900s)) << "Set up did not end well: " << status(w);
  HWND offer = wait_dialog(w, 60s);
  ASSERT_TRUE(offer) << "no shortcut offer after the first Set up";
  EXPECT_EQ(text_of(offer), kTitle);
  EXPECT_EQ(control_text(offer, kDesktopBox), L"Add a &desktop shortcut");
  EXPECT_EQ(control_text(offer, kStartMenuBox), L"Add a &Start menu entry");
  EXPECT_TRUE(ticked(offer, kDesktopBox));
  EXPECT_TRUE(ticked(offer, kStartMenuBox));
  watch.step("shortcut offer answered");
  ASSERT_TRUE(reply(offer, IDOK));
  const fs::path desktop_lnk = known_folder(FOLDERID_Desktop) / kLinkName;
  const fs::path menu_lnk = known_folder(FOLDERID_Programs) / kLinkName;
  EXPECT_TRUE(poll([&] { return link_target(desktop_lnk) == exe && link_target(menu_lnk) == exe; }))
      << "desktop: " << link_target(desktop_lnk) << ", Start menu: " << link_target(menu_lnk);
  EXPECT_TRUE(enabled(w, kPlay));
  EXPECT_FALSE(visible(w, kPrepare));

  // ---- 5. PLAY: keys.txt asked for and chosen, the game played and closed; then a crash. -----
  watch.phase("play");
  watch.step("PLAY clicked");
  click(w, kPlay);
  HWND keys_q = wait_dialog(w);
  ASSERT_TRUE(keys_q) << "no keys question";
  EXPECT_TRUE(message_box_text(keys_q).starts_with(L"The game's script files need your keys.txt"))
      << u8(message_box_text(keys_q));
  watch.step("keys question answered");
  ASSERT_TRUE(reply(keys_q, IDYES));
  chooser = next_dialog(w, keys_q);
  ASSERT_TRUE(chooser) << "no keys.txt chooser";
  watch.step("keys.txt chosen");
  choose_path(chooser, keys);
  HWND placed = next_dialog(w, chooser);
  ASSERT_TRUE(placed);
  EXPECT_EQ(message_box_text(placed), L"keys.txt is in place:\n" + (safe / "config" / "keys.txt").wstring());
  watch.step("keys placed answered");
  ASSERT_TRUE(reply(placed, IDOK));
  DWORD pid = game::wait_window(0, 60s);
  ASSERT_NE(pid, 0u) << "PLAY started no game";
  EXPECT_TRUE(poll([&] { return IsIconic(w); })) << "the launcher waits minimised";
  watch.step("game closed");
  ASSERT_TRUE(game::close_window(pid));
  ASSERT_TRUE(poll([&] { return !alive(pid) && back(w); }, 60s));
  EXPECT_EQ(control_text(w, kStatus), L"");

  watch.phase("crash");
  game::Control crash;
  crash.crash = true;
  crash.fatal = "access violation reading 0x10";
  crash.run_ms = 500;
  game::write_control(control, crash);
  watch.step("PLAY clicked (crash)");
  click(w, kPlay);
  pid = game::wait_window(0, 60s);
  ASSERT_NE(pid, 0u);
  ASSERT_TRUE(poll([&] { return !alive(pid) && back(w); }, 60s));
  const std::wstring note =
      L"The game stopped with an error: access violation reading 0x10 Log: " + newest_log(safe).wstring();
  EXPECT_TRUE(poll([&] { return tooltip_text(w, kStatus) == note; })) << u8(tooltip_text(w, kStatus));
  EXPECT_TRUE(control_text(w, kStatus).starts_with(L"The game stopped with an error: access violation"))
      << status(w);

  // ---- 6. The SPU offer declined; then More > Rebuild the game. ------------------------------
  watch.phase("spu offer and rebuild");
  game::Control spu;
  spu.spu_records = 12;
  spu.run_ms = 500;
  game::write_control(control, spu);
  watch.step("PLAY clicked (spu)");
  click(w, kPlay);
  pid = game::wait_window(0, 60s);
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(control_text(w, kStatus), L"") << "PLAY clears the note";
  HWND spu_q = wait_dialog(w, 60s);
  ASSERT_TRUE(spu_q) << "no SPU offer";
  EXPECT_TRUE(message_box_text(spu_q).starts_with(L"The game met 12 pieces of SPU code")) << said(spu_q);
  watch.step("spu offer declined");
  ASSERT_TRUE(reply(spu_q, IDNO));
  ASSERT_TRUE(poll([&] { return back(w); }, 30s)) << "declined: the game stays playable; " << status(w);
  EXPECT_FALSE(visible(w, kCancel));
  game::write_control(control, calm);
  watch.step("Rebuild chosen");
  ASSERT_TRUE(choose(w, {L"Rebuild the game"}));
  EXPECT_TRUE(poll([&] { return visible(w, kCancel); }, 30s)) << "Rebuild starts Set up";
  ASSERT_TRUE(poll([&] { return !visible(w, kCancel) && enabled(w, kPlay); }, 900s)) << status(w);
  EXPECT_EQ(control_text(w, kStatus), L"");
  const std::string setup_log = read_text(safe / "launcher.log");
  EXPECT_NE(setup_log.find("SPU code the game recorded while played: 12 records"), std::string::npos);
  EXPECT_TRUE(setup_log.ends_with("setup finished\n"));

  // ---- 7. The saves backed up and restored from the More menu. -------------------------------
  watch.phase("saves");
  // The player's folder, as the game keeps it: a save written by the game.
  const fs::path user = known_folder(FOLDERID_SavedGames) / "VORANTH KESSMARE";
  const fs::path save = user / "savedata" / "BLUS47730-SAVE00";
  testbed::write_string(save / "PARAM.SFO", "the first save");
  testbed::write_string(save / "DATA.BIN", std::string(70000, 's'));
  watch.step("Back up the saves chosen");
  HWND box = menu_box(w, {L"Back up the saves"});
  ASSERT_TRUE(box) << "no box after the backup";
  const std::wstring backed = message_box_text(box);
  ASSERT_TRUE(backed.starts_with(L"Saves backed up to\n")) << u8(backed);
  const fs::path backup = backed.substr(std::wstring(L"Saves backed up to\n").size());
  EXPECT_EQ(backup.parent_path(), user / "backups");
  watch.step("backup box answered");
  ASSERT_TRUE(reply(box, IDOK));
  EXPECT_EQ(read_text(backup / "BLUS47730-SAVE00" / "PARAM.SFO"), "the first save");
  testbed::write_string(save / "PARAM.SFO", "a later save");
  watch.step("Restore saves chosen");
  ASSERT_TRUE(choose(w, {L"Restore saves..."}));
  chooser = wait_dialog(w);
  ASSERT_TRUE(chooser) << "no chooser of the backup";
  EXPECT_EQ(text_of(chooser), L"Backup to restore (a saves-... folder)");
  watch.step("backup chosen");
  choose_path(chooser, backup);
  box = next_dialog(w, chooser);
  ASSERT_TRUE(box);
  EXPECT_EQ(message_box_text(box), L"Replace the current saves with this backup?\nThe current saves are backed up first.");
  watch.step("restore question answered");
  ASSERT_TRUE(reply(box, IDYES));
  box = next_dialog(w, box);
  ASSERT_TRUE(box);
  EXPECT_EQ(message_box_text(box), L"1 save(s) restored.");
  watch.step("restored box answered");
  ASSERT_TRUE(reply(box, IDOK));
  EXPECT_EQ(read_text(save / "PARAM.SFO"), "the first save");
  watch.step("launcher closed");
  EXPECT_EQ(l->close(60s), 0u);
  l.reset();

  // ---- 8. A newer release, extracted elsewhere, takes the install and the shortcuts over. ----
  watch.phase("newer release");
  watch.step("newer launcher started");
  l.emplace(driver::Launcher::start(newer));
  watch.follow(l->pid());
  w = l->wait_window(60s);
  ASSERT_TRUE(w);
  HWND use = wait_dialog(w, 60s);
  ASSERT_TRUE(use) << "no offer of the earlier install";
  EXPECT_TRUE(has_text(use, L"Use your earlier install?")) << said(use);
  watch.step("earlier install taken");
  click_answer(use, kUseIt);
  EXPECT_EQ(fs::path(wait_text(w, kDataEdit, [&](auto& t) { return fs::path(t) == safe; }, 60s)), safe);
  EXPECT_EQ(control_text(w, kDiscEdit), world.disc.wstring());
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }, 60s), kFilesOk);
  EXPECT_TRUE(poll([&] { return link_target(desktop_lnk) == newer && link_target(menu_lnk) == newer; }, 60s))
      << "desktop: " << link_target(desktop_lnk) << ", Start menu: " << link_target(menu_lnk);
  const vkx::Ini taken = vkx::Ini::parse(read_text(installs_record()));
  EXPECT_EQ(taken.get_or("shortcuts", "version", ""), "0.2.0");
  EXPECT_EQ(vkx::path_of_utf8(taken.get_or("install", "launcher", "")), newer);

  // ---- 9. More > Remove game data..., the saves and settings moved aside too. ----------------
  watch.phase("removal");
  // At rest: the install taken, its rows checked, PLAY or Set up offered.
  EXPECT_TRUE(poll([&] { return enabled(w, kPlay) || (visible(w, kPrepare) && enabled(w, kPrepare)); }, 60s))
      << status(w);
  watch.step("Remove game data chosen");
  HWND q = menu_box(w, {L"Remove game data..."});
  ASSERT_TRUE(q) << "no removal question";
  EXPECT_TRUE(has_text(q, L"Remove the game data?")) << said(q);
  const std::wstring tick = L"Also remove my saves and settings in " + user.wstring() +
                            L" (they are moved to a backup folder beside it, \"VORANTH KESSMARE backup\" with the date)";
  HWND box_tick = check_box(q, tick);
  ASSERT_TRUE(box_tick) << said(q);
  watch.step("box ticked");
  SendMessageW(box_tick, BM_CLICK, 0, 0);
  EXPECT_TRUE(poll([&] { return SendMessageW(box_tick, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 5s));
  watch.step("Remove clicked");
  click_answer(q, kRemoveNow);
  HWND final = nullptr;
  ASSERT_TRUE(poll([&] {
    for (HWND d : windows_of(l->pid(), L"#32770"))
      if (GetWindow(d, GW_OWNER) == w && has_text(d, L"Removed")) final = d;
    return final != nullptr;
  }, 300s)) << "no final question; the status line: " << status(w);
  fs::path user_backup;
  for (const std::wstring& t : dialog_texts(final)) {
    const std::wstring head = L"The game data is removed.\n\nYour saves and settings were moved to\n";
    const std::wstring tail = L"\n\nTo finish, delete the launcher's folder:\n" + newer_dir.wstring();
    if (t.starts_with(head) && t.ends_with(tail)) user_backup = t.substr(head.size(), t.size() - head.size() - tail.size());
  }
  ASSERT_FALSE(user_backup.empty()) << said(final);
  EXPECT_EQ(user_backup.parent_path(), user.parent_path());
  EXPECT_TRUE(user_backup.filename().wstring().starts_with(L"VORANTH KESSMARE backup "));
  watch.step("final answered");
  click_answer(final, kCloseNow);
  EXPECT_EQ(l->wait_exit(60s), 0u);
  l.reset();

  // ---- 10. The machine as it was, apart from what the player keeps. --------------------------
  watch.phase("end");
  const std::map<std::wstring, std::string> after = machine();
  // Each allowed difference, with why it may differ.
  const std::wstring player = on_c(user), kept_backup = on_c(user_backup);
  const std::wstring record = on_c(installs_record());
  const std::wstring game_data = on_c(safe), kept_config = on_c(safe / "config"), collected = on_c(safe / "spu_collected");
  const std::wstring kTemporary = L"reg:software\\wine\\temporary system parameters";
  auto allowed = [&](const std::wstring& change) {
    const std::wstring name = change.substr(2);
    const auto in = [&](const std::wstring& folder) { return name == folder || name.starts_with(folder + L"\\"); };
    // The player's own folder, moved aside whole by the removal as they asked.
    if (change[0] == L'-' && in(player)) return true;
    if (change[0] == L'+' && in(kept_backup)) return true;
    // The two releases the player unzipped: each launcher itself, and the older one's
    // launcher.ini beside it (a release's own settings file; the removal, run from the newer
    // release, deletes only the newer one's, and the player deletes the old folder whole).
    if (change[0] == L'+' &&
        (name == on_c(dir) || name == on_c(exe) || name == on_c(dir / "launcher.ini") || name == on_c(newer_dir) ||
         name == on_c(newer)))
      return true;
    // The per-user record of installs, which lives as long as the profile: its install is
    // forgotten (checked below), its answer about the shortcuts is kept.
    if (change[0] == L'+' && (name == record || name == on_c(installs_record().parent_path()))) return true;
    // What the removal keeps of the game data folder, and so the folder itself: the SPU code
    // the game collected (spu_collected, whose records are not counted as the port's) and
    // the copy of the player's keys.txt (a config folder holding only keys.txt is the
    // player's); both checked below.
    if (change[0] == L'+' && (name == game_data || name == kept_config || name == kept_config + L"\\keys.txt" ||
                              name == collected ||
                              (name.starts_with(collected + L"\\") && name.ends_with(L".spurec") &&
                               name.find(L'\\', collected.size() + 1) == std::wstring::npos)))
      return true;
    // Wine's own: the font code pages it notes at a start, and the session's system parameters
    // it keeps apart under a key of that name (no program of the journey sets any).
    if (name == L"reg:software\\wine\\fonts:codepages") return true;
    if (change[0] == L'+' && (name == kTemporary || name.starts_with(kTemporary + L"\\"))) return true;
    return false;
  };
  std::vector<std::wstring> unexpected;
  for (const std::wstring& c : changes(before, after))
    if (!allowed(c)) unexpected.push_back(c);
  std::wstring listed;
  for (const std::wstring& c : unexpected) listed += L"\n  " + c;
  EXPECT_TRUE(unexpected.empty()) << "the machine differs from before:" << u8(listed);
  const vkx::Ini left = vkx::Ini::parse(read_text(installs_record()));
  EXPECT_FALSE(left.get_exact("install", "data")) << read_text(installs_record());
  EXPECT_EQ(left.get_or("shortcuts", "answer", ""), "no");
  // The player's folder went whole into the backup; the game's folder was never touched.
  EXPECT_EQ(read_text(user_backup / "savedata" / "BLUS47730-SAVE00" / "PARAM.SFO"), "the first save");
  std::map<std::wstring, std::string> world_after;
  list_tree(world.root, {}, world_after);
  EXPECT_EQ(world_after, world_before);
  EXPECT_FALSE(fs::exists(user)) << "the player's folder was made again after it was moved aside";
  EXPECT_EQ(read_text(safe / "config" / "keys.txt"), read_text(keys));
  EXPECT_FALSE(fs::exists(desktop_lnk));
  EXPECT_FALSE(fs::exists(menu_lnk));
}

}  // namespace
