// Prepare files on the real window, against the testbed's stand-in emulator and its synthetic
// update files. The player's Downloads folder is pointed at a folder of the test's (inside the
// user's profile, so that the log's paths show the redaction) for the while. RPCS3's install
// question is answered as the player does, by clicking the stand-in's own buttons; the player's
// RPCS3 folder is hashed before and after every scenario and must not change.
#include <gtest/gtest.h>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "crypto.h"
#include "driver.h"
#include "file.h"
#include "ini.h"
#include "rpcs3.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using namespace scenario;
namespace emu = testbed::rpcs3;

const testbed::Sizes kSizes = testbed::Sizes::small();
const std::wstring kSite = L"https://www.playstation.com";
const std::wstring kCancelledText = L"Cancelled: the files were not prepared.";
const std::wstring kAgain = L": nothing was installed or prepared. Click Prepare files to try again.";
const std::wstring kAsks =
    L"RPCS3 asks \"Install firmware: ...\\PS3UPDAT.PUP?\": click Yes in RPCS3's window to continue (No stops "
    L"Prepare files).";
const std::wstring kInstalling = L"Installing PS3 system software 4.93 in a private copy of RPCS3 (about half a minute)...";
const std::wstring kDecrypting = L"Decrypting the system modules and the game's EBOOT.BIN with RPCS3...";

fs::path known(const KNOWNFOLDERID& id) {
  wchar_t* raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw);
  fs::path p = SUCCEEDED(hr) && raw ? fs::path(raw) : fs::path();
  CoTaskMemFree(raw);
  return p;
}

std::wstring lower(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return s;
}

// Points this user's Downloads folder (its value under User Shell Folders) at another folder
// while it lives, for every program started meanwhile, and puts the value back afterwards.
class DownloadsAt {
 public:
  explicit DownloadsAt(const fs::path& to) : to_(to) {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    wchar_t old[1024];
    DWORD size = sizeof old - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS &&
        (type == REG_EXPAND_SZ || type == REG_SZ)) {
      old[size / sizeof(wchar_t)] = L'\0';
      old_ = std::make_pair(type, std::wstring(old));
    }
    set(REG_EXPAND_SZ, to.wstring());
  }
  ~DownloadsAt() {
    if (!key_) return;
    if (old_)
      set(old_->first, old_->second);
    else
      RegDeleteValueW(key_, kValue);
    RegCloseKey(key_);
  }
  DownloadsAt(const DownloadsAt&) = delete;
  DownloadsAt& operator=(const DownloadsAt&) = delete;

  // Whether Windows now names the test's folder.
  bool done() const { return key_ && known(FOLDERID_Downloads) == to_; }

 private:
  void set(DWORD type, const std::wstring& v) {
    RegSetValueExW(key_, kValue, 0, type, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  }
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* kValue = L"{374DE290-123F-4565-9164-39C4925E467B}";
  fs::path to_;
  HKEY key_ = nullptr;
  std::optional<std::pair<DWORD, std::wstring>> old_;
};

// A fresh folder inside the user's profile (Local AppData, which no usual place of the
// searches reaches), removed with everything in it.
class ProfileFolder {
 public:
  explicit ProfileFolder(const std::string& name) {
    static int counter = 0;
    path_ = known(FOLDERID_LocalAppData) /
            ("vkmr-gui-" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
  }
  ~ProfileFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ProfileFolder(const ProfileFolder&) = delete;
  ProfileFolder& operator=(const ProfileFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using testbed::ScopedEnv;

// Every entry below `dir` with its kind and, for a file, its size and SHA-256.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = vkx::utf8_of(fs::relative(e.path(), dir));
    entries[rel] = e.is_directory() ? std::string("folder")
                                    : std::to_string(e.file_size()) + " " +
                                          vkx::crypto::sha256_file_hex(vkx::utf8_of(e.path()));
  }
  return entries;
}
// A launcher in a fresh source tree with the testbed's game folder chosen and no decrypted
// files, the player's RPCS3 and update files in Downloads (pointed at a folder of the test's),
// and the stand-ins' fault file. The game data goes to <tree>\local.
struct PrepScenario {
  scenario::Launcher l;
  fs::path data = l.tree / "local";
  testbed::World world = testbed::make_world(l.root / "world", kSizes);
  ProfileFolder downloads_dir{"downloads"};
  fs::path downloads = downloads_dir.path();
  DownloadsAt downloads_at{downloads};
  fs::path faults_file = l.root / "faults.txt";
  ScopedEnv faults_env{L"VKMR_TESTBED_FAULTS", L"@" + faults_file.wstring()};
  emu::Folder rpcs3;
  std::map<std::string, std::string> rpcs3_before;

