// The window's controls laid out at the window's DPI, and again after a DPI change.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "install/install.h"
#include "setup/setup.h"
#include "startup/startup.h"
#include "startup/state.h"
#include "testbed.h"
#include "window/rules.h"
#include "window/setup_progress.h"
#include "window/window.h"

namespace {

using namespace launcher;

struct Place {
  int id, x, y, w, h;
};

// Where the layout puts the controls, in 96-DPI units (a combo box: its closed height is its own).
// The status line has three lines' room while the progress bar is hidden.
constexpr Place kExpected[] = {
    {kDiscEdit, 124, 14, 324, 24}, {kDiscBrowse, 454, 13, 90, 26}, {kDiscState, 124, 41, 420, 18},
    {kFilesEdit, 124, 68, 324, 24}, {kDataBrowse, 454, 121, 90, 26}, {kDataState, 124, 149, 420, 18},
    {kPrepare, 16, 178, 98, 28},    {kStatus, 124, 178, 420, 50},    {kProgress, 124, 216, 420, 10},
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

  // While the progress bar shows, the status line keeps two lines above it, and gets its third
  // line back when the bar goes.
  ShowWindow(item(kProgress), SW_SHOWNA);
  place_status_line();
  RECT status = place_of(kStatus), bar = place_of(kProgress);
  EXPECT_EQ(status.bottom - status.top, 34);
  EXPECT_LE(status.bottom, bar.top);
  ShowWindow(item(kProgress), SW_HIDE);
  place_status_line();
  status = place_of(kStatus);
  EXPECT_EQ(status.bottom - status.top, 50);
  EXPECT_LE(status.bottom, place_of(kMode).top) << "above the display row";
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

// Lays the window out at 144 DPI, as a move to a monitor at 150 % does.
void to_144() {
  RECT suggested{10, 20, 10 + 852, 20 + 600};
  on_dpi_changed(MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
}

// The room a text needs in a control, measured as the static control draws it (word breaks,
// tabs expanded, "&" shown as it is) in the control's font, and the room the control has.
struct Room {
  RECT need{}, has{};
  bool fits() const { return need.right <= has.right && need.bottom <= has.bottom; }
};
Room room(int id, const std::wstring& text, bool one_line) {
  HWND c = item(id);
  Room r;
  GetClientRect(c, &r.has);
  r.need = {0, 0, r.has.right, 0};
  HDC dc = GetDC(c);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(c, WM_GETFONT, 0, 0)));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r.need,
            DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (one_line ? DT_SINGLELINE : DT_WORDBREAK));
  SelectObject(dc, old);
  ReleaseDC(c, dc);
  return r;
}

// Facts of a game data folder as the judgement takes them.
FolderFacts facts(const std::filesystem::path& path, std::size_t length, bool long_paths = false,
                  FolderFault disk = FolderFault::None, const std::filesystem::path& at = {}, const std::wstring& reason = {}) {
  FolderFacts f;
  f.path = path;
  f.length = length;
  f.long_paths = long_paths;
  f.disk = disk;
  f.at = at;
  f.reason = reason;
  return f;
}

// The drive's verdicts with the widest sizes: a network drive, a FAT32 drive and a large file,
// too little space (the last).
std::vector<DriveVerdict> drive_verdicts() {
  DriveInfo at, other;
  at.root = L"D:\\";
  at.fixed = true;
  at.file_system = L"FAT32";
  at.free = 1023ull << 20;
  other.root = L"E:\\";
  other.fixed = true;
  other.file_system = L"NTFS";
  other.free = 1023ull << 30;
  std::vector<DriveVerdict> v;
  DriveInfo remote = at;
  remote.remote = true;
  v.push_back(judge_drive(L"D:\\G", remote, 4080218931, 0, {other}));
  v.push_back(judge_drive(L"D:\\G", at, 0, 1000ull << 30, {other}));
  v.push_back(judge_drive(L"D:\\G", at, 4080218931, 0, {other}));
  for (const DriveVerdict& d : v) EXPECT_FALSE(d.row.empty());
  return v;
}

