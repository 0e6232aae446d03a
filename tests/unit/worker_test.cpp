// The Set up worker's plain pieces: weights and fractions, the lines that move the bar or name
// an error, the command lines of the tools, and the window's step text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file.h"
#include "setup/worker.h"
#include "testbed.h"
#include "window/setup_progress.h"

using namespace launcher;
namespace fs = std::filesystem;

namespace {

// The bytes go into the string by range, so a zero byte does not end it early and line ends stay
// as they are on disk.
std::string text_at(const fs::path& p) {
  const std::vector<u8> b = vkx::read_file(p);
  return std::string(b.begin(), b.end());
}

// The expected fractions follow from the weights, summed up to the step and divided by 100. Half
// of kToolchain giving 0.06 means it weighs 12; kBuild runs from 0.35 to 0.95, so the steps before
// it weigh 35 together and it weighs 60 itself. A change to one weight in kSteps must be balanced
// by another and carried into these numbers.
TEST(Worker, WeightsAddUpAndFractionsRunThroughTheSteps) {
  unsigned sum = 0;
  for (const StepInfo& s : kSteps) sum += s.weight;
  EXPECT_EQ(sum, 100u);
  EXPECT_DOUBLE_EQ(overall_fraction(kToolchain, 0), 0.0);
  EXPECT_DOUBLE_EQ(overall_fraction(kToolchain, 0.5), 0.06);
  EXPECT_DOUBLE_EQ(overall_fraction(kBuild, 0), 0.35);
  EXPECT_DOUBLE_EQ(overall_fraction(kBuild, 2.0), 0.95);   // clamped to the step's own share
  // A fraction below zero counts as zero, so the bar cannot fall back into the share of an earlier
  // step.
  EXPECT_DOUBLE_EQ(overall_fraction(kBuild, -1.0), 0.35);
  EXPECT_DOUBLE_EQ(overall_fraction(kShaders, 1.0), 1.0);
}

TEST(Worker, ProgressLines) {
  struct Case {
    const char* line;
    bool moves;
    // The counts expected from a line that moves the bar; in the other rows they are only
    // placeholders and are not compared.
    unsigned n, m;
  } cases[] = {
      {"[3/10] Building CXX object a.obj", true, 3, 10},
      {"[10/10] Linking vkmr.exe", true, 10, 10},
      {"[1/0] nothing to do", false, 0, 0},
      {"[/4]", false, 0, 0},
      {"[1/", false, 0, 0},  // three bytes after the bracket at most: not read
      {"[12]", false, 0, 0},
      {" [1/2] indented", false, 0, 0},
      {"-- Configuring done", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    unsigned n = 0, m = 0;
    EXPECT_EQ(progress_line(c.line, n, m), c.moves) << c.line;
    // After a refused line only the false answer counts; what n and m then hold is not checked, so
    // callers should not use them.
    if (c.moves) {
      EXPECT_EQ(n, c.n) << c.line;
      EXPECT_EQ(m, c.m) << c.line;
    }
  }
}

// An error line either begins with "error" or "FAILED", case counting and no indent allowed, or
// holds ": error:" further in. That is why "errors were found" passes while "no errors: fine" does
// not: its "errors" is neither at the start nor after a colon and a space.
TEST(Worker, ErrorLines) {
  EXPECT_TRUE(error_line("error: cannot open eboot.elf"));
  EXPECT_TRUE(error_line("errors were found"));
  EXPECT_TRUE(error_line("src/a.cpp:3:1: error: expected ';'"));
  EXPECT_TRUE(error_line("FAILED: vkmr.exe"));
  EXPECT_FALSE(error_line("  error: indented"));
  EXPECT_FALSE(error_line("no errors: fine"));
  EXPECT_FALSE(error_line("warning: something"));
  EXPECT_FALSE(error_line("Failed to find"));
  // The ends of a line, and a match that begins where another failed.
  EXPECT_FALSE(error_line(""));
  EXPECT_FALSE(error_line("erro"));
  EXPECT_FALSE(error_line("FAILE"));
  EXPECT_FALSE(error_line("a.cpp: error"));
  EXPECT_TRUE(error_line("a.cpp: error:"));
  // The first colon begins a match that breaks at the second one. The search has to try again from
  // that second colon, not from the character after it, or the error is missed.
  EXPECT_TRUE(error_line("a.cpp:: error: x"));
  // The length 13 is given because the string would otherwise end at the zero byte, leaving just
  // "a". The search must go by the string's length to reach the match behind the zero.
  EXPECT_TRUE(error_line(std::string("a\0b: error: x", 13)));
}

// The processor check decides from CPUID and XCR0 alone: the AVX family must be there and the
// system must save the AVX state.
TEST(Worker, CpuCheckNeedsTheFeaturesAndTheSystemsAvxState) {
  // Every bit the check needs. Most rows below take one bit away with & ~, so a refusal there can
  // come from that bit alone.
  const unsigned leaf1 = kCpuFma | kCpuSse42 | kCpuPopcnt | kCpuOsxsave | kCpuAvx;
  const unsigned leaf7 = kCpuBmi1 | kCpuAvx2 | kCpuBmi2;
  const struct Case {
    const char* what;
    // The last value is XCR0: bit 0 is the x87 state, bit 1 SSE, bit 2 AVX. 0x7 has all three, 0x3
    // lacks AVX, 0x5 lacks SSE, and 0xe7 adds the AVX-512 states, which must not disturb the
    // answer. With a highest leaf of 6 the leaf 7 bits do not count, even when set.
    CpuFacts facts;
    bool supported;
  } cases[] = {
      {"all good", {13, leaf1, leaf7, 0x7}, true},
      {"all good, with more states enabled (AVX-512)", {0x16, leaf1 | 1u, leaf7 | (1u << 16), 0xe7}, true},
      {"no AVX", {13, leaf1 & ~kCpuAvx, leaf7, 0x7}, false},
      {"no AVX2", {13, leaf1, leaf7 & ~kCpuAvx2, 0x7}, false},
      {"no FMA", {13, leaf1 & ~kCpuFma, leaf7, 0x7}, false},
      {"no BMI1", {13, leaf1, leaf7 & ~kCpuBmi1, 0x7}, false},
      {"no BMI2", {13, leaf1, leaf7 & ~kCpuBmi2, 0x7}, false},
      {"no SSE4.2", {13, leaf1 & ~kCpuSse42, leaf7, 0x7}, false},
      {"no POPCNT", {13, leaf1 & ~kCpuPopcnt, leaf7, 0x7}, false},
      {"AVX, but the system saves no AVX state", {13, leaf1, leaf7, 0x3}, false},
      {"AVX, but the system saves no SSE state", {13, leaf1, leaf7, 0x5}, false},
      {"AVX, the system saves x87 only", {13, leaf1, leaf7, 0x1}, false},
      {"OSXSAVE missing: XCR0 unread", {13, leaf1 & ~kCpuOsxsave, leaf7, 0}, false},
      {"OSXSAVE missing, whatever XCR0 would say", {13, leaf1 & ~kCpuOsxsave, leaf7, 0x7}, false},
      {"no leaf 7", {6, leaf1, leaf7, 0x7}, false},
      {"no CPUID leaves", {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(cpu_supported(c.facts), c.supported) << c.what;
  // The check proper is the decision on what this machine reports; XCR0 is read only with OSXSAVE.
  const CpuFacts here = cpu_facts();
  EXPECT_EQ(cpu_supported(), cpu_supported(here));
  EXPECT_NE(here.max_leaf, 0u);
  // Reading XCR0 without OSXSAVE raises an invalid instruction fault, so the field must stay zero
  // on such a machine.
  if (here.leaf1_ecx & kCpuOsxsave) {
    EXPECT_EQ(here.xcr0 & 1u, 1u) << "XCR0 always holds the x87 state";
  } else {
    EXPECT_EQ(here.xcr0, 0u);
  }
}

TEST(Worker, CommandTextIsTheFileNameAndPlainArguments) {
  // The argument with a space comes out without quotes: the text is for reading and cannot be
  // split back into arguments.
  EXPECT_EQ(command_text(L"C:\\data\\tools\\cmake-4\\bin\\cmake.exe", {L"--build", L"C:/my data/build"}),
            "cmake.exe --build C:/my data/build");
  EXPECT_EQ(command_text(L"tar.exe", {}), "tar.exe");
}

TEST(Worker, ToolCommandLines) {
  SetupConfig c;
  c.src = L"C:\\Games\\VK\\source";
  c.data = L"C:\\Games\\VK";
  c.disc = L"D:\\Disc";
  c.files = L"D:\\Files";
  // Paths given with backslashes are expected with forward slashes here, since CMake can take a
  // backslash for an escape. The import and recompile commands further down keep backslashes.
  const std::vector<std::wstring> configure = {
      L"-S", L"C:/Games/VK/source", L"-B", L"C:/Games/VK/build", L"-G", L"Ninja", L"-DCMAKE_BUILD_TYPE=Release",
      L"-DCMAKE_C_COMPILER=clang", L"-DCMAKE_CXX_COMPILER=clang++", L"-DVKMR_GEN_DIR=C:/Games/VK/build/gen/ppu",
      L"-DVKMR_SPU_GEN_DIR=C:/Games/VK/build/gen/spu"};
  EXPECT_EQ(configure_args(c), configure);
  EXPECT_EQ(build_args(c, {L"vkmr-prep", L"vkmr-recomp"}),
            (std::vector<std::wstring>{L"--build", L"C:/Games/VK/build", L"--target", L"vkmr-prep", L"vkmr-recomp"}));

  Found found;
  found.eboot_elf = L"D:\\Files\\EBOOT.elf";
  found.modules_dir = L"D:\\Files\\modules";
  const std::vector<std::wstring> import = import_args(c, found);
  // ASSERT stops the test here when the count is off, so the indexes below cannot run past the
  // end.
  ASSERT_EQ(import.size(), 15u);
  EXPECT_EQ(import[0], L"import");
  EXPECT_EQ(import[2], L"D:\\Disc");
  EXPECT_EQ(import[4], L"D:\\Files\\EBOOT.elf");
  EXPECT_EQ(import[8], L"D:\\Files\\modules\\flashATRAC.pic");
  EXPECT_EQ(import[10], L"D:\\Files\\modules\\flashMP3.pic");
  EXPECT_EQ(import[12], L"C:\\Games\\VK\\game\\BLUS47730");
  EXPECT_EQ(import[14], L"C:\\Games\\VK\\game\\dev_flash");

  const std::vector<std::wstring> recompile = recompile_args(c);
  // Three leading arguments, eleven pairs of --module and a path, and four closing ones make 29.
  // The first module path is therefore at 4, the hooks file at 26 and the patches file at 28.
  ASSERT_EQ(recompile.size(), 3u + 2 * 11 + 4);
  EXPECT_EQ(recompile[1], L"C:\\Games\\VK\\game\\BLUS47730\\eboot.elf");
  EXPECT_EQ(recompile[2], L"C:\\Games\\VK\\build\\gen\\ppu");
  EXPECT_EQ(recompile[3], L"--module");
  // rfind with position 0 looks only at the start, which makes it a prefix test.
  EXPECT_EQ(recompile[4].rfind(L"C:\\Games\\VK\\game\\BLUS47730\\lle\\", 0), 0u);
  EXPECT_EQ(recompile[4].substr(recompile[4].size() - 4), L".elf");
  EXPECT_EQ(recompile[recompile.size() - 3], L"C:\\Games\\VK\\source\\data\\ppu_hooks.txt");
  EXPECT_EQ(recompile.back(), L"C:\\Games\\VK\\source\\data\\ppu_patches.txt");
}

TEST(Worker, StepTextCountsFinishedSteps) {
  SetupView v;
  for (const StepInfo& s : kSteps) v.steps.push_back({s.name, StepState::Waiting});
  v.status = "Download build tools";
  EXPECT_EQ(setup_status_text(v), L"Step 1 of 7: Download build tools");
  v.steps[0].state = StepState::Skipped;
  v.steps[1].state = StepState::Done;
  v.steps[2].state = StepState::Running;
  v.status = "Import game files";
  // A skipped step counts as finished just like a done one: two are behind, so the running one is
  // the third.
  EXPECT_EQ(setup_status_text(v), L"Step 3 of 7: Import game files");
  // With all seven finished, one more than the finished count would be 8, so the number has to
  // stop at 7.
  for (StepView& s : v.steps) s.state = StepState::Done;
  v.status = "Ready";
  EXPECT_EQ(setup_status_text(v), L"Step 7 of 7: Ready");
  // A status quoting a tool's output is shown safely.
  v.status = "Downloading \x1b[1mninja\xff\r\n";
  // The escape byte and the stray 0xff, which is not valid UTF-8, each become U+FFFD, while the
  // carriage return and the line feed each become a space.
  EXPECT_EQ(setup_status_text(v), L"Step 7 of 7: Downloading \uFFFD[1mninja\uFFFD  ");
}

// What tar.exe unpacked moves into place: whole when the target is new, else entry by entry,
// into folders both hold, replacing what else has the same name.
TEST(Worker, UnpackedEntriesMoveIntoPlace) {
  testbed::TempDir tmp("vkmr-move");
  // Builds a fresh unpacked tree for each case, because a successful move uses up its source.
  auto staged = [&](const std::string& name) {
    const fs::path from = tmp / name;
    testbed::write_string(from / "tool-1.0" / "bin" / "tool.exe", "new tool");
    testbed::write_string(from / "readme.txt", "new readme");
    return from;
  };

  // A new target: the folder itself is renamed.
  const fs::path from = staged("a.unpack");
  // The parent folder "tools" does not exist yet either, so the move has to create it before
  // renaming. An empty answer means success.
  EXPECT_EQ(move_entries(from, tmp / "tools" / "ninja"), "");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(text_at(tmp / "tools" / "ninja" / "tool-1.0" / "bin" / "tool.exe"), "new tool");

  // An existing target: merged, the entries of the same name replaced, the others kept.
  const fs::path into = tmp / "tools2";
  testbed::write_string(into / "tool-1.0" / "bin" / "old.dll", "kept");
  testbed::write_string(into / "tool-1.0" / "bin" / "tool.exe", "old tool");
  // A folder, with all it holds, has to give way to the file of the same name.
  testbed::write_string(into / "readme.txt" / "a folder where a file comes", "goes");
  testbed::write_string(into / "other" / "x.txt", "kept");
  const fs::path from2 = staged("b.unpack");
  EXPECT_EQ(move_entries(from2, into), "");
  EXPECT_EQ(text_at(into / "tool-1.0" / "bin" / "tool.exe"), "new tool");
  EXPECT_EQ(text_at(into / "tool-1.0" / "bin" / "old.dll"), "kept");
  EXPECT_EQ(text_at(into / "readme.txt"), "new readme");
  EXPECT_EQ(text_at(into / "other" / "x.txt"), "kept");
  // Both sides hold "bin", so its entries were moved out one by one and the emptied source folder
  // stays behind.
  EXPECT_TRUE(fs::is_empty(from2 / "tool-1.0" / "bin"));

  // A file where the folder should be: said, nothing moved.
  testbed::write_string(tmp / "file", "a file");
  const fs::path from3 = staged("c.unpack");
  EXPECT_EQ(move_entries(from3, tmp / "file"),
            "cannot move " + vkx::utf8_of(from3) + " into " + vkx::utf8_of(tmp / "file"));
  EXPECT_TRUE(fs::exists(from3 / "readme.txt"));

  SetupConfig c;
  c.data = L"C:\\Games\\VK";
  Tool dot, own;
  dot.into = ".";
  own.into = "ninja";
  // Paths compare element by element, so "tools\." would not equal "tools"; the dot must be
  // dropped, not appended.
  EXPECT_EQ(unpack_folder(c, dot), fs::path(L"C:\\Games\\VK\\tools"));
  EXPECT_EQ(unpack_folder(c, own), fs::path(L"C:\\Games\\VK\\tools\\ninja"));
  // The suffix follows the whole file name, extension included, and the folder lies beside the
  // archive.
  EXPECT_EQ(staging_folder(L"C:\\Games\\VK\\downloads\\ninja-win.zip"),
            fs::path(L"C:\\Games\\VK\\downloads\\ninja-win.zip.unpack"));
}

}  // namespace
