// Set up on the real window: a release launcher with the testbed's player's files builds the
// game from the sources it carries, with the build tools downloaded from the local HTTPS
// server (run-gui-tests serves the release build's archives where its tool list names them).
// The stand-in tools are slowed, stopped or made to fail through the testbed's fault switches,
// and every start of one is traced, so that a test knows which processes ran and can tell
// whether they ended.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <set>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

#include "driver.h"
#include "file.h"
#include "install/install.h"  // kDeepestBelowData
#include "zip.h"
#include "port.h"
#include "scenario.h"
#include "testbed.h"

namespace {

using namespace driver;
using namespace scenario;

// The seven steps' names, in order.
const std::wstring kStepNames[] = {L"Download build tools", L"Build preparation tools", L"Import game files",
                                   L"Translate game code",  L"Translate SPU code",      L"Build the game",
                                   L"Compile shaders"};
const std::wstring kCancelled = L"Cancelled. Set up continues where it stopped.";
const std::wstring kLogHint = L" (More > Open the setup log)";

// The server the tool list names runs (run-gui-tests starts it); without it Set up cannot
// download its tools.
#define REQUIRE_TOOL_SERVER()                                                                             \
  do {                                                                                                  \
    const char* port = std::getenv("VKMR_HTTPS_PORT");                                                  \
    if (!port || std::strtoul(port, nullptr, 10) != testbed::release_build().port)                      \
      GTEST_SKIP() << "no download server at the release's port: run the window tests through run-gui-tests"; \
  } while (0)

using testbed::ScopedEnv;

// One start of a stand-in program, from the trace file.
struct Traced {
  DWORD pid = 0;
  std::string name;  // cmake, ninja, tar, vkmr-prep, ..., hold (a grandchild)
  std::string args;
};

// A release launcher in a fresh folder, the testbed's player's files beside it, a player's
// folder of its own, and the stand-ins' fault and trace files. The game data goes to the
// launcher's default place, <launcher folder>\local, which is a safe one.
struct SetupScenario {
  fs::path root = fresh_folder("setup");
  fs::path exe = root / "launcher" / "VKMR-Launcher.exe";
  fs::path data = root / "launcher" / "local";
  fs::path user = root / "user";
  fs::path faults_file = root / "faults.txt";
  fs::path trace_file = root / "trace.txt";
  testbed::World world = testbed::make_world(root / "world", testbed::Sizes::small());
  ScopedEnv faults_env{L"VKMR_TESTBED_FAULTS", L"@" + faults_file.wstring()};
  ScopedEnv trace_env{L"VKMR_TESTBED_TRACE", trace_file.wstring()};

  // The build's release launcher; with `shaders`, one made here whose sources also hold
  // data\shader_manifest.txt, so that the seventh step runs a tool too.
  explicit SetupScenario(bool shaders = false) {
    fs::create_directories(exe.parent_path());
    const testbed::ReleaseBuild release = testbed::release_build();
    if (shaders) {
      const fs::path tree = root / "sources";
      fs::copy(release.tree, tree, fs::copy_options::recursive);
      write_text(tree / "data" / "shader_manifest.txt", "shader 1\nshader 2\n");
      testbed::make_release_launcher(release.launcher, testbed::zip_tree(tree), exe);
    } else {
      fs::copy_file(release.launcher, exe);
    }
    // The player's folder only: the game's folder and the decrypted files are typed in.
    write_text(exe.parent_path() / "launcher.ini", "[paths]\r\nuser = " + vkx::utf8_of(user) + "\r\n");
    faults("");
  }

  void faults(const std::string& text) const { write_text(faults_file, text); }

  std::vector<Traced> traced() const {
    std::vector<Traced> out;
    std::istringstream in(read_text(trace_file));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      Traced t;
      words >> t.pid >> t.name;
      std::getline(words, t.args);
      out.push_back(t);
    }
    return out;
  }

  // The log's lines from its last run header on.
  std::vector<std::string> last_run_log() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(data / "launcher.log"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("==== setup ", 0) == 0) lines.clear();
      lines.push_back(line);
    }
    return lines;
  }
};

// Types the testbed's game folder and decrypted files into their rows and waits until both
// are judged good and Set up may start.
void choose_files(HWND w, const SetupScenario& s) {
  type_path(w, kDiscEdit, s.world.disc.wstring());
  type_path(w, kFilesEdit, s.world.files.wstring());
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t == kDiscOk; }), kDiscOk);
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  EXPECT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }));
}

