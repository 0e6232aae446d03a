// The launcher that scripts/run --release started, driven by clicks alone as a newcomer does:
// Set up from nothing through its seven steps, the shortcut question, PLAY with the world's
// keys.txt chosen when the launcher asks for it, the stand-in game, then the launcher closed.
// run-script-test starts scripts/run and this program in the run's prefix and on its display,
// and names in the environment
//   VKMR_RUN_DATA   the release launcher's game data folder (its default place)
//   VKMR_RUN_KEYS   the testbed world's keys.txt, where the README says it is
//   VKMR_TESTBED_GAME  the stand-in game's control file (the launcher passes it on)
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "driver.h"
#include "file.h"
#include "game_control.h"
#include "testbed.h"

namespace {

using namespace driver;
namespace game = testbed::game;

enum : int { kDiscState = 120, kFilesState = 121, kPrepare = 140, kCancel = 141, kStatus = 144, kPlay = 170 };
constexpr int kDesktopBox = 1001;  // the shortcut question's first tick box

const std::wstring kStepNames[] = {L"Download build tools", L"Build preparation tools", L"Import game files",
                                   L"Translate game code",  L"Translate SPU code",      L"Build the game",
                                   L"Compile shaders"};

fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? testbed::from_build(v) : fs::path();
}

std::string utf8(const std::wstring& t) { return vkx::utf8_of(fs::path(t)); }

// The launcher's main window, of whichever process shows it in this prefix.
HWND launcher_window() {
  HWND w = FindWindowW(L"VkmrLauncher", nullptr);
  return w && IsWindowVisible(w) ? w : nullptr;
}
// The step number of "Step n of 7: ...", or 0.
int step_of(const std::wstring& status) {
  unsigned n = 0, of = 0;
  if (std::swscanf(status.c_str(), L"Step %u of %u: ", &n, &of) != 2 || of != 7) return 0;
  return static_cast<int>(n);
}

// A dialog the window owns other than `not_this`, within the limit.
HWND next_dialog(HWND w, HWND not_this, std::chrono::milliseconds limit = 20s) {
  HWND found = nullptr;
  poll([&] {
    found = wait_dialog(w, 100ms);
    return found && found != not_this && (!not_this || !IsWindow(not_this));
  }, limit);
  return found != not_this ? found : nullptr;
}

TEST(RunScript, TheReleaseLauncherReachesPlayByClicksAlone) {
  const fs::path data = env_path("VKMR_RUN_DATA"), keys = env_path("VKMR_RUN_KEYS");
  const fs::path control = env_path("VKMR_TESTBED_GAME");
  ASSERT_FALSE(data.empty() || keys.empty() || control.empty()) << "run through tests/run/run-script-test";

  // scripts/run builds and makes the testbed world first: the window may take a while.
  HWND w = nullptr;
  ASSERT_TRUE(poll([&] { return (w = launcher_window()) != nullptr; }, 240s)) << "no launcher window";
  ASSERT_TRUE(fs::is_regular_file(keys)) << "the world's keys.txt is not where the README says: " << keys;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);

  // The player's files of the testbed world, chosen by scripts/run, are judged good.
  EXPECT_EQ(wait_text(w, kDiscState, [](auto& t) { return t.starts_with(L"VORANTH: KESSMARE (BLUS47730"); }).substr(0, 28),
            L"VORANTH: KESSMARE (BLUS47730");
  EXPECT_TRUE(poll([&] { return visible(w, kPrepare) && enabled(w, kPrepare); }, 60s))
      << "Set up is not offered; the status line: " << utf8(control_text(w, kStatus));
  EXPECT_FALSE(enabled(w, kPlay));

  // Set up: every step shows, and it ends with PLAY enabled (the tools come from the server
  // that scripts/run started).
  click(w, kPrepare);
  std::set<int> steps;
  std::wstring last;
  const bool ended = poll([&] {
    const std::wstring status = control_text(w, kStatus);
    if (status != last) last = status;
    if (const int n = step_of(status)) steps.insert(n);
    return !steps.empty() && !visible(w, kCancel);
  }, 300s);
  ASSERT_TRUE(ended) << "Set up did not end; the status line: " << utf8(last);
  ASSERT_TRUE(poll([&] { return enabled(w, kPlay); }, 5s)) << "Set up did not end well; the status line: "
                                                            << utf8(control_text(w, kStatus));
  // The steps that run quickly may pass between two looks; the first and the build show.
  EXPECT_TRUE(steps.count(1) && steps.count(6)) << "steps seen: " << steps.size();
  for (int n : steps) EXPECT_TRUE(n >= 1 && n <= 7);
  EXPECT_TRUE(fs::is_regular_file(data / "build" / "vkmr.exe"));
  EXPECT_FALSE(read_text(data / "state" / "built.txt").empty());

  // The shortcut question after the first Set up of this Windows user (an earlier run of this
  // test in the same prefix has answered it already).
  if (HWND box = wait_dialog(w, 10s)) {
    EXPECT_TRUE(GetDlgItem(box, kDesktopBox)) << "another question: " << utf8(message_box_text(box));
    answer(box, IDOK);
    EXPECT_TRUE(poll([&] { return !IsWindow(box); }));
  }
  ASSERT_TRUE(enabled(w, kPlay));

  // PLAY: no keys.txt in place yet, so the launcher asks; Yes, and the world's keys.txt chosen.
  std::error_code ec;
  fs::remove(data / "config" / "keys.txt", ec);
  click(w, kPlay);
  HWND question = wait_dialog(w);
  ASSERT_TRUE(question) << "no keys question";
  EXPECT_NE(message_box_text(question).find(L"the README says what the file holds"), std::wstring::npos);
  PostMessageW(question, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
  HWND chooser = next_dialog(w, question);
  ASSERT_TRUE(chooser) << "no file chooser";
  choose_path(chooser, keys);
  HWND placed = next_dialog(w, chooser);
  ASSERT_TRUE(placed) << "no answer to the chosen keys.txt";
  EXPECT_EQ(message_box_text(placed), L"keys.txt is in place:\n" + (data / "config" / "keys.txt").wstring());
  PostMessageW(placed, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);

  // The stand-in game starts with the launcher's command line; closing it brings the launcher back.
  const unsigned long game_pid = game::wait_window(0, 30s);
  ASSERT_NE(game_pid, 0u) << "the game did not start";
  EXPECT_TRUE(game::close_window(game_pid));
  EXPECT_TRUE(poll([&] { return !alive(game_pid); }, 20s));
  const std::vector<game::Report> reports = game::read_reports(control);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].accepted) << reports[0].refusal;
  EXPECT_NE(reports[0].command_line.find(L" --data " + data.wstring() + L" "), std::wstring::npos)
      << utf8(reports[0].command_line);
  EXPECT_TRUE(poll([&] { return IsWindowVisible(w) && !IsIconic(w) && enabled(w, kPlay); }, 20s));
  EXPECT_TRUE(screenshot(w, screenshot_path("run-after-play")));

  // The player closes the launcher; scripts/run then ends with its server (run-script-test checks).
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(poll([&] { return !alive(pid); }, 20s)) << "the launcher did not end";
}

}  // namespace
