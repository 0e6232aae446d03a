// Prepare files: the worker's plain pieces, and whole runs against the stand-in emulator, its
// synthetic update file and the player's synthetic files. The install question is answered
// as the player does, by clicking the stand-in's buttons from the test; the launcher never
// answers it. Every run leaves the player's RPCS3 folder as it was and no work folder behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "crypto.h"
#include "faults.h"
#include "file.h"
#include "files/inputs.h"
#include "known_inputs.h"
#include "prepare/rpcs3.h"
#include "prepare/watch.h"
#include "privacy.h"
#include "rpcs3.h"
#include "testbed.h"

namespace fs = std::filesystem;
using namespace launcher;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace emu = testbed::rpcs3;

namespace {

// ---- Plain pieces --------------------------------------------------------------------------

TopWindow win(const std::wstring& title, const std::wstring& cls = L"Box", DWORD ex = 0, HWND h = nullptr) {
  TopWindow w;
  w.hwnd = h;
  w.title = title;
  w.cls = cls;
  w.ex_style = ex;
  return w;
}

TEST(PrepareWatch, WhichWindowsAreForThePlayer) {
  struct Case {
    TopWindow w;
    bool for_player;
  };
  const Case cases[] = {
      {win(L"Installation failed"), true},
      {win(L"RPCS3 needs your attention"), true},  // "RPCS3 " without a digit: no main title
      {win(L"RPCS3 0.0.90 | stand-in"), false},    // the main window
      {win(L""), false},
      {win(L"FPS: 0.00 | Building caches"), false},
      {win(L"RPCS3 Firmware Installer"), false},
      {win(L"Decrypting", L"Box", WS_EX_TOOLWINDOW), false},
      {win(L"Output", L"TestConsoleWindow"), false},
      {win(L"C:\\Games\\RPCS3\\RPCS3.EXE"), false},  // the console's title, any letter case
      {win(L"firmware installer"), true},           // the installer's title is matched exactly
  };
  for (const Case& c : cases) EXPECT_EQ(for_player(c.w), c.for_player) << narrow(c.w.title);
}

TEST(PrepareWatch, FirstWindowForThePlayerAndTitles) {
  HWND a = reinterpret_cast<HWND>(0x10), b = reinterpret_cast<HWND>(0x20), c = reinterpret_cast<HWND>(0x30);
  const std::vector<TopWindow> windows = {win(L"RPCS3 1.0", L"Main", 0, a), win(L"Error", L"Box", 0, b),
                                          win(L"Second", L"Box", 0, c)};
  EXPECT_EQ(other_window(windows), b);
  EXPECT_EQ(other_window({}), nullptr);
  EXPECT_EQ(window_titled(windows, L"Sec"), c);
  EXPECT_EQ(window_titled(windows, L"sec"), nullptr);
  EXPECT_EQ(titles_text(windows), "RPCS3 1.0 | Error | Second");
  EXPECT_EQ(titles_text({}), "none");
  EXPECT_TRUE(main_title(L"RPCS3 0.0.30-1234"));
  EXPECT_FALSE(main_title(L"RPCS3 v0.0.30"));
  EXPECT_FALSE(main_title(L"RPCS3 "));
}

TEST(PrepareWatch, ShortTitles) {
  const std::wstring sixty(60, L'x');
  EXPECT_EQ(short_title(sixty), std::string(45, 'x') + "...");
  EXPECT_EQ(short_title(std::wstring(48, L'y')), std::string(48, 'y'));
  EXPECT_EQ(short_title(std::wstring(49, L'y')), std::string(45, 'y') + "...");
  // 44 ASCII bytes and then two-byte letters: the 45th byte would split one.
  const std::wstring mixed = std::wstring(44, L'a') + std::wstring(10, L'\u00e9');
  EXPECT_EQ(short_title(mixed), std::string(44, 'a') + "...");
}

TEST(PrepareWatch, SettleGivesAWindowOnlyAfterItStayed) {
  const Clock::time_point t0 = Clock::now();
  HWND a = reinterpret_cast<HWND>(0x10), b = reinterpret_cast<HWND>(0x20);
  Settle s(600ms);
  EXPECT_EQ(s.apply(a, t0), nullptr);
  EXPECT_EQ(s.apply(a, t0 + 600ms), nullptr);  // more than the hold is needed
  EXPECT_EQ(s.apply(a, t0 + 601ms), a);
  EXPECT_EQ(s.apply(b, t0 + 700ms), nullptr);  // a new candidate starts again
  EXPECT_EQ(s.apply(b, t0 + 1000ms), nullptr);
  EXPECT_EQ(s.apply(nullptr, t0 + 1100ms), nullptr);  // so does none
  EXPECT_EQ(s.apply(b, t0 + 1200ms), nullptr);
  EXPECT_EQ(s.apply(b, t0 + 1801ms), b);
}

TEST(PrepareText, OptionsOfHelpLines) {
  std::set<std::string> o;
  for (const char* line : {"  --installfw <path>   Installs a firmware", "--decrypt <path(s)>", "--help, -h",
                           "Usage: rpcs3 [options] --allow-any-location", "  --no-gui", "no option here",
                           "  -v --version=<x>", "\t--tab\tafter"})
    add_option(line, o);
  EXPECT_EQ(o, (std::set<std::string>{"--installfw", "--decrypt", "--help", "--allow-any-location", "--no-gui",
                                      "--version=", "--tab"}));
}

TEST(PrepareText, SettingsFileBytes) {
  EXPECT_EQ(rpcs3_settings_text(),
            "[Meta]\nattachCommandLine=false\n\n[Localization]\nlanguage=en\n\n[main_window]\n"
            "infoBoxEnabledWelcome=false\ninfoBoxEnabledInstallPUP=false\ninfoBoxEnabledInstallPKG=false\n"
            "checkUpdateStart=false\n\n[GSFrame]\nvisibility=Minimized\n");
}

TEST(PrepareText, DataFoldersNeverCopied) {
  for (const wchar_t* n : {L"dev_flash", L"DEV_HDD0", L"dev_", L"config", L"GuiConfigs", L"games", L"log", L"logs",
                           L"cache", L"captures", L"savestates", L"shaderlog", L"sounds", L"spu_progs", L"ppu_progs",
                           L"patches", L"custom_configs", L"input_configs", L"screenshots", L"Test"})
    EXPECT_TRUE(rpcs3_data_folder(n)) << narrow(n);
  for (const wchar_t* n : {L"resources", L"Qt6", L"imageformats", L"devices", L"tests", L"config2"})
    EXPECT_FALSE(rpcs3_data_folder(n)) << narrow(n);
}

TEST(PrepareText, TextsOfTheFailures) {
  const std::string again = ": nothing was installed or prepared. Click Prepare files to try again.";
  EXPECT_EQ(again_text(), again);
  EXPECT_EQ(install_limit_text(std::chrono::minutes(10)),
            "RPCS3 did not finish installing the system software in 10 minutes.");
  EXPECT_EQ(decrypt_limit_text(std::chrono::minutes(3)), "RPCS3 did not finish decrypting in 3 minutes.");
  EXPECT_EQ(limit_text(1min), "1 minute");
  EXPECT_EQ(limit_text(2s), "2 seconds");
  EXPECT_EQ(limit_text(1500ms), "1.5 seconds");
  EXPECT_EQ(too_old_text("--decrypt"), "This RPCS3 is too old to prepare the files (it lacks --decrypt): update it from " +
                                           std::string(kEmulatorSite) + ".");
  EXPECT_EQ(install_failed_text("PS3UPDAT.PUP", ""), "RPCS3 could not install the system software from PS3UPDAT.PUP.");
  EXPECT_EQ(install_failed_text("PS3UPDAT.PUP", "4.89"),
            "RPCS3 could not install the system software from PS3UPDAT.PUP (it has 4.89).");
  EXPECT_EQ(stopped_after_message_text("Oops"), "RPCS3 stopped after its message \"Oops\"" + again);
  EXPECT_EQ(stopped_after_message_text(""), "RPCS3 stopped after its message" + again);
  EXPECT_EQ(question_status("PS3UPDAT.PUP"),
            "RPCS3 asks \"Install firmware: ...\\PS3UPDAT.PUP?\": click Yes in RPCS3's window to continue (No stops "
            "Prepare files).");
  EXPECT_EQ(shows_status("Oops"), "RPCS3 shows \"Oops\": read it in RPCS3's window and answer or close it there.");
  EXPECT_EQ(help_limit_text(30s), "RPCS3 did not list its options within 30 seconds (it was started with --help): "
                                  "check that it starts on this PC, or update it from " + std::string(kEmulatorSite) + ".");
  EXPECT_EQ(not_run_text(3221225781u),
            "RPCS3 could not be run: started with --help to list its options, it ended with exit code 0xC0000135. "
            "Check that it starts on this PC, or update it from " + std::string(kEmulatorSite) + ".");
  EXPECT_EQ(exit_code_text(3), "3");
  EXPECT_EQ(exit_code_text(0xC0000005u), "0xC0000005");
  EXPECT_EQ(log_line(0, "a"), "[    0.0] a\n");
  EXPECT_EQ(log_line(1234567, "b"), "[ 1234.6] b\n");
  EXPECT_EQ(log_line(49, "c"), "[    0.0] c\n");
}

// ---- Whole runs ----------------------------------------------------------------------------

const testbed::Sizes kSizes = testbed::Sizes::small();

using testbed::ScopedEnv;

using testbed::read_shared;

using testbed::lines_of;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The system's sentence for an error code, as Windows gives it.
std::string system_text(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring t = n ? std::wstring(buf, n) : L"";
  LocalFree(buf);
  while (!t.empty() && (t.back() == L'\n' || t.back() == L'\r' || t.back() == L' ')) t.pop_back();
  return narrow(t);
}

// Every entry below `dir` with its kind and, for a file, its size and SHA-256: equal digests,
// an unchanged tree.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = vkx::utf8_of(fs::relative(e.path(), dir));
    if (e.is_directory()) {
      entries[rel] = "folder";
    } else {
      entries[rel] = std::to_string(e.file_size()) + " " + vkx::crypto::sha256_file_hex(vkx::utf8_of(e.path()));
    }
  }
  return entries;
}

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// What a run showed the window.
struct Outcome {
  Rpcs3Prep::View last;              // the view after the run ended
  std::vector<Rpcs3Prep::View> seen;  // the view at every notification
  bool ended = false;                 // the run ended before the deadline
  bool asked() const {
    return std::any_of(seen.begin(), seen.end(), [](const Rpcs3Prep::View& v) { return v.ask != nullptr; });
  }
};