int bar(HWND w) { return static_cast<int>(SendMessageW(control(w, kProgress), PBM_GETPOS, 0, 0)); }

// The step number of a status line "Step n of 7: ...", or 0.
int step_of(const std::wstring& status) {
  unsigned n = 0, of = 0;
  if (std::swscanf(status.c_str(), L"Step %u of %u: ", &n, &of) != 2 || of != 7) return 0;
  return static_cast<int>(n);
}

// What the window showed while a run went on, sampled every few milliseconds.
struct Seen {
  std::vector<std::wstring> statuses;  // each distinct text in the order seen
  std::vector<std::pair<int, int>> bars;  // (step shown, bar position) at each change
  std::chrono::duration<double> took{};
  bool ended = false;
};

// Samples the status line and the bar until `done` holds or the time is up; `each` sees every
// sample (e.g. to take a screenshot once a state shows).
Seen watch(HWND w, const std::function<bool()>& done, std::chrono::milliseconds limit = 120s,
           const std::function<void(const std::wstring&, int)>& each = {}) {
  Seen seen;
  const auto t0 = std::chrono::steady_clock::now();
  int last_bar = -1;
  while (std::chrono::steady_clock::now() - t0 < limit) {
    const std::wstring status = control_text(w, kStatus);
    const int pos = bar(w);
    if (seen.statuses.empty() || seen.statuses.back() != status) seen.statuses.push_back(status);
    if (pos != last_bar) seen.bars.emplace_back(step_of(status), last_bar = pos);
    if (each) each(status, pos);
    if (done()) {
      seen.ended = true;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  seen.took = std::chrono::steady_clock::now() - t0;
  return seen;
}

// Whether a "Step n of 7: ..." line's text belongs to step n: its name, or for the first step
// one of its download and unpacking notes.
bool number_and_text_agree(const std::wstring& status) {
  const int n = step_of(status);
  if (n < 1 || n > 7) return false;
  const std::wstring text = status.substr(status.find(L": ") + 2);
  if (text == kStepNames[n - 1]) return true;
  return n == 1 && (text.starts_with(L"Downloading ") || text.starts_with(L"Unpacking "));
}

// Every "Step n of 7: ..." line seen names its own step.
void expect_steps_agree(const std::vector<std::wstring>& statuses) {
  for (const std::wstring& t : statuses)
    if (step_of(t) != 0) {
      EXPECT_TRUE(number_and_text_agree(t)) << "a step's number with another's text: " << t;
    }
}

std::wstring joined(const std::vector<std::wstring>& texts) {
  std::wstring out;
  for (const std::wstring& t : texts) out += L"\n  " + t;
  return out;
}

bool play_enabled(HWND w) { return enabled(w, kPlay); }

// The run ended with its failure or cancel note in the status line.
bool note_shown(HWND w) {
  const std::wstring t = control_text(w, kStatus);
  return !visible(w, kCancel) && (t == kCancelled || t.ends_with(kLogHint));
}

// Handles of the traced processes that still run.
std::vector<HANDLE> open_running(const std::vector<Traced>& traced) {
  std::vector<HANDLE> out;
  for (const Traced& t : traced)
    if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, t.pid); h) {
      if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT)
        out.push_back(h);
      else
        CloseHandle(h);
    }
  return out;
}

// Waits until every process ended; true when they all did within the limit.
bool all_end(std::vector<HANDLE>& handles, DWORD limit_ms) {
  const bool ended = handles.empty() ||
                     WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, limit_ms) <
                         WAIT_OBJECT_0 + handles.size();
  for (HANDLE h : handles) CloseHandle(h);
  handles.clear();
  return ended;
}

// The running processes whose program lies inside the folder, as "pid path". Unlike the trace,
// this sees a process too that never got as far as its first instruction.
std::vector<std::wstring> processes_inside(const fs::path& folder) {
  std::vector<DWORD> pids(8192);
  DWORD bytes = 0;
  if (!K32EnumProcesses(pids.data(), static_cast<DWORD>(pids.size() * sizeof(DWORD)), &bytes)) return {L"?"};
  pids.resize(bytes / sizeof(DWORD));
  std::wstring prefix = folder.wstring() + L"\\";
  std::transform(prefix.begin(), prefix.end(), prefix.begin(), towlower);
  std::vector<std::wstring> inside;
  for (DWORD pid : pids) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (!h) continue;
    wchar_t image[1024];
    DWORD n = 1024;
    if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT && QueryFullProcessImageNameW(h, 0, image, &n)) {
      std::wstring path(image, n);
      std::transform(path.begin(), path.end(), path.begin(), towlower);
      if (path.starts_with(prefix)) inside.push_back(std::to_wstring(pid) + L" " + std::wstring(image, n));
    }
    CloseHandle(h);
  }
  return inside;
}

