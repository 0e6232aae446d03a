// Switches of the stand-in programs (tar.exe, the build tools and port programs of
// vkmr-standin, and the emulator rpcs3.exe): how a test makes one of them fail, hang, start a
// grandchild or flood its output, and how it learns which of them ran.
//
// VKMR_TESTBED_FAULTS holds entries separated by ";" or line ends, or "@" and the path of a
// file holding them (read afresh by every program start; a missing file holds none):
//
//   WHO=ACTION[,ACTION...]
//
// WHO is a program's name without ".exe" (cmake, ninja, clang, clang++, tar, vkmr-prep,
// vkmr-recomp, vkmr-spurecomp, vkmr, rpcs3), alone or followed by "." and one of the run's
// qualifiers: cmake.configure, cmake.build; ninja.<target> for each target asked for;
// clang++.<output file name> (e.g. clang++.vkmr.exe, clang++.main.cpp.obj); vkmr-prep.import,
// vkmr-prep.spu-records. Every matching entry runs, in list order, before the program's work:
//
//   say:TEXT        writes TEXT to standard output (escapes \n \r \t \\ \xHH; "," is \x2c)
//   lines:N         writes N short lines ("line 1" ...) as fast as it can
//   sleep:MS        waits MS milliseconds
//   grandchild:MS   starts a process that inherits the output and lives MS milliseconds
//   fail[:TEXT]     writes "error: TEXT" (default: "error: <WHO> failed as the testbed asked")
//                   to standard error and exits 1
//   exit:N          exits with code N without a word
//
// The stand-in emulator rpcs3.exe (testbed/emu, rpcs3.h) takes WHO rpcs3 with the qualifiers
// help, installfw, decrypt and gui (a start without --help, --installfw or --decrypt). It runs
// the actions above and these switches of its own, which change what it does later on:
//
//   yes[:MS] | no[:MS] | close[:MS]   answers the install question by itself MS ms (default 0)
//                   after it is shown: Yes, No, or as the title bar's close button
//   noask           installs without asking: the installer window shows its progress at once
//   error[:TITLE]   --installfw: halfway through the install the installer window closes and a
//                   message window titled TITLE (default "Installation failed") shows; once it
//                   is closed nothing more happens. --decrypt: the same window shows before
//                   decrypting, which goes on once it is closed
//   stall[:N]       --installfw: after N files (default 3) the installer window closes and
//                   nothing more happens; no version.txt is written
//   blink[:MS]      a message window titled "Loading" shows for MS ms (default 300) and closes
//                   by itself, before the install question or the decrypting
//   hang            does nothing at all: no installer window, no decrypting, no exit
//   slow:MS         waits MS ms after each file installed or decrypted (default 40 and 0)
//   skip:NAME       --decrypt writes nothing for the file whose name without its extension is
//                   NAME (letter case ignored; e.g. skip:libsre, skip:EBOOT)
//   nogame          no game window after an install
//   windows[:N]     N tool windows titled "Panel <n>" (default 50) stay open for the whole run:
//                   many windows to look through, none of them for the player
//   nodecrypt | noinstallfw | noallow   --help lacks --decrypt, --installfw or
//                   --allow-any-location, and that option is refused as unknown (exit 1)
//
// VKMR_TESTBED_TRACE names a file to which every stand-in start (grandchildren included, as
// "hold") appends one line: "<pid> <name> <arguments as given, separated by spaces>".
#pragma once

#include <string>
#include <vector>

namespace testbed::faults {

inline constexpr const wchar_t* kFaultsVar = L"VKMR_TESTBED_FAULTS";
inline constexpr const wchar_t* kTraceVar = L"VKMR_TESTBED_TRACE";

// ---- For the stand-in programs -----------------------------------------------------------

// The grandchild's own command line ("<exe> --testbed-hold MS"): when argv is that, waits and
// returns true (the program then exits 0).
bool hold_if_asked(int argc, wchar_t** argv);

// Appends this start to the trace file, when one is named.
void trace(const std::string& name, int argc, wchar_t** argv);

// Runs the actions of every entry matching `name` or `name.<qualifier>`. Returns the exit
// code to end with, or -1 to go on with the program's work.
int apply(const std::string& name, const std::vector<std::string>& qualifiers = {});

// One action of a matching entry, not yet run.
struct Action {
  std::string who;   // the entry's WHO as written
  std::string verb;  // before the first ":"
  std::string arg;   // after it, as written ("" without one)
};

// The actions of every entry matching `name` or `name.<qualifier>`, in list order. For a
// program with switches of its own, which it handles itself while run_common runs the rest.
std::vector<Action> actions(const std::string& name, const std::vector<std::string>& qualifiers = {});
// Whether the verb is one of the actions every stand-in knows (say, lines, sleep, grandchild,
// fail, exit), and running one: the exit code to end with, or -1 to go on.
bool is_common(const std::string& verb);
int run_common(const Action& action);

// TEXT with the escapes \n \r \t \\ \xHH resolved.
std::string unescape(const std::string& text);

// Writes to the standard handles at once (no buffering): the launcher reads line by line.
void out(const std::string& text);
void err(const std::string& text);

// UTF-16 to UTF-8 and back.
std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);

}  // namespace testbed::faults