  // The player's RPCS3 in `rpcs3_dir` (default: Downloads\rpcs3).
  explicit PrepScenario(const std::string& name, const fs::path& rpcs3_dir = {}, const std::string& extra = {})
      : l(name) {
    rpcs3 = emu::make_folder(rpcs3_dir.empty() ? downloads / "rpcs3" : rpcs3_dir, kSizes);
    rpcs3_before = tree_of(rpcs3.dir);
    l.choose(world.disc, {}, extra);
    write_text(faults_file, "");
  }
  ~PrepScenario() { EXPECT_EQ(tree_of(rpcs3.dir), rpcs3_before) << "the player's RPCS3 folder changed"; }

  fs::path work() const { return data / "rpcs3-work"; }
  std::optional<std::string> saved(const std::string& key) const {
    return vkx::Ini::load(l.ini()).get_exact("paths", key);
  }
};

#define REQUIRE_DOWNLOADS(s) \
  if (!(s).downloads_at.done()) GTEST_SKIP() << "Downloads could not be pointed at a folder of the test"

// The window once its checks have answered and Prepare files is offered.
HWND wait_prepare_offered(driver::Launcher& l) {
  HWND w = l.wait_window();
  if (w && !poll([&] { return visible(w, kPrepFiles) && enabled(w, kPrepFiles); })) return nullptr;
  return w;
}

// The next dialog of the window, once the one before it has gone.
HWND next_dialog(HWND w, HWND before = nullptr) {
  if (before) poll([&] { return !IsWindow(before); });
  return wait_dialog(w);
}

// RPCS3's installer window, once it is shown (any process).
HWND wait_installer() {
  HWND found = nullptr;
  poll([&] { return (found = FindWindowW(nullptr, emu::kInstallerTitle)) && IsWindowVisible(found); }, 60s);
  return found;
}

// The status line's distinct texts while `done` does not hold yet.
std::vector<std::wstring> statuses_until(HWND w, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  std::vector<std::wstring> seen;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const std::wstring t = control_text(w, kStatus);
    if (seen.empty() || seen.back() != t) seen.push_back(t);
    if (done()) break;
    std::this_thread::sleep_for(5ms);
  }
  return seen;
}

bool seen_text(const std::vector<std::wstring>& seen, const std::wstring& t) {
  return std::find(seen.begin(), seen.end(), t) != seen.end();
}

std::wstring joined(const std::vector<std::wstring>& texts) {
  std::wstring out;
  for (const std::wstring& t : texts) out += L"\n  " + t;
  return out;
}

// Both folders remembered in launcher.ini: the player's RPCS3 outside the usual places, and the
// update file of 4.93.
struct Remembered : PrepScenario {
  explicit Remembered(const std::string& name, const fs::path& root = fresh_folder("remembered"))
      : PrepScenario(name, root / "My RPCS3",
                     "rpcs3 = " + vkx::utf8_of(root / "My RPCS3" / "rpcs3.exe") + "\r\npup = " +
                         vkx::utf8_of(root / "update" / "PS3UPDAT.PUP") + "\r\n"),
        pup(root / "update" / "PS3UPDAT.PUP") {
    emu::make_pup(pup, kSizes);
    // Another RPCS3 in Downloads: a search would find it and ask.
    emu::make_folder(downloads / "RPCS3 in Downloads", kSizes);
  }
  fs::path pup;
};

// ---- A whole run ---------------------------------------------------------------------------