// No tool or built program of the game data folder runs any more, nor a traced one.
void expect_no_tool_runs(const SetupScenario& s) {
  EXPECT_EQ(processes_inside(s.data), std::vector<std::wstring>{});
  for (const Traced& t : s.traced()) EXPECT_FALSE(alive(t.pid)) << t.name << " " << t.pid;
}

bool any_named(const std::vector<Traced>& traced, std::size_t from, const std::set<std::string>& names) {
  for (std::size_t i = from; i < traced.size(); ++i)
    if (names.count(traced[i].name)) return true;
  return false;
}

// The programs of the steps that keep records, and of the tool step.
const std::set<std::string> kRecordAndToolPrograms = {"tar", "vkmr-prep", "vkmr-recomp", "vkmr-spurecomp"};

// A Set up that ended well: what it left in the game data folder.
void expect_built(const SetupScenario& s) {
  const fs::path tools = s.data / "tools";
  EXPECT_TRUE(fs::is_regular_file(tools / "llvm-mingw-20260908-ucrt-x86_64" / "bin" / "clang++.exe"));
  EXPECT_TRUE(fs::is_regular_file(tools / "cmake-4.4.3-windows-x86_64" / "bin" / "cmake.exe"));
  EXPECT_TRUE(fs::is_regular_file(tools / "ninja" / "ninja.exe"));
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(s.data, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = vkx::utf8_of(it->path().filename());
    EXPECT_FALSE(name.ends_with(".part")) << it->path();
    EXPECT_FALSE(name.ends_with(".zip")) << it->path();
  }
  if (fs::is_directory(s.data / "downloads")) {
    EXPECT_TRUE(fs::is_empty(s.data / "downloads"));
  }
  for (const char* record : {"import.txt", "recompile.txt", "spu.txt", "built.txt"})
    EXPECT_FALSE(read_text(s.data / "state" / record).empty()) << record;
  EXPECT_TRUE(fs::is_regular_file(s.data / "build" / "vkmr.exe"));
  const std::vector<std::string> log = s.last_run_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "setup finished");
}

