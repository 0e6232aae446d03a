// The write guard and the file helpers against Windows' own file system rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "file.h"
#include "support.h"
#include "base/handles.h"

namespace fs = std::filesystem;

namespace {

using test_support::error_of;

// The folder the program started in, which the guard's first root is relative to.
const fs::path kStartDir = fs::current_path();
const char kRefusal[] = "refusing to write inside protected read-only tree: ";

// Puts the current folder back when the test ends, however it ends.
struct CurrentDirRestore {
  fs::path saved = fs::current_path();
  CurrentDirRestore() = default;
  CurrentDirRestore(const CurrentDirRestore&) = delete;
  CurrentDirRestore& operator=(const CurrentDirRestore&) = delete;
  ~CurrentDirRestore() {
    std::error_code ec;
    fs::current_path(saved, ec);
  }
};

fs::path unique_temp(const char* prefix) {
  std::random_device rd;
  for (;;) {
    fs::path p = fs::temp_directory_path() / (prefix + std::to_string(rd()) + std::to_string(rd()));
    if (fs::create_directory(p)) return p;
  }
}

std::string refusal(const fs::path& p) { return kRefusal + vkx::utf8_of(p); }

std::wstring with_slashes(std::wstring s) {
  for (wchar_t& c : s)
    if (c == L'\\') c = L'/';
  return s;
}

// The protected folder really there in the start-up folder, as a player's copy of the game
// would be; removed afterwards unless it was there before.
class FileGuardWin : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kStartDir / L"Voranth Kessmare (USA)";
    made_ = fs::create_directory(root_);
    fs::create_directories(root_ / L"PS3_GAME");
  }
  void TearDown() override {
    std::error_code ec;
    if (made_) fs::remove_all(root_, ec);
  }
  fs::path root_;
  bool made_ = false;
};

TEST_F(FileGuardWin, RefusesTheRootInAnyCaseAndWithEitherSeparator) {
  const std::wstring start = kStartDir.wstring();
  const fs::path refused[] = {
      root_,
      root_ / L"PS3_GAME" / L"PARAM.SFO",
      kStartDir / L"VORANTH KESSMARE (USA)" / L"ps3_game" / L"x.bin",
      kStartDir / L"voranth kessmare (usa)",
      fs::path(with_slashes(start) + L"/Voranth Kessmare (USA)/PS3_GAME/EBOOT.BIN"),
      fs::path(with_slashes(start) + L"/vORANTH kESSMARE (uSA)/"),
      fs::path(start + L"\\Voranth Kessmare (USA)\\\\PS3_GAME\\"),
      fs::path(L"Voranth Kessmare (USA)/new.bin"),  // relative to the current folder
      fs::path(L".\\VORANTH KESSMARE (USA)"),
  };
  for (const fs::path& p : refused) {
    SCOPED_TRACE(vkx::utf8_of(p));
    EXPECT_EQ(error_of([&] { vkx::guard_write(p); }), refusal(p));
  }
  const fs::path allowed[] = {
      kStartDir / L"Voranth Kessmare (USA) Copy" / L"x.bin",
      fs::path(with_slashes(start) + L"/VORANTH KESSMARE (USA)-old/x.bin"),
      kStartDir / L"Voranth Kessmare",
      root_ / L".." / L"beside.bin",
  };
  for (const fs::path& p : allowed) {
    SCOPED_TRACE(vkx::utf8_of(p));
    EXPECT_EQ(error_of([&] { vkx::guard_write(p); }), "no error");
  }
}