// The player: looks at the view every 20 ms while the run goes on, and acts.
using Player = std::function<void(const Rpcs3Prep::View&, Rpcs3Prep&)>;

// Clicks a button of RPCS3's install question once, when it waits for the player. `after`:
// how long the player reads it first.
Player click_question(int id, Clock::duration after = 0ms) {
  auto since = std::make_shared<std::optional<Clock::time_point>>();
  auto done = std::make_shared<bool>(false);
  return [=](const Rpcs3Prep::View& v, Rpcs3Prep&) {
    if (*done || !v.ask || !starts_with(v.status, "RPCS3 asks")) return;
    if (!*since) *since = Clock::now();
    if (Clock::now() - **since < after) return;
    emu::press(v.ask, id);
    *done = true;
  };
}

// Answers every other window of RPCS3 that waits for the player with OK, and the install
// question with Yes.
Player answer_all() {
  return [](const Rpcs3Prep::View& v, Rpcs3Prep&) {
    if (!v.ask) return;
    emu::press(v.ask, starts_with(v.status, "RPCS3 asks") ? IDYES : IDOK);
  };
}

Rpcs3Limits test_limits() {
  Rpcs3Limits l;
  l.poll = 100ms;
  l.idle = 1500ms;
  l.installer_closed = 500ms;
  l.install = 20s;
  l.decrypt = 20s;
  return l;
}