// The deepest path a Set up made below the game data folder, in UTF-16 units after the folder
// and its separator: what is left of the run (the tools, the build, the sources), and what the
// run made and removed on the way (an archive's ".part" while it downloads, its entries while
// tar.exe unpacks them into downloads\<archive>.unpack\, the sources' source.new\ and
// source.zip.tmp). The launcher refuses a game data folder whose path is longer than the limit
// leaves room for (kDeepestBelowData, which keeps a margin for the real port): the testbed's
// figure must stay within it.
void expect_deepest_path_within_the_limit(const SetupScenario& s) {
  std::size_t deepest = 0;
  std::wstring which;
  auto note = [&](const std::wstring& rel) {
    if (rel.size() > deepest) deepest = rel.size(), which = rel;
  };
  std::error_code ec;
  const std::size_t base = s.data.wstring().size() + 1;
  for (auto it = fs::recursive_directory_iterator(s.data, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    note(it->path().wstring().substr(base));
  auto entries = [](const fs::path& zip) {
    const std::string bytes = read_text(zip);
    std::vector<std::wstring> names;
    for (const testbed::zip::Item& item : testbed::zip::list(
             std::span<const u8>(reinterpret_cast<const u8*>(bytes.data()), bytes.size()))) {
      std::wstring name = fs::path(vkx::path_of_utf8(item.name)).make_preferred().wstring();
      while (!name.empty() && name.back() == L'\\') name.pop_back();
      names.push_back(name);
    }
    return names;
  };
  const testbed::ReleaseBuild release = testbed::release_build();
  for (const auto& archive : fs::directory_iterator(release.served)) {
    const std::wstring name = archive.path().filename().wstring();
    note(L"downloads\\" + name + L".part");
    for (const std::wstring& entry : entries(archive.path())) note(L"downloads\\" + name + L".unpack\\" + entry);
  }
  note(L"source.zip.tmp");
  for (const std::wstring& entry : entries(release.sources_zip)) note(L"source.new\\" + entry);
  std::printf("deepest path below the game data folder: %zu characters (%ls)\n", deepest, which.c_str());
  EXPECT_LE(deepest, launcher::kDeepestBelowData) << which;
}

// The window after a run that ended well.
void expect_ready_window(HWND w) {
  EXPECT_TRUE(enabled(w, kPlay));
  EXPECT_FALSE(visible(w, kPrepare));
  EXPECT_FALSE(visible(w, kCancel));
  EXPECT_FALSE(visible(w, kProgress));
  EXPECT_EQ(control_text(w, kStatus), L"");
}

// Every step in order, with "Step n of 7: " and its name; the bar through the downloads and
// Ninja's [n/m] lines; then a second Set up that skips the tool step and the three steps that
// keep records.
TEST(Setup, AFirstSetUpRunsEveryStepInOrderAndASecondSkipsWhatIsCurrent) {
  REQUIRE_TOOL_SERVER();
  SetupScenario s(true);
  // Each tool slowed so that every step shows long enough to be seen; each compile a little,
  // so that the build's [n/m] lines move the bar in steps.
  s.faults("tar=sleep:400\ncmake.configure=sleep:300\nvkmr-prep=sleep:400\nvkmr-recomp=sleep:400\n"
           "vkmr-spurecomp=sleep:400\nclang++=sleep:60\nvkmr=sleep:400\n");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  choose_files(w, s);
  EXPECT_EQ(control_text(w, kStatus), L"Set up builds the game once (a few minutes).");
  EXPECT_FALSE(enabled(w, kPlay));

  click(w, kPrepare);
  bool shot = false;
  const Seen seen = watch(w, [&] { return play_enabled(w); }, 180s, [&](const std::wstring& status, int pos) {
    if (!shot && step_of(status) == 6 && pos > 500) shot = screenshot(w, screenshot_path("setup-building"));
  });
  ASSERT_TRUE(seen.ended) << "statuses seen:" << joined(seen.statuses);
  EXPECT_TRUE(shot) << "no screenshot of the build";

  // The steps in order, each shown with its name.
  int highest = 0;
  std::set<int> shown;
  for (const std::wstring& t : seen.statuses) {
    const int n = step_of(t);
    if (n == 0) continue;
    EXPECT_GE(n, highest) << "step " << n << " after step " << highest << joined(seen.statuses);
    highest = std::max(highest, n);
    shown.insert(n);
  }
  EXPECT_EQ(shown, (std::set<int>{1, 2, 3, 4, 5, 6, 7})) << joined(seen.statuses);
  expect_steps_agree(seen.statuses);
  // The first step's name gives way to its first download at once; every later one shows.
  EXPECT_TRUE(std::any_of(seen.statuses.begin(), seen.statuses.end(),
                          [](const std::wstring& t) { return t.starts_with(L"Step 1 of 7: Download"); }));
  for (int n = 2; n <= 7; ++n) {
    const std::wstring expected = L"Step " + std::to_wstring(n) + L" of 7: " + kStepNames[n - 1];
    EXPECT_NE(std::find(seen.statuses.begin(), seen.statuses.end(), expected), seen.statuses.end())
        << "never shown: " << expected << joined(seen.statuses);
  }
  for (const std::wstring tool : {L"llvm-mingw", L"cmake", L"ninja"}) {
    const std::wstring unpacking = L"Step 1 of 7: Unpacking " + tool;
    EXPECT_NE(std::find(seen.statuses.begin(), seen.statuses.end(), unpacking), seen.statuses.end())
        << "never shown: " << unpacking << joined(seen.statuses);
  }

  // The bar: through the downloads (each tool a third of the first step's 12 %), then through
  // the build's [n/m] lines within the build step's share (35 % to 95 %).
  std::set<int> downloads, building;
  for (const auto& [step, pos] : seen.bars) {
    if (step == 1 && pos > 0) downloads.insert(pos);
    if (step == 6 && pos > 350 && pos < 950) building.insert(pos);
  }
  EXPECT_GE(downloads.size(), 3u);
  if (!downloads.empty()) {
    EXPECT_LE(*downloads.rbegin(), 120);
  }
  EXPECT_GE(building.size(), 4u) << "the build's [n/m] lines move the bar";
  EXPECT_EQ(bar(w), 1000);

  expect_ready_window(w);
  expect_built(s);
  EXPECT_TRUE(screenshot(w, screenshot_path("setup-ready")));
  std::printf("first Set up (slowed): %.1f s\n", seen.took.count());
  expect_deepest_path_within_the_limit(s);
  EXPECT_EQ(l.close(), 0u);

  // The game's program went missing: the next start offers Set up again, which rebuilds it
  // without downloading, unpacking, importing or translating anything.
  fs::remove(s.data / "build" / "vkmr.exe");
  s.faults("");
  const std::size_t before = s.traced().size();
  auto again = driver::Launcher::start(s.exe);
  w = again.wait_window();
  ASSERT_TRUE(w);
  EXPECT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }));
  EXPECT_FALSE(enabled(w, kPlay));
  click(w, kPrepare);
  const Seen second = watch(w, [&] { return play_enabled(w); });
  ASSERT_TRUE(second.ended) << "statuses seen:" << joined(second.statuses);
  for (const std::wstring& t : second.statuses) {
    const int n = step_of(t);
    EXPECT_TRUE(n == 0 || n == 1 || n == 2 || n == 6 || n == 7) << "a skipped step was shown: " << t;
  }
  expect_steps_agree(second.statuses);
  const std::vector<Traced> traced = s.traced();
  EXPECT_FALSE(any_named(traced, before, kRecordAndToolPrograms));
  EXPECT_TRUE(any_named(traced, before, {"cmake"}));
  for (const std::string& line : s.last_run_log()) EXPECT_NE(line.rfind("downloading ", 0), 0u) << line;
  expect_ready_window(w);
  expect_built(s);
  std::printf("second Set up: %.2f s\n", second.took.count());
  EXPECT_EQ(again.close(), 0u);
}