// Found in Downloads, both offered and taken; RPCS3's install question comes to the front and
// is answered Yes there; the status line shows the run, the decrypted files' row turns green.
TEST(Prepare, FindsRpcs3AndTheUpdateFileAndMakesTheDecryptedFiles) {
  PrepScenario s("prepare-found");
  REQUIRE_DOWNLOADS(s);
  // Two update files: the first in sorted order is of 4.89, the 4.93 one is offered.
  emu::make_pup(s.downloads / "PS3 4.89" / "PS3UPDAT.PUP", kSizes, testbed::kDefaultSeed, "4.89");
  const fs::path pup = s.downloads / "PS3 4.93" / "PS3UPDAT.PUP";
  emu::make_pup(pup, kSizes);
  auto l = driver::Launcher::start(s.l.exe);
  HWND w = wait_prepare_offered(l);
  ASSERT_TRUE(w);
  EXPECT_FALSE(visible(w, kPrepare));

  click(w, kPrepFiles);
  HWND q = next_dialog(w);
  ASSERT_TRUE(q);
  EXPECT_EQ(text_of(q), L"VORANTH: KESSMARE");
  EXPECT_EQ(message_box_text(q), L"Found RPCS3:\n" + s.rpcs3.exe.wstring() + L"\n\nUse it to prepare the files?");
  answer(q, IDYES);
  HWND q2 = next_dialog(w, q);
  ASSERT_TRUE(q2);
  EXPECT_EQ(message_box_text(q2), L"Found the PS3 system software 4.93 update file:\n" + pup.wstring() + L"\n\nUse it?");
  answer(q2, IDYES);

  // RPCS3 shows its question without taking the focus; the launcher brings it forward.
  HWND installer = nullptr;
  std::vector<std::wstring> seen = statuses_until(w, [&] {
    installer = FindWindowW(nullptr, emu::kInstallerTitle);
    return installer && GetForegroundWindow() == installer && control_text(w, kStatus) == kAsks;
  }, 60s);
  ASSERT_TRUE(installer) << "no installer window; statuses seen:" << joined(seen);
  EXPECT_EQ(GetForegroundWindow(), installer) << "RPCS3's question was not brought to the front";
  EXPECT_EQ(control_text(w, kStatus), kAsks);
  EXPECT_NE(emu::control_text(installer).find(L"Install firmware: "), std::wstring::npos);
  EXPECT_TRUE(visible(w, kCancel));
  EXPECT_FALSE(visible(w, kPrepFiles));
  EXPECT_FALSE(visible(w, kPrepare));
  EXPECT_FALSE(enabled(w, kDiscEdit)) << "the folders stay as they are while Prepare files runs";
  EXPECT_TRUE(screenshot(w, screenshot_path("prepare-asks")));
  emu::press(installer, IDYES);

  const std::vector<std::wstring> after = statuses_until(w, [&] {
    return control_text(w, kFilesState) == kFilesOk && !visible(w, kCancel);
  }, 90s);
  seen.insert(seen.end(), after.begin(), after.end());
  ASSERT_EQ(control_text(w, kFilesState), kFilesOk) << "statuses seen:" << joined(seen);
  EXPECT_TRUE(seen_text(seen, kInstalling)) << joined(seen);
  EXPECT_TRUE(seen_text(seen, kDecrypting)) << joined(seen);
  // The run's own texts come in the order of its steps.
  const auto at = [&](const std::wstring& t) { return std::find(seen.begin(), seen.end(), t) - seen.begin(); };
  EXPECT_LT(at(kInstalling), at(kAsks));
  EXPECT_LT(at(kAsks), at(kDecrypting));

  EXPECT_EQ(control_text(w, kFilesEdit), (s.data / "decrypted").wstring());
  EXPECT_TRUE(shows_colour(control(w, kFilesState), kGreen));
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  EXPECT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }));
  EXPECT_FALSE(visible(w, kPrepFiles));
  EXPECT_FALSE(visible(w, kCancel));
  EXPECT_EQ(control_text(w, kStatus), L"Set up builds the game once (a few minutes).");
  EXPECT_TRUE(screenshot(w, screenshot_path("prepare-done")));

  // What was left: the decrypted files, the log, no work folder; both paths remembered.
  EXPECT_FALSE(fs::exists(s.work()));
  EXPECT_TRUE(fs::is_regular_file(s.data / "decrypted" / "EBOOT.elf"));
  EXPECT_EQ(s.saved("rpcs3"), vkx::utf8_of(s.rpcs3.exe));
  EXPECT_EQ(s.saved("pup"), vkx::utf8_of(pup));
  EXPECT_EQ(s.saved("files"), vkx::utf8_of(s.data / "decrypted"));

  std::istringstream log(read_text(s.data / "prepare-files.log"));
  std::string line, last;
  std::size_t lines = 0;
  while (std::getline(log, line)) {
    ++lines;
    last = line;
    double t = 0;
    char bracket = 0;
    ASSERT_GE(line.size(), 10u) << line;
    EXPECT_EQ(std::sscanf(line.c_str(), "[%lf%c", &t, &bracket), 2) << line;
    char head[16];
    std::snprintf(head, sizeof head, "[%7.1f] ", t);
    EXPECT_EQ(line.substr(0, 10), head) << line;
  }
  EXPECT_GE(lines, 5u);
  EXPECT_EQ(last.substr(std::min<std::size_t>(last.size(), 10)), "done");
  const std::string text = read_text(s.data / "prepare-files.log");
  EXPECT_NE(text.find("Prepare files: RPCS3 %USERPROFILE%\\"), std::string::npos) << text;
  const std::wstring profile = lower(known(FOLDERID_Profile).wstring());
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(lower(vkx::path_of_utf8(text).wstring()).find(profile), std::wstring::npos)
      << "the profile folder is in the log";
  EXPECT_EQ(l.close(), 0u);
}