// Members are public: the table of failures arranges them.
class PrepareRun : public ::testing::Test {
 public:
  void SetUp() override {
    world_ = testbed::make_world(tmp_ / "world", kSizes);
    player_ = emu::make_folder(tmp_ / "Player RPCS3", kSizes);
    pup_ = tmp_ / "update" / "PS3UPDAT.PUP";
    emu::make_pup(pup_, kSizes);
    data_ = tmp_ / "data";
    job_.rpcs3_exe = player_.exe;
    job_.pup = pup_;
    job_.disc = world_.disc;
    job_.work = data_ / "rpcs3-work";
    job_.out = data_ / "decrypted";
    before_ = tree_of(player_.dir);
  }
  void TearDown() override {
    held_.clear();
    // The player's RPCS3 is only read, and nothing of the work folder is left, whatever the end.
    EXPECT_EQ(tree_of(player_.dir), before_);
    EXPECT_FALSE(fs::exists(job_.work));
  }

  void faults(const std::wstring& entries) { faults_.emplace(testbed::faults::kFaultsVar, entries); }

  // The player's RPCS3 holds system software 4.93 already: nothing to install, no update file.
  void use_rpcs3_with_493() {
    player_ = emu::make_folder(tmp_ / "RPCS3 with 4.93", kSizes, testbed::kDefaultSeed, "4.93");
    before_ = tree_of(player_.dir);
    job_.rpcs3_exe = player_.exe;
    job_.pup.clear();
  }

  // Holds the file open, sharing nothing, until the test ends.
  void hold(const fs::path& file) {
    held_.emplace_back(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held_.back().valid()) << vkx::utf8_of(file);
  }

  Outcome run(Player player = {}, Rpcs3Limits limits = test_limits(), Clock::duration deadline = 90s) {
    Outcome o;
    Rpcs3Prep prep(limits);
    std::mutex mu;
    prep.start(job_, [&] {
      const Rpcs3Prep::View v = prep.view();
      std::lock_guard lock(mu);
      o.seen.push_back(v);
    });
    const Clock::time_point end = Clock::now() + deadline;
    while (Clock::now() < end) {
      const Rpcs3Prep::View v = prep.view();
      if (v.finished && !prep.running()) {
        o.ended = true;
        break;
      }
      if (player) player(v, prep);
      std::this_thread::sleep_for(20ms);
    }
    if (!o.ended) prep.cancel();
    o.last = prep.view();
    return o;
  }

  std::vector<std::string> log_lines() const { return lines_of(read_shared(data_ / "prepare-files.log")); }

  testbed::TempDir tmp_{"vkmr-prep"};
  testbed::World world_;
  emu::Folder player_;
  fs::path pup_, data_;
  Rpcs3Job job_;
  std::map<std::string, std::string> before_;
  std::optional<ScopedEnv> faults_;
  std::vector<FileHandle> held_;
};

// The text of a log line after its time, and its time in seconds.
std::string text_of(const std::string& line) { return line.size() > 10 ? line.substr(10) : std::string(); }
double time_of(const std::string& line) { return std::stod(line.substr(1, 7)); }