// Set up disabled (the game's folder chosen is not one): a click that reaches it anyway starts
// nothing, not even the unpacking of the sources.
TEST(Setup, ADisabledSetUpStartsNothing) {
  REQUIRE_TOOL_SERVER();
  SetupScenario s;
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  fs::create_directories(s.root / "not-a-game");
  type_path(w, kDiscEdit, (s.root / "not-a-game").wstring());
  type_path(w, kFilesEdit, s.world.files.wstring());
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  ASSERT_TRUE(poll([&] { return visible(w, kPrepare) && control_text(w, kDiscState) != L"Checking..."; }));
  ASSERT_FALSE(enabled(w, kPrepare));
  SendMessageW(w, WM_COMMAND, MAKEWPARAM(kPrepare, BN_CLICKED), reinterpret_cast<LPARAM>(control(w, kPrepare)));
  click(w, kPrepare);
  EXPECT_FALSE(poll([&] { return visible(w, kCancel) || fs::exists(s.data / "launcher.log"); }, 1s));
  EXPECT_FALSE(fs::exists(s.data / "source"));
  EXPECT_EQ(l.close(), 0u);
}

// Cancel during a long build ends the tool and its grandchild at once; the next Set up
// continues where the first stopped.
TEST(Setup, CancelDuringTheBuildEndsItsToolsAndTheNextRunContinues) {
  REQUIRE_TOOL_SERVER();
  SetupScenario s;
  s.faults("ninja.vkmr=grandchild:60000,sleep:60000\n");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  choose_files(w, s);
  click(w, kPrepare);
  auto holding = [&] {
    for (const Traced& t : s.traced())
      if (t.name == "hold" && alive(t.pid)) return true;
    return false;
  };
  ASSERT_TRUE(poll([&] { return holding() && step_of(control_text(w, kStatus)) == 6; }, 120s))
      << control_text(w, kStatus);
  EXPECT_EQ(control_text(w, kStatus), L"Step 6 of 7: Build the game");
  EXPECT_TRUE(visible(w, kCancel));
  EXPECT_TRUE(visible(w, kProgress));
  EXPECT_FALSE(visible(w, kPrepare));
  EXPECT_FALSE(enabled(w, kDiscEdit)) << "the folders stay as they are while Set up runs";
  // The More menu while Set up runs: nothing that starts or removes anything.
  const std::vector<std::wstring> live = {L"Render scale", L"Presets", L"Open the saves folder",
                                          L"Back up the saves", L"Restore saves...",
                                          L"Game steps at 60 per second (experimental)...", L"Reset all settings...",
                                          L"Open the setup log", L"Save a support report...", L"Which files does the port need?",
                                          L"Choose keys.txt..."};
  EXPECT_EQ(choosable(more_menu_items(w)), live);

  std::vector<HANDLE> running = open_running(s.traced());
  EXPECT_GE(running.size(), 3u) << "cmake --build, ninja and its grandchild";
  EXPECT_GE(processes_inside(s.data).size(), 3u) << "cmake and ninja from tools\\, the grandchild";
  click(w, kCancel);
  EXPECT_TRUE(all_end(running, 1000)) << "the build's processes still run a second after Cancel";
  expect_no_tool_runs(s);
  EXPECT_EQ(wait_text(w, kStatus, [](auto& t) { return t == kCancelled; }), kCancelled);
  EXPECT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }));
  EXPECT_FALSE(visible(w, kCancel));
  EXPECT_FALSE(visible(w, kProgress));
  EXPECT_FALSE(enabled(w, kPlay));
  EXPECT_TRUE(screenshot(w, screenshot_path("setup-cancelled")));
  EXPECT_EQ(s.last_run_log().back(), "setup cancelled");

  s.faults("");
  const std::size_t before = s.traced().size();
  click(w, kPrepare);
  const Seen next = watch(w, [&] { return play_enabled(w); });
  ASSERT_TRUE(next.ended) << "statuses seen:" << joined(next.statuses);
  for (const std::wstring& t : next.statuses) {
    const int n = step_of(t);
    EXPECT_TRUE(n == 0 || n == 1 || n == 2 || n == 6 || n == 7) << "a current step ran again: " << t;
  }
  expect_steps_agree(next.statuses);
  EXPECT_FALSE(any_named(s.traced(), before, kRecordAndToolPrograms));
  expect_ready_window(w);
  expect_built(s);
  EXPECT_EQ(l.close(), 0u);
}

