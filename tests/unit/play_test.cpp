// Play's decisions as functions of values: the game's command line, the keys question, the
// 60-steps variable, the newest run log and its error, the note after a crash and the SPU
// question.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <sstream>
#include <vector>

#include "file.h"
#include "support.h"
#include "window/play.h"

namespace {

using namespace launcher;
using test_support::TempDir;
namespace fs = std::filesystem;

// The arguments Windows itself splits a command line into.
std::vector<std::wstring> split(const std::wstring& cmd) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(cmd.c_str(), &n);
  std::vector<std::wstring> out;
  for (int i = 0; i < n; ++i) out.push_back(argv[i]);
  LocalFree(argv);
  return out;
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  vkx::write_file(p, std::vector<u8>(text.begin(), text.end()));
}

GameFolders plain() {
  return {L"C:\\data\\build\\vkmr.exe", L"C:\\data", L"C:\\user", L"D:\\disc", L"C:\\data\\game\\dev_flash",
          L"C:\\data\\spu_collected"};
}

TEST(Play, CommandLineTable) {
  struct Case {
    const char* what;
    GameFolders f;
    bool safe_mode;
    std::wstring expected;
  };
  GameFolders spaces{L"C:\\Game Data\\build\\vkmr.exe", L"C:\\Game Data", L"C:\\Users\\A B\\Saved Games\\VK",
                     L"E:\\My Disc", L"C:\\Game Data\\game\\dev_flash", L"C:\\Game Data\\spu_collected"};
  // A folder ending in backslashes, one with a double quote in its name (no Windows path has
  // one, but the form must still split back), and an empty player's folder.
  GameFolders odd{L"C:\\d\\build\\vkmr.exe", L"C:\\d d\\", L"", L"E:\\a\"b", L"C:\\d\\\\",
                  L"C:\\x y\\\\"};
  const Case cases[] = {
      {"plain", plain(), false,
       L"C:\\data\\build\\vkmr.exe --data C:\\data --user C:\\user --disc D:\\disc --flash "
       L"C:\\data\\game\\dev_flash --keep-runs 10 --spu-collect --spu-cache C:\\data\\spu_collected"},
      {"plain, safe mode", plain(), true,
       L"C:\\data\\build\\vkmr.exe --data C:\\data --user C:\\user --disc D:\\disc --flash "
       L"C:\\data\\game\\dev_flash --keep-runs 10 --spu-collect --spu-cache C:\\data\\spu_collected --safe-mode"},
      {"spaces", spaces, false,
       L"\"C:\\Game Data\\build\\vkmr.exe\" --data \"C:\\Game Data\" --user \"C:\\Users\\A B\\Saved Games\\VK\" "
       L"--disc \"E:\\My Disc\" --flash \"C:\\Game Data\\game\\dev_flash\" --keep-runs 10 --spu-collect "
       L"--spu-cache \"C:\\Game Data\\spu_collected\""},
      {"trailing backslashes, a quote, an empty folder", odd, true,
       L"C:\\d\\build\\vkmr.exe --data \"C:\\d d\\\\\" --user \"\" --disc \"E:\\a\\\"b\" --flash C:\\d\\\\ "
       L"--keep-runs 10 --spu-collect --spu-cache \"C:\\x y\\\\\\\\\" --safe-mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring cmd = game_command_line(c.f, c.safe_mode);
    EXPECT_EQ(cmd, c.expected);
    // Windows splits it back into exactly the folders given.
    std::vector<std::wstring> expected{c.f.exe.native(),  L"--data",  c.f.data.native(),  L"--user",
                                       c.f.user.native(), L"--disc",  c.f.disc.native(),  L"--flash",
                                       c.f.flash.native(), L"--keep-runs", L"10", L"--spu-collect",
                                       L"--spu-cache", c.f.records.native()};
    if (c.safe_mode) expected.push_back(L"--safe-mode");
    // CommandLineToArgvW reads the program's name without the escape rules, as CreateProcess does.
    std::vector<std::wstring> got = split(cmd);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
  }
}

TEST(Play, SafeModeAddsExactlyItsFlagLast) {
  const std::wstring normal = game_command_line(plain(), false);
  const std::wstring safe = game_command_line(plain(), true);
  EXPECT_EQ(safe, normal + L" --safe-mode");
  EXPECT_EQ(normal.find(L"--safe-mode"), std::wstring::npos);
}

TEST(Play, KeysQuestion) {
  EXPECT_TRUE(keys_question_needed(false, false));
  EXPECT_FALSE(keys_question_needed(false, true)) << "decrypted scripts need no keys";
  EXPECT_FALSE(keys_question_needed(true, false));
  EXPECT_FALSE(keys_question_needed(true, true));
  EXPECT_EQ(std::wstring(kKeysQuestion),
            L"The game's script files need your keys.txt, and it is not in place (the port has no keys; the "
            L"README says what the file holds).\n\nYes: choose keys.txt now\nNo: start anyway (the game stops "
            L"when it reads its scripts; the run log says why)\nCancel: do not start");
}

TEST(Play, VsyncVariableFollowsTheOption) {
  EXPECT_EQ(vsync_change(true, false), VsyncChange::Set);
  EXPECT_EQ(vsync_change(true, true), VsyncChange::Set);
  EXPECT_EQ(vsync_change(false, true), VsyncChange::Remove) << "set for an earlier start";
  EXPECT_EQ(vsync_change(false, false), VsyncChange::Leave) << "not the launcher's to remove";
}

TEST(Play, NewestRunLogIsInTheGreatestFolder) {
  TempDir d;
  const fs::path data = d.path();
  EXPECT_EQ(newest_run_log(data), fs::path()) << "no runs folder";
  EXPECT_EQ(newest_run_log(fs::path()), fs::path()) << "no game data folder";
  fs::create_directories(data / "runs");
  EXPECT_EQ(newest_run_log(data), fs::path()) << "no run folder";
  write(data / "runs" / "20991231-235959", "a file, not a run");
  write(data / "runs" / "zzz.txt", "a file");
  EXPECT_EQ(newest_run_log(data), fs::path()) << "files are no runs";
  for (const char* run : {"20240101-120000", "20250301-080000", "20250228-235959"})
    fs::create_directories(data / "runs" / run);
  EXPECT_EQ(newest_run_log(data), data / "runs" / "20250301-080000" / "vkmr.log");
  // The folder is chosen by its name, whether or not its log exists.
  fs::create_directories(data / "runs" / "20250301-080001");
  EXPECT_EQ(newest_run_log(data), data / "runs" / "20250301-080001" / "vkmr.log");
}

TEST(Play, FatalErrorOfALog) {
  struct Case {
    const char* what;
    std::string log;
    std::optional<std::wstring> error;
  };
  const Case cases[] = {
      {"fatal line third",
       "[00:00.001 I main] starting\n[00:00.002 W gfx] slow adapter\n[00:00.050 F spu] SPU thread 3 halted: "
       "bad opcode\n[00:00.051 F main] second fatal\n",
       L"SPU thread 3 halted: bad opcode"},
      {"only after the first \"] \"", "[12 F x] text] with ] more\n", L"text] with ] more"},
      {"\" F \" after the head counts too", "[12 I x] the F word\n", L"the F word"},
      {"no fatal line", "[1 I a] fine\n[2 W b] warned\n", std::nullopt},
      {"F without spaces", "[1 IF a] not fatal\n[2 F] no blank after the head\n", std::nullopt},
      {"\"] \" needed", "[1 F a]no blank\nplain F text\n", std::nullopt},
      {"empty log", "", std::nullopt},
      {"UTF-8", "[1 F a] Spe\xC3\xAD" "cherstand \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\n", L"Spe\u00EDcherstand \u2014 \u65E5\u672C"},
      {"carriage return", "[1 I a] x\r\n[2 F b] crashed\r\n", L"crashed"},
      {"last line without its line feed", "[1 I a] x\n[2 F b] the end", L"the end"},
      {"nothing after the head", "[2 F b] \n", L""},
      {"control characters and invalid UTF-8 shown safely", "[2 F b] a\tb\x1b[2Jc\xff\xe2\x80\xae" "d\n",
       L"a b\uFFFD[2Jc\uFFFD\uFFFDd"},
      {"a line longer than a read block", "[1 I a] " + std::string(200000, 'x') + "\n[2 F b] after it\n",
       L"after it"},
      {"an overlong fatal line keeps its start", "[2 F b] " + std::string(100000, 'y') + "\n",
       std::wstring(64 * 1024 - 8, L'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.log);
    EXPECT_EQ(fatal_error(in), c.error);
  }
}

TEST(Play, LogErrorReadsTheFile) {
  TempDir d;
  const fs::path log = d / "runs" / "20250101-000000" / "vkmr.log";
  EXPECT_EQ(log_error(log), std::nullopt) << "missing";
  EXPECT_EQ(log_error(fs::path()), std::nullopt);
  write(log, "[1 I a] one\n[2 I a] two\n[3 F gpu] device lost \xC3\xA9\n");
  EXPECT_EQ(log_error(log), std::wstring(L"device lost \u00E9"));
}

TEST(Play, ExitNotes) {
  const fs::path log = L"C:\\Game Data\\runs\\20250301-080000\\vkmr.log";
  EXPECT_EQ(exit_note(std::wstring(L"SPU thread 3 halted"), log),
            L"The game stopped with an error: SPU thread 3 halted Log: C:\\Game Data\\runs\\20250301-080000\\vkmr.log");
  EXPECT_EQ(exit_note(std::nullopt, log),
            L"The game stopped with an error. Log: C:\\Game Data\\runs\\20250301-080000\\vkmr.log");
  EXPECT_EQ(exit_note(std::nullopt, fs::path()), L"The game stopped with an error. Log: ") << "no runs folder";
}

TEST(Play, SpuQuestionRule) {
  struct Case {
    std::size_t records, declined;
    bool setup_running, asks;
  } cases[] = {
      {0, 0, false, false},   // nothing new
      {12, 0, false, true},   // first offer
      {12, 12, false, false}, // declined for this count
      {13, 12, false, true},  // the count changed
      {11, 12, false, true},
      {12, 0, true, false},   // never while Set up runs
      {13, 12, true, false},
      {0, 12, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(spu_question_due(c.records, c.declined, c.setup_running), c.asks)
        << c.records << " records, " << c.declined << " declined, Set up " << c.setup_running;
  EXPECT_EQ(spu_question(12),
            L"The game met 12 pieces of SPU code that were not translated ahead of time, so they ran slowly.\n\n"
            L"Translate them now? The game is built again (a few minutes). Everything else stays as it is, and you "
            L"can also do it later with More > Rebuild the game.");
}

}  // namespace
