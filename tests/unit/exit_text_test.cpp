// What Set up says of a tool that ended with a code other than 0 and printed no error line:
// the line it printed last that says what failed, quoted behind its exit code.
#include <gtest/gtest.h>

#include <string>

#include "setup/worker.h"

namespace {

using namespace launcher;

TEST(ToolFailure, LinesThatSayWhatFailed) {
  struct Case {
    const char* line;
    bool says;
  } cases[] = {
      {"tar.exe: bin/clang++.exe: Write failed", true},
      // The tool's own report of a problem, in whatever words.
      {"tar.exe: broken/b.bin: damaged zip archive", true},
      {"tar: Error opening archive: Unrecognized archive format", true},
      {"tar.exe:", false},
      {"x bin/clang++.exe", false},
      // Summaries that only say the reason came before.
      {"tar.exe: Error exit delayed from previous errors.", false},
      {"CMake Error at CMakeLists.txt:3 (project):", true},
      {"ninja: fatal: CreateProcess: Access is denied.", true},
      {"cannot open D:/Games/VKMR/build/build.ninja", true},
      {"Can't find a suitable configuration file", true},
      {"Unable to create the build folder", true},
      {"LINK : fatal error LNK1104", true},
      {"the file was NOT FOUND", true},
      {"clang: No such file or directory", true},
      {"Permission denied", true},
      // CMake's status lines summarise; the line before says what failed.
      {"-- Configuring incomplete, errors occurred!", false},
      {"[3/40] Building CXX object src/runtime/cpu.cpp.obj", false},
      {"  No CMAKE_CXX_COMPILER could be found.", false},
      {"", false},
      {"line 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_line(c.line, "tar.exe"), c.says) << c.line;
}

TEST(ToolFailure, ExitTextQuotesTheLine) {
  EXPECT_EQ(exit_text("cmake.exe", 2, ""), "cmake.exe ended with code 2");
  EXPECT_EQ(exit_text("cmake.exe", 1, "  \t "), "cmake.exe ended with code 1");
  EXPECT_EQ(exit_text("tar.exe", 1, "tar.exe: x: Write failed"), "tar.exe ended with code 1: tar.exe: x: Write failed");
  EXPECT_EQ(exit_text("cmake.exe", 1, "   CMake Error at CMakeLists.txt:3 (project):"),
            "cmake.exe ended with code 1: CMake Error at CMakeLists.txt:3 (project):");
  EXPECT_EQ(exit_text("vkmr.exe", 3221225477u, "x"), "vkmr.exe ended with code 3221225477: x");

  // A long line: at most kQuotedLine bytes of it, never cut inside a character.
  const std::string long_line = std::string(kQuotedLine - 1, 'a') + "\xC3\xA9" + std::string(50, 'b');
  const std::string quoted = exit_text("t.exe", 1, long_line);
  const std::string prefix = "t.exe ended with code 1: ";
  ASSERT_TRUE(quoted.starts_with(prefix));
  EXPECT_EQ(quoted.substr(prefix.size()), std::string(kQuotedLine - 1, 'a') + "...");
  const std::string fits = std::string(kQuotedLine, 'c');
  EXPECT_EQ(exit_text("t.exe", 1, fits), prefix + fits);
}

}  // namespace
