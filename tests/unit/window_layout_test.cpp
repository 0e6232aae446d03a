// The window's controls laid out at the window's DPI, and again after a DPI change.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "startup/state.h"
#include "window/window.h"

namespace {

using namespace launcher;

struct Place {
  int id, x, y, w, h;
};

// Where the layout puts the controls, in 96-DPI units (a combo box: its closed height is its own).
constexpr Place kExpected[] = {
    {kDiscEdit, 124, 14, 324, 24}, {kDiscBrowse, 454, 13, 90, 26}, {kDiscState, 124, 41, 420, 18},
    {kFilesEdit, 124, 68, 324, 24}, {kDataBrowse, 454, 121, 90, 26}, {kDataState, 124, 149, 420, 18},
    {kPrepare, 16, 178, 98, 28},    {kStatus, 124, 178, 420, 34},    {kProgress, 124, 216, 420, 10},
    {kMore, 16, 320, 98, 30},       {kPlay, 334, 308, 210, 50},      {kLabel + 4, 16, 277, 104, 20},
};

// A stand-in main window owned by the test, with the launcher's controls in it.
struct Window {
  HWND saved = g_wnd;
  unsigned saved_dpi = g_dpi;
  Window() {
    g_wnd = CreateWindowExW(0, L"STATIC", L"layout", WS_OVERLAPPEDWINDOW, 0, 0, 900, 700, nullptr, nullptr,
                            nullptr, nullptr);
    g_dpi = 96;
    create_controls();
  }
  ~Window() {
    DestroyWindow(g_wnd);
    g_wnd = saved;
    g_dpi = saved_dpi;
  }
};

RECT place_of(int id) {
  RECT r{};
  GetWindowRect(item(id), &r);
  MapWindowPoints(nullptr, g_wnd, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void expect_layout(unsigned dpi) {
  for (const Place& p : kExpected) {
    RECT r = place_of(p.id);
    EXPECT_EQ(r.left, MulDiv(p.x, dpi, 96)) << p.id << " at " << dpi;
    EXPECT_EQ(r.top, MulDiv(p.y, dpi, 96)) << p.id << " at " << dpi;
    EXPECT_EQ(r.right - r.left, MulDiv(p.w, dpi, 96)) << p.id << " at " << dpi;
    EXPECT_EQ(r.bottom - r.top, MulDiv(p.h, dpi, 96)) << p.id << " at " << dpi;
  }
}

TEST(WindowLayout, ControlsInCreationOrderAndPlace) {
  Window w;
  expect_layout(96);
  // Creation order is the tab order: the labels, the rows, the buttons, the display row, PLAY.
  const int order[] = {kLabel, kLabel + 1, kLabel + 2, kLabel + 3, kLabel + 4, kDiscEdit, kDiscBrowse,
                       kDiscState, kFilesEdit, kFilesBrowse, kFilesState, kDataEdit, kDataBrowse, kDataState,
                       kPrepFiles, kPrepare, kCancel, kStatus, kProgress, kMode, kResolution, kFps, kMore, kPlay};
  HWND child = GetWindow(g_wnd, GW_CHILD);
  for (int id : order) {
    ASSERT_TRUE(child) << "missing from " << id;
    EXPECT_EQ(GetDlgCtrlID(child), id);
    child = GetWindow(child, GW_HWNDNEXT);
  }
  auto shown = [](int id) { return (GetWindowLongW(item(id), GWL_STYLE) & WS_VISIBLE) != 0; };
  EXPECT_FALSE(shown(kPrepFiles));
  EXPECT_FALSE(shown(kCancel));
  EXPECT_FALSE(shown(kProgress));
  EXPECT_TRUE(shown(kPrepare));
  EXPECT_TRUE(GetWindowLongW(item(kDataEdit), GWL_STYLE) & ES_READONLY);
  EXPECT_TRUE(GetWindowLongW(item(kPlay), GWL_STYLE) & BS_DEFPUSHBUTTON);
  EXPECT_EQ(SendMessageW(item(kProgress), PBM_GETRANGE, FALSE, 0), 1000);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(item(kPlay), WM_GETFONT, 0, 0)), g_big);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(item(kMore), WM_GETFONT, 0, 0)), g_font);
}

TEST(WindowLayout, DpiChangeLaysEverythingOutAgain) {
  Window w;
  LOGFONTW before{};
  GetObjectW(g_big, sizeof before, &before);
  RECT suggested{10, 20, 10 + 852, 20 + 600};
  on_dpi_changed(MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(g_dpi, 144u);
  expect_layout(144);
  RECT r{};
  GetWindowRect(g_wnd, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right - r.left, 852);
  LOGFONTW after{};
  GetObjectW(g_big, sizeof after, &after);
  EXPECT_EQ(after.lfHeight, -MulDiv(16, 144, 72));
  EXPECT_EQ(before.lfHeight, -MulDiv(16, 96, 72));
  EXPECT_EQ(after.lfWeight, FW_SEMIBOLD);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(item(kPlay), WM_GETFONT, 0, 0)), g_big);
}

}  // namespace
