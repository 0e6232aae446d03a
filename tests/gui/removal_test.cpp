// Removing the game data on the real window, chosen from the More menu of a release launcher:
// the question with every kind and its size, Cancel, Remove and the final question, the
// player's entries and folder hashed before and after, the saves moved aside while a program
// holds the player's folder, the backup that cannot be made, a game data folder in a source
// checkout, and the next start, which is a first start again. The prefix's per-user record is
// the test's own while it runs (answer = no for the shortcuts, as the other window tests have
// it) and comes back afterwards.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"
#include "crypto.h"
#include "driver.h"
#include "file.h"
#include "ini.h"
#include "port.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using namespace scenario;

constexpr int kRemoveNow = 1201, kShowFolder = 1202, kCloseNow = 1203;


// The launcher's size_text: GB with one decimal, MB, KB.
std::wstring size_text(std::uint64_t bytes) {
  char text[32];
  const double b = static_cast<double>(bytes);
  if (bytes >= (1ull << 30))
    std::snprintf(text, sizeof text, "%.1f GB", b / (1ull << 30));
  else if (bytes >= (1ull << 20))
    std::snprintf(text, sizeof text, "%.0f MB", b / (1ull << 20));
  else
    std::snprintf(text, sizeof text, "%.0f KB", b / 1024);
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

std::uint64_t bytes_below(const fs::path& p) {
  std::error_code ec;
  if (fs::is_regular_file(p, ec)) return fs::file_size(p, ec);
  std::uint64_t sum = 0;
  for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) sum += it->file_size(ec);
  return sum;
}

// Every file's SHA-256 and every folder below a path (or the file itself), by relative path.
std::map<std::wstring, std::string> snapshot(const fs::path& root) {
  std::map<std::wstring, std::string> s;
  std::error_code ec;
  auto digest = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto d = vkx::crypto::sha256(bytes.data(), bytes.size());
    return vkx::hex(d.data(), d.size());
  };
  if (fs::is_regular_file(root, ec)) {
    s[L""] = digest(root);
    return s;
  }
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    s[it->path().lexically_relative(root).wstring()] = it->is_directory(ec) ? "folder" : digest(it->path());
  return s;
}

std::string shown(const std::wstring& text) { return vkx::utf8_of(fs::path(text)); }

std::string said(HWND dialog) {
  std::wstring all;
  for (const std::wstring& t : dialog_texts(dialog)) all += t + L" | ";
  return shown(all);
}

bool has_text(HWND dialog, const std::wstring& text) {
  for (const std::wstring& t : dialog_texts(dialog))
    if (t == text) return true;
  return false;
}

// A release launcher in a folder of its own, its game data folder beside it (local), the
// player's folder of its own, the test's own record.
struct Release {
  fs::path root = fresh_folder("removal");
  fs::path dir = root / "VKMR 0.1.1";
  fs::path exe = dir / "VKMR-Launcher.exe";
  fs::path data = dir / "local";
  fs::path user = root / "VORANTH KESSMARE";
  // The test's own record says the shortcuts were declined, so that no Set up ends in their question.
  OwnRecord record{"[shortcuts]\r\nanswer = no\r\n"};

  explicit Release(const testbed::World* world = nullptr) {
    fs::create_directories(dir);
    EXPECT_TRUE(CopyFileW(testbed::release_build().launcher.c_str(), exe.c_str(), FALSE));
    std::string ini = "[paths]\r\nuser = " + vkx::utf8_of(user) + "\r\n";
    if (world) ini += "disc = " + vkx::utf8_of(world->disc) + "\r\nfiles = " + vkx::utf8_of(world->files) + "\r\n";
    write_text(ini_path(), ini);
    testbed::write_string(user / "settings.ini", "[display]\r\nmode = window\r\n");
    testbed::write_string(user / "savedata" / "BLUS47730-SAVE00" / "DATA.BIN", std::string(3000, 'd'));
  }
  fs::path ini_path() const { return dir / "launcher.ini"; }
  // The port's entries as a finished Set up leaves them, without running one.
  void fake_install() const {
    testbed::write_string(data / "tools" / "ninja" / "ninja.exe", std::string(4000, 'n'));
    testbed::write_string(data / "decrypted" / "EBOOT.elf", std::string(3000, 'e'));
    testbed::write_string(data / "build" / "CMakeCache.txt", std::string(500, 'c'));
    testbed::write_string(data / "build" / "vkmr.exe", std::string(5000, 'x'));
    testbed::write_string(data / "state" / "built.txt", "built");
    testbed::write_string(data / "launcher.log", std::string(100, 'l'));
  }
  // The player's entries in the game data folder, which stay.
  std::vector<fs::path> players_entries() const {
    testbed::write_string(data / "spu_collected" / "0001.spurec", "collected");
    testbed::write_string(data / "backups" / "saves-20250101-000000" / "BLUS47730-SAVE00" / "DATA.BIN", "b");
    testbed::write_string(data / "hdd0" / "home" / "00000001" / "savedata" / "BLUS47730-OLD" / "DATA.BIN", "old");
    testbed::write_string(data / "notes.txt", "the player's notes");
    return {data / "spu_collected", data / "backups", data / "hdd0" / "home", data / "notes.txt"};
  }
};

