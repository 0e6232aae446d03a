// The Set up worker's pieces that are plain functions of values: the step names and weights, the
// overall fraction, how output lines move the progress or name an error, and the command lines
// of every tool it runs. The worker itself is Setup (setup/setup.h).
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "files/inputs.h"
#include "setup/setup.h"
#include "setup/toolchain.h"  // Tool

namespace launcher {

struct StepInfo {
  const char* name;
  unsigned weight;  // share of the whole run's time; the seven add up to 100
};
inline constexpr std::array<StepInfo, kStepCount> kSteps = {{
    {"Download build tools", 12},
    {"Build preparation tools", 6},
    {"Import game files", 4},
    {"Translate game code", 8},
    {"Translate SPU code", 5},
    {"Build the game", 60},
    {"Compile shaders", 5},
}};

// The overall fraction when `step` is current and has come `f` of its own way (clamped to 0..1).
double overall_fraction(unsigned step, double f);

// A Ninja "[n/m]" line: true with n and m when the line is longer than three bytes, begins with
// "[", both numbers are read and m is not 0.
bool progress_line(const std::string& line, unsigned& n, unsigned& m);
// The line names an error: it begins with "error" or "FAILED", or contains ": error:".
bool error_line(const std::string& line);
// The line says what failed, in words tools use when they end without an error line of the
// kind above ("tar.exe: ...: Write failed", "CMake Error at ..."): it begins with the tool's
// own name (`program`, its file name, with or without ".exe") and ": ", or it holds "error",
// "fail", "fatal", "cannot", "can't", "unable", "denied", "not found" or "no such" in any letter
// case. A summary that only says the reason came before is none: CMake's status lines ("-- ...")
// and "... from previous errors."
bool failure_line(const std::string& line, const std::string& program);
// What a tool that ended with a code other than 0 without an error line said: its program file
// name + " ended with code " + the code, and ": " + the last line that said what failed (its
// leading blanks dropped, at most kQuotedLine bytes of it, cut at a character's end) when
// there was one.
inline constexpr std::size_t kQuotedLine = 200;
std::string exit_text(const std::string& program, unsigned long code, const std::string& failed_line);

// What the log shows of a tool run: the program's file name and the arguments, unquoted.
std::string command_text(const std::filesystem::path& exe, const std::vector<std::wstring>& args);

// What the processor check reads: CPUID's highest leaf (leaf 0's EAX), leaf 1's ECX, leaf 7's
// EBX (sub-leaf 0), and XCR0, the register states the system saves (read by XGETBV only when
// leaf 1 says OSXSAVE; 0 otherwise).
struct CpuFacts {
  unsigned max_leaf = 0;
  unsigned leaf1_ecx = 0;
  unsigned leaf7_ebx = 0;
  u64 xcr0 = 0;
};
inline constexpr unsigned kCpuFma = 1u << 12, kCpuSse42 = 1u << 20, kCpuPopcnt = 1u << 23, kCpuOsxsave = 1u << 27,
                          kCpuAvx = 1u << 28;                                   // leaf 1, ECX
inline constexpr unsigned kCpuBmi1 = 1u << 3, kCpuAvx2 = 1u << 5, kCpuBmi2 = 1u << 8;  // leaf 7, EBX
inline constexpr u64 kXcr0SseAvx = 0x6;  // XCR0 bits 1 and 2: the SSE and AVX states

// The processor offers AVX, AVX2, FMA, BMI1, BMI2, SSE4.2 and POPCNT, and the system enables
// the AVX state (OSXSAVE, and XCR0 with the SSE and AVX bits): without it the game faults on
// its first AVX instruction.
bool cpu_supported(const CpuFacts& f);
// The facts of this processor and system.
CpuFacts cpu_facts();
// cpu_supported(cpu_facts()).
bool cpu_supported();

// The command lines, paths of the game data folder's layout. CMake's paths use forward slashes.
std::vector<std::wstring> configure_args(const SetupConfig& c);
std::vector<std::wstring> build_args(const SetupConfig& c, const std::vector<std::wstring>& targets);
std::vector<std::wstring> import_args(const SetupConfig& c, const Found& found);
std::vector<std::wstring> recompile_args(const SetupConfig& c);

// Where a tool's archive is unpacked: tools\ itself for the unpack-into field ".", otherwise
// tools\ + that field.
std::filesystem::path unpack_folder(const SetupConfig& c, const Tool& tool);
// Where tar.exe unpacks an archive before its contents move to the unpack folder: the
// archive's path with ".unpack" added.
std::filesystem::path staging_folder(const std::filesystem::path& archive);

// Moves the folder `from` to `to` in one rename when `to` does not exist; otherwise moves each
// entry of `from` into `to` the same way, going into folders that both hold and replacing
// anything else of the same name. Never enters a folder link. "" on success, else what could
// not be done ("cannot move FROM to TO"); whatever was moved stays moved.
std::string move_entries(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace launcher