// The first log line whose text begins with `start`, or none.
std::optional<std::string> find_line(const std::vector<std::string>& log, const std::string& start) {
  for (const std::string& l : log)
    if (starts_with(text_of(l), start)) return l;
  return std::nullopt;
}

bool saw_status(const Outcome& o, const std::string& status) {
  return std::any_of(o.seen.begin(), o.seen.end(), [&](const Rpcs3Prep::View& v) { return v.status == status; });
}

constexpr const char* kInstalling =
    "Installing PS3 system software 4.93 in a private copy of RPCS3 (about half a minute)...";

TEST_F(PrepareRun, MakesTheDecryptedFilesThatPassTheChecks) {
  // What the private copy holds while RPCS3 asks, looked at as the player reads the question.
  std::set<std::string> copy_names;
  std::string copy_settings, copy_log;
  std::ptrdiff_t copy_hdd0 = -1;
  Player yes = click_question(IDYES);
  const fs::path copy = job_.work / "rpcs3";
  const Outcome o = run([&](const Rpcs3Prep::View& v, Rpcs3Prep& p) {
    if (v.ask && copy_names.empty()) {
      for (const fs::directory_entry& e : fs::directory_iterator(copy)) copy_names.insert(lower(vkx::utf8_of(e.path().filename())));
      copy_settings = read_shared(copy / "GuiConfigs" / "CurrentSettings.ini");
      copy_log = read_shared(copy / "log" / "RPCS3.log");
      copy_hdd0 = std::distance(fs::directory_iterator(copy / "dev_hdd0"), fs::directory_iterator());
    }
    yes(v, p);
  });
  ASSERT_TRUE(o.ended);
  EXPECT_TRUE(o.last.ok) << o.last.error;
  EXPECT_EQ(o.last.error, "");
  EXPECT_EQ(o.last.ask, nullptr);
  EXPECT_TRUE(o.asked());

  // The copy: the player's program files, a fresh settings file, none of the player's data.
  for (const fs::directory_entry& e : fs::directory_iterator(player_.dir)) {
    const std::string name = lower(vkx::utf8_of(e.path().filename()));
    EXPECT_EQ(copy_names.count(name) == 1, !rpcs3_data_folder(e.path().filename().wstring()) || name == "guiconfigs" ||
                                               name == "log" || starts_with(name, "dev_"))
        << name;
  }
  EXPECT_EQ(copy_names.count("config") + copy_names.count("cache") + copy_names.count("games"), 0u);
  EXPECT_EQ(copy_settings, rpcs3_settings_text());
  EXPECT_EQ(copy_settings, emu::rpcs3_settings());
  EXPECT_EQ(copy_hdd0, 0);  // RPCS3 made its own, empty; the player's was not copied
  EXPECT_NE(copy_log, read_shared(player_.dir / "log" / "RPCS3.log"));

  // The statuses in their order.
  std::vector<std::string> statuses;
  for (const Rpcs3Prep::View& v : o.seen)
    if (statuses.empty() || statuses.back() != v.status) statuses.push_back(v.status);
  const std::vector<std::string> order = {"Copying RPCS3's program files...", kInstalling,
                                          question_status("PS3UPDAT.PUP"), kInstalling,
                                          "Decrypting the system modules and the game's EBOOT.BIN with RPCS3...",
                                          "Collecting the files..."};
  EXPECT_EQ(statuses, order);

  // The files pass the window's checks.
  const Found found = find_files(job_.disc, job_.out);
  EXPECT_EQ(found.eboot_elf, job_.out / "EBOOT.elf");
  EXPECT_EQ(check_modules(job_.out, found).verdict, Verdict::Ok) << check_modules(job_.out, found).text;
  EXPECT_EQ(check_disc(job_.disc, found).verdict, Verdict::Ok) << check_disc(job_.disc, found).text;

  // The log: "[%7.1f] %s" lines, no personal paths, from the header to "done".
  const std::string text = read_shared(data_ / "prepare-files.log");
  const std::vector<std::string> log = lines_of(text);
  ASSERT_GE(log.size(), 5u);
  const std::regex form(R"(\[[ 0-9]{4}[0-9]\.[0-9]\] .+)");
  for (const std::string& l : log) EXPECT_TRUE(std::regex_match(l, form)) << l;
  EXPECT_TRUE(starts_with(text_of(log.front()), "Prepare files: RPCS3 %USERPROFILE%\\")) << log.front();
  EXPECT_EQ(text_of(log.back()), "done");
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_LE(time_of(log[i - 1]), time_of(log[i]));
  wchar_t profile[1024] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"USERPROFILE", profile, 1024), 3u);
  EXPECT_EQ(lower(text).find(lower(narrow(profile))), std::string::npos);
  EXPECT_TRUE(find_line(log, "asking the player: " + question_status("PS3UPDAT.PUP")));
  EXPECT_TRUE(find_line(log, "started RPCS3 (pid "));
  EXPECT_TRUE(find_line(log, "RPCS3 windows: "));
  EXPECT_TRUE(find_line(log, "RPCS3 is installing ("));
  EXPECT_TRUE(find_line(log, "system software in the copy: 4.93"));
  EXPECT_TRUE(find_line(log, "Collecting the files..."));
  EXPECT_FALSE(find_line(log, "  RPCS3: "));  // RPCS3's own log only after a failure
}