// A failed step says its sentence in the status line, with where to read more; Set up may be
// pressed again, and the next failure replaces the note.
TEST(Setup, AFailureShowsTheStepsSentenceInTheStatusLine) {
  REQUIRE_TOOL_SERVER();
  SetupScenario s;
  // The folders chosen before the start: the sources are unpacked then, before tar.exe is made
  // to fail for the first tool.
  write_text(s.exe.parent_path() / "launcher.ini", "[paths]\r\ndisc = " + vkx::utf8_of(s.world.disc) +
                                                       "\r\nfiles = " + vkx::utf8_of(s.world.files) +
                                                       "\r\nuser = " + vkx::utf8_of(s.user) + "\r\n");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  choose_files(w, s);
  struct Case {
    const char* faults;
    std::wstring note;
  };
  // Each case fails one step further on: the steps before it succeed this time.
  const Case cases[] = {
      // A tool that ends without an error line: the last line that says what failed is quoted.
      {"tar=say:tar.exe: bin/clang++.exe: Write failed\\n,exit:1",
       L"Unpacking llvm-mingw failed: tar.exe ended with code 1: tar.exe: bin/clang++.exe: Write failed"},
      {"cmake.configure=say:CMake Error at CMakeLists.txt:3 (project):\\n  No CMAKE_CXX_COMPILER could be "
       "found.\\n\\n-- Configuring incomplete\\x2c errors occurred!\\n,exit:1",
       L"Building the preparation tools failed: cmake.exe ended with code 1: CMake Error at CMakeLists.txt:3 "
       L"(project):"},
      {"cmake.configure=exit:2", L"Building the preparation tools failed: cmake.exe ended with code 2"},
      {"vkmr-prep.import=fail:EBOOT.elf is not the tested one",
       L"Importing the game files failed: error: EBOOT.elf is not the tested one"},
      {"vkmr-recomp=exit:3", L"Translating the game code failed: vkmr-recomp.exe ended with code 3"},
      {"clang++.vkmr.exe=fail:cannot link", L"Building the game failed: error: cannot link"},
  };
  bool shot = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    s.faults(c.faults);
    ASSERT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }));
    const std::wstring shown_before = control_text(w, kStatus);
    click(w, kPrepare);
    EXPECT_TRUE(watch(w, [&] { return note_shown(w) && control_text(w, kStatus) != shown_before; }).ended);
    const std::wstring note = c.note + kLogHint;
    EXPECT_EQ(wait_text(w, kStatus, [&](auto& t) { return t == note; }), note);
    EXPECT_EQ(tooltip_text(w, kStatus), note);
    EXPECT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }));
    EXPECT_FALSE(enabled(w, kPlay));
    const std::vector<std::string> log = s.last_run_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.back(), "setup failed");
    EXPECT_EQ(log[log.size() - 2], "ERROR: " + vkx::utf8_of(fs::path(c.note)));
    if (!shot) shot = screenshot(w, screenshot_path("setup-failed"));
  }
  EXPECT_EQ(l.close(), 0u);
}