// A remembered RPCS3 that holds 4.93 already, and a game folder with only its verified
// EBOOT.elf: no update file is looked for or asked for (the remembered one, long gone, stays
// remembered), and nothing but the modules is decrypted.
TEST(Prepare, AnRpcs3With493AndAGameWithItsEbootElfNeedNoUpdateFile) {
  const fs::path root = fresh_folder("own");
  const fs::path gone_pup = root / "gone" / "PS3UPDAT.PUP";
  PrepScenario s("prepare-493", root / "RPCS3 4.93",
                 "rpcs3 = " + vkx::utf8_of(root / "RPCS3 4.93" / "rpcs3.exe") + "\r\npup = " + vkx::utf8_of(gone_pup) +
                     "\r\n");
  REQUIRE_DOWNLOADS(s);
  s.rpcs3 = emu::make_folder(s.rpcs3.dir, kSizes, testbed::kDefaultSeed, "4.93");
  s.rpcs3_before = tree_of(s.rpcs3.dir);
  const fs::path disc = root / "game";
  testbed::make_disc(disc, testbed::Disc::Tested, kSizes, testbed::kDefaultSeed, true);
  fs::remove(disc / "PS3_GAME" / "USRDIR" / "EBOOT.BIN");
  s.l.choose(disc, {}, "rpcs3 = " + vkx::utf8_of(s.rpcs3.exe) + "\r\npup = " + vkx::utf8_of(gone_pup) + "\r\n");
  // An update file in Downloads: a search would find it and ask.
  emu::make_pup(s.downloads / "PS3UPDAT.PUP", kSizes);
  auto l = driver::Launcher::start(s.l.exe);
  HWND w = wait_prepare_offered(l);
  ASSERT_TRUE(w);
  EXPECT_EQ(control_text(w, kDiscState), kDiscOk);

  click(w, kPrepFiles);
  const std::vector<std::wstring> seen = statuses_until(w, [&] {
    return control_text(w, kFilesState) == kFilesOk && !visible(w, kCancel);
  }, 60s);
  ASSERT_EQ(control_text(w, kFilesState), kFilesOk) << "statuses seen:" << joined(seen);
  EXPECT_TRUE(seen_text(seen, L"Decrypting the system modules with RPCS3...")) << joined(seen);
  EXPECT_FALSE(seen_text(seen, kInstalling)) << joined(seen);
  EXPECT_FALSE(seen_text(seen, kAsks)) << joined(seen);
  EXPECT_EQ(s.saved("pup"), vkx::utf8_of(gone_pup));
  EXPECT_EQ(vkx::read_file(s.data / "decrypted" / "EBOOT.elf"), vkx::read_file(disc / "PS3_GAME" / "USRDIR" / "EBOOT.elf"));
  EXPECT_FALSE(fs::exists(s.work()));
  EXPECT_EQ(l.close(), 0u);
}

