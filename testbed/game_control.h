// How a test steers the stand-in game (the port's vkmr.exe as the testbed builds it) and learns
// what each start of it saw. Nothing here comes from the launcher: the launcher only starts the
// game; the test names a control file in the environment the launcher passes on.
//
// VKMR_TESTBED_GAME names the control file; the game reads it afresh at every start (a missing
// file or variable: the defaults). Each start appends one report line to "<control file>.report".
//
// A game that stays open until it is closed: the default control (run_ms -1). Start it (through
// the launcher's PLAY, or with the launcher's command line), wait_window for its window, and
// close_window asks it to end as a player closing its window does; its report line is there
// once the process has ended.
//
// Both files are text lines of "name=value" pieces, values escaped so that any text fits on a
// line ("\\", "\t", "\n", "\r"). The control: one piece a line (run_ms, exit_code, fatal,
// crash 0 or 1, spu_records, and "setting=KEY=VALUE" per setting, in order; unknown names are
// ignored). The report: one line per start, its pieces separated by tabs, in the order of
// Report's fields (bools as 0 or 1, wide texts as UTF-8).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testbed::game {

inline constexpr const wchar_t* kControlVar = L"VKMR_TESTBED_GAME";
// The game's top-level window: its class and its title.
inline constexpr const wchar_t* kWindowClass = L"VkmrTestbedGame";
inline constexpr const wchar_t* kWindowTitle = L"VORANTH: KESSMARE - testbed game";

// What the next starts of the game do.
struct Control {
  int run_ms = -1;                 // ends by itself this long after its start (but not before its
                                   // window had the focus or 2 s passed); -1: when its window is closed
  unsigned long exit_code = 0;     // the exit code it ends with
  std::string fatal;               // when not empty: the run log's third line is a fatal line with this text
  bool crash = false;              // ends by an access violation (exit code 0xC0000005) instead
  unsigned spu_records = 0;        // new .spurec records it writes into --spu-cache
  std::vector<std::pair<std::string, std::string>> settings;  // [display] keys it writes into <user>\settings.ini
};

// Writes the control file (through a temporary file and a rename). Throws "cannot write <path>",
// or for a setting's name holding "=".
void write_control(const std::filesystem::path& file, const Control& control);
// The control file's content; a missing or unreadable file gives the defaults.
Control read_control(const std::filesystem::path& file);

// One start of the game as it saw it.
struct Report {
  unsigned long pid = 0;
  std::wstring command_line;  // GetCommandLineW, whole
  bool accepted = false;      // the command line was exactly the launcher's form
  std::string refusal;        // why not, when refused (the game then exits 64)
  bool safe_mode = false;
  bool vsync_set = false;     // VKMR_VSYNC_FORCE was in its environment
  std::string vsync;          // and its value
  std::wstring cwd;           // its working folder
  bool foreground = false;    // its window became the foreground window
};

// "<control file>.report".
std::filesystem::path report_file(const std::filesystem::path& control_file);
// The report's line, with its line end.
std::string report_line(const Report& report);
// Appends the report's line in one write (several games may end at once); false on failure.
bool append_report(const std::filesystem::path& control_file, const Report& report);

// The reports of every start since the control file's report was last removed, oldest first.
std::vector<Report> read_reports(const std::filesystem::path& control_file);

// The process id of a shown game window, of the process `pid` or of any game when 0, as soon
// as there is one; 0 when none appeared within `wait`.
unsigned long wait_window(unsigned long pid, std::chrono::milliseconds wait);
// Posts WM_CLOSE to the shown game windows of `pid` (every game's when 0); false when there
// was none.
bool close_window(unsigned long pid);

}  // namespace testbed::game