// Windows' short name of an existing path; empty when it has none.
std::wstring short_name(const fs::path& p) {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetShortPathNameW(p.c_str(), buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(buf, n) == p.native() ? std::wstring() : std::wstring(buf, n);
}

// Every way Windows lets a program name the protected folder reaches it: device prefixes, 8.3
// short names, and stream names of the folder or of a file in it. Each spelling is refused as
// inside the tree; a stream anywhere else is refused as a stream.
TEST_F(FileGuardWin, RefusesEverySpellingOfTheRoot) {
  const std::wstring r = root_.native();
  const std::wstring short_root = short_name(root_);
  ASSERT_FALSE(short_root.empty()) << "Windows gives the protected folder's name an 8.3 short name";
  const fs::path inside_spellings[] = {
      L"\\\\?\\" + r + L"\\PS3_GAME\\PARAM.SFO",
      L"\\\\?\\" + r,
      L"\\\\.\\" + r + L"\\new.bin",
      L"\\??\\" + r + L"\\new.bin",
      L"//?/" + with_slashes(r) + L"/new.bin",
      L"\\\\?\\" + with_slashes(r) + L"/x/../y.bin",
      short_root + L"\\x.bin",
      short_root + L"\\not\\yet\\made.bin",
      L"\\\\?\\" + short_name(root_ / L"PS3_GAME") + L"\\x.bin",
      r + L":stream",
      r + L"::$INDEX_ALLOCATION\\x.bin",
      r + L":$I30:$INDEX_ALLOCATION\\x.bin",
      r + L"\\PS3_GAME:stream:$DATA",
      r + L".\\x.bin",
  };
  for (const fs::path& p : inside_spellings) {
    SCOPED_TRACE(vkx::utf8_of(p));
    EXPECT_EQ(error_of([&] { vkx::guard_write(p); }), refusal(p));
  }

  const fs::path beside = kStartDir / L"Voranth Kessmare (USA) Copy";
  const fs::path streams[] = {
      beside.native() + L"\\x.bin:stream",
      beside.native() + L"::$INDEX_ALLOCATION\\x.bin",
      L"\\\\?\\" + beside.native() + L"\\x.bin:s",
  };
  for (const fs::path& p : streams) {
    SCOPED_TRACE(vkx::utf8_of(p));
    EXPECT_EQ(error_of([&] { vkx::guard_write(p); }), "refusing to write to a data stream: " + vkx::utf8_of(p));
  }
  const fs::path allowed[] = {
      L"\\\\?\\" + beside.native() + L"\\x.bin",
      L"\\\\.\\" + beside.native(),
      fs::path(L"\\\\?\\" + r).parent_path() / L"beside.bin",
  };
  for (const fs::path& p : allowed) {
    SCOPED_TRACE(vkx::utf8_of(p));
    EXPECT_EQ(error_of([&] { vkx::guard_write(p); }), "no error");
  }
}

// Everything in the protected folder and beside it, to tell what a write left.
std::set<std::wstring> around(const fs::path& root) {
  std::set<std::wstring> names;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) names.insert(e.path().native());
  for (const fs::directory_entry& e : fs::directory_iterator(root.parent_path())) names.insert(e.path().native());
  return names;
}

// The writes themselves, through the spellings that Windows would carry out.
TEST_F(FileGuardWin, NoSpellingWritesIntoTheRoot) {
  const std::wstring r = root_.native();
  const fs::path writes[] = {
      L"\\\\?\\" + r + L"\\a.bin",
      L"\\\\.\\" + r + L"\\b.bin",
      L"\\??\\" + r + L"\\c.bin",
      short_name(root_) + L"\\d.bin",
      r + L"\\PS3_GAME:e",
      r + L":f",
  };
  const std::set<std::wstring> before = around(root_);
  for (const fs::path& p : writes) {
    SCOPED_TRACE(vkx::utf8_of(p));
    EXPECT_EQ(error_of([&] { vkx::write_text(p, "x"); }), refusal(p));
  }
  EXPECT_EQ(around(root_), before);
}

TEST_F(FileGuardWin, RefusedWritesTouchNothing) {
  const fs::path p = kStartDir / L"VORANTH KESSMARE (USA)" / L"new folder" / L"a.bin";
  EXPECT_EQ(error_of([&] { vkx::write_text(p, "x"); }), refusal(p));
  EXPECT_FALSE(fs::exists(root_ / L"new folder"));
  const fs::path q(with_slashes((root_ / L"PS3_GAME" / L"PARAM.SFO").wstring()));
  EXPECT_EQ(error_of([&] { vkx::write_file(q, std::vector<u8>{1}); }), refusal(q));
  EXPECT_FALSE(fs::exists(root_ / L"PS3_GAME" / L"PARAM.SFO"));
}

TEST_F(FileGuardWin, RootStaysWhereTheProgramStarted) {
  CurrentDirRestore restore;
  const fs::path elsewhere = unique_temp("vkx-guard-");
  fs::create_directory(elsewhere / L"Voranth Kessmare (USA)");
  fs::current_path(elsewhere);
  // The same relative name now means another folder, which nobody protects...
  const fs::path relative(L"Voranth Kessmare (USA)\\x.bin");
  EXPECT_EQ(error_of([&] { vkx::write_text(relative, "x"); }), "no error");
  EXPECT_TRUE(fs::exists(elsewhere / L"Voranth Kessmare (USA)" / L"x.bin"));
  // ...while the folder in the start-up folder stays protected.
  const fs::path absolute = root_ / L"x.bin";
  EXPECT_EQ(error_of([&] { vkx::guard_write(absolute); }), refusal(absolute));
  fs::current_path(restore.saved);
  std::error_code ec;
  fs::remove_all(elsewhere, ec);
}

TEST(FileWin, ReadingAFileInUse) {
  const fs::path dir = unique_temp("vkx-filewin-");
  const fs::path p = dir / L"in use.bin";
  vkx::write_text(p, "held");
  {
    launcher::FileHandle held(CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(error_of([&] { vkx::read_file(p); }), "cannot open " + vkx::utf8_of(p));
    EXPECT_EQ(error_of([&] { vkx::read_file_range(p, 0, 1); }), "cannot open " + vkx::utf8_of(p));
    EXPECT_EQ(error_of([&] { vkx::write_text(p, "new"); }), "cannot create " + vkx::utf8_of(p));
  }
  EXPECT_EQ(vkx::read_file(p), (std::vector<u8>{'h', 'e', 'l', 'd'}));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