TEST_F(PrepareRun, TakesTheModulesOfAnRpcs3WithTheSystemSoftwareAndCopiesAVerifiedEbootElf) {
  use_rpcs3_with_493();
  fs::remove(job_.disc / "PS3_GAME" / "USRDIR" / "EBOOT.BIN");
  job_.eboot_elf = world_.files / "EBOOT.elf";
  const Outcome o = run();
  ASSERT_TRUE(o.ended);
  EXPECT_TRUE(o.last.ok) << o.last.error;
  EXPECT_FALSE(o.asked());
  EXPECT_FALSE(saw_status(o, kInstalling));
  EXPECT_TRUE(saw_status(o, "Decrypting the system modules with RPCS3..."));
  const std::vector<std::string> log = log_lines();
  EXPECT_FALSE(find_line(log, "system software in the copy"));
  EXPECT_TRUE(find_line(log, "the game's EBOOT.elf is decrypted already (checked): copied, EBOOT.BIN not decrypted"));
  const std::optional<std::string> started = find_line(log, "started RPCS3 (pid ");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->find("--installfw"), std::string::npos);
  EXPECT_EQ(started->find("EBOOT"), std::string::npos);
  EXPECT_EQ(read_shared(job_.out / "EBOOT.elf"), read_shared(job_.eboot_elf));
  const Found found = find_files({}, job_.out);
  EXPECT_EQ(check_modules(job_.out, found).verdict, Verdict::Ok) << check_modules(job_.out, found).text;
}

TEST_F(PrepareRun, AGameDataFolderInsideRpcs3sFolderIsNotCopiedIntoItself) {
  use_rpcs3_with_493();
  const fs::path inside = player_.dir / "VKMR data";
  job_.work = inside / "rpcs3-work";
  job_.out = inside / "decrypted";
  data_ = inside;
  testbed::write_string(inside / "game" / "large.bin", "game data");
  before_ = tree_of(player_.dir);
  const Outcome o = run();
  ASSERT_TRUE(o.ended);
  EXPECT_TRUE(o.last.ok) << o.last.error;
  const Found found = find_files({}, job_.out);
  EXPECT_EQ(check_modules(job_.out, found).verdict, Verdict::Ok) << check_modules(job_.out, found).text;
  // What the run added to the game data folder goes, so that the rest of RPCS3's folder is
  // compared as it was.
  fs::remove_all(job_.out);
  fs::remove(inside / "prepare-files.log");
}

TEST_F(PrepareRun, AQuestionOpenLongerThanTheInstallLimitDoesNotEndTheRun) {
  // The limit leaves room for RPCS3's start and its install on a busy machine; the question
  // stays open well beyond it.
  Rpcs3Limits limits = test_limits();
  limits.install = 4s;
  const Outcome o = run(click_question(IDYES, 7s), limits);
  ASSERT_TRUE(o.ended);
  EXPECT_TRUE(o.last.ok) << o.last.error;
  // The question waited for the player longer than the limit.
  const std::vector<std::string> log = log_lines();
  const std::optional<std::string> asked = find_line(log, "asking the player: RPCS3 asks");
  const std::optional<std::string> collecting = find_line(log, "Collecting the files...");
  ASSERT_TRUE(asked && collecting);
  EXPECT_GT(time_of(*collecting) - time_of(*asked), 6.0);
}

TEST_F(PrepareRun, AnswerNoEndsTheRunAfterTheIdleTime) {
  const Outcome o = run(click_question(IDNO));
  ASSERT_TRUE(o.ended);
  EXPECT_EQ(o.last.error, "RPCS3's question was answered No or closed" + again_text());
  EXPECT_FALSE(o.last.ok);
  const std::vector<std::string> log = log_lines();
  const std::optional<std::string> answered = find_line(log, "the player answered RPCS3's install question");
  const std::optional<std::string> failed = find_line(log, "failed: RPCS3's question was answered No");
  ASSERT_TRUE(answered && failed);
  EXPECT_GE(time_of(*failed) - time_of(*answered), 1.4);  // the idle limit of 1.5 s, to the log's 0.1 s
  EXPECT_TRUE(find_line(log, "  RPCS3: "));  // the tail of RPCS3's own log
  EXPECT_TRUE(find_line(log, "RPCS3's window for the player was closed"));
}

TEST_F(PrepareRun, AWindowShownForAMomentNeverAsks) {
  use_rpcs3_with_493();
  faults(L"rpcs3.decrypt=blink:300");
  const Outcome o = run();
  ASSERT_TRUE(o.ended);
  EXPECT_TRUE(o.last.ok) << o.last.error;
  EXPECT_FALSE(o.asked());
  // The window did open.
  bool loading = false;
  for (const std::string& l : log_lines())
    loading = loading || (starts_with(text_of(l), "RPCS3 windows: ") && l.find("Loading") != std::string::npos);
  EXPECT_TRUE(loading);
}

