// Switches of the stand-in programs (tar.exe and the build tools and port programs of
// vkmr-standin): how a test makes one of them fail, hang, start a grandchild or flood its
// output, and how it learns which of them ran.
//
// VKMR_TESTBED_FAULTS holds entries separated by ";" or line ends, or "@" and the path of a
// file holding them (read afresh by every program start; a missing file holds none):
//
//   WHO=ACTION[,ACTION...]
//
// WHO is a program's name without ".exe" (cmake, ninja, clang, clang++, tar, vkmr-prep,
// vkmr-recomp, vkmr-spurecomp, vkmr), alone or followed by "." and one of the run's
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

// Writes to the standard handles at once (no buffering): the launcher reads line by line.
void out(const std::string& text);
void err(const std::string& text);

// UTF-16 to UTF-8 and back.
std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);

}  // namespace testbed::faults