// A run whose launcher.log could not be written (a folder stands in its place) does not send
// the player to read it.
TEST(Setup, WithoutALogTheNoteDoesNotPointToIt) {
  REQUIRE_TOOL_SERVER();
  SetupScenario s;
  fs::create_directories(s.data / "launcher.log");
  s.faults("cmake.configure=exit:2");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  choose_files(w, s);
  click(w, kPrepare);
  const std::wstring note = L"Building the preparation tools failed: cmake.exe ended with code 2";
  EXPECT_TRUE(watch(w, [&] { return !visible(w, kCancel) && control_text(w, kStatus) == note; }).ended)
      << control_text(w, kStatus);
  EXPECT_EQ(control_text(w, kStatus), note);
  EXPECT_TRUE(fs::is_directory(s.data / "launcher.log"));
  EXPECT_EQ(l.close(), 0u);
}

// Closing the window while Set up runs asks first; No keeps everything running, Yes cancels
// and the launcher ends without leaving a tool behind.
TEST(Setup, ClosingTheWindowWhileSetUpRunsAsksFirst) {
  REQUIRE_TOOL_SERVER();
  SetupScenario s;
  s.faults("vkmr-recomp=grandchild:60000,sleep:60000\n");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  choose_files(w, s);
  click(w, kPrepare);
  const std::wstring translating = L"Step 4 of 7: Translate game code";
  ASSERT_EQ(wait_text(w, kStatus, [&](auto& t) { return t == translating; }, 120s), translating);
  ASSERT_TRUE(poll([&] {
    const std::vector<Traced> t = s.traced();
    return std::any_of(t.begin(), t.end(), [](const Traced& x) { return x.name == "hold" && alive(x.pid); });
  }));

  PostMessageW(w, WM_CLOSE, 0, 0);
  HWND box = wait_dialog(w);
  ASSERT_TRUE(box);
  EXPECT_EQ(text_of(box), L"VORANTH: KESSMARE");
  EXPECT_EQ(message_box_text(box), L"The launcher is still working. Stop it and close?");
  answer(box, IDNO);
  EXPECT_TRUE(poll([&] { return !IsWindow(box); }));
  EXPECT_FALSE(l.wait_exit(300ms)) << "No keeps the launcher";
  EXPECT_EQ(control_text(w, kStatus), translating);
  std::vector<HANDLE> running = open_running(s.traced());
  EXPECT_GE(running.size(), 2u) << "the translator and its grandchild still run";

  PostMessageW(w, WM_CLOSE, 0, 0);
  box = wait_dialog(w);
  ASSERT_TRUE(box);
  answer(box, IDYES);
  EXPECT_EQ(l.wait_exit(), 0u);
  EXPECT_TRUE(all_end(running, 5000)) << "a tool outlived the launcher";
  expect_no_tool_runs(s);
  EXPECT_EQ(s.last_run_log().back(), "setup cancelled");
}

// The launcher killed in the middle of the build: its job takes every tool with it, and the
// next start's Set up continues where the killed one stopped.
TEST(Setup, KillingTheLauncherLeavesNoToolAndTheNextSetUpContinues) {
  REQUIRE_TOOL_SERVER();
  SetupScenario s;
  s.faults("ninja.vkmr=grandchild:60000,sleep:60000\n");
  {
    auto l = driver::Launcher::start(s.exe);
    HWND w = l.wait_window();
    ASSERT_TRUE(w);
    choose_files(w, s);
    click(w, kPrepare);
    ASSERT_TRUE(poll([&] {
      const std::vector<Traced> t = s.traced();
      return step_of(control_text(w, kStatus)) == 6 &&
             std::any_of(t.begin(), t.end(), [](const Traced& x) { return x.name == "hold" && alive(x.pid); });
    }, 120s)) << control_text(w, kStatus);
    std::vector<HANDLE> running = open_running(s.traced());
    EXPECT_GE(running.size(), 3u) << "cmake --build, ninja and its grandchild";
    EXPECT_EQ(l.kill(), 1u);
    EXPECT_TRUE(all_end(running, 5000)) << "a tool outlived the killed launcher";
  }
  expect_no_tool_runs(s);

  s.faults("");
  const std::size_t before = s.traced().size();
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  // The folders were saved as they were typed; the checks judge them again.
  EXPECT_EQ(wait_text(w, kFilesState, [](auto& t) { return t == kFilesOk; }), kFilesOk);
  ASSERT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }));
  click(w, kPrepare);
  const Seen next = watch(w, [&] { return play_enabled(w); });
  ASSERT_TRUE(next.ended) << "statuses seen:" << joined(next.statuses);
  EXPECT_FALSE(any_named(s.traced(), before, kRecordAndToolPrograms));
  expect_ready_window(w);
  expect_built(s);
  EXPECT_EQ(l.close(), 0u);
}