// The notes of the status line whose words are fixed (those that quote a tool, a path or a
// program's error are shortened in place instead: see below).
std::vector<std::wstring> fixed_notes() {
  std::vector<std::wstring> notes;
  IdleFacts f;
  f.data_ok = f.disc_set = f.inputs_ok = true;
  f.free = 50ull << 30;
  f.needed = 4080218931;
  notes.push_back(idle_text(f));  // Set up builds the game once
  f.has_build = true;
  notes.push_back(idle_text(f));
  f.files_missing = true;
  notes.push_back(idle_text(f));
  f.disc_set = false;
  notes.push_back(idle_text(f));
  f.free = 1023ull << 20;
  notes.push_back(idle_text(f));  // not enough space, the widest sizes
  f.removing = true;
  notes.push_back(idle_text(f));
  f.data_ok = false;
  f.removing = false;
  notes.push_back(idle_text(f));
  for (bool ini : {false, true})
    for (bool data : {false, true})
      if (!ini || !data) notes.push_back(place_note(ini, data));
  for (const FolderFacts& f : {facts(L"D:\\Games;old", 14), facts(L"D:\\G", kLongestDataPath + 1)})
    notes.push_back(judge_data_folder(f).text);
  notes.push_back(drive_verdicts().back().text);  // too little space: names drives, no folder
  SetupView v;
  v.cancelled = true;
  notes.push_back(setup_note(v));
  v.cancelled = false;
  v.logged = true;
  for (const char* error : {"This CPU lacks AVX2/FMA3/BMI2 (x86-64-v3). The port needs an Intel Haswell (2013) or "
                            "AMD Excavator/Zen CPU or newer.",
                            "data\\toolchain.txt is missing from the port's folder.",
                            "Building the preparation tools failed: cmake.exe ended with code 2"}) {
    v.error = error;
    notes.push_back(setup_note(v));
  }
  return notes;
}

// The one-line texts of the three rows whose words are fixed.
std::vector<std::wstring> fixed_rows() {
  testbed::TempDir dir("vkmr-layout");
  const testbed::World world = testbed::make_world(dir / "world", testbed::Sizes::small());
  const Found found = find_files(world.disc, world.files);
  std::vector<std::wstring> rows = {
      widen(check_disc(world.disc, found).text),     widen(check_modules(world.files, found).text),
      widen(check_disc({}, found).text),             widen(check_modules({}, found).text),
      widen(check_modules(dir.path(), Found{}).text), L"Checking...",
  };
  EXPECT_EQ(check_modules(world.files, found).verdict, Verdict::Ok);
  DataRowFacts f;
  f.data_ok = true;
  f.free = 1023ull << 30;
  f.needed = 4080218931;
  rows.push_back(data_row_text(f));
  f.has_install = f.counted = true;
  f.bytes = 1023ull << 30;
  rows.push_back(data_row_text(f));
  for (Risk risk : {Risk::Downloads, Risk::Cloud, Risk::Temp}) {
    f.risk = risk;
    rows.push_back(data_row_text(f));
  }
  f.data_ok = false;
  rows.push_back(data_row_text(f));
  const FolderFacts unusable[] = {
      facts(L"D:\\Games;old", 14),
      facts(L"D:\\G", kLongestDataPath + 1),
      facts(L"Q:\\G", 4, false, FolderFault::NoRoot, L"Q:\\"),
      facts(L"\\\\server\\share\\G", 16, false, FolderFault::NoRoot, L"\\\\server\\share\\"),
      facts(L"D:\\G", 4, false, FolderFault::File, L"D:\\G"),
      facts(L"D:\\G", 4, false, FolderFault::CannotMake, {}, L"Access denied."),
      facts(L"D:\\G", 4, false, FolderFault::CannotWrite, {}, L"Access denied."),
  };
  for (const FolderFacts& u : unusable) rows.push_back(judge_data_folder(u).row);
  for (const DriveVerdict& v : drive_verdicts()) rows.push_back(v.row);
  return rows;
}