// ---- The remembered choices, and the ends that are not a success ---------------------------

// A remembered RPCS3 and update file are used without a question; No in RPCS3's question ends
// the run with its text, and Prepare files may be clicked again.
TEST(Prepare, RememberedChoicesAreUsedWithoutQuestionsAndNoInRpcs3StopsIt) {
  Remembered s("prepare-no");
  REQUIRE_DOWNLOADS(s);
  const fs::path trace = s.l.root / "trace.txt";
  ScopedEnv trace_env(L"VKMR_TESTBED_TRACE", trace.wstring());
  auto l = driver::Launcher::start(s.l.exe);
  HWND w = wait_prepare_offered(l);
  ASSERT_TRUE(w);

  click(w, kPrepFiles);
  // A question would hold prepare_files before the worker starts.
  HWND installer = wait_installer();
  ASSERT_TRUE(installer);
  EXPECT_FALSE(wait_dialog(w, 0ms));
  EXPECT_EQ(wait_text(w, kStatus, [](auto& t) { return t == kAsks; }), kAsks);
  const std::string started = read_text(trace);
  EXPECT_NE(started.find("--installfw " + vkx::utf8_of(s.pup)), std::string::npos) << started;
  DWORD pid = 0;
  GetWindowThreadProcessId(installer, &pid);

  emu::press(installer, IDNO);
  const std::wstring no = L"RPCS3's question was answered No or closed" + kAgain;
  EXPECT_EQ(wait_text(w, kStatus, [&](auto& t) { return t == no; }, 30s), no);
  EXPECT_TRUE(poll([&] { return visible(w, kPrepFiles) && enabled(w, kPrepFiles); }));
  EXPECT_FALSE(visible(w, kCancel));
  EXPECT_TRUE(enabled(w, kDiscEdit));
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(fs::exists(s.work()));
  EXPECT_FALSE(fs::exists(s.data / "decrypted"));
  // The choices stay remembered after a failure.
  EXPECT_EQ(s.saved("rpcs3"), vkx::utf8_of(s.rpcs3.exe));
  EXPECT_EQ(s.saved("pup"), vkx::utf8_of(s.pup));
  EXPECT_TRUE(screenshot(w, screenshot_path("prepare-no")));
  EXPECT_EQ(l.close(), 0u);
}

// Cancel while RPCS3 asks ends RPCS3 and the run at once; closing the window while RPCS3 asks
// asks first, and Yes ends the launcher with RPCS3 and the work folder gone.
TEST(Prepare, CancelOrClosingWhileRpcs3AsksEndsItAtOnce) {
  Remembered s("prepare-cancel");
  REQUIRE_DOWNLOADS(s);
  auto l = driver::Launcher::start(s.l.exe);
  HWND w = wait_prepare_offered(l);
  ASSERT_TRUE(w);

  click(w, kPrepFiles);
  HWND installer = wait_installer();
  ASSERT_TRUE(installer);
  EXPECT_EQ(wait_text(w, kStatus, [](auto& t) { return t == kAsks; }), kAsks);
  DWORD pid = 0;
  GetWindowThreadProcessId(installer, &pid);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_TRUE(process);
  click(w, kCancel);
  EXPECT_EQ(WaitForSingleObject(process, 2000), WAIT_OBJECT_0) << "RPCS3 still runs after Cancel";
  CloseHandle(process);
  EXPECT_EQ(wait_text(w, kStatus, [](auto& t) { return t == kCancelledText; }, 2s), kCancelledText);
  EXPECT_TRUE(poll([&] { return visible(w, kPrepFiles) && !visible(w, kCancel); }));
  EXPECT_FALSE(fs::exists(s.work()));

  click(w, kPrepFiles);
  installer = nullptr;
  ASSERT_TRUE(poll([&] {
    installer = FindWindowW(nullptr, emu::kInstallerTitle);
    return installer && control_text(w, kStatus) == kAsks;
  }, 60s));
  GetWindowThreadProcessId(installer, &pid);
  process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_TRUE(process);
  PostMessageW(w, WM_CLOSE, 0, 0);
  HWND box = wait_dialog(w);
  ASSERT_TRUE(box);
  EXPECT_EQ(message_box_text(box), L"The launcher is still working. Stop it and close?");
  answer(box, IDYES);
  EXPECT_EQ(l.wait_exit(), 0u);
  EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0) << "RPCS3 outlived the launcher";
  CloseHandle(process);
  EXPECT_FALSE(fs::exists(s.work())) << "the work folder outlived the launcher";
}

