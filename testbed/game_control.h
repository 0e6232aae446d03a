// How a test steers the stand-in game (the port's vkmr.exe as the testbed builds it) and learns
// what each start of it saw. Nothing here comes from the launcher: the launcher only starts the
// game; the test names a control file in the environment the launcher passes on.
//
// VKMR_TESTBED_GAME names the control file; the game reads it afresh at every start (a missing
// file or variable: the defaults). Each start appends one report line to "<control file>.report".
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testbed::game {

inline constexpr const wchar_t* kControlVar = L"VKMR_TESTBED_GAME";

// What the next starts of the game do.
struct Control {
  int run_ms = -1;                 // ends by itself after this long; -1: when its window is closed
  unsigned long exit_code = 0;     // the exit code it ends with
  std::string fatal;               // when not empty: the run log's third line is a fatal line with this text
  bool crash = false;              // ends by an access violation (exit code 0xC0000005) instead
  unsigned spu_records = 0;        // new .spurec records it writes into --spu-cache
  std::vector<std::pair<std::string, std::string>> settings;  // [display] keys it writes into <user>\settings.ini
};

// Writes the control file (through a temporary file and a rename).
void write_control(const std::filesystem::path& file, const Control& control);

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

// The reports of every start since the control file's report was last removed, oldest first.
std::vector<Report> read_reports(const std::filesystem::path& control_file);

}  // namespace testbed::game