// Every note with fixed words fits the status line's two lines, and every row text with fixed
// words its one line, at 96 and at 144 DPI.
TEST(WindowLayout, FixedTextsFitTheirPlaces) {
  Window w;
  const std::vector<std::wstring> notes = fixed_notes(), rows = fixed_rows();
  for (unsigned dpi : {96u, 144u}) {
    if (dpi == 144) to_144();
    for (const std::wstring& note : notes) {
      const Room r = room(kStatus, note, false);
      EXPECT_TRUE(r.fits()) << dpi << " DPI: needs " << r.need.right << " x " << r.need.bottom << " of "
                            << r.has.right << " x " << r.has.bottom << ": " << narrow(note);
    }
    for (const std::wstring& row : rows) {
      const Room r = room(kFilesState, row, true);
      EXPECT_TRUE(r.fits()) << dpi << " DPI: needs " << r.need.right << " of " << r.has.right << ": " << narrow(row);
    }
  }
}

// The tooltip of the window: the one owned by it.
HWND tooltip() {
  struct Find {
    static BOOL CALLBACK each(HWND h, LPARAM p) {
      wchar_t cls[64] = L"";
      GetClassNameW(h, cls, 64);
      if (std::wstring(cls) == TOOLTIPS_CLASSW && GetWindow(h, GW_OWNER) == g_wnd) {
        *reinterpret_cast<HWND*>(p) = h;
        return FALSE;
      }
      return TRUE;
    }
  };
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), Find::each, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring tip_text(int id) {
  std::wstring buf(4096, L'\0');
  TTTOOLINFOW ti{};
  ti.cbSize = TTTOOLINFOW_V2_SIZE;
  ti.hwnd = g_wnd;
  ti.uId = reinterpret_cast<UINT_PTR>(item(id));
  ti.lpszText = buf.data();
  SendMessageW(tooltip(), TTM_GETTEXTW, buf.size(), reinterpret_cast<LPARAM>(&ti));
  return buf.c_str();
}

// A note too long for two lines: shortened in the line so that it fits and its end (where to
// read more) stays; the tooltip holds it whole, also after a DPI change fits it anew.
TEST(WindowLayout, ALongNoteIsShortenedInPlaceAndWholeInItsTooltip) {
  Window w;
  ASSERT_TRUE(tooltip()) << "no tooltip";
  EXPECT_EQ(SendMessageW(tooltip(), TTM_GETTOOLCOUNT, 0, 0), 4);
  const std::wstring note = L"Building the preparation tools failed: cmake.exe ended with code 1: CMake Error at "
                            L"C:/Users/Player/AppData/Local/VKMR Port/Game data/source/CMakeLists.txt:3 (project): "
                            L"No CMAKE_CXX_COMPILER could be found." + std::wstring(kLogHint);
  for (unsigned dpi : {96u, 144u}) {
    if (dpi == 144) to_144();
    set_text(kStatus, note);
    const std::wstring shown = get_text(kStatus);
    EXPECT_NE(shown, note) << dpi;
    EXPECT_TRUE(shown.starts_with(L"Building the preparation tools failed: ")) << narrow(shown);
    EXPECT_TRUE(shown.ends_with(L"..." + std::wstring(kLogHint))) << narrow(shown);
    EXPECT_TRUE(room(kStatus, shown, false).fits()) << narrow(shown);
    EXPECT_EQ(whole_text(kStatus), note);
    EXPECT_EQ(tip_text(kStatus), note);
  }
  // A note that fits is shown as it is; every row's tooltip follows its text.
  set_text(kStatus, L"Set up builds the game once (a few minutes).");
  EXPECT_EQ(get_text(kStatus), L"Set up builds the game once (a few minutes).");
  EXPECT_EQ(tip_text(kStatus), L"Set up builds the game once (a few minutes).");
  for (int id : {kDiscState, kFilesState, kDataState}) {
    const std::wstring row = L"Row " + std::to_wstring(id) + L": " + std::wstring(300, L'x');
    set_text(id, row);
    EXPECT_EQ(tip_text(id), row);
    EXPECT_EQ(get_text(id), row) << "a row is cut by its ellipsis, not shortened";
  }
}

}  // namespace