TEST_F(PrepareRun, AnErrorWindowWhileDecryptingWaitsForThePlayer) {
  use_rpcs3_with_493();
  faults(L"rpcs3.decrypt=error:Disc read error");
  const Outcome o = run([](const Rpcs3Prep::View& v, Rpcs3Prep&) {
    if (v.ask) emu::press(v.ask, IDOK);
  });
  ASSERT_TRUE(o.ended);
  EXPECT_TRUE(o.last.ok) << o.last.error;
  EXPECT_TRUE(saw_status(o, shows_status("Disc read error")));
  // Closing it lets RPCS3 go on, and it may end before the next look at its windows.
  const std::vector<std::string> log = log_lines();
  EXPECT_TRUE(find_line(log, "the player closed RPCS3's window \"Disc read error\"") ||
              find_line(log, "RPCS3's window for the player was closed"));
  EXPECT_TRUE(find_line(log, "asking the player: " + shows_status("Disc read error")));
}

TEST_F(PrepareRun, CancelWhileRpcs3AsksEndsItAtOnce) {
  HWND question = nullptr;
  Handle process;
  const Outcome o = run([&](const Rpcs3Prep::View& v, Rpcs3Prep& p) {
    if (question || !v.ask || !starts_with(v.status, "RPCS3 asks")) return;
    question = v.ask;
    DWORD pid = 0;
    GetWindowThreadProcessId(question, &pid);
    process = Handle(OpenProcess(SYNCHRONIZE, FALSE, pid));
    p.cancel();
  });
  ASSERT_TRUE(o.ended);
  ASSERT_TRUE(question);
  EXPECT_EQ(o.last.error, kCancelledText);
  EXPECT_EQ(o.last.ask, nullptr);
  ASSERT_TRUE(process.valid());
  EXPECT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);
  const Clock::time_point end = Clock::now() + 10s;
  while (IsWindow(question) && Clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(IsWindow(question));
  EXPECT_TRUE(find_line(log_lines(), std::string("failed: ") + kCancelledText));
}

// A cancel while RPCS3 asks ends with the cancel text every time: also when the cancel lands
// while the worker looks through RPCS3's windows, which takes long when it has many, and then
// finds RPCS3 ended by the cancel.
TEST_F(PrepareRun, CancelWhileRpcs3AsksAlwaysEndsWithTheCancelText) {
  // Looks at RPCS3 in quick succession: the cancel lands in a look more often.
  Rpcs3Limits limits = test_limits();
  limits.poll = 10ms;
  int other = 0;
  for (const wchar_t* switches : {L"rpcs3.installfw=windows:200", L""}) {
    faults(switches);
    for (int i = 0; i < 6; ++i) {
      const Outcome o = run(
          [](const Rpcs3Prep::View& v, Rpcs3Prep& p) {
            if (v.ask && starts_with(v.status, "RPCS3 asks")) p.cancel();
          },
          limits);
      ASSERT_TRUE(o.ended);
      EXPECT_TRUE(o.asked());
      if (o.last.error != kCancelledText) {
        ++other;
        ADD_FAILURE() << narrow(switches) << " try " << i << ": " << o.last.error;
      }
    }
  }
  std::printf("cancel while RPCS3 asks: %d of 12 tries ended with another text\n", other);
}