// Only an update file of 4.89 in the usual places: the information names it, then the chooser
// opens; a chosen file that is not an update file is refused and nothing starts. (No to the
// RPCS3 found opens its chooser at once.)
TEST(Prepare, AnOlderUpdateFileFoundAndAChosenFileThatIsNoUpdateFile) {
  PrepScenario s("prepare-wrong");
  REQUIRE_DOWNLOADS(s);
  emu::make_pup(s.downloads / "pup-4.89" / "PS3UPDAT.PUP", kSizes, testbed::kDefaultSeed, "4.89");
  const fs::path not_pup = s.l.root / "not-an-update" / "PS3UPDAT.PUP";
  fs::create_directories(not_pup.parent_path());
  write_text(not_pup, "SCEUF but not an update file");
  auto l = driver::Launcher::start(s.l.exe);
  HWND w = wait_prepare_offered(l);
  ASSERT_TRUE(w);
  const std::wstring idle = control_text(w, kStatus);

  click(w, kPrepFiles);
  HWND q = next_dialog(w);
  ASSERT_TRUE(q);
  EXPECT_EQ(message_box_text(q), L"Found RPCS3:\n" + s.rpcs3.exe.wstring() + L"\n\nUse it to prepare the files?");
  answer(q, IDNO);
  HWND chooser = next_dialog(w, q);
  ASSERT_TRUE(chooser);
  EXPECT_EQ(text_of(chooser), L"Your RPCS3 (rpcs3.exe; get it from https://rpcs3.net): it prepares the files once");
  choose_path(chooser, s.rpcs3.exe);

  HWND info = next_dialog(w, chooser);
  ASSERT_TRUE(info);
  EXPECT_EQ(message_box_text(info), L"A PS3UPDAT.PUP was found, but it is system software 4.89; the port needs 4.93 (" +
                                        kSite + L"). Choose the right file next.");
  answer(info, IDOK);
  chooser = next_dialog(w, info);
  ASSERT_TRUE(chooser);
  EXPECT_EQ(text_of(chooser), L"PS3 system software 4.93 update file (PS3UPDAT.PUP, from " + kSite + L")");
  choose_path(chooser, not_pup);
  HWND warning = next_dialog(w, chooser);
  ASSERT_TRUE(warning);
  EXPECT_EQ(message_box_text(warning), L"This is not a PS3 system software update file (PS3UPDAT.PUP).");
  answer(warning, IDOK);
  EXPECT_TRUE(poll([&] { return !IsWindow(warning); }));

  // Nothing started and nothing was remembered.
  EXPECT_FALSE(poll([&] { return visible(w, kCancel) || fs::exists(s.work()); }, 1s));
  EXPECT_TRUE(visible(w, kPrepFiles));
  EXPECT_EQ(control_text(w, kStatus), idle);
  EXPECT_FALSE(fs::exists(s.data / "prepare-files.log"));
  EXPECT_EQ(s.saved("rpcs3").value_or(""), "");
  EXPECT_EQ(s.saved("pup").value_or(""), "");
  EXPECT_EQ(l.close(), 0u);
}

}  // namespace