// A tool printing 200,000 lines as fast as it can: the window keeps answering, and the run's
// end reaches it (the worker's notifications cannot fill the window's message queue).
TEST(Setup, AToolFloodingItsOutputKeepsTheWindowAnsweringAndTheEndArrives) {
  REQUIRE_TOOL_SERVER();
  SetupScenario s;
  s.faults("vkmr-recomp=lines:200000\n");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  choose_files(w, s);
  click(w, kPrepare);
  std::size_t polls = 0, unanswered = 0;
  const Seen seen = watch(w, [&] { return play_enabled(w); }, 180s, [&](const std::wstring&, int) {
    DWORD_PTR result = 0;
    ++polls;
    if (!SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result)) ++unanswered;
  });
  ASSERT_TRUE(seen.ended) << "the run's end never reached the window; statuses seen:" << joined(seen.statuses);
  EXPECT_EQ(unanswered, 0u) << "of " << polls << " polls";
  expect_ready_window(w);
  expect_built(s);
  // Every line reached the log.
  const std::string log = read_text(s.data / "launcher.log");
  EXPECT_NE(log.find("\nline 200000\n"), std::string::npos);
  EXPECT_EQ(l.close(), 0u);
}

// While a tool floods its output the window still paints and takes the player's input: the
// status line repaints while the tool runs, and a click on Cancel stops the tool half way.
TEST(Setup, WhileAToolFloodsItsOutputTheWindowPaintsAndCancelStopsIt) {
  REQUIRE_TOOL_SERVER();
  SetupScenario s;
  // Enough lines for a flood of some seconds while Set up takes a few million lines a second.
  constexpr unsigned kLines = 10000000;
  s.faults("vkmr-recomp=lines:" + std::to_string(kLines) + "\n");
  auto l = driver::Launcher::start(s.exe);
  HWND w = l.wait_window();
  ASSERT_TRUE(w);
  choose_files(w, s);
  click(w, kPrepare);
  const std::wstring translating = L"Step 4 of 7: Translate game code";
  ASSERT_EQ(wait_text(w, kStatus, [&](auto& t) { return t == translating; }, 120s), translating);
  DWORD translator = 0;
  ASSERT_TRUE(poll([&] {
    for (const Traced& t : s.traced())
      if (t.name == "vkmr-recomp" && alive(t.pid)) translator = t.pid;
    return translator != 0;
  }));
  // Some of its lines have come: the flood is on.
  ASSERT_TRUE(poll([&] { return read_text(s.data / "launcher.log").find("\nline 1000\n") != std::string::npos; }));

  // Twenty repaints of the status line, one after the other, all while the tool floods (for
  // some seconds): a window that paints only when its queue runs dry gets one in a while.
  HWND status = control(w, kStatus);
  int painted = 0;
  for (; painted < 20; ++painted) {
    InvalidateRect(status, nullptr, FALSE);
    if (!poll([&] { return !waiting_for_paint(status) || !alive(translator); }, 60s) || !alive(translator)) break;
  }
  EXPECT_EQ(painted, 20) << "repaints while the tool flooded its output";
  ASSERT_TRUE(alive(translator)) << "the flood ended before the test could click Cancel";

  mouse_click(control(w, kCancel));
  EXPECT_EQ(wait_text(w, kStatus, [](auto& t) { return t == kCancelled; }, 60s), kCancelled);
  EXPECT_FALSE(alive(translator));
  const std::string log = read_text(s.data / "launcher.log");
  EXPECT_EQ(log.find("\nline " + std::to_string(kLines) + "\n"), std::string::npos)
      << "the click on Cancel was taken only after the flooding tool ended";
  EXPECT_EQ(s.last_run_log().back(), "setup cancelled");
  EXPECT_EQ(l.close(), 0u);
}

}  // namespace
