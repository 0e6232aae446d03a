// The window's file checks: what a check thread hands the window, and when it is stored.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <optional>
#include <thread>

#include "startup/state.h"
#include "testbed.h"
#include "window/window.h"

namespace {

using namespace launcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A message-only stand-in for the main window, and check state as before any check; what the
// test changed is put back afterwards.
class CheckWindow {
 public:
  CheckWindow() {
    g_wnd = CreateWindowExW(0, L"STATIC", L"checks", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    reset();
  }
  ~CheckWindow() {
    stop_checks();
    DestroyWindow(g_wnd);
    g_wnd = saved_wnd_;
    g_cfg = saved_cfg_;
    reset();
  }
  CheckWindow(const CheckWindow&) = delete;
  CheckWindow& operator=(const CheckWindow&) = delete;

  // The next WM_CHECKED posted to the window, taken from its queue without handling it.
  std::optional<MSG> next_checked(std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    MSG m;
    while (!PeekMessageW(&m, g_wnd, WM_CHECKED, WM_CHECKED, PM_REMOVE)) {
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    return m;
  }

 private:
  static void reset() {
    g_disc_check = {};
    g_files_check = {};
    g_eboot_ok.clear();
    g_checked = false;
  }
  HWND saved_wnd_ = g_wnd;
  SetupConfig saved_cfg_ = g_cfg;
};

const std::string kDiscOk = "VORANTH: KESSMARE (BLUS47730, disc 01.00), EBOOT.elf";

TEST(Checks, ResultsReachTheWindowOnlyInTheirMessage) {
  testbed::TempDir dir("vkmr-checks");
  const testbed::World world = testbed::make_world(dir / "world", testbed::Sizes::small());
  CheckWindow window;
  g_cfg = SetupConfig{};
  g_cfg.disc = world.disc;
  g_cfg.files = world.files;

  start_checks();
  const std::optional<MSG> m = window.next_checked();
  ASSERT_TRUE(m) << "no WM_CHECKED";
  EXPECT_EQ(m->wParam, g_check_gen.load());
  ASSERT_NE(m->lParam, 0) << "the result travels with the message";
  // The thread has ended its work, and stored nothing of it: what a thread may still be doing
  // when the process ends touches nothing the window holds.
  EXPECT_FALSE(g_checked);
  EXPECT_EQ(g_disc_check.verdict, Verdict::Empty);
  EXPECT_EQ(g_files_check.verdict, Verdict::Empty);
  EXPECT_TRUE(g_eboot_ok.empty());

  on_checked(m->wParam, m->lParam);
  EXPECT_TRUE(g_checked);
  EXPECT_EQ(g_disc_check.verdict, Verdict::Ok);
  EXPECT_EQ(g_disc_check.text, kDiscOk);
  EXPECT_EQ(g_files_check.verdict, Verdict::Ok);
  EXPECT_EQ(g_eboot_ok, world.files / "EBOOT.elf");
}

TEST(Checks, AnOlderChecksResultIsDropped) {
  testbed::TempDir dir("vkmr-checks");
  const testbed::World world = testbed::make_world(dir / "world", testbed::Sizes::small());
  CheckWindow window;
  g_cfg = SetupConfig{};
  g_cfg.disc = world.disc;
  g_cfg.files = world.files;

  start_checks();
  const std::optional<MSG> older = window.next_checked();
  ASSERT_TRUE(older);
  g_cfg.disc.clear();  // the player emptied the game's folder meanwhile
  start_checks();
  const std::optional<MSG> newer = window.next_checked();
  ASSERT_TRUE(newer);
  EXPECT_LT(older->wParam, newer->wParam);

  on_checked(older->wParam, older->lParam);  // freed, not stored
  EXPECT_FALSE(g_checked);
  EXPECT_EQ(g_disc_check.verdict, Verdict::Empty);
  on_checked(newer->wParam, newer->lParam);
  EXPECT_TRUE(g_checked);
  EXPECT_EQ(g_disc_check.text, "Choose the game's folder (the one with PS3_GAME).");
  EXPECT_EQ(g_files_check.verdict, Verdict::Ok);
  EXPECT_TRUE(g_eboot_ok.empty()) << "no EBOOT.elf is kept without a good game folder";
}

}  // namespace