// Opens the question from the More menu; null when it did not come.
HWND ask_removal(HWND w) {
  if (!choose_menu(w, {L"Remove game data..."})) {
    ADD_FAILURE() << "Remove game data... could not be chosen";
    return nullptr;
  }
  HWND q = wait_dialog(w);
  if (!q) ADD_FAILURE() << "no question";
  return q;
}

// The final question, once the removal ended.
HWND wait_final(driver::Launcher& l, HWND w, const std::wstring& main) {
  HWND final = nullptr;
  poll([&] {
    for (HWND d : windows_of(l.pid(), L"#32770"))
      if (GetWindow(d, GW_OWNER) == w && has_text(d, main)) final = d;
    return final != nullptr;
  }, 60s);
  return final;
}

TEST(Removal, AfterASetUpTheQuestionListsEverythingRemoveDeletesItAndTheNextStartIsAFirstStart) {
  const char* port = std::getenv("VKMR_HTTPS_PORT");
  if (!port || std::strtoul(port, nullptr, 10) != testbed::release_build().port)
    GTEST_SKIP() << "no download server at the release's port: run the window tests through run-gui-tests";
  const fs::path world_dir = fresh_folder("removal-world");
  const testbed::World world = testbed::make_world(world_dir, testbed::Sizes::small());
  Release r(&world);
  auto l = driver::Launcher::start(r.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  ASSERT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }, 60s))
      << shown(control_text(w, kStatus));
  click(w, kPrepare);
  ASSERT_TRUE(poll([&] { return enabled(w, kPlay); }, 240s)) << shown(control_text(w, kStatus));
  // The window enables PLAY first and records the install right after.
  ASSERT_TRUE(poll([&] { return r.record.read().get_exact("install", "data").has_value(); }))
      << "Set up recorded its install";

  const std::vector<fs::path> players = r.players_entries();
  std::vector<std::map<std::wstring, std::string>> before;
  for (const fs::path& p : players) before.push_back(snapshot(p));
  const auto user_before = snapshot(r.user);
  const auto world_before = snapshot(world_dir);

  // What a Set up leaves, kind by kind, as the question must list it.
  struct Kind {
    std::wstring what;
    std::vector<const char*> names;
  };
  const std::vector<Kind> kinds = {
      {L"The build tools", {"tools", "downloads"}},
      {L"The prepared game files", {"game", "decrypted", "rpcs3-work"}},
      {L"The built game and its caches",
       {"build", "state", "generated", "spu_cache", "shader_cache", "shader_records", "hdd1", "hdd0\\game", "config"}},
      {L"The port's unpacked sources", {"source", "source.new", "source.zip.tmp"}},
      {L"The logs", {"runs", "launcher.log", "prepare-files.log"}},
  };
  std::wstring list;
  std::uint64_t total = 0;
  std::vector<fs::path> listed;
  for (const Kind& k : kinds) {
    std::uint64_t bytes = 0;
    bool any = false;
    for (const char* name : k.names) {
      const fs::path p = r.data / name;
      // config holds the game's files or only the player's keys.txt.
      if (!fs::exists(p) || (name == std::string("config") && !fs::exists(p / "settings.ini") &&
                             !fs::exists(p / "disc_root.txt")))
        continue;
      any = true;
      listed.push_back(p);
      bytes += bytes_below(p);
    }
    if (!any) continue;
    total += bytes;
    list += L"\u2022 " + k.what + (bytes >= 1024 ? L": " + size_text(bytes) : L"") + L"\n";
  }
  ASSERT_GE(listed.size(), 5u) << "a Set up leaves tools, downloads, decrypted files, a build and sources";

  HWND q = ask_removal(w);
  ASSERT_TRUE(q);
  EXPECT_TRUE(has_text(q, L"Remove the game data?")) << said(q);
  const std::wstring content = L"From " + r.data.wstring() + L":\n" + list + L"In all " + size_text(total) +
                               L". The game's folder, and decrypted files you keep elsewhere, are not touched.\n"
                               L"\nYour saves and settings stay unless you tick the box below.";
  EXPECT_TRUE(has_text(q, content)) << "expected:\n" << shown(content) << "\nshown: " << said(q);
  const std::wstring check = L"Also remove my saves and settings in " + r.user.wstring() +
                             L" (they are moved to a backup folder beside it, \"VORANTH KESSMARE backup\" with the date)";
  HWND box = check_box(q, check);
  ASSERT_TRUE(box) << said(q);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_TRUE(has_text(q, L"Remove")) << said(q);
  EXPECT_TRUE(has_text(q, L"Cancel")) << said(q);
  screenshot(q, screenshot_path("removal-question"));
  click_answer(q, kRemoveNow);

  HWND final = wait_final(l, w, L"Removed");
  ASSERT_TRUE(final) << "no final question; the status line: " << shown(control_text(w, kStatus));
  EXPECT_TRUE(has_text(final, L"The game data is removed.\n\nTo finish, delete the launcher's folder:\n" + r.dir.wstring()))
      << said(final);
  EXPECT_TRUE(has_text(final, L"Show the launcher's folder and close the launcher")) << said(final);
  EXPECT_TRUE(has_text(final, L"Close the launcher")) << said(final);
  // Before the final question: the install forgotten, launcher.ini deleted.
  EXPECT_FALSE(fs::exists(r.ini_path()));
  EXPECT_FALSE(r.record.read().get_exact("install", "data"));
  screenshot(final, screenshot_path("removal-final"));
  click_answer(final, kCloseNow);
  EXPECT_EQ(l.wait_exit(), 0u);

  for (const fs::path& p : listed) EXPECT_FALSE(fs::exists(p)) << p.string();
  for (std::size_t i = 0; i < players.size(); ++i) EXPECT_EQ(snapshot(players[i]), before[i]) << players[i].string();
  EXPECT_EQ(snapshot(r.user), user_before) << "the box was not ticked";
  EXPECT_EQ(snapshot(world_dir), world_before) << "the game's folder and the decrypted files stay";
  EXPECT_TRUE(fs::exists(r.exe));

  // The next start: no launcher.ini, no recorded install, nothing offered; the folders as at a
  // first start.
  auto next = driver::Launcher::start(r.exe);
  HWND w2 = next.wait_window();
  ASSERT_TRUE(w2);
  EXPECT_FALSE(wait_dialog(w2, 3s)) << "no offer of an earlier install";
  EXPECT_EQ(control_text(w2, kDiscEdit), L"");
  EXPECT_EQ(control_text(w2, kFilesEdit), L"");
  EXPECT_EQ(fs::path(control_text(w2, kDataEdit)), r.data);
  EXPECT_EQ(next.close(), 0u);
}

