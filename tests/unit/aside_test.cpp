// run_aside: the window thread answers what is sent to its windows while the work runs, and
// leaves what is posted in its queue; results and exceptions come back to the caller. The same
// for answer_waiting_senders.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "window/window.h"

namespace launcher {
namespace {

constexpr UINT kAsked = WM_APP + 40;

LRESULT CALLBACK answer(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kAsked) return 42;
  return DefWindowProcW(w, msg, wp, lp);
}

// A message-only window of the calling thread.
struct TestWindow {
  HWND wnd = nullptr;
  TestWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = answer;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VkmrAsideTest";
    RegisterClassW(&wc);
    wnd = CreateWindowW(L"VkmrAsideTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  ~TestWindow() { DestroyWindow(wnd); }
};

// What another program's question gets while the work runs: the answer, or 0 when the window
// thread never answered (the wait is a guard against a hang, not a measure).
LRESULT asked_from_elsewhere(HWND wnd) {
  DWORD_PTR result = 0;
  std::thread([&] { SendMessageTimeoutW(wnd, kAsked, 0, 0, SMTO_NORMAL, 5000, &result); }).join();
  return static_cast<LRESULT>(result);
}

TEST(Aside, TheWindowAnswersWhileTheWorkRuns) {
  TestWindow t;
  ASSERT_TRUE(t.wnd);
  const LRESULT got = aside([&] { return asked_from_elsewhere(t.wnd); });
  EXPECT_EQ(got, 42) << "the window thread did not answer while the work ran";
}

TEST(Aside, PostedMessagesWaitInTheQueue) {
  TestWindow t;
  ASSERT_TRUE(t.wnd);
  MSG m;
  while (PeekMessageW(&m, t.wnd, 0, 0, PM_REMOVE)) {
  }
  run_aside([&] { PostMessageW(t.wnd, kAsked + 1, 7, 0); });
  ASSERT_TRUE(PeekMessageW(&m, t.wnd, kAsked + 1, kAsked + 1, PM_REMOVE)) << "the posted message was taken";
  EXPECT_EQ(m.wParam, 7u);
}

TEST(Aside, ResultsAndExceptionsComeBack) {
  const DWORD caller = GetCurrentThreadId();
  EXPECT_NE(aside([] { return GetCurrentThreadId(); }), caller);
  EXPECT_EQ(aside([] { return std::wstring(L"found"); }), L"found");
  EXPECT_THROW(run_aside([] { throw std::runtime_error("the copy failed"); }), std::runtime_error);
}

// What the window answers from inside the system's own work on it (a menu opening, the window
// minimised): the question another thread is waiting on, and nothing posted.
TEST(Aside, AnsweringWaitingSendersTakesNothingPosted) {
  TestWindow t;
  ASSERT_TRUE(t.wnd);
  MSG m;
  while (PeekMessageW(&m, t.wnd, 0, 0, PM_REMOVE)) {
  }
  PostMessageW(t.wnd, kAsked + 1, 7, 0);
  DWORD_PTR result = 0;
  std::thread asker([&] { SendMessageTimeoutW(t.wnd, kAsked, 0, 0, SMTO_NORMAL, 5000, &result); });
  // The question is waiting once the queue says so; the loop is a guard, not a measure.
  for (int i = 0; i < 5000 && !(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE); ++i) Sleep(1);
  answer_waiting_senders();
  asker.join();
  EXPECT_EQ(result, 42u) << "the waiting question was not answered";
  ASSERT_TRUE(PeekMessageW(&m, t.wnd, kAsked + 1, kAsked + 1, PM_REMOVE)) << "the posted message was taken";
  EXPECT_EQ(m.wParam, 7u);
}

}  // namespace
}  // namespace launcher