// Cancel during the private copy stops at the next file, and inside a large file at its next
// piece, not once the top-level folder it is in has been copied whole.
TEST_F(PrepareRun, CancelDuringTheCopyStopsAtTheNextFile) {
  const fs::path resources = player_.dir / "resources";
  const std::string piece(32 * 1024, 'r');
  for (int i = 0; i < 1000; ++i) testbed::write_string(resources / ("part" + std::to_string(i) + ".dat"), piece);
  testbed::write_string(resources / "large.pak", std::string(48u << 20, 'p'));
  before_ = tree_of(player_.dir);
  const fs::path copied = job_.work / "rpcs3" / "resources";
  auto count = [&] {
    std::error_code ec;
    std::ptrdiff_t n = 0;
    for (fs::directory_iterator it(copied, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  };
  // The files of the folder in the copy when the cancel came, and the most seen after it.
  std::optional<Clock::time_point> cancelled;
  std::ptrdiff_t at_cancel = 0, most = 0;
  const Outcome o = run([&](const Rpcs3Prep::View&, Rpcs3Prep& p) {
    if (cancelled) {
      most = std::max(most, count());
      return;
    }
    std::error_code ec;
    if (!fs::exists(copied, ec)) return;
    p.cancel();
    cancelled = Clock::now();
    at_cancel = most = count();
  });
  const Clock::time_point ended = Clock::now();
  ASSERT_TRUE(o.ended);
  ASSERT_TRUE(cancelled) << "the copy of the folder was never seen";
  EXPECT_EQ(o.last.error, kCancelledText);
  std::printf("cancel during the copy: the run ended %.3f s after the cancel; %td files copied after it\n",
              std::chrono::duration<double>(ended - *cancelled).count(), most - at_cancel);
  EXPECT_LE(most - at_cancel, 2) << "the copy went on after the cancel";
}

// A process RPCS3 started ends when RPCS3 is stopped after its install, not only when the
// launcher ends.
TEST_F(PrepareRun, WhatRpcs3StartsEndsWithIt) {
  const fs::path trace = tmp_ / "trace.txt";
  const ScopedEnv tracing(testbed::faults::kTraceVar, trace.wstring());
  faults(L"rpcs3.installfw=grandchild:60000");
  Rpcs3Prep prep(test_limits());
  prep.start(job_, [] {});
  Player yes = click_question(IDYES);
  const Clock::time_point end = Clock::now() + 90s;
  while (!(prep.view().finished && !prep.running()) && Clock::now() < end) {
    yes(prep.view(), prep);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(prep.view().finished);
  EXPECT_TRUE(prep.view().ok) << prep.view().error;
  DWORD held = 0;
  for (const std::string& line : lines_of(read_shared(trace)))
    if (line.find(" hold ") != std::string::npos) held = static_cast<DWORD>(std::stoul(line));
  ASSERT_NE(held, 0u) << "RPCS3 started no process";
  const Handle grandchild(OpenProcess(SYNCHRONIZE, FALSE, held));
  EXPECT_TRUE(!grandchild || WaitForSingleObject(grandchild.get(), 0) == WAIT_OBJECT_0)
      << "the process RPCS3 started runs on while the launcher runs";
}

TEST_F(PrepareRun, CancelEndsAnRpcs3ThatDoesNotAnswerItsHelp) {
  faults(L"rpcs3.help=sleep:120000");
  std::optional<Clock::time_point> first;
  const Outcome o = run(
      [&](const Rpcs3Prep::View&, Rpcs3Prep& p) {
        if (!first) first = Clock::now();
        if (Clock::now() - *first > 1s) p.cancel();
      },
      test_limits(), 30s);
  ASSERT_TRUE(o.ended);
  EXPECT_EQ(o.last.error, kCancelledText);
  EXPECT_FALSE(find_line(log_lines(), "RPCS3 offers"));
}

// ---- The failures, by their exact texts --------------------------------------------------

struct FailCase {
  const char* name;
  std::function<void(PrepareRun&)> arrange;   // before the run
  Player player;                              // the player's answers
  std::function<std::string(PrepareRun&)> expected;
  std::function<void(PrepareRun&)> check;     // after the run
  std::chrono::milliseconds install = 20s, decrypt = 20s;  // the limits
  std::chrono::milliseconds help = 30s;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class PrepareFailure : public PrepareRun, public ::testing::WithParamInterface<FailCase> {};

std::string again() { return again_text(); }

const FailCase kFailures[] = {
    {"TooOldWithoutDecrypt", [](PrepareRun& t) { t.faults(L"rpcs3=nodecrypt"); }, {},
     [](PrepareRun&) { return too_old_text("--decrypt"); }, {}},
    {"TooOldWithoutInstallfw", [](PrepareRun& t) { t.faults(L"rpcs3=noinstallfw"); }, {},
     [](PrepareRun&) { return too_old_text("--installfw"); }, {}},
    // An RPCS3 that never answers --help, and one that cannot run at all (a missing library).
    {"HelpNeverAnswers", [](PrepareRun& t) { t.faults(L"rpcs3.help=sleep:120000"); }, {},
     [](PrepareRun&) { return help_limit_text(2s); }, {}, 20s, 20s, 2s},
    {"CannotRunAtAll", [](PrepareRun& t) { t.faults(L"rpcs3.help=exit:3"); }, {},
     [](PrepareRun&) { return not_run_text(3); }, {}},
    {"NoUpdateFile", [](PrepareRun& t) { t.job_.pup.clear(); }, {},
     [](PrepareRun&) { return std::string("Choose the PS3 system software 4.93 update file (PS3UPDAT.PUP)."); }, {}},
    {"ClosedBeforeInstalling", [](PrepareRun& t) { t.faults(L"rpcs3.installfw=exit:0"); }, {},
     [](PrepareRun&) { return "RPCS3 was closed before it installed the system software" + again(); }, {}},
    {"StoppedAfterItsMessage", [](PrepareRun& t) { t.faults(L"rpcs3.installfw=error"); }, answer_all(),
     [](PrepareRun&) { return stopped_after_message_text("Installation failed"); }, {}},
    // A title of 59 bytes is told by its first 45 and "...".
    {"StoppedAfterAMessageWithALongTitle",
     [](PrepareRun& t) { t.faults(L"rpcs3.installfw=error:Installation failed: the update file could not be read here"); },
     answer_all(),
     [](PrepareRun&) { return stopped_after_message_text("Installation failed: the update file could no..."); }, {}},
    // RPCS3's question closed before it stayed long enough to be shown to the player.
    {"QuestionAnsweredAtOnce", [](PrepareRun& t) { t.faults(L"rpcs3.installfw=no:400"); }, {},
     [](PrepareRun&) { return "RPCS3's question was answered No or closed" + again(); },
     [](PrepareRun& t) {
       const std::vector<std::string> log = t.log_lines();
       EXPECT_TRUE(find_line(log, "RPCS3's install question was answered at once"));
       EXPECT_FALSE(find_line(log, "asking the player: "));
     }},
    {"StoppedInstalling", [](PrepareRun& t) { t.faults(L"rpcs3.installfw=stall:3"); }, click_question(IDYES),
     [](PrepareRun&) { return "RPCS3 stopped installing the system software from PS3UPDAT.PUP" + again(); }, {}},
    {"InstallLimit", [](PrepareRun& t) { t.faults(L"rpcs3.installfw=hang"); }, {},
     [](PrepareRun&) { return install_limit_text(2s); }, {}, 2s},
    {"OtherSystemSoftware",
     [](PrepareRun& t) { emu::make_pup(t.pup_, kSizes, testbed::kDefaultSeed, testbed::kOtherSystemSoftware); },
     click_question(IDYES), [](PrepareRun&) { return install_failed_text("PS3UPDAT.PUP", "4.89"); }, {}},
    {"NoEbootBinToStage",
     [](PrepareRun& t) {
       t.use_rpcs3_with_493();
       fs::remove(t.job_.disc / "PS3_GAME" / "USRDIR" / "EBOOT.BIN");
     },
     {}, [](PrepareRun&) { return "The files could not be copied for decrypting: " + system_text(ERROR_FILE_NOT_FOUND); },
     {}},
    {"DecryptLimit",
     [](PrepareRun& t) {
       t.use_rpcs3_with_493();
       t.faults(L"rpcs3.decrypt=hang");
     },
     {}, [](PrepareRun&) { return decrypt_limit_text(2s); }, {}, 20s, 2s},
    {"EbootNotDecrypted",
     [](PrepareRun& t) {
       t.use_rpcs3_with_493();
       t.faults(L"rpcs3.decrypt=skip:EBOOT");
     },
     {}, [](PrepareRun&) { return std::string("RPCS3 did not decrypt the game's EBOOT.BIN."); }, {}},
    {"ModuleNotDecrypted",
     [](PrepareRun& t) {
       t.use_rpcs3_with_493();
       t.faults(L"rpcs3.decrypt=skip:libsre");
       testbed::write_string(t.job_.out / "EBOOT.elf", "from an earlier run");
     },
     {}, [](PrepareRun&) { return std::string("RPCS3 did not decrypt libsre.sprx."); },
     [](PrepareRun& t) {
       // The out folder is untouched.
       EXPECT_EQ(read_shared(t.job_.out / "EBOOT.elf"), "from an earlier run");
       EXPECT_EQ(std::distance(fs::directory_iterator(t.job_.out), fs::directory_iterator()), 1);
     }},
    {"OutFolderInUse",
     [](PrepareRun& t) {
       t.use_rpcs3_with_493();
       testbed::write_string(t.job_.out / "EBOOT.elf", "held");
       t.hold(t.job_.out / "EBOOT.elf");
     },
     {},
     [](PrepareRun& t) {
       return "The files could not be saved in " + vkx::utf8_of(t.job_.out) + ": " + system_text(ERROR_SHARING_VIOLATION);
     },
     {}},
    {"ProgramFileInUse", [](PrepareRun& t) { t.hold(t.player_.exe); }, {},
     [](PrepareRun&) { return "RPCS3's program files could not be copied: " + system_text(ERROR_SHARING_VIOLATION); },
     {}},
    {"FolderUnreadable", [](PrepareRun& t) { t.job_.rpcs3_exe = t.tmp_ / "no such folder" / "rpcs3.exe"; }, {},
     [](PrepareRun&) { return "RPCS3's folder could not be read: " + system_text(ERROR_PATH_NOT_FOUND); }, {}},
    {"NotAProgram",
     [](PrepareRun& t) {
       testbed::write_string(t.tmp_ / "Broken RPCS3" / "rpcs3.exe", "this is no program\n");
       t.job_.rpcs3_exe = t.tmp_ / "Broken RPCS3" / "rpcs3.exe";
     },
     {},
     [](PrepareRun& t) {
       // The Runner's own words for the copy that would not start.
       Runner r;
       const RunResult rr = r.run(t.tmp_ / "Broken RPCS3" / "rpcs3.exe", {L"--help"}, {}, L"", [](const std::string&) {});
       EXPECT_FALSE(rr.started);
       return "RPCS3 could not be started: " + rr.error;
     },
     {}},
};

TEST_P(PrepareFailure, EndsWithItsText) {
  const FailCase& c = GetParam();
  c.arrange(*this);
  Rpcs3Limits limits = test_limits();
  limits.install = c.install;
  limits.decrypt = c.decrypt;
  limits.help = c.help;
  const Outcome o = run(c.player, limits);
  ASSERT_TRUE(o.ended);
  EXPECT_FALSE(o.last.ok);
  EXPECT_EQ(o.last.ask, nullptr);
  EXPECT_EQ(o.last.error, c.expected(*this));
  held_.clear();
  const std::vector<std::string> log = log_lines();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(find_line(log, "failed: " + vkx::redact_personal(o.last.error)));
  if (c.check) c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Prepare, PrepareFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

}  // namespace