TEST(Removal, CancelRemovesNothing) {
  Release r;
  r.fake_install();
  r.players_entries();
  testbed::write_string(r.data / "config" / "keys.txt", "the player's keys");
  auto l = driver::Launcher::start(r.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  const auto data_before = snapshot(r.data), user_before = snapshot(r.user);
  const std::string ini = read_text(r.ini_path());
  HWND q = ask_removal(w);
  ASSERT_TRUE(q);
  HWND box = check_box(q, L"Also remove my saves and settings in " + r.user.wstring() +
                              L" (they are moved to a backup folder beside it, \"VORANTH KESSMARE backup\" with the date)");
  ASSERT_TRUE(box) << said(q);
  SendMessageW(box, BM_CLICK, 0, 0);  // ticked, and still Cancel
  click_answer(q, IDCANCEL);
  ASSERT_TRUE(poll([&] { return !IsWindow(q); }));
  EXPECT_FALSE(wait_dialog(w, 2s)) << "nothing follows Cancel";
  EXPECT_EQ(snapshot(r.data), data_before);
  EXPECT_EQ(snapshot(r.user), user_before);
  EXPECT_EQ(read_text(r.ini_path()), ini);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(l.close(), 0u);
}

// Another program holds the player's folder (so it cannot be renamed) and settings.ini without
// sharing deletion: the folder is copied aside, and the final question names the backup.
TEST(Removal, TickedWhileThePlayersFolderIsHeldTheCopyIsReported) {
  Release r;
  r.fake_install();
  auto l = driver::Launcher::start(r.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  const auto user_before = snapshot(r.user);
  HANDLE file = CreateFileW((r.user / "settings.ini").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE folder = CreateFileW(r.user.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  HWND q = ask_removal(w);
  ASSERT_TRUE(q);
  HWND box = check_box(q, L"Also remove my saves and settings in " + r.user.wstring() +
                              L" (they are moved to a backup folder beside it, \"VORANTH KESSMARE backup\" with the date)");
  ASSERT_TRUE(box) << said(q);
  SendMessageW(box, BM_CLICK, 0, 0);
  click_answer(q, kRemoveNow);
  HWND final = wait_final(l, w, L"Removed");
  CloseHandle(file);
  CloseHandle(folder);
  ASSERT_TRUE(final) << "no final question; the status line: " << shown(control_text(w, kStatus));
  fs::path backup;
  for (const auto& e : fs::directory_iterator(r.root))
    if (e.path().filename().wstring().starts_with(L"VORANTH KESSMARE backup ")) backup = e.path();
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(snapshot(backup), user_before);
  EXPECT_TRUE(has_text(final, L"The game data is removed.\n\nYour saves and settings were moved to\n" + backup.wstring() +
                                  L"\n\nTo finish, delete the launcher's folder:\n" + r.dir.wstring()))
      << said(final);
  click_answer(final, kShowFolder);
  EXPECT_EQ(l.wait_exit(), 0u);
  // Explorer shows the folder that holds the launcher's folder, with that one selected; its
  // window is titled by the folder it shows.
  HWND explorer = nullptr;
  EXPECT_TRUE(poll([&] { return (explorer = FindWindowW(nullptr, r.root.filename().c_str())) != nullptr; }))
      << "no Explorer window on " << r.root.string();
  if (explorer) {
    PostMessageW(explorer, WM_CLOSE, 0, 0);
    EXPECT_TRUE(poll([&] { return !IsWindow(explorer); }));
  }
  EXPECT_FALSE(fs::exists(r.data));
  EXPECT_FALSE(fs::exists(r.user / "savedata")) << "the player's folder is deleted as far as it goes";
}

// settings.ini held without any sharing: the saves can be neither moved nor copied, so
// nothing at all is removed and the launcher stays.
TEST(Removal, ABackupThatCannotBeMadeRemovesNothing) {
  Release r;
  r.fake_install();
  auto l = driver::Launcher::start(r.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  const auto all_before = snapshot(r.root);
  HANDLE file = CreateFileW((r.user / "settings.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE folder = CreateFileW(r.user.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HWND q = ask_removal(w);
  ASSERT_TRUE(q);
  HWND box = check_box(q, L"Also remove my saves and settings in " + r.user.wstring() +
                              L" (they are moved to a backup folder beside it, \"VORANTH KESSMARE backup\" with the date)");
  ASSERT_TRUE(box) << said(q);
  SendMessageW(box, BM_CLICK, 0, 0);
  click_answer(q, kRemoveNow);
  ASSERT_TRUE(poll([&] { return !IsWindow(q); }));
  HWND warn = wait_dialog(w, 30s);
  ASSERT_TRUE(warn);
  const std::wstring text = message_box_text(warn);
  EXPECT_TRUE(text.starts_with(L"Your saves and settings could not be backed up (")) << shown(text);
  EXPECT_TRUE(text.ends_with(L"); nothing was removed.")) << shown(text);
  answer(warn, IDOK);
  CloseHandle(file);
  CloseHandle(folder);
  EXPECT_TRUE(poll([&] { return !IsWindow(warn); }));
  EXPECT_EQ(snapshot(r.root), all_before);
  EXPECT_TRUE(IsWindow(w)) << "the launcher stays open";
  EXPECT_TRUE(poll([&] { return IsWindowEnabled(control(w, kMore)); }));
  EXPECT_EQ(l.close(), 0u);
}

// The game data folder lies in a source checkout (its containing folder holds .git): every
// listed path is reported as left, and nothing is deleted.
TEST(Removal, InASourceCheckoutEverythingIsReportedAndStays) {
  Release r;
  r.fake_install();
  fs::create_directories(r.dir / ".git");
  auto l = driver::Launcher::start(r.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  const auto data_before = snapshot(r.data);
  HWND q = ask_removal(w);
  ASSERT_TRUE(q);
  click_answer(q, kRemoveNow);
  HWND final = wait_final(l, w, L"Removed, with exceptions");
  ASSERT_TRUE(final) << "no final question; the status line: " << shown(control_text(w, kStatus));
  std::wstring left;
  for (const char* name : {"tools", "decrypted", "build", "state", "launcher.log"})
    left += (r.data / name).wstring() + L"\n";
  EXPECT_TRUE(has_text(final, L"These could not be deleted (a file in them may be in use):\n" + left +
                                  L"\n\nTo finish, delete the launcher's folder:\n" + r.dir.wstring()))
      << said(final);
  click_answer(final, kCloseNow);
  EXPECT_EQ(l.wait_exit(), 0u);
  EXPECT_EQ(snapshot(r.data), data_before);
}

}  // namespace
